/*
 * Finds the program's master keys in the desktop keyring over the session bus, or stores a new one
 * when asked to and the search comes back empty. askKeyring() hands the work to a detached helper
 * thread and waits for its answer up to a deadline. On that thread keyringKeys() connects, opens
 * an encrypted session, searches by attributes, reads the unlocked items and falls back to
 * createKey(). The two threads share one Lookup, whose result is guarded by a mutex. The session
 * must be agreed before a secret can be read or stored, and it has to end before the SecretsBus it
 * refers to.
 */
#include "keys/secret_service_linux.h"

#include <gio/gio.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/mutex.h"
#include "base/random.h"
#include "keys/key_protection.h"
#include "keys/secret_transfer_linux.h"

namespace vrn::key_protection {

namespace {

// Used twice: as the limit of a single D-Bus call and as the caller's deadline for the whole
// lookup. A lookup makes several calls, so the deadline can pass while the current call is still
// within its own limit.
constexpr auto kKeyringTimeout = std::chrono::seconds(5);

constexpr const char* kSecrets = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kServiceInterface = "org.freedesktop.Secret.Service";
constexpr const char* kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr const char* kItemInterface = "org.freedesktop.Secret.Item";
// The path that stands for "no object": an alias with no collection behind it, or an item not
// created yet because a prompt is due first.
constexpr const char* kNoObject = "/";

// The item's attributes: what the program searches by. "xdg:schema" names
// the program's schema, as other Secret Service clients (secret-tool) write
// and match it.
constexpr const char* kSchemaAttribute = "xdg:schema";
constexpr const char* kSchemaName = "com.varnhold.Companion";
constexpr const char* kPurposeAttribute = "purpose";
constexpr const char* kPurposeValue = "key-protection";
constexpr const char* kItemLabel = "VRN Companion key protection";
constexpr const char* kContentType = "text/plain";

// ---- small owners for GLib handles ----

struct ObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* p) const {
    if (p != nullptr) g_variant_unref(p);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// A copy of a secret's bytes, wiped when it goes.
struct WipedBytes {
  std::string bytes;
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Returns a floating reference, which the g_variant_new() call it is passed to takes over, so no
// VariantPtr is needed. The bytes are copied.
GVariant* byteArray(std::string_view bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// `array` must be an array of bytes: Session::start() tests the type first, and plainText() gets
// it from its format string. An empty array may come with a null pointer, so the size is looked at
// before a string is built.
std::string bytesOf(GVariant* array) {
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(array, &size, 1);
  return size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
}

// One method call to the Secret Service, answered within the keyring's time.
class SecretsBus {
 public:
  // Both pointers are borrowed. keyringKeys() keeps the connection alive and the shared Lookup
  // keeps the cancellable.
  SecretsBus(GDBusConnection* bus, GCancellable* cancel) : bus_(bus), cancel_(cancel) {}

  // The reply of the expected type, or nothing when the call failed.
  VariantPtr call(const char* path, const char* interface, const char* method, GVariant* arguments,
                  const char* replyType) const {
    // Takes over floating `arguments`. A reply of another type than `replyType` counts as a
    // failure, so callers can unpack a non-null reply without testing its outer type. The cause is
    // dropped: a time-out, a cancelled lookup and an absent service all give null.
    return VariantPtr(g_dbus_connection_call_sync(
        bus_, kSecrets, path, interface, method, arguments, G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(std::chrono::milliseconds(kKeyringTimeout).count()), cancel_, nullptr));
  }

  VariantPtr property(const char* path, const char* interface, const char* name) const {
    VariantPtr reply =
        call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    // The value arrives boxed in a variant. Unpacking gives a reference of its own, so it outlives
    // `reply`. Its type is whatever the service sent, and callers test it before reading.
    g_variant_get(reply.get(), "(v)", &value);
    return VariantPtr(value);
  }

 private:
  GDBusConnection* bus_;
  GCancellable* cancel_;
};

// An open transfer session, closed again at the end of the lookup.
class Session {
 public:
  static std::optional<Session> start(const SecretsBus& secrets) {
    Result<SecretTransfer> transfer = SecretTransfer::start();
    if (!transfer.ok()) return std::nullopt;
    VariantPtr reply =
        secrets.call(kServicePath, kServiceInterface, "OpenSession",
                     g_variant_new("(sv)", kTransferAlgorithm, byteArray(transfer.value().publicValue())), "(vo)");
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    const gchar* path = nullptr;
    // `path` points into `reply`, while `boxed` is a new reference that `output` must release.
    g_variant_get(reply.get(), "(v&o)", &boxed, &path);
    const VariantPtr output(boxed);
    // Built before the service's answer is checked, so that an early return below runs the
    // destructor and closes the session the service has already opened.
    Session session(secrets, path, std::move(transfer).value());
    if (!g_variant_is_of_type(output.get(), G_VARIANT_TYPE_BYTESTRING) ||
        !session.transfer_.agree(bytesOf(output.get())).ok())
      return std::nullopt;
    return session;
  }

  Session(Session&& other) noexcept
      : secrets_(other.secrets_), path_(std::move(other.path_)), transfer_(std::move(other.transfer_)) {
    // Without a path the moved-from object sends no Close. Otherwise returning from start() would
    // close the session that the caller has just received.
    other.path_.clear();
  }
  Session& operator=(Session&&) = delete;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    // After a time-out this call carries the cancelled cancellable as well, so it fails at once
    // and does not hold up the helper thread.
    if (!path_.empty()) (void)secrets_.call(path_.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()");
  }

  const std::string& path() const { return path_; }

  // The plain text of a secret "(oayays)" sent in this session.
  std::optional<std::string> plainText(GVariant* secret) const {
    const gchar* session = nullptr;
    GVariant* parameters = nullptr;
    GVariant* value = nullptr;
    g_variant_get(secret, "(&o@ay@ay&s)", &session, &parameters, &value, nullptr);
    // "@ay" hands out new references, which are owned from here on; "&o" only points into
    // `secret`.
    const VariantPtr ownParameters(parameters), ownValue(value);
    if (path_ != session) return std::nullopt;
    WipedBytes sealed{bytesOf(value)};
    Result<std::string> plain = transfer_.open(bytesOf(parameters), sealed.bytes);
    if (!plain.ok()) return std::nullopt;
    return std::move(plain).value();
  }

  // A secret "(oayays)" of this session holding `plain`.
  GVariant* seal(std::string_view plain) const {
    // Null when sealing fails. Otherwise the result is floating, and the g_variant_new() in
    // createKey() takes it over.
    Result<SecretTransfer::Sealed> sealed = transfer_.seal(plain);
    if (!sealed.ok()) return nullptr;
    return g_variant_new("(o@ay@ays)", path_.c_str(), byteArray(sealed.value().iv), byteArray(sealed.value().value),
                         kContentType);
  }

 private:
  Session(const SecretsBus& secrets, std::string path, SecretTransfer transfer)
      : secrets_(secrets), path_(std::move(path)), transfer_(std::move(transfer)) {}

  const SecretsBus& secrets_;
  std::string path_;
  SecretTransfer transfer_;
};

// Serves both the search and the new item. If the two differed, a stored key would not be found
// again and a later lookup would add another.
GVariant* keyAttributes() {
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", kSchemaAttribute, kSchemaName);
  g_variant_builder_add(&attributes, "{ss}", kPurposeAttribute, kPurposeValue);
  return g_variant_builder_end(&attributes);
}

struct FoundKey {
  guint64 created;
  MasterKey key;
};

// The master keys among the unlocked items the search found; nothing when
// their secrets could not be read, so that a keyring slow to answer never
// leads to a second master key beside the first.
std::optional<std::vector<FoundKey>> keysIn(const SecretsBus& secrets, const Session& session, GVariant* items) {
  std::vector<FoundKey> found;
  // An empty list means there was nothing to read, which lets the caller go on to create a key;
  // std::nullopt stops it with an error.
  if (g_variant_n_children(items) == 0) return found;
  VariantPtr reply = secrets.call(kServicePath, kServiceInterface, "GetSecrets",
                                  g_variant_new("(@aoo)", items, session.path().c_str()), "(a{o(oayays)})");
  if (!reply) return std::nullopt;
  VariantPtr secretsByItem(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, secretsByItem.get());
  const gchar* item = nullptr;
  GVariant* secret = nullptr;
  // The loop call releases the previous `secret` itself, so the body must not unref it. `continue`
  // is fine, but leaving with `break` would leak the current one.
  while (g_variant_iter_loop(&iter, "{&o@(oayays)}", &item, &secret)) {
    std::optional<std::string> text = session.plainText(secret);
    if (!text) continue;
    Result<std::string> key = base64Decode(*text);
    OPENSSL_cleanse(text->data(), text->size());
    // An item whose secret is not Base64 of exactly 32 bytes is passed over, and the other items
    // still count.
    if (!key.ok() || key.value().size() != kMasterKeySize) continue;
    const VariantPtr created = secrets.property(item, kItemInterface, "Created");
    // A creation time that cannot be read counts as 0, which sorts the key as the oldest but keeps
    // it usable.
    const guint64 when =
        created && g_variant_is_of_type(created.get(), G_VARIANT_TYPE_UINT64) ? g_variant_get_uint64(created.get()) : 0;
    found.push_back({.created = when, .key = std::move(key).value()});
  }
  return found;
}

// Stores a new master key in the default collection, unless that would ask
// the user for anything (a locked collection, none at all, a prompt).
Result<KeyringKeys> createKey(const SecretsBus& secrets, const Session& session) {
  // `collection` points into this reply, so `alias` has to live until CreateItem has been called.
  // A failed call leaves `collection` null and ends in the same error as "/".
  VariantPtr alias = secrets.call(kServicePath, kServiceInterface, "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  const gchar* collection = nullptr;
  if (alias) g_variant_get(alias.get(), "(&o)", &collection);
  if (collection == nullptr || std::string_view(collection) == kNoObject)
    return Error("the keyring has no default collection");
  // Asked before a key is made. A state that cannot be read is an error and is not taken for
  // unlocked.
  const VariantPtr locked = secrets.property(collection, kCollectionInterface, "Locked");
  if (!locked || !g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN))
    return Error("the keyring cannot be searched");
  if (g_variant_get_boolean(locked.get())) return keyringUnavailable();

  Result<std::string> fresh = randomBytes(kMasterKeySize);
  if (!fresh.ok()) return fresh.error();
  // The 32 bytes become 44 Base64 characters, the form keysIn() decodes. This copy is wiped as
  // soon as it is sealed; the raw bytes are still needed for the return value.
  std::string text = base64Encode(fresh.value());
  GVariant* secret = session.seal(text);
  OPENSSL_cleanse(text.data(), text.size());
  if (secret == nullptr) return Error("the keyring does not take the master key");

  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label", g_variant_new_string(kItemLabel));
  g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", keyAttributes());
  // FALSE is the replace flag: an item with the same attributes is left in place. Two programs
  // creating at once thus end up with two items, and neither overwrites the other's key.
  VariantPtr created =
      secrets.call(collection, kCollectionInterface, "CreateItem",
                   g_variant_new("(@a{sv}@(oayays)b)", g_variant_builder_end(&properties), secret, FALSE), "(oo)");
  if (!created) return Error("the keyring does not take the master key");
  const gchar* item = nullptr;
  const gchar* prompt = nullptr;
  g_variant_get(created.get(), "(&o&o)", &item, &prompt);
  if (std::string_view(item) == kNoObject) {
    // The service wants to ask the user first; the program never lets it.
    (void)secrets.call(prompt, "org.freedesktop.Secret.Prompt", "Dismiss", nullptr, "()");
    return Error("the keyring does not take the master key");
  }
  // Reached only once the service has named the new item, so a key it did not store is not handed
  // out for sealing.
  return KeyringKeys{.keys = {std::move(fresh).value()}};
}

// Runs on the helper thread. Every call gets the cancellable, so an abandoned
// lookup ends as soon as the caller gives up. Nothing here unlocks or
// prompts: items in a locked collection are counted, not opened.
Result<KeyringKeys> keyringKeys(bool createIfMissing, GCancellable* cancel) {
  // The order of these three declarations matters. They are destroyed in reverse, and the
  // session's destructor still calls through `secrets`, which uses `bus`.
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, nullptr));
  if (!bus) return noKeyring();
  const SecretsBus secrets(bus.get(), cancel);
  const std::optional<Session> session = Session::start(secrets);
  if (!session) return noKeyring();

