// The Windows tray: a notification icon of our own on a hidden top-level
// window (TaskbarCreated is broadcast only to top-level windows), and a
// pop-up menu built from the model each time it opens, so calls from other
// threads only change the model and never touch a menu.

#include "desktop/tray_win.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/wide_text_win.h"
#include "desktop/click_board.h"
#include "desktop/ico_file.h"
#include "desktop/tray.h"

namespace vrn {

namespace tray_win {

HMENU__* buildPopupMenu(std::span<const TrayEntry> entries) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return nullptr;
  for (const TrayEntry& entry : entries) {
    if (!entry.visible) continue;
    if (entry.kind == TrayItemKind::separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    // A single & would underline the next letter instead of showing itself.
    std::wstring title;
    for (wchar_t c : toWide(entry.title)) {
      if (c == L'&') title += L'&';
      title += c;
    }
    UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
    if (entry.kind == TrayItemKind::check) flags |= entry.checked ? MF_CHECKED : MF_UNCHECKED;
    AppendMenuW(menu, flags, static_cast<UINT_PTR>(entry.handle), title.c_str());
  }
  return menu;
}

std::wstring cutTooltip(std::string_view text) {
  std::wstring wide = toWide(text);
  if (wide.size() <= kTooltipLimit) return wide;
  std::size_t keep = kTooltipLimit;
  if (IS_HIGH_SURROGATE(wide[keep - 1])) --keep;
  wide.resize(keep);
  return wide;
}

}  // namespace tray_win

namespace {

using tray_win::kIconMessage;
static_assert(kIconMessage == WM_APP + 1);
constexpr UINT kSyncMessage = WM_APP + 2;  // icon or tooltip changed
constexpr UINT kQuitMessage = WM_APP + 3;
constexpr UINT kIconId = 1;
constexpr const wchar_t* kClassName = tray_win::kWindowClass;

struct IconDeleter {
  void operator()(HICON icon) const { DestroyIcon(icon); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

struct MenuDeleter {
  void operator()(HMENU menu) const { DestroyMenu(menu); }
};
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDeleter>;

IconHandle makeIcon(std::span<const unsigned char> ico) {
  const int cx = GetSystemMetrics(SM_CXSMICON);
  const int cy = GetSystemMetrics(SM_CYSMICON);
  auto image = bestIcoImage(ico, cx);
  if (!image.ok()) return nullptr;
  // The bytes are not changed, but the call takes a non-const pointer.
  auto* bits = const_cast<unsigned char*>(ico.data() + image.value().offset);
  return IconHandle(CreateIconFromResourceEx(bits, static_cast<DWORD>(image.value().size), TRUE, 0x00030000, cx, cy,
                                             LR_DEFAULTCOLOR));
}

class Win32Tray final : public Tray {
 public:
  explicit Win32Tray(std::span<const unsigned char> firstIcon) : ico_(firstIcon.begin(), firstIcon.end()) {}

  ~Win32Tray() override {
    if (ready_.joinable()) {
      if (ready_.get_id() == std::this_thread::get_id()) {
        ready_.detach();
      } else {
        ready_.join();
      }
    }
  }

  Win32Tray(const Win32Tray&) = delete;
  Win32Tray& operator=(const Win32Tray&) = delete;

  void run(std::function<void()> onReady, std::function<void()> onExit) override {
    onExit_ = std::move(onExit);
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Win32Tray::windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      giveUp();
      return;
    }
    taskbarCreated_ = RegisterWindowMessageW(L"TaskbarCreated");
    // Never shown: it only receives the icon's messages and owns the menu.
    HWND window =
        CreateWindowExW(0, kClassName, L"VRN Companion", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, this);
    if (window == nullptr) {
      // Without any display (Wine with no X server) only a message-only
      // window can be made. It never hears TaskbarCreated and its icon
      // cannot be shown, but quit and the program's own work still run.
      window = CreateWindowExW(0, kClassName, L"VRN Companion", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    }
    if (window == nullptr) {
      giveUp();
      return;
    }
    // An elevated program would otherwise never hear that Explorer restarted.
    ChangeWindowMessageFilterEx(window, taskbarCreated_, MSGFLT_ALLOW, nullptr);
    window_ = window;
    syncIcon();
    {
      MutexLock lock(mutex_);
      published_ = window;
      if (quitRequested_) PostMessageW(window, kQuitMessage, 0, 0);
    }
    ready_ = std::thread([ready = std::move(onReady)] {
      if (ready) ready();
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void setIcon(std::span<const unsigned char> ico) override {
    MutexLock lock(mutex_);
    ico_.assign(ico.begin(), ico.end());
    ++icoGeneration_;
    postLocked(kSyncMessage);
  }

  void setTooltip(const std::string& text) override {
    MutexLock lock(mutex_);
    tooltip_ = tray_win::cutTooltip(text);
    postLocked(kSyncMessage);
  }

  TrayItem addItem(const std::string& title, const std::string& tooltip) override {
    return model_.add(TrayItemKind::normal, title, tooltip, false);
  }

  TrayItem addCheckItem(const std::string& title, const std::string& tooltip, bool checked) override {
    return model_.add(TrayItemKind::check, title, tooltip, checked);
  }

  void addSeparator() override { model_.add(TrayItemKind::separator, {}, {}, false); }

  void setTitle(TrayItem item, const std::string& title) override { model_.setTitle(item, title); }
  void setEnabled(TrayItem item, bool enabled) override { model_.setEnabled(item, enabled); }
  void setChecked(TrayItem item, bool checked) override { model_.setChecked(item, checked); }
  void setVisible(TrayItem item, bool visible) override { model_.setVisible(item, visible); }

  void setLeftClick(std::function<void()> handler) override {
    MutexLock lock(mutex_);
    leftClick_ = std::move(handler);
  }

  std::optional<TrayItem> waitClick(std::span<const TrayItem> items) override { return clicks_.wait(items); }

  void quit() override {
    MutexLock lock(mutex_);
    if (quitRequested_) return;
    quitRequested_ = true;
    clicks_.close();
    postLocked(kQuitMessage);
  }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(window, message, wParam, lParam);
  }

  LRESULT handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == taskbarCreated_ && taskbarCreated_ != 0) {
      // Explorer restarted and forgot every icon.
      iconShown_ = false;
      syncIcon();
      return 0;
    }
    switch (message) {
      case kIconMessage:
        if (LOWORD(lParam) == WM_LBUTTONUP) {
          leftClick();
        } else if (LOWORD(lParam) == WM_RBUTTONUP) {
          showMenu();
        }
        return 0;
      case kSyncMessage:
        syncIcon();
        return 0;
      case kQuitMessage:
        finish();
        return 0;
      case WM_CLOSE:
        // Someone asked the program to close (for example taskkill): quit
        // the same way as from the menu.
        quit();
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }

  void postLocked(UINT message) REQUIRES(mutex_) {
    if (published_ != nullptr) PostMessageW(published_, message, 0, 0);
  }

  void leftClick() {
    std::function<void()> handler;
    {
      MutexLock lock(mutex_);
      handler = leftClick_;
    }
    if (handler) {
      handler();
    } else {
      showMenu();
    }
  }

  void showMenu() {
    const std::vector<TrayEntry> entries = model_.entries();
    MenuHandle menu(tray_win::buildPopupMenu(entries));
    if (!menu) return;
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks
    // elsewhere; the WM_NULL afterwards lets a second click open it again.
    SetForegroundWindow(window_);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    const BOOL chosen =
        TrackPopupMenu(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y,
                       0, window_, nullptr);
    PostMessageW(window_, WM_NULL, 0, 0);
    if (chosen == 0) return;
    // The model may have changed while the menu was open: an item hidden or
    // disabled meanwhile no longer counts.
    const auto entry = model_.entry(static_cast<TrayItem>(chosen));
    if (entry && entry->clickable()) clicks_.click(entry->handle);
  }

  void syncIcon() {
    std::wstring tip;
    std::vector<unsigned char> ico;
    bool iconChanged = false;
    {
      MutexLock lock(mutex_);
      tip = tooltip_;
      if (icoGeneration_ != iconGeneration_ || !icon_) {
        ico = ico_;
        iconGeneration_ = icoGeneration_;
        iconChanged = true;
      }
    }
    if (iconChanged) {
      // A damaged icon keeps the previous picture.
      if (IconHandle fresh = makeIcon(ico)) icon_ = std::move(fresh);
    }
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = kIconId;
    data.uFlags = NIF_MESSAGE | NIF_TIP | (icon_ ? NIF_ICON : 0);
    data.uCallbackMessage = kIconMessage;
    data.hIcon = icon_.get();
    const std::size_t tipLength = std::min(tip.size(), std::size(data.szTip) - 1);
    std::wmemcpy(data.szTip, tip.data(), tipLength);
    data.szTip[tipLength] = L'\0';
    if (iconShown_) {
      if (Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE) return;
      // The notification area lost the icon (Explorer gone): add it anew.
      iconShown_ = false;
    }
    // Without a notification area (no Explorer, no display) this fails; the
    // tray still runs, and the next change or TaskbarCreated tries again.
    iconShown_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    EndMenu();
    if (iconShown_) {
      NOTIFYICONDATAW data{};
      data.cbSize = sizeof data;
      data.hWnd = window_;
      data.uID = kIconId;
      Shell_NotifyIconW(NIM_DELETE, &data);
      iconShown_ = false;
    }
    {
      MutexLock lock(mutex_);
      published_ = nullptr;
    }
    DestroyWindow(window_);
    window_ = nullptr;
    icon_.reset();
    if (onExit_) onExit_();
  }

  // The window could not be made: there is no loop to run, so the tray has
  // quit before it began.
  void giveUp() {
    {
      MutexLock lock(mutex_);
      quitRequested_ = true;
    }
    clicks_.close();
    if (onExit_) onExit_();
  }

  TrayModel model_;
  ClickBoard clicks_;

  Mutex mutex_;
  std::wstring tooltip_ GUARDED_BY(mutex_);
  std::vector<unsigned char> ico_ GUARDED_BY(mutex_);
  unsigned icoGeneration_ GUARDED_BY(mutex_) = 1;
  std::function<void()> leftClick_ GUARDED_BY(mutex_);
  bool quitRequested_ GUARDED_BY(mutex_) = false;  // the run-once guard of quit
  HWND published_ GUARDED_BY(mutex_) = nullptr;    // where other threads post; cleared at quit

  // The window's own thread only.
  HWND window_ = nullptr;
  UINT taskbarCreated_ = 0;
  IconHandle icon_;
  unsigned iconGeneration_ = 0;
  bool iconShown_ = false;
  bool finished_ = false;
  std::function<void()> onExit_;

  std::thread ready_;
};

}  // namespace

std::unique_ptr<Tray> makeTray(std::span<const unsigned char> firstIcon) {
  return std::make_unique<Win32Tray>(firstIcon);
}

}  // namespace vrn
