// The Windows panel window, run under Wine: without WebView2 (Wine has no
// runtime) the address goes to the default browser; with a stand-in for
// WebView2 that answers through the thread's message queue, as the real one
// does, the window follows its settings and its one-window rule.

#include "ui/panel_window_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/wide_text_win.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/desktop/fake_desktop.h"

namespace vrn {
namespace {

using namespace std::chrono_literals;
using Kind = test::FakeDesktop::Kind;
namespace fs = std::filesystem;

// The query token is part of the address, and the tests compare the address whole, so a hand-off
// that dropped the token would fail.
constexpr char kAddress[] = "http://127.0.0.1:47999/?token=abc";

// Asks the condition again every 10 ms until it holds or the limit has passed. The condition runs
// at least once, since it comes before the clock, and it may run many times, so whatever it does
// besides looking, such as the calls to open below, is repeated as well.
template <class Condition>
bool waitFor(const Condition& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// --- A stand-in for WebView2, built on the program's own declarations.

// What the window did with its browser, read by the test's thread.
struct BrowserLog {
  std::mutex mutex;
  std::vector<std::wstring> navigations;
  std::vector<RECT> bounds;
  int focusMoves = 0;
  int closes = 0;
  // Starting at -1 keeps "never set" apart from FALSE, which is 0, so a window that forgot the
  // setting fails the check.
  int devToolsOn = -1;      // as last set
  int contextMenusOn = -1;  // as last set

  template <class F>
  auto read(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
};

// Calls `task` later on this thread, from its message loop, the way
// WebView2 delivers its completions to a single-threaded apartment: a
// thread timer whose procedure the loop's DispatchMessage calls.
void later(std::function<void()> task) {
  // Static, because a timer procedure has to be a lambda without captures and can reach only
  // static data. All threads share the map, hence the mutex and the thread id in the key, which
  // lets a timer find only a task left by its own thread.
  static std::mutex mutex;
  static std::map<std::pair<DWORD, UINT_PTR>, std::function<void()>> tasks;
  std::lock_guard lock(mutex);
  // With no window given, SetTimer ignores the id passed in and returns a new one, which becomes
  // the key. The procedure cannot run before the task is stored below, since this thread has to
  // return to its message loop first.
  const UINT_PTR timer = SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR timer, DWORD) {
    // A timer repeats until it is killed. Killing it before the task runs keeps a task that pumps
    // messages from being interrupted by the same timer.
    KillTimer(nullptr, timer);
    std::function<void()> due;
    {
      std::lock_guard lock(mutex);
      const auto found = tasks.find({GetCurrentThreadId(), timer});
      // KillTimer does not take back a tick that is already queued, so one may arrive after its
      // task is gone. It is ignored.
      if (found == tasks.end()) return;
      due = std::move(found->second);
      tasks.erase(found);
    }
    // Runs after the inner lock is released, because a task may call later again: an answered
    // environment can be asked for its controller at once, and that would lock the same mutex
    // twice.
    due();
  });
  tasks[{GetCurrentThreadId(), timer}] = std::move(task);
}

template <class Interface>
class Fake : public webview2::OwnObject<Interface> {
 public:
  Fake(const GUID& iid, std::shared_ptr<BrowserLog> log) : webview2::OwnObject<Interface>(iid), log_(std::move(log)) {}

