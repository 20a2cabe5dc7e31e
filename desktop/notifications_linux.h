#pragma once
// Notifications through the desktop's notification service on the session
// bus, as libnotify sends them: with the program's icon and the name of its
// desktop entry, so the desktop shows them as the program's, and a "default"
// action, so a click on one opens what it is about.

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace vrn {

// The image a notification carries, as the service's "image-data" hint
// takes it: rows from the top, four bytes a pixel in the order red, green,
// blue, alpha.
struct NotificationImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

// The program's icon (an .ico file's bytes) at the size notifications show;
// an empty image when the icon cannot be read.
NotificationImage notificationImage(std::span<const unsigned char> ico);

class BusNotifications {
 public:
  // Called when the player clicks a notification, with the page it was
  // shown with (empty for a notice that names none); on the thread that
  // listens to the service.
  using OnClick = std::function<void(const std::string& page)>;

  explicit BusNotifications(OnClick onClick);
  ~BusNotifications();
  BusNotifications(const BusNotifications&) = delete;
  BusNotifications& operator=(const BusNotifications&) = delete;

  void setIcon(std::span<const unsigned char> ico) EXCLUDES(mutex_);

  // Shows the notice; returns once the service has taken it. Without a
  // session bus nothing is shown, and no bus is ever started for it.
  void show(const std::string& title, const std::string& text, const std::string& page) EXCLUDES(mutex_);

 private:
  GDBusConnection* listeningBus() EXCLUDES(mutex_);
  void listen(GMainContext* context);
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer self);
  void clicked(guint32 id) EXCLUDES(mutex_);
  void closed(guint32 id) EXCLUDES(mutex_);

  const OnClick onClick_;
  Mutex mutex_;
  NotificationImage image_ GUARDED_BY(mutex_);
  // The page of every notification still on show, by the service's id.
  std::map<guint32, std::string> pages_ GUARDED_BY(mutex_);
  GDBusConnection* bus_ GUARDED_BY(mutex_) = nullptr;
  bool listening_ GUARDED_BY(mutex_) = false;
  std::vector<guint> subscriptions_ GUARDED_BY(mutex_);
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread listener_;
};

}  // namespace vrn
