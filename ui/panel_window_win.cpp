// The Windows panel window: a top-level window whose client area is a
// Microsoft Edge WebView2 browser. Each window lives on a thread of its own
// (a single-threaded COM apartment with its own message loop) from its
// making to its closing. The window-open flag lets exactly one caller start
// a window; the others only restore and raise the open one through its
// handle, which is stored only once the browser exists.
//
// WebView2 is found at run time: WebView2Loader.dll beside the program when
// it is there, otherwise the installed runtime through its registration.
// When neither gives a browser, the address opens in the default browser.

#include "ui/panel_window_win.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "base/environment.h"
#include "base/mutex.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/wide_text_win.h"

namespace vrn {

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kClassName[] = L"VRN Companion panel";
constexpr wchar_t kTitle[] = L"VRN Companion";
constexpr int kWidth = 900;
constexpr int kHeight = 720;
constexpr WORD kIconResource = 1;

struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class Interface>
using ComRef = std::unique_ptr<Interface, Releaser>;

// A completion handler that keeps what it was handed, for a wait on the
// same thread that dispatches the messages bringing the answer.
template <class Handler, class Result>
class Completion final : public webview2::OwnObject<Handler> {
 public:
  explicit Completion(const GUID& iid) : webview2::OwnObject<Handler>(iid) {}

  HRESULT STDMETHODCALLTYPE invoke(HRESULT result, Result* value) override {
    done = true;
    outcome = result;
    if (SUCCEEDED(result) && value != nullptr) {
      value->AddRef();
      this->value.reset(value);
    }
    return S_OK;
  }

