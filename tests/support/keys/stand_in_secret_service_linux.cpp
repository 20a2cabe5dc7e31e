#include "tests/support/keys/stand_in_secret_service_linux.h"

#include <utility>

namespace vrn::test {

namespace {

constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/standin";
constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/p";
constexpr const char* kOtherSession = "/org/freedesktop/secrets/session/someone_else";

constexpr char kIntrospection[] = R"(<node>
<interface name='org.freedesktop.Secret.Service'>
  <method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>
    <arg type='v' direction='out'/><arg type='o' direction='out'/></method>
  <method name='SearchItems'><arg type='a{ss}' direction='in'/>
    <arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>
  <method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>
    <arg type='a{o(oayays)}' direction='out'/></method>
  <method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>
  <property name='Collections' type='ao' access='read'/>
</interface>
<interface name='org.freedesktop.Secret.Collection'>
  <method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/></method>
  <method name='CreateItem'><arg type='a{sv}' direction='in'/><arg type='(oayays)' direction='in'/>
    <arg type='b' direction='in'/><arg type='o' direction='out'/><arg type='o' direction='out'/></method>
  <property name='Locked' type='b' access='read'/>
</interface>
<interface name='org.freedesktop.Secret.Prompt'>
  <method name='Prompt'><arg type='s' direction='in'/></method>
  <method name='Dismiss'/>
</interface>
<interface name='org.freedesktop.Secret.Item'>
  <property name='Attributes' type='a{ss}' access='read'/>
  <property name='Created' type='t' access='read'/>
  <property name='Locked' type='b' access='read'/>
</interface>
</node>)";

std::string bytesOf(GVariant* array) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(array, &size, 1);
  return size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
}

GVariant* byteArray(const std::string& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

std::string itemPath(std::size_t index) { return std::string(kCollectionPath) + "/i" + std::to_string(index); }

}  // namespace

StandInSecretService::StandInSecretService(std::initializer_list<Item> items)
    : items_(items), node_(g_dbus_node_info_new_for_xml(kIntrospection, nullptr)) {
  owner_ = std::make_unique<BusNameOwner>("org.freedesktop.secrets",
                                          [this](GDBusConnection* bus) { return registerObjects(bus); });
}

StandInSecretService::~StandInSecretService() {
  owner_.reset();
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
}

bool StandInSecretService::ready() { return owner_->ready(); }

void StandInSecretService::promptForNewItems() {
  std::lock_guard lock(mutex_);
  prompting_ = true;
}

int StandInSecretService::itemsCreated() {
  std::lock_guard lock(mutex_);
  return created_;
}

int StandInSecretService::promptsDismissed() {
  std::lock_guard lock(mutex_);
  return dismissed_;
}

// The service, its one collection and its items, each with its interface.
std::vector<guint> StandInSecretService::registerObjects(GDBusConnection* bus) {
  static const GDBusInterfaceVTable vtable = {
      &StandInSecretService::onCall, &StandInSecretService::onProperty, nullptr, {}};
  if (node_ == nullptr) return {};
  const auto add = [&](const std::string& path, int interface) {
    return g_dbus_connection_register_object(bus, path.c_str(), node_->interfaces[interface], &vtable, this, nullptr,
                                             nullptr);
  };
  std::vector<guint> objects = {add(kServicePath, 0), add(kCollectionPath, 1), add(kPromptPath, 2)};
  for (std::size_t i = 0; i < items_.size(); ++i) objects.push_back(add(itemPath(i), 3));
  return objects;
}

GVariant* StandInSecretService::call(const std::string& path, const std::string& method, GVariant* parameters) {
  if (method == "OpenSession") return openSession(parameters);
  if (method == "GetSecrets") return secrets(parameters);
  if (method == "SearchItems") return search(parameters, path == kServicePath);
  if (method == "ReadAlias") return g_variant_new("(o)", kCollectionPath);
  if (method == "CreateItem") {
    std::lock_guard lock(mutex_);
    ++created_;
    if (prompting_) return g_variant_new("(oo)", "/", kPromptPath);
    return g_variant_new("(oo)", itemPath(items_.size() + created_).c_str(), "/");
  }
  if (method == "Prompt") return g_variant_new("()");
  if (method == "Dismiss") {
    std::lock_guard lock(mutex_);
    ++dismissed_;
    return g_variant_new("()");
  }
  return nullptr;
}