 protected:
  std::shared_ptr<BrowserLog> log_;
};

class FakeSettings final : public Fake<webview2::Settings> {
 public:
  explicit FakeSettings(std::shared_ptr<BrowserLog> log) : Fake(webview2::kIidSettings, std::move(log)) {}
  HRESULT STDMETHODCALLTYPE putAreDevToolsEnabled(BOOL on) override {
    // The comma expression stores the value and then yields S_OK, so the write and the result fit
    // in one locked call. The other recording methods do the same.
    return log_->read([&] { return log_->devToolsOn = on, S_OK; });
  }
  HRESULT STDMETHODCALLTYPE putAreDefaultContextMenusEnabled(BOOL on) override {
    return log_->read([&] { return log_->contextMenusOn = on, S_OK; });
  }
};

class FakeWebView final : public Fake<webview2::WebView> {
 public:
  explicit FakeWebView(std::shared_ptr<BrowserLog> log) : Fake(webview2::kIidWebView, std::move(log)) {}
  // Makes a new object on each call and leaves its first reference to the caller. Separate
  // settings objects still write to the one log.
  HRESULT STDMETHODCALLTYPE getSettings(webview2::Settings** settings) override {
    *settings = new FakeSettings(log_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE navigate(LPCWSTR uri) override {
    return log_->read([&] { return log_->navigations.emplace_back(uri), S_OK; });
  }
};

class FakeController final : public Fake<webview2::Controller> {
 public:
  explicit FakeController(std::shared_ptr<BrowserLog> log) : Fake(webview2::kIidController, std::move(log)) {}
  // Keeps the whole sequence, so a test can look at the last rectangle for the present size
  // whatever came before it.
  HRESULT STDMETHODCALLTYPE putBounds(RECT bounds) override {
    return log_->read([&] { return log_->bounds.push_back(bounds), S_OK; });
  }
  HRESULT STDMETHODCALLTYPE moveFocus(int) override {
    return log_->read([&] { return ++log_->focusMoves, S_OK; });
  }
  HRESULT STDMETHODCALLTYPE notifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE close() override {
    return log_->read([&] { return ++log_->closes, S_OK; });
  }
  // The caller owns the reference it receives here, as with getSettings.
  HRESULT STDMETHODCALLTYPE getCoreWebView2(webview2::WebView** webView) override {
    *webView = new FakeWebView(log_);
    return S_OK;
  }
};

class FakeEnvironment final : public Fake<webview2::Environment> {
 public:
  explicit FakeEnvironment(std::shared_ptr<BrowserLog> log) : Fake(webview2::kIidEnvironment, std::move(log)) {}
  HRESULT STDMETHODCALLTYPE createCoreWebView2Controller(HWND, webview2::ControllerCompleted* handler) override {
    // The call returns before the handler is invoked, and the task holds only a plain pointer, so
    // this reference keeps the handler alive until then. The task releases it as its last step.
    handler->AddRef();
    // Copies the log instead of capturing this object, which the window may have released by the
    // time the task runs.
    later([handler, log = log_] {
      auto* controller = new FakeController(log);
      handler->invoke(S_OK, controller);
      // Gives up the creator's own reference. The controller lives on only if the handler took one
      // during invoke.
      controller->Release();
      handler->Release();
    });
    return S_OK;
  }
};

// A factory that hands out a stand-in environment, counting its calls.
panel_window_win::EnvironmentFactory fakeWebView2(std::shared_ptr<BrowserLog> log, std::atomic<int>& calls) {
  // `calls` is held by reference, so the counter must outlive the panel that keeps this factory.
  // The tests have it in the fixture and the panel in the test body, which is destroyed first.
  return [log, &calls](LPCWSTR, webview2::EnvironmentCompleted* handler) {
    // Counted when asked, not when answered, so a request shows up before its window is ready.
    ++calls;
    handler->AddRef();
    later([handler, log] {
      auto* environment = new FakeEnvironment(log);
      handler->invoke(S_OK, environment);
      environment->Release();
      handler->Release();
    });
    return S_OK;
  };
}

// Tries a real window of the system's STATIC class, which needs no registration, and destroys it
// without ever showing it.
bool windowsCanBeShown() {
  HWND probe = CreateWindowExW(0, L"STATIC", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  return true;
}

TEST(PanelWindowWin, WithoutWebView2TheAddressOpensInTheDefaultBrowser) {
  // With a runtime present the real browser would open instead of the fallback under test.
  if (panel_window_win::installedRuntimeLibrary().ok()) GTEST_SKIP() << "a WebView2 runtime is installed here";
  test::FakeDesktop desktop;
  auto panel = makePanelWindow(desktop);
  panel->open(kAddress);
  // Stops the test here if no call comes, since the next line reads the first element of the list.
  ASSERT_TRUE(desktop.waitForCalls(Kind::OpenSecretAddress, 1));
  EXPECT_EQ(desktop.callsOf(Kind::OpenSecretAddress)[0].texts, std::vector<std::string>{kAddress});
  EXPECT_EQ(panel_window_win::windowOf(*panel), nullptr);
}

class PanelWindowWinOnScreen : public ::testing::Test {
 protected:
  // The window is made before WebView2 is asked for, so without a display
  // (Wine without an X server) nothing gets that far.
  void SetUp() override {
    if (!windowsCanBeShown()) GTEST_SKIP() << "no display for windows";
  }

  test::FakeDesktop desktop_;
  std::shared_ptr<BrowserLog> log_ = std::make_shared<BrowserLog>();
  std::atomic<int> environments_ = 0;
};

// Holds the first attempt inside the factory, sends two more requests meanwhile, then lets it
// fail. Three requests must give one attempt and one fallback; only a request after that may begin
// the second attempt.
TEST_F(PanelWindowWinOnScreen, RequestsWhileTheWindowIsBeingMadeHaveNoEffectAndEachLaterOneTriesAgain) {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool released = false;
  // WebView2 that takes its time and then is not there.
  auto panel = panel_window_win::makeWithEnvironment(desktop_, [&](LPCWSTR, webview2::EnvironmentCompleted*) {
    // Blocks the thread that makes the window. Waiting gives up the mutex, so the test can read
    // `entered` meanwhile. `released` stays true afterwards, so the second attempt passes straight
    // through to the error.
    std::unique_lock lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  });
  // Sets the flag under the mutex, so the waiting factory cannot miss the notification. A second
  // call changes nothing, which lets the guard below repeat it.
  const auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  };
  // Released however the test ends, so the window's thread can end too.
  const std::shared_ptr<void> releaseAtEnd(nullptr, [&](void*) { release(); });
  panel->open(kAddress);
  {
    std::unique_lock lock(mutex);
    // Only once the factory has been entered is it certain that the next two requests fall within
    // the making of the window.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered == 1; }));
  }
  panel->open(kAddress);
  panel->open(kAddress);
  release();
  ASSERT_TRUE(desktop_.waitForCalls(Kind::OpenSecretAddress, 1));

  // Once the failed window's task has ended, the next request starts anew.
  EXPECT_TRUE(waitFor([&] {
    // Looks before asking, so no request is sent once the second fallback is recorded. Requests
    // that arrive while an attempt is under way have no effect, so repeating them does not add
    // attempts.
    if (desktop_.callsOf(Kind::OpenSecretAddress).size() >= 2) return true;
    panel->open(kAddress);
    return false;
  }));
  // One fallback for each attempt: had the two early requests been queued instead of dropped,
  // there would be more.
  EXPECT_EQ(desktop_.callsOf(Kind::OpenSecretAddress).size(), 2u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(entered, 2);
}

TEST_F(PanelWindowWinOnScreen, TheWindowShowsTheAddressAndASecondRequestRestoresIt) {
  auto panel = panel_window_win::makeWithEnvironment(desktop_, fakeWebView2(log_, environments_));
  panel->open(kAddress);
  // The handle is given out only after the browser has answered, so it is polled for.
  ASSERT_TRUE(waitFor([&] { return panel_window_win::windowOf(*panel) != nullptr; }));
  HWND window = panel_window_win::windowOf(*panel);

  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_STREQ(title, L"VRN Companion");
  RECT frame{};
  GetWindowRect(window, &frame);
  EXPECT_EQ(frame.right - frame.left, 900);
  EXPECT_EQ(frame.bottom - frame.top, 720);
  // The whole frame is centred, not the client area: on a 1920 by 1080 screen, left is (1920 -
  // 900) / 2 = 510 and top is (1080 - 720) / 2 = 180.
  EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - 900) / 2);
  EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - 720) / 2);
  // WS_OVERLAPPEDWINDOW combines several style bits. Comparing the masked value with the full mask
  // demands all of them, not just one.
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
  EXPECT_TRUE(IsWindowVisible(window));