  bool done = false;
  HRESULT outcome = E_FAIL;
  ComRef<Result> value;
};

// The window's browser; the window thread's alone.
struct Browser {
  HWND window = nullptr;
  ComRef<webview2::Controller> controller;
  ComRef<webview2::WebView> webView;
};

void fitToClientArea(HWND window, webview2::Controller& controller) {
  RECT client{};
  if (GetClientRect(window, &client)) controller.putBounds(client);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  const auto* browser = reinterpret_cast<const Browser*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  webview2::Controller* controller = browser != nullptr ? browser->controller.get() : nullptr;
  switch (message) {
    case WM_SIZE:
      if (controller != nullptr) fitToClientArea(window, *controller);
      return 0;
    case WM_MOVE:
    case WM_MOVING:
      if (controller != nullptr) controller->notifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE:
      // The default handling would put the focus on the window itself.
      if (LOWORD(wParam) != WA_INACTIVE && controller != nullptr) {
        controller->moveFocus(webview2::kMoveFocusProgrammatic);
        return 0;
      }
      break;
    case WM_NCLBUTTONDOWN:
      SetFocus(window);
      break;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Dispatches the thread's messages until `done` holds. False when the loop
// was told to end first: the half-made window was closed meanwhile.
template <class Done>
bool dispatchUntil(const Done& done) {
  MSG message;
  while (!done()) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

// The browser keeps its profile in %APPDATA%\<the executable's file name>;
// without either, WebView2 chooses.
std::wstring userDataFolder() {
  const auto appData = getEnv("APPDATA");
  const Result<fs::path> executable = ownExecutablePath();
  if (!appData || appData->empty() || !executable.ok()) return {};
  return (pathFromUtf8(*appData) / executable.value().filename()).wstring();
}

// A library from its full path, its own dependencies looked for in its own
// folder. It stays loaded: the environment it makes lives in it.
template <class Function>
Function loadFunction(const fs::path& library, const char* name) {
  if (library.empty()) return nullptr;
  HMODULE module = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return nullptr;
  auto* function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (function == nullptr) FreeLibrary(module);
  return function;
}

// WebView2Loader.dll beside the program; failing that, the loader's own
// step through the installed runtime's library.
HRESULT createEnvironment(LPCWSTR userData, webview2::EnvironmentCompleted* handler) {
  if (const Result<fs::path> executable = ownExecutablePath(); executable.ok()) {
    const auto create = loadFunction<webview2::CreateEnvironmentWithOptions>(
        executable.value().parent_path() / L"WebView2Loader.dll", "CreateCoreWebView2EnvironmentWithOptions");
    if (create != nullptr) return create(nullptr, userData, nullptr, handler);
  }
  const Result<fs::path> library = panel_window_win::installedRuntimeLibrary();
  if (!library.ok()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const auto create = loadFunction<webview2::CreateEnvironmentInRuntime>(library.value(),
                                                                         "CreateWebViewEnvironmentWithOptionsInternal");
  if (create == nullptr) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return create(TRUE, 0, userData, nullptr, handler);
}

// What the callers and the window threads share.
struct WindowState {
  WindowState(Desktop& desktop, panel_window_win::EnvironmentFactory factory)
      : desktop(desktop), factory(std::move(factory)) {}

  std::atomic<LONG> open{0};          // the window-open flag
  std::atomic<HWND> window{nullptr};  // the window handle
  std::atomic<bool> ending{false};    // the PanelWindow is going away
  std::atomic<DWORD> thread{0};       // the current window's thread
  Desktop& desktop;
  const panel_window_win::EnvironmentFactory factory;
};

enum class Made { window, failed, closed };

// Makes the window and its browser on this thread.
Made makeWindowAndBrowser(const WindowState& state, Browser& browser) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &windowProcedure;
  windowClass.hInstance = instance;
  // LoadIconW gives the system's default size; the same icon serves small.
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  windowClass.hIconSm = windowClass.hIcon;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = kClassName;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return Made::failed;

  const int left = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  HWND window = CreateWindowExW(0, kClassName, kTitle, WS_OVERLAPPEDWINDOW, left, top, kWidth, kHeight, nullptr,
                                nullptr, instance, &browser);
  if (window == nullptr) return Made::failed;
  browser.window = window;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetFocus(window);

  const auto fail = [&] {
    DestroyWindow(window);
    return Made::failed;
  };
  // The end of the wait for WebView2 when the window is closed meanwhile,
  // or the thread is told to quit.
  const auto closed = [&] {
    if (IsWindow(window)) DestroyWindow(window);
    return Made::closed;
  };
  if (state.ending.load()) return closed();
  const std::wstring folder = userDataFolder();
  ComRef<Completion<webview2::EnvironmentCompleted, webview2::Environment>> environment(
      new Completion<webview2::EnvironmentCompleted, webview2::Environment>(webview2::kIidEnvironmentCompleted));
  if (FAILED(state.factory(folder.empty() ? nullptr : folder.c_str(), environment.get()))) return fail();
  if (!dispatchUntil([&] { return environment->done; })) return closed();
  if (FAILED(environment->outcome) || !environment->value) return fail();

  ComRef<Completion<webview2::ControllerCompleted, webview2::Controller>> controller(
      new Completion<webview2::ControllerCompleted, webview2::Controller>(webview2::kIidControllerCompleted));
  if (FAILED(environment->value->createCoreWebView2Controller(window, controller.get()))) return fail();
  if (!dispatchUntil([&] { return controller->done; })) return closed();
  if (FAILED(controller->outcome) || !controller->value) return fail();

  webview2::WebView* webView = nullptr;
  if (FAILED(controller->value->getCoreWebView2(&webView)) || webView == nullptr) return fail();
  browser.webView.reset(webView);
  webview2::Settings* settings = nullptr;
  if (SUCCEEDED(webView->getSettings(&settings)) && settings != nullptr) {
    settings->putAreDefaultContextMenusEnabled(FALSE);
    settings->putAreDevToolsEnabled(FALSE);
    settings->Release();
  }
  browser.controller = std::move(controller->value);
  fitToClientArea(window, *browser.controller);
  // The window took the focus before the browser existed.
  if (GetActiveWindow() == window) browser.controller->moveFocus(webview2::kMoveFocusProgrammatic);
  return Made::window;
}

// One window from its making to its closing, on a thread of its own; how
// far the making went.
Made windowTask(const std::shared_ptr<WindowState>& state, const std::string& address) {
  Made made = Made::closed;
  state->thread.store(GetCurrentThreadId());
  const HRESULT apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  {
    Browser browser;
    made = makeWindowAndBrowser(*state, browser);
    if (made == Made::window) {
      state->window.store(browser.window);
      // Going away while the window was being made: close it at once.
      if (state->ending.load()) {
        DestroyWindow(browser.window);
      } else {
        browser.webView->navigate(toWide(address).c_str());
      }
      MSG message;
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(browser.window, &message)) {
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
      }
      PostMessageW(browser.window, WM_CLOSE, 0, 0);  // the window is gone: nothing happens
      state->window.store(nullptr);
      // Unless the loop was told to quit from outside.
      if (IsWindow(browser.window)) DestroyWindow(browser.window);
      browser.controller->close();
    } else if (made == Made::failed && !state->ending.load()) {
      (void)state->desktop.openSecretAddress(address);
    }
    state->window.store(nullptr);
  }
  if (SUCCEEDED(apartment)) CoUninitialize();
  state->open.store(0);
  return made;
}

class Win32PanelWindow final : public PanelWindow {
 public:
  Win32PanelWindow(Desktop& desktop, panel_window_win::EnvironmentFactory factory)
      : state_(std::make_shared<WindowState>(desktop, std::move(factory))) {}

  // An open window closes with the object, and one being made stops
  // waiting for WebView2. The thread is asked until it has ended: a thread
  // that is just starting has no message queue yet to take the request.
  ~Win32PanelWindow() override {
    state_->ending.store(true);
    MutexLock lock(taskMutex_);
    if (!task_.joinable()) return;
    while (state_->open.load() != 0) {
      if (HWND window = state_->window.load(); window != nullptr) {
        PostMessageW(window, WM_CLOSE, 0, 0);
      } else if (const DWORD thread = state_->thread.load(); thread != 0) {
        PostThreadMessageW(thread, WM_QUIT, 0, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    task_.join();
  }

  Win32PanelWindow(const Win32PanelWindow&) = delete;
  Win32PanelWindow& operator=(const Win32PanelWindow&) = delete;

  void open(const std::string& address) override {
    LONG notOpen = 0;
    if (!state_->open.compare_exchange_strong(notOpen, 1)) {
      // Zero while the window is being made or is closing: nothing to do.
      if (HWND window = state_->window.load(); window != nullptr) {
        ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
      }
      return;
    }
    MutexLock lock(taskMutex_);
    // The previous window's thread has done its work once the flag is 0.
    if (task_.joinable()) task_.join();
    // The object outlives the thread: its destructor joins it.
    task_ = std::thread([this, state = state_, address] {
      const Made made = windowTask(state, address);
      if (made == Made::failed) shownAs(Shown::browser);
      if (made != Made::window) return;
      shownAs(Shown::window);
      if (!state->ending.load()) closed();
    });
  }

  HWND window() const { return state_->window.load(); }

 private:
  std::shared_ptr<WindowState> state_;
  Mutex taskMutex_;
  std::thread task_ GUARDED_BY(taskMutex_);
};

}  // namespace

namespace panel_window_win {

Result<fs::path> registeredRuntimeLibrary(HKEY root, const wchar_t* key, REGSAM view) {
  const auto read = [&](const wchar_t* name) -> std::wstring {
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | (view == KEY_WOW64_32KEY   ? RRF_SUBKEY_WOW6432KEY
                                         : view == KEY_WOW64_64KEY ? RRF_SUBKEY_WOW6464KEY
                                                                   : 0);
    if (RegGetValueW(root, key, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return {};
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key, name, flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS) return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
  };
  const std::wstring version = read(L"pv");
  const std::wstring location = read(L"location");
  // An uninstalled runtime leaves its key with an empty version or 0.0.0.0.
  if (version.empty() || version == L"0.0.0.0" || location.empty()) return Error("no webview2 runtime registered");
  const fs::path library = fs::path(location) / version / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  std::error_code ec;
  if (!fs::is_regular_file(library, ec)) return Error("the webview2 runtime's library is missing");
  return library;
}

Result<fs::path> installedRuntimeLibrary() {
  // Per machine (the 32-bit view first, where the installer writes on 64-bit
  // Windows, then the 64-bit view), then per user.
  const std::pair<HKEY, REGSAM> places[] = {
      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_CURRENT_USER, 0}};
  for (const auto& [root, view] : places) {
    Result<fs::path> library = registeredRuntimeLibrary(root, webview2::kRuntimeClientKey, view);
    if (library.ok()) return library;
  }
  return Error("no webview2 runtime installed");
}

std::unique_ptr<PanelWindow> makeWithEnvironment(Desktop& desktop, EnvironmentFactory factory) {
  return std::make_unique<Win32PanelWindow>(desktop, std::move(factory));
}

HWND windowOf(PanelWindow& window) {
  auto* win32 = dynamic_cast<Win32PanelWindow*>(&window);
  return win32 != nullptr ? win32->window() : nullptr;
}

}  // namespace panel_window_win

std::unique_ptr<PanelWindow> makePanelWindow(Desktop& desktop) {
  return panel_window_win::makeWithEnvironment(desktop, &createEnvironment);
}

// The Windows window runs on a thread of the program's own.
std::optional<int> runPanelWindowProcess(const std::vector<std::string>&) { return std::nullopt; }

}  // namespace vrn
