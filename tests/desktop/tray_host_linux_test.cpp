// Whether the Linux tray's icon is shown, against a StatusNotifier watcher
// of the test's own on a private session bus and an old-style (XEmbed)
// notification area played by owning its X selection. tests/CMakeLists.txt
// runs these under dbus-run-session with a display.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "desktop/tray.h"
#include "desktop/tray_linux.h"
#include "tests/support/desktop/bus_service_linux.h"
#include "ui/assets.h"

// Xlib's macros (None, Bool, Status) clash with other names: it comes last.
#include <X11/Xlib.h>

namespace vrn {
namespace {

using namespace std::chrono_literals;

// The session's StatusNotifier watcher, with or without a registered host.
class Watcher {
 public:
  explicit Watcher(bool host)
      : service_(
            "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", test::kStatusNotifierWatcherXml,
            [](const std::string&, GVariant*) -> GVariant* { return nullptr; },
            [host](const std::string&) { return g_variant_new_boolean(host); }) {}
  bool ready() { return service_.ready(); }

 private:
  test::BusService service_;
};

// An old-style notification area, as far as anyone asking can tell: the
// owner of the screen's tray selection.
class XembedTray {
 public:
  XembedTray() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, XInternAtom(display_, "_NET_SYSTEM_TRAY_S0", False), window, CurrentTime);
    XSync(display_, False);
  }
  // Closing the connection destroys the window and gives up the selection.
  ~XembedTray() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XembedTray(const XembedTray&) = delete;
  XembedTray& operator=(const XembedTray&) = delete;

 private:
  Display* display_;
};

// Runs a real tray and calls `check` on its ready thread; the tray quits
// when the check returns.
template <class Check>
void withRunningTray(Check check) {
  auto tray = makeTray(assets::vrn_icon_ico());
  std::jthread watchdog([](std::stop_token stop) {
    for (int i = 0; i < 600 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    if (!stop.stop_requested()) {
      std::fprintf(stderr, "the tray did not end within 60 s\n");
      std::_Exit(1);
    }
  });
  tray->run(
      [&] {
        tray->showIcon();
        check(*tray);
        tray->quit();
      },
      [] {});
}

// The answer may lag a moment behind a watcher that just came or went.
bool eventually(Tray& tray, bool shown) {
  for (int i = 0; i < 50; ++i) {
    if (tray.iconShown() == shown) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(TrayHost, TheIconShowsWhereARegisteredHostOrAnXembedAreaTakesIt) {
  if (std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr || std::getenv("DISPLAY") == nullptr) {
    GTEST_SKIP() << "runs on a private session bus with a display only";
  }
  enum class Watching { none, withHost, withoutHost };
  struct Case {
    const char* name;
    Watching watcher;
    bool xembed;
    bool shown;
    bool gtkIcon;  // the XEmbed tray's GTK icon, not the StatusNotifier item
  };
  // The tray is chosen at start: where a host is registered the item
  // registers with its watcher, and otherwise an XEmbed area takes a GTK
  // icon; a watcher without a host draws nothing.
  const Case cases[] = {
      {"nothing at all", Watching::none, false, false, false},
      {"an XEmbed area only", Watching::none, true, true, true},
      {"a watcher with a host", Watching::withHost, false, true, false},
      {"a watcher with a host, and an XEmbed area", Watching::withHost, true, true, false},
      {"a watcher without a host", Watching::withoutHost, false, false, false},
      {"a watcher without a host, and an XEmbed area", Watching::withoutHost, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Watcher> watcher;
    if (c.watcher != Watching::none) {
      watcher.emplace(c.watcher == Watching::withHost);
      ASSERT_TRUE(watcher->ready());
    }
    std::optional<XembedTray> xembed;
    if (c.xembed) xembed.emplace();
    withRunningTray([&](Tray& tray) {
      EXPECT_TRUE(eventually(tray, c.shown)) << "iconShown() stayed " << !c.shown;
      EXPECT_EQ(tray_linux::iconWidthOf(tray) > 0, c.gtkIcon);
    });
  }
}

// Without a session bus an XEmbed area still takes the icon (it needs no
// bus), and with neither the icon is not shown. Each in a process of its
// own: the process keeps the session bus it once connected to.
TEST(TrayHost, WithoutASessionBusOnlyAnXembedAreaShowsTheIcon) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "the tray needs a display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool area : {true, false}) {
    SCOPED_TRACE(area ? "an XEmbed area" : "no XEmbed area");
    EXPECT_EXIT(
        {
          ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vrn-test-bus", 1);
          std::optional<XembedTray> xembed;
          if (area) xembed.emplace();
          bool shown = !area;
          withRunningTray([&](Tray& tray) { shown = tray.iconShown(); });
          std::_Exit(shown == area ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace vrn