  EXPECT_TRUE(waitFor([&] { return log_->read([&] { return log_->navigations.size() == 1; }); }));
  RECT client{};
  GetClientRect(window, &client);
  log_->read([&] {
    EXPECT_EQ(log_->navigations, std::vector<std::wstring>{toWide(kAddress)});
    EXPECT_EQ(log_->devToolsOn, FALSE);
    EXPECT_EQ(log_->contextMenusOn, FALSE);
    // A failed ASSERT leaves only this lambda, not the test, but that is enough to keep back()
    // from being called on an empty list.
    ASSERT_FALSE(log_->bounds.empty());
    EXPECT_TRUE(EqualRect(&log_->bounds.back(), &client));
  });

  // The browser follows the window's size.
  SetWindowPos(window, nullptr, 0, 0, 700, 500, SWP_NOMOVE | SWP_NOZORDER);
  // 700 by 500 is the outer frame. The browser fills the client area, which is smaller, so the
  // rectangle is read anew.
  GetClientRect(window, &client);
  EXPECT_TRUE(waitFor([&] { return log_->read([&] { return EqualRect(&log_->bounds.back(), &client) != FALSE; }); }));

  // Minimised, the window comes back on the next request: the same window,
  // no second browser, the page not loaded again.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(window));
  panel->open(kAddress);
  // Checked without waiting, so the window must be restored by the time open returns.
  EXPECT_FALSE(IsIconic(window));
  EXPECT_EQ(panel_window_win::windowOf(*panel), window);
  EXPECT_EQ(environments_, 1);
  log_->read([&] { EXPECT_EQ(log_->navigations.size(), 1u); });
  EXPECT_TRUE(desktop_.callsOf(Kind::OpenSecretAddress).empty());
}

TEST_F(PanelWindowWinOnScreen, ClosingEndsTheWindowAndTheNextRequestMakesANewOne) {
  auto panel = panel_window_win::makeWithEnvironment(desktop_, fakeWebView2(log_, environments_));
  panel->open(kAddress);
  ASSERT_TRUE(waitFor([&] { return panel_window_win::windowOf(*panel) != nullptr; }));
  HWND first = panel_window_win::windowOf(*panel);

  // Posted rather than sent, so the test does not wait for the window's thread to handle it; the
  // close is seen through the log instead.
  PostMessageW(first, WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitFor([&] { return log_->read([&] { return log_->closes == 1; }); }));
  // There is no wait here, so the window has to be gone once the browser's close is in the log.
  EXPECT_FALSE(IsWindow(first));
  // The flag comes back to 0 right after the browser is closed.
  EXPECT_TRUE(waitFor([&] {
    // A request made before the old window has fully ended is dropped, so it is repeated until a
    // second environment is asked for. Further requests cannot raise the count past 2 while that
    // window is being made or is open.
    panel->open(kAddress);
    return environments_ == 2;
  }));
  // Both windows write to the same log, so 2 means one page load for each.
  EXPECT_TRUE(waitFor([&] { return log_->read([&] { return log_->navigations.size() == 2; }); }));
  EXPECT_NE(panel_window_win::windowOf(*panel), nullptr);
  EXPECT_TRUE(desktop_.callsOf(Kind::OpenSecretAddress).empty());
}

TEST_F(PanelWindowWinOnScreen, GoingAwayWhileWebView2HasNotAnsweredClosesTheHalfMadeWindow) {
  std::atomic<bool> asked = false;
  HWND halfMade = nullptr;
  {
    // WebView2 that never answers.
    auto panel = panel_window_win::makeWithEnvironment(desktop_, [&](LPCWSTR, webview2::EnvironmentCompleted*) {
      asked = true;
      // Reports success but drops the handler, so no completion can ever arrive and the window
      // stays half made.
      return S_OK;
    });
    panel->open(kAddress);
    ASSERT_TRUE(waitFor([&] { return asked.load(); }));
    // Found by its title, because windowOf gives nothing until the browser is there.
    halfMade = FindWindowW(nullptr, L"VRN Companion");
    // IsWindow is false for a null handle too, so without this check the last part of the test
    // could pass with no window made at all.
    EXPECT_NE(halfMade, nullptr);
    EXPECT_EQ(panel_window_win::windowOf(*panel), nullptr);
  }
  // The panel was destroyed at the brace above. Nothing waits here, so its destructor must not
  // return before the window is closed.
  EXPECT_FALSE(IsWindow(halfMade));
  EXPECT_TRUE(desktop_.callsOf(Kind::OpenSecretAddress).empty());
}

// The installed runtime as its registration names it, in a key of the
// test's own.
TEST(PanelWindowWin, TheRuntimeLibraryIsFoundThroughItsRegistration) {
  test::Sandbox sandbox;
  const fs::path location = sandbox.path() / "EdgeWebView" / "Application";
  const fs::path library =
      sandbox.write("EdgeWebView/Application/120.0.2210.91/EBWebView/x64/EmbeddedBrowserWebView.dll", "MZ");
  // The process id keeps test runs going on at the same time out of each other's key.
  const std::wstring key = L"Software\\VRN Companion tests\\runtime-" + std::to_wstring(GetCurrentProcessId());

  struct Case {
    const wchar_t* version;
    std::wstring location;
    bool found;
  };
  const Case cases[] = {
      {L"120.0.2210.91", location.wstring(), true},
      {L"0.0.0.0", location.wstring(), false},    // uninstalled
      {L"", location.wstring(), false},           // uninstalled
      {L"121.0.0.1", location.wstring(), false},  // registered, library not there
      {L"120.0.2210.91", L"", false},             // no folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fromWide(c.version) + " in " + fromWide(c.location));
    // Clears the values of the case before, so each case sees only its own.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"pv", REG_SZ, c.version,
                    static_cast<DWORD>((wcslen(c.version) + 1) * sizeof(wchar_t)));
    RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), L"location", REG_SZ, c.location.c_str(),
                    static_cast<DWORD>((c.location.size() + 1) * sizeof(wchar_t)));
    const auto found = panel_window_win::registeredRuntimeLibrary(HKEY_CURRENT_USER, key.c_str(), 0);
    ASSERT_EQ(found.ok(), c.found);
    if (c.found) {
      // Compares the files rather than the spelling, since the two paths may differ in their
      // separators.
      EXPECT_TRUE(fs::equivalent(found.value(), library));
    }
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  // With the key deleted, this also covers a runtime that was never registered.
  EXPECT_FALSE(panel_window_win::registeredRuntimeLibrary(HKEY_CURRENT_USER, key.c_str(), 0).ok());
}

}  // namespace
}  // namespace vrn
