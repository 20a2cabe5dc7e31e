// The Linux panel window against a page served on loopback, under a display
// (Xvfb in the test runs) and a private session bus (tests/CMakeLists.txt
// runs these under dbus-run-session). The window is the real program started
// as its window process; the test looks at it as the X server sees it: the
// page shows in one window, a second request brings that window back,
// closing it ends its process and its web processes, the program itself
// never loads WebKitGTK, and where no embedded browser can be made the
// address goes to the default browser.

#include "ui/panel_window_linux.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "net/http_server.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/desktop/fake_desktop.h"

// Xlib last: its macros (None, Status, Bool) would rename what the headers
// above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vrn {
namespace {

using namespace std::chrono_literals;
using Kind = test::FakeDesktop::Kind;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The WebKit web processes whose parent is the given process (WebKit names
// them so; the kernel keeps the first 15 characters).
std::vector<int> webProcessesOf(int parentPid) {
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
    if (parent == parentPid && name == "WebKitWebProces" && state != 'Z') found.push_back(std::stoi(line));
  }
  return found;
}

bool processRuns(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

// The parent of a process; 0 when it is gone.
int parentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (pid <= 0 || !std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  char state = 0;
  int parent = 0;
  if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// The processes whose command line holds the text, as any user of the
// machine can read them.
std::vector<std::string> commandLinesHolding(const std::string& text) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) found.push_back(entry.path().filename().string() + ": " + line);
  }
  return found;
}

bool thisProcessMapsWebKit() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libwebkit2gtk") != std::string::npos) return true;
  }
  return false;
}

// The display as the test sees it: top-level windows are the root's
// children, since no window manager runs.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {
    // A window that goes away between two requests is no reason to end the
    // test program, as Xlib's own handler would.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool ok() const { return display_ != nullptr; }

  // Windows titled as the program's and shown by a child of this test: an
  // end-to-end run beside it may show the program's window on the same
  // display.
  std::vector<Window> programWindows() {
    std::vector<Window> found;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(display_, False);
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return found;
    for (unsigned i = 0; i < count; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name) == "VRN Companion" && parentOf(processOf(children[i])) == ::getpid()) {
          found.push_back(children[i]);
        }
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The CLIPBOARD selection as text, asked of its owner; empty when nobody
  // owns it or the owner does not answer within the limit.
  std::string clipboardText(std::chrono::milliseconds limit = 5s) {
    const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    const Atom into = XInternAtom(display_, "VRN_TEST_CLIPBOARD", False);
    const Window reader = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(display_, clipboard, utf8, into, reader, CurrentTime);
    XFlush(display_);
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      XEvent event;
      if (XCheckTypedWindowEvent(display_, reader, SelectionNotify, &event) == 0) {
        std::this_thread::sleep_for(20ms);
        continue;
      }
      if (event.xselection.property == None) break;
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long left = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, reader, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &left,
                             &data) == Success &&
          data != nullptr) {
        text.assign(reinterpret_cast<char*>(data), items);
        XFree(data);
      }
      break;
    }
    XDestroyWindow(display_, reader);
    return text;
  }

  XWindowAttributes attributes(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return attributes;
  }

  // The process that made the window, as GTK records it; 0 when unknown.
  int processOf(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, "_NET_WM_PID", False);
    int pid = 0;
    if (XGetWindowProperty(display_, window, atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left, &data) ==
            Success &&
        type == XA_CARDINAL && format == 32 && items == 1) {
      pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  bool hasProperty(Window window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(display_, name, False);
    const bool found = XGetWindowProperty(display_, window, atom, 0, 1, False, AnyPropertyType, &type, &format, &items,
                                          &left, &data) == Success &&
                       type != None;
    if (data != nullptr) XFree(data);
    return found;
  }

  // The share of the window's pixels that show the page's background colour.
  double shareOfPageColour(Window window) {
    const XWindowAttributes a = attributes(window);
    if (a.map_state != IsViewable) return 0;
    XImage* image = XGetImage(display_, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    long matching = 0;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        const int r = int((pixel >> 16) & 0xff), g = int((pixel >> 8) & 0xff), b = int(pixel & 0xff);
        if (std::abs(r - 200) < 8 && std::abs(g - 30) < 8 && std::abs(b - 40) < 8) ++matching;
      }
    }
    XDestroyImage(image);
    return double(matching) / (double(a.width) * a.height);
  }

  void unmap(Window window) {
    XUnmapWindow(display_, window);
    XSync(display_, False);
  }

  // What a window manager's close button sends.
  void askToClose(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// A loopback page of one colour that counts how often it was fetched.
class PanelWindowLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    // Under a private session bus, so that neither GTK nor WebKit starts a
    // session bus of its own for the display that outlives the test.
    if (std::getenv("DISPLAY") == nullptr || std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr) {
      GTEST_SKIP() << "runs with a display on a private session bus only";
    }
    ASSERT_TRUE(screen_.ok());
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
          "<body style='margin:0;background:rgb(200,30,40)'><h1>Panel</h1>" +
          pageScript_ + "</body>";
      return response;
    });
    ASSERT_TRUE(server.ok());
    server_ = std::move(server).value();
    address_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/panel?token=" + kToken;
  }

  void TearDown() override {
    // Nothing of one test's window may be left for the next.
    if (screen_.ok()) eventually([&] { return screen_.programWindows().empty(); }, 10s);
  }

  std::unique_ptr<PanelWindow> makeWindow(const std::string& library = panel_window_linux::kWebKitLibrary) {
    return panel_window_linux::makeWithProgram(desktop_, VRN_PROGRAM_FILE, library);
  }

  // A window process that is a script in the test's folder.
  std::unique_ptr<PanelWindow> makeScriptWindow(const std::string& script) {
    const std::filesystem::path file = sandbox_.write("window-process", "#!/bin/sh\n" + script + "\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return panel_window_linux::makeWithProgram(desktop_, file, panel_window_linux::kWebKitLibrary);
  }

  static constexpr char kToken[] = "5e1d0c9b8a7f";
  test::Sandbox sandbox_;
  Screen screen_;
  test::FakeDesktop desktop_;
  std::unique_ptr<HttpServer> server_;
  std::string address_;
  std::atomic<int> pageLoads_ = 0;
  // A script the page runs, set before the window opens.
  std::string pageScript_;
};