  VariantPtr search = secrets.call(kServicePath, kServiceInterface, "SearchItems",
                                   g_variant_new("(@a{ss})", keyAttributes()), "(aoao)");
  if (!search) return Error("the keyring cannot be searched");
  const VariantPtr unlocked(g_variant_get_child_value(search.get(), 0));
  const VariantPtr locked(g_variant_get_child_value(search.get(), 1));
  // SearchItems returns the unlocked items first and the locked ones second.
  const bool lockedItem = g_variant_n_children(locked.get()) != 0;

  std::optional<std::vector<FoundKey>> read = keysIn(secrets, *session, unlocked.get());
  if (!read) return Error("the keyring cannot be read");
  std::vector<FoundKey>& found = *read;
  if (!found.empty()) {
    // Stable, so items with equal times keep the order of the reply: times 100, 90, 100 become 90,
    // 100, 100 with the two 100s as they came.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.created < b.created; });
    KeyringKeys keys{.someLocked = lockedItem};
    keys.keys.reserve(found.size());
    for (auto& entry : found) keys.keys.push_back(std::move(entry.key));
    return keys;
  }
  // A locked item may hold the master key, so this comes before the creation step and holds even
  // with `createIfMissing` set.
  if (lockedItem) return keyringUnavailable();
  if (!createIfMissing) return noMasterKey();
  return createKey(secrets, *session);
}

}  // namespace

const Error& noKeyring() {
  static const Error error("no keyring answers");
  return error;
}

const Error& keyringTimedOut() {
  static const Error error("the keyring did not answer in time");
  return error;
}

const Error& noMasterKey() {
  static const Error error("the keyring holds no master key");
  return error;
}

// On time-out the lookup is cancelled and left to finish on its own; the
// thread owns everything it touches.
Result<KeyringKeys> askKeyring(bool createIfMissing) {
  // Held by a shared_ptr on both sides, so whichever of the caller and the helper thread finishes
  // last frees it.
  struct Lookup {
    Mutex mutex;
    CondVar doneChanged;
    std::optional<Result<KeyringKeys>> result GUARDED_BY(mutex);
    GObjectPtr<GCancellable> cancel{g_cancellable_new()};
  };
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, createIfMissing] {
      // Runs without the mutex, which is taken only to publish the result. Holding it during the
      // bus calls would keep the caller from giving up at its deadline.
      Result<KeyringKeys> result = keyringKeys(createIfMissing, lookup->cancel.get());
      MutexLock lock(lookup->mutex);
      lookup->result.emplace(std::move(result));
      lookup->doneChanged.notifyAll();
    }).detach();
  } catch (const std::system_error&) {
    return Error("no thread for the keyring");
  }
  MutexLock lock(lookup->mutex);
  const auto deadline = std::chrono::steady_clock::now() + kKeyringTimeout;
  // Looks at the result before waiting, so an answer that came early is not missed, and again
  // after a wake-up without one.
  while (!lookup->result && lookup->doneChanged.waitUntil(lookup->mutex, deadline)) {
  }
  if (!lookup->result) {
    // Ends the call in progress and makes later ones fail. The thread still stores its late result
    // in the Lookup, where it is dropped.
    g_cancellable_cancel(lookup->cancel.get());
    return keyringTimedOut();
  }
  return std::move(*lookup->result);
}

}  // namespace vrn::key_protection
