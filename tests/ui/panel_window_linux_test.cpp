// The Linux panel window against a page served on loopback, under a display
// (Xvfb in the test runs) and a private session bus (tests/CMakeLists.txt
// runs these under dbus-run-session): the page shows in one window, a second
// request raises that window, closing ends the web process, and where no
// embedded browser can be made the address goes to the default browser.

#include "ui/panel_window_linux.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "tests/support/fake_desktop.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using Kind = test::FakeDesktop::Kind;

// Runs the default main context on this thread, as the tray's loop does in
// the program, until `done` holds or the time is up.
bool runGtkUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The web processes that this process started (WebKit names them so; the
// kernel keeps the first 15 characters).
std::vector<int> webProcesses() {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const std::string name = line.substr(open + 1, close - open - 1);
    int parent = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    if (parent == ::getpid() && name == "WebKitWebProces" && state != 'Z') found.push_back(std::stoi(line));
  }
  return found;
}

// Top-level windows titled as the program's.
int programWindows() {
  int count = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
    if (title != nullptr && std::string(title) == "VRN Companion") ++count;
  }
  g_list_free(windows);
  return count;
}

// The share of the window's pixels, as the X server holds them, that show
// the page's background colour.
double shareOfPageColour(GtkWidget* window) {
  GdkWindow* surface = gtk_widget_get_window(window);
  if (surface == nullptr) return 0;
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
  if (shot == nullptr) return 0;
  const int width = gdk_pixbuf_get_width(shot);
  const int height = gdk_pixbuf_get_height(shot);
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  long matching = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (std::abs(p[0] - 200) < 8 && std::abs(p[1] - 30) < 8 && std::abs(p[2] - 40) < 8) ++matching;
    }
  }
  g_object_unref(shot);
  return width * height > 0 ? double(matching) / (double(width) * height) : 0;
}

// A loopback page of one colour that counts how often it was fetched.
class PanelWindowLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under a private session bus, so that neither GTK nor WebKit starts a
    // session bus of its own for the display that outlives the test.
    if (std::getenv("DISPLAY") == nullptr || std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr) {
      GTEST_SKIP() << "runs with a display on a private session bus only";
    }
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto server = HttpServer::start([this](const HttpRequest& request) {
      HttpResponse response;
      if (request.path() != "/panel") {
        response.status = 404;
        return response;
      }
      ++pageLoads_;
      response.headers = {{"Content-Type", "text/html; charset=utf-8"}};
      response.body =
          "<!doctype html><title>panel</title>"
          "<body style='margin:0;background:rgb(200,30,40)'><h1>Panel</h1></body>";
      return response;
    });
    ASSERT_TRUE(server.ok());
    server_ = std::move(server).value();
    address_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/panel?token=abc";
  }

  void TearDown() override {
    // Nothing of one test's window may be left for the next.
    runGtkUntil([] { return programWindows() == 0 && webProcesses().empty(); }, 10s);
  }

  test::FakeDesktop desktop_;
  std::unique_ptr<HttpServer> server_;
  std::string address_;
  std::atomic<int> pageLoads_ = 0;
};

TEST_F(PanelWindowLinux, OneWindowShowsThePageAndASecondRequestBringsItBack) {
  auto panel = makePanelWindow(desktop_);
  // The second request comes while the window is still being made: it has
  // no effect.
  panel->open(address_);
  panel->open(address_);
  ASSERT_TRUE(runGtkUntil([&] { return panel_window_linux::windowOf(*panel) != nullptr; }));
  GtkWidget* window = panel_window_linux::windowOf(*panel);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "VRN Companion");
  int width = 0;
  int height = 0;
  gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 720);
  EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(window)), nullptr);
  EXPECT_TRUE(runGtkUntil([&] { return shareOfPageColour(window) > 0.8; }))
      << "share of the page's colour on screen: " << shareOfPageColour(window);
  EXPECT_EQ(programWindows(), 1);
  EXPECT_EQ(pageLoads_, 1);

  // Hidden (as if minimised), the window comes back on the next request:
  // the same window, the page not loaded again.
  gtk_widget_hide(window);
  panel->open(address_);
  EXPECT_TRUE(runGtkUntil([&] { return gtk_widget_get_visible(window) != FALSE; }));
  EXPECT_EQ(panel_window_linux::windowOf(*panel), window);
  EXPECT_EQ(programWindows(), 1);
  EXPECT_EQ(webProcesses().size(), 1u);
  EXPECT_EQ(pageLoads_, 1);
  EXPECT_TRUE(desktop_.callsOf(Kind::OpenBrowser).empty());
}

TEST_F(PanelWindowLinux, ClosingEndsTheWebProcessAndTheNextRequestMakesANewWindow) {
  auto panel = makePanelWindow(desktop_);
  panel->open(address_);
  ASSERT_TRUE(runGtkUntil([&] { return pageLoads_ == 1 && !webProcesses().empty(); }));

  // As the close button does.
  gtk_window_close(GTK_WINDOW(panel_window_linux::windowOf(*panel)));
  EXPECT_TRUE(runGtkUntil([&] { return panel_window_linux::windowOf(*panel) == nullptr; }));
  EXPECT_TRUE(runGtkUntil([] { return webProcesses().empty(); }, 10s))
      << webProcesses().size() << " web process(es) left after the window closed";
  EXPECT_EQ(programWindows(), 0);

  panel->open(address_);
  EXPECT_TRUE(runGtkUntil([&] { return pageLoads_ == 2; }));
  EXPECT_EQ(programWindows(), 1);
  EXPECT_TRUE(desktop_.callsOf(Kind::OpenBrowser).empty());
}

TEST_F(PanelWindowLinux, WithoutWebKitEachRequestOpensTheDefaultBrowser) {
  auto panel = panel_window_linux::makeWithLibrary(desktop_, "libwebkit2gtk-absent.so.0");
  for (std::size_t request = 1; request <= 2; ++request) {
    panel->open(address_);
    ASSERT_TRUE(runGtkUntil([&] { return desktop_.callsOf(Kind::OpenBrowser).size() == request; }));
  }
  for (const auto& call : desktop_.callsOf(Kind::OpenBrowser)) EXPECT_EQ(call.texts, std::vector{address_});
  EXPECT_EQ(programWindows(), 0);
  EXPECT_EQ(pageLoads_, 0);
}

// Without a display GTK has no screen to put a window on; the test runs in
// a process of its own, since GTK cannot give up a display it has opened.
TEST(PanelWindowWithoutDisplay, OpensTheDefaultBrowser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        (void)gtk_init_check(nullptr, nullptr);
        test::FakeDesktop desktop;
        auto panel = makePanelWindow(desktop);
        panel->open("http://127.0.0.1:9/panel");
        const bool opened = runGtkUntil([&] { return !desktop.callsOf(Kind::OpenBrowser).empty(); }, 10s);
        const auto calls = desktop.callsOf(Kind::OpenBrowser);
        std::_Exit(opened && calls.size() == 1 && calls[0].texts[0] == "http://127.0.0.1:9/panel" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vrn