TEST_F(PanelWindowLinux, OneWindowShowsThePageAndASecondRequestBringsItBack) {
  auto panel = makeWindow();
  // The second request comes while the window is still being made.
  panel->open(address_);
  panel->open(address_);
  ASSERT_TRUE(eventually([&] { return screen_.programWindows().size() == 1; }));
  const Window window = screen_.programWindows().front();
  const int windowProcess = panel_window_linux::windowProcessOf(*panel);
  EXPECT_TRUE(processRuns(windowProcess));
  EXPECT_TRUE(eventually([&] { return screen_.shareOfPageColour(window) > 0.8; }))
      << "share of the page's colour on screen: " << screen_.shareOfPageColour(window);
  EXPECT_EQ(screen_.attributes(window).width, 900);
  EXPECT_EQ(screen_.attributes(window).height, 720);
  EXPECT_TRUE(screen_.hasProperty(window, "_NET_WM_ICON"));
  EXPECT_EQ(pageLoads_, 1);
  // The address carries the panel's secret: no command line, which every
  // user of the machine can read, holds it.
  EXPECT_EQ(commandLinesHolding(kToken), std::vector<std::string>{});

  // Taken off the screen (as if minimised), the window comes back on the
  // next request: the same window and process, the page not loaded again.
  screen_.unmap(window);
  ASSERT_TRUE(eventually([&] { return screen_.attributes(window).map_state == IsUnmapped; }));
  panel->open(address_);
  EXPECT_TRUE(eventually([&] { return screen_.attributes(window).map_state == IsViewable; }));
  EXPECT_EQ(screen_.programWindows(), std::vector<Window>{window});
  EXPECT_EQ(panel_window_linux::windowProcessOf(*panel), windowProcess);
  EXPECT_EQ(webProcessesOf(windowProcess).size(), 1u);
  EXPECT_EQ(pageLoads_, 1);
  EXPECT_TRUE(desktop_.callsOf(Kind::OpenSecretAddress).empty());
  EXPECT_FALSE(thisProcessMapsWebKit()) << "the program itself loaded WebKitGTK";
}

TEST_F(PanelWindowLinux, ClosingEndsTheWindowProcessAndTheNextRequestMakesANewWindow) {
  auto panel = makeWindow();
  std::atomic<int> closes = 0;
  panel->setOnClosed([&] { ++closes; });
  panel->open(address_);
  ASSERT_TRUE(eventually([&] { return pageLoads_ == 1 && screen_.programWindows().size() == 1; }));
  const int windowProcess = panel_window_linux::windowProcessOf(*panel);
  ASSERT_TRUE(eventually([&] { return !webProcessesOf(windowProcess).empty(); }));
  const std::vector<int> webProcesses = webProcessesOf(windowProcess);

  screen_.askToClose(screen_.programWindows().front());
  EXPECT_TRUE(eventually([&] { return panel_window_linux::windowProcessOf(*panel) == 0; }));
  EXPECT_TRUE(eventually([&] { return closes == 1; })) << "the program hears of the closed window once";
  EXPECT_EQ(panel->lastShown(), PanelWindow::Shown::window);
  EXPECT_FALSE(processRuns(windowProcess));
  for (int pid : webProcesses) EXPECT_TRUE(eventually([&] { return !processRuns(pid); }, 10s)) << pid;
  EXPECT_TRUE(screen_.programWindows().empty());

  panel->open(address_);
  EXPECT_TRUE(eventually([&] { return pageLoads_ == 2 && screen_.programWindows().size() == 1; }));
  EXPECT_NE(panel_window_linux::windowProcessOf(*panel), windowProcess);
  EXPECT_TRUE(desktop_.callsOf(Kind::OpenSecretAddress).empty());
}

