#include "desktop/notifications_linux.h"

#include "base/environment.h"
#include "desktop/desktop.h"
#include "desktop/ico_file.h"
#include "desktop/main_loop_linux.h"

namespace vrn {

namespace {

constexpr char kNotifications[] = "org.freedesktop.Notifications";
constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";
// The installed desktop entry (without ".desktop") and its icon's name in
// the icon theme: desktops take the program's name and icon from these, and
// group its notifications under it. A build that is not installed has no
// theme icon; the image sent along shows the icon all the same.
constexpr char kDesktopEntry[] = "com.talvoweb.VrnCompanion";
constexpr char kIconName[] = "vrn-companion";
// The size of the image sent along; the service scales it to its own.
constexpr int kImagePixels = 48;
// Services that never say a notification closed would let the record of
// pages grow; the oldest are forgotten beyond this many.
constexpr std::size_t kPagesKept = 32;

// D-Bus texts must be UTF-8; a byte that is not becomes U+FFFD.
std::string validUtf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  std::string out = valid;
  g_free(valid);
  return out;
}

// Servers that announce "body-markup" read the body as markup, so there the
// body's "&", "<" and ">" are escaped to show as themselves.
std::string bodyFor(GDBusConnection* bus, const std::string& text) {
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kNotifications, kNotificationsPath, kNotifications, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  bool markup = false;
  if (reply != nullptr) {
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    const gchar* capability = nullptr;
    while (g_variant_iter_loop(capabilities, "&s", &capability))
      markup = markup || g_str_equal(capability, "body-markup");
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
  }
  if (!markup) return text;
  gchar* escaped = g_markup_escape_text(text.c_str(), -1);
  std::string out = escaped;
  g_free(escaped);
  return out;
}

GVariant* imageHint(const NotificationImage& image) {
  GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.rgba.data(), image.rgba.size(), 1);
  return g_variant_new("(iiibii@ay)", image.width, image.height, image.width * 4, TRUE, 8, 4, pixels);
}

}  // namespace

NotificationImage notificationImage(std::span<const unsigned char> ico) {
  const Result<ArgbImage> argb = icoPixels(ico, kImagePixels);
  if (!argb.ok()) return {};
  NotificationImage image{argb.value().width, argb.value().height, argb.value().argb};
  for (std::size_t at = 0; at + 4 <= image.rgba.size(); at += 4) {
    const unsigned char alpha = image.rgba[at];
    image.rgba[at] = image.rgba[at + 1];
    image.rgba[at + 1] = image.rgba[at + 2];
    image.rgba[at + 2] = image.rgba[at + 3];
    image.rgba[at + 3] = alpha;
  }
  return image;
}

BusNotifications::BusNotifications(OnClick onClick) : onClick_(std::move(onClick)) {}

BusNotifications::~BusNotifications() {
  if (listener_.joinable()) {
    endLoop(context_, loop_);
    listener_.join();
  }
  MutexLock lock(mutex_);
  for (const guint subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, subscription);
  if (bus_ != nullptr) g_object_unref(bus_);
  if (loop_ != nullptr) g_main_loop_unref(loop_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

void BusNotifications::setIcon(std::span<const unsigned char> ico) {
  NotificationImage image = notificationImage(ico);
  MutexLock lock(mutex_);
  image_ = std::move(image);
}

// The bus, with the service's signals heard from a thread and main context
// of the object's own (the program's threads run no loop of their own). The
// subscriptions are made before the first notification is sent, so no click
// on it can come unheard. The connection is held for good: the service
// sends a click to the connection that sent the notification.
GDBusConnection* BusNotifications::listeningBus() {
  const auto address = getEnv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || address->empty()) return nullptr;
  MutexLock lock(mutex_);
  if (listening_) return bus_;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus_ == nullptr) return nullptr;
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  g_main_context_push_thread_default(context_);
  for (const char* signal : {"ActionInvoked", "NotificationClosed"}) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(bus_, kNotifications, kNotifications, signal,
                                                                kNotificationsPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                                &BusNotifications::onSignal, this, nullptr));
  }
  g_main_context_pop_thread_default(context_);
  listener_ = std::thread([this, context = context_] { listen(context); });
  listening_ = true;
  return bus_;
}

void BusNotifications::listen(GMainContext* context) {
  g_main_context_push_thread_default(context);
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context);
}

void BusNotifications::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant* parameters, gpointer self) {
  auto* notifications = static_cast<BusNotifications*>(self);
  if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (g_str_equal(action, "default")) notifications->clicked(id);
  } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    notifications->closed(id);
  }
}

void BusNotifications::clicked(guint32 id) {
  std::string page;
  {
    MutexLock lock(mutex_);
    const auto shown = pages_.find(id);
    // Only a notification of this program, and each click once.
    if (shown == pages_.end()) return;
    page = std::move(shown->second);
    pages_.erase(shown);
  }
  if (onClick_) onClick_(page);
}

void BusNotifications::closed(guint32 id) {
  MutexLock lock(mutex_);
  pages_.erase(id);
}

void BusNotifications::show(const std::string& title, const std::string& text, const std::string& page) {
  GDBusConnection* bus = listeningBus();
  if (bus == nullptr) return;
  const std::string summary = validUtf8(title);
  const std::string body = bodyFor(bus, validUtf8(text));
  const gchar* actions[] = {"default", "Open", nullptr};
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  {
    MutexLock lock(mutex_);
    if (!image_.rgba.empty()) g_variant_builder_add(&hints, "{sv}", "image-data", imageHint(image_));
  }
  GVariant* arguments = g_variant_new("(susss^asa{sv}i)", kProgramName, 0u, kIconName, summary.c_str(), body.c_str(),
                                      actions, &hints, -1);
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kNotifications, kNotificationsPath, kNotifications, "Notify", arguments,
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return;
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  MutexLock lock(mutex_);
  pages_[id] = page;
  // The service counts its ids up, so the smallest are the oldest.
  while (pages_.size() > kPagesKept) pages_.erase(pages_.begin());
}

}  // namespace vrn