GVariant* StandInSecretService::openSession(GVariant* parameters) {
  GVariant* input = nullptr;
  g_variant_get(parameters, "(&sv)", nullptr, &input);
  const std::string clientPublic = bytesOf(input);
  g_variant_unref(input);
  Result<key_protection::SecretTransfer> started = key_protection::SecretTransfer::start();
  if (!started.ok()) return nullptr;
  key_protection::SecretTransfer transfer = std::move(started).value();
  if (!transfer.agree(clientPublic).ok()) return nullptr;
  const std::string path = std::string(kServicePath) + "/session/s" + std::to_string(sessions_.size());
  GVariant* output = g_variant_new_variant(byteArray(transfer.publicValue()));
  sessions_.emplace(path, std::move(transfer));
  return g_variant_new("(@vo)", output, path.c_str());
}

GVariant* StandInSecretService::search(GVariant* parameters, bool split) {
  GVariantBuilder found;
  g_variant_builder_init(&found, G_VARIANT_TYPE_OBJECT_PATH_ARRAY);
  GVariant* query = g_variant_get_child_value(parameters, 0);
  for (std::size_t i = 0; i < items_.size(); ++i) {
    GVariantIter iter;
    g_variant_iter_init(&iter, query);
    const gchar* name = nullptr;
    const gchar* value = nullptr;
    bool matches = true;
    while (g_variant_iter_next(&iter, "{&s&s}", &name, &value)) {
      const std::string_view wanted(name);
      if (wanted == "purpose")
        matches = matches && std::string_view(value) == "key-protection";
      else if (wanted == "xdg:schema")
        matches = matches && items_[i].schema == value;
      else
        matches = false;
    }
    if (matches) g_variant_builder_add(&found, "o", itemPath(i).c_str());
  }
  g_variant_unref(query);
  if (!split) return g_variant_new("(@ao)", g_variant_builder_end(&found));
  return g_variant_new("(@ao@ao)", g_variant_builder_end(&found), g_variant_new_objv(nullptr, 0));
}

GVariant* StandInSecretService::secretOf(const Item& item, const std::string& session) {
  const auto transfer = sessions_.find(session);
  if (transfer == sessions_.end()) return nullptr;
  Result<key_protection::SecretTransfer::Sealed> sealed = transfer->second.seal(item.secret);
  if (!sealed.ok()) return nullptr;
  std::string value = sealed.value().value;
  std::string sentAs = session;
  switch (item.damage) {
    case Damage::none:
      break;
    case Damage::badPadding:
      // The last byte of the block before the last is XORed into the
      // padding byte, which then names more than a block.
      value[value.size() - 17] = static_cast<char>(value[value.size() - 17] ^ 0x80);
      break;
    case Damage::otherSession:
      sentAs = kOtherSession;
      break;
    case Damage::cutShort:
      value.resize(value.size() - 5);
      break;
  }
  return g_variant_new("(o@ay@ays)", sentAs.c_str(), byteArray(sealed.value().iv), byteArray(value), "text/plain");
}

GVariant* StandInSecretService::secrets(GVariant* parameters) {
  GVariant* asked = nullptr;
  const gchar* session = nullptr;
  g_variant_get(parameters, "(@ao&o)", &asked, &session);
  GVariantBuilder out;
  g_variant_builder_init(&out, G_VARIANT_TYPE("a{o(oayays)}"));
  GVariantIter iter;
  g_variant_iter_init(&iter, asked);
  const gchar* path = nullptr;
  while (g_variant_iter_next(&iter, "&o", &path)) {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (itemPath(i) != path) continue;
      if (GVariant* secret = secretOf(items_[i], session)) g_variant_builder_add(&out, "{o@(oayays)}", path, secret);
    }
  }
  g_variant_unref(asked);
  return g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&out));
}

GVariant* StandInSecretService::property(const std::string& path, const std::string& name) {
  if (name == "Collections") {
    const gchar* const collections[] = {kCollectionPath};
    return g_variant_new_objv(collections, 1);
  }
  if (name == "Locked") return g_variant_new_boolean(FALSE);
  if (name == "Created") return g_variant_new_uint64(0);
  if (name == "Attributes") {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "purpose", "key-protection");
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (itemPath(i) == path && !items_[i].schema.empty())
        g_variant_builder_add(&attributes, "{ss}", "xdg:schema", items_[i].schema.c_str());
    }
    return g_variant_builder_end(&attributes);
  }
  return nullptr;
}

void StandInSecretService::onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  GVariant* reply = static_cast<StandInSecretService*>(self)->call(path, method, parameters);
  if (reply == nullptr) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "not served");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, reply);
}

GVariant* StandInSecretService::onProperty(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                                           const gchar* name, GError** error, gpointer self) {
  GVariant* value = static_cast<StandInSecretService*>(self)->property(path, name);
  if (value == nullptr) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

}  // namespace vrn::test