// The page cannot write the clipboard in WebKitGTK: it hands the text to the
// window process, which puts it there, as "Copy report" does.
TEST_F(PanelWindowLinux, ThePageHandsTheWindowProcessATextForTheClipboard) {
  pageScript_ =
      "<script>window.webkit.messageHandlers.vrnClipboard.postMessage('report: \u00e9t\u00e9 \\n 2');</script>";
  auto panel = makeWindow();
  panel->open(address_);
  ASSERT_TRUE(eventually([&] { return pageLoads_ == 1 && screen_.programWindows().size() == 1; }));
  std::string copied;
  EXPECT_TRUE(eventually([&] { return (copied = screen_.clipboardText(200ms)) == "report: \u00e9t\u00e9 \n 2"; }))
      << "the clipboard holds: " << copied;
}

// The program quitting (or dying) ends the window process's input: the
// window goes with the program.
TEST_F(PanelWindowLinux, TheWindowClosesWithTheProgram) {
  auto panel = makeWindow();
  panel->open(address_);
  ASSERT_TRUE(eventually([&] { return pageLoads_ == 1 && screen_.programWindows().size() == 1; }));
  const int windowProcess = panel_window_linux::windowProcessOf(*panel);
  panel.reset();
  EXPECT_FALSE(processRuns(windowProcess));
  EXPECT_TRUE(eventually([&] { return screen_.programWindows().empty(); }));
}

TEST_F(PanelWindowLinux, WithoutWebKitEachRequestOpensTheDefaultBrowser) {
  auto panel = makeWindow("libwebkit2gtk-absent.so.0");
  for (std::size_t request = 1; request <= 2; ++request) {
    panel->open(address_);
    ASSERT_TRUE(eventually([&] { return desktop_.callsOf(Kind::OpenSecretAddress).size() == request; }));
  }
  for (const auto& call : desktop_.callsOf(Kind::OpenSecretAddress)) EXPECT_EQ(call.texts, std::vector{address_});
  EXPECT_TRUE(screen_.programWindows().empty());
  EXPECT_EQ(pageLoads_, 0);
}

// A window process that ends before its window shows, however it ends,
// leaves the request to the browser; the next request tries a window again.
TEST_F(PanelWindowLinux, AWindowProcessThatEndsBeforeShowingGivesTheRequestToTheBrowser) {
  const struct {
    const char* how;
    const char* script;
  } endings[] = {
      {"no window can be made", "exit 3"},
      {"killed", "kill -KILL $$"},
      {"crashed", "kill -SEGV $$"},
      {"failed", "exit 1"},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.how);
    desktop_.clearCalls();
    const std::filesystem::path starts = sandbox_ / "starts";
    std::filesystem::remove(starts);
    auto panel = makeScriptWindow("echo started >> '" + starts.string() + "'\n" + ending.script);
    for (std::size_t request = 1; request <= 2; ++request) {
      panel->open(address_);
      ASSERT_TRUE(eventually([&] { return desktop_.callsOf(Kind::OpenSecretAddress).size() == request; }));
      EXPECT_EQ(test::readFile(starts).size(), request * std::string("started\n").size());
    }
    EXPECT_EQ(desktop_.callsOf(Kind::OpenSecretAddress).back().texts, std::vector{address_});
  }
}

TEST_F(PanelWindowLinux, AfterAFailedWindowTheNextRequestShowsOne) {
  const std::filesystem::path failedOnce = sandbox_ / "failed-once";
  auto panel = makeScriptWindow("[ -e '" + failedOnce.string() + "' ] && exec '" VRN_PROGRAM_FILE "' \"$@\"\n" +
                                "touch '" + failedOnce.string() + "'; exit 3");
  panel->open(address_);
  ASSERT_TRUE(eventually([&] { return desktop_.callsOf(Kind::OpenSecretAddress).size() == 1; }));
  panel->open(address_);
  EXPECT_TRUE(eventually([&] { return pageLoads_ == 1 && screen_.programWindows().size() == 1; }));
  EXPECT_EQ(desktop_.callsOf(Kind::OpenSecretAddress).size(), 1u);
}

// Without a display the window process would have no screen to put a window
// on: none is started (it would load GTK and WebKitGTK only to give up), and
// the page opens in the default browser at once.
TEST(PanelWindowWithoutDisplay, OpensTheDefaultBrowserAndStartsNoWindowProcess) {
  const test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  const test::ScopedEnv emptyWayland("WAYLAND_DISPLAY", "");
  test::FakeDesktop desktop;
  auto panel = panel_window_linux::makeWithProgram(desktop, VRN_PROGRAM_FILE, panel_window_linux::kWebKitLibrary);
  panel->open("http://127.0.0.1:9/panel");
  EXPECT_EQ(panel_window_linux::windowProcessOf(*panel), 0);
  EXPECT_EQ(panel->lastShown(), PanelWindow::Shown::browser) << "the report tells where the page went";
  const auto calls = desktop.callsOf(Kind::OpenSecretAddress);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].texts, std::vector<std::string>{"http://127.0.0.1:9/panel"});
}

}  // namespace
}  // namespace vrn
