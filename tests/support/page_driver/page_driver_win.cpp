// Drives the pages of a wizard window (the installer, the uninstaller) as a
// player would, and reads what they show. Steps, each waited for at most 30
// seconds, in order:
//   see:TEXT       a visible control's text holds TEXT
//   absent:TEXT    no visible control's text holds TEXT (at once)
//   picture        a visible picture control holds a bitmap
//   unticked:TEXT  the visible check box whose text is TEXT is clear
//   press:TEXT     clicks the visible button (or check box) whose text is
//                  TEXT ("&" marks left out)
// A step that fails prints the window's visible texts and ends with exit 1.
//   page_driver WINDOW_TITLE STEP...
// The window is the visible one whose title begins with WINDOW_TITLE.

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Control {
  HWND window;
  std::wstring className;
  std::wstring text;
};

std::wstring withoutMarks(std::wstring text) {
  std::wstring out;
  for (const wchar_t c : text) {
    if (c != L'&') out += c;
  }
  return out;
}

BOOL CALLBACK collect(HWND window, LPARAM controls) {
  if (!IsWindowVisible(window)) return TRUE;
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  // Asked of the control itself: GetWindowText gives another process's edit
  // field as empty.
  std::wstring text(static_cast<std::size_t>(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  reinterpret_cast<std::vector<Control>*>(controls)->push_back({window, className, withoutMarks(text)});
  return TRUE;
}

struct Search {
  const std::wstring& title;
  HWND found = nullptr;
};

BOOL CALLBACK findTop(HWND window, LPARAM search) {
  auto* wanted = reinterpret_cast<Search*>(search);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (!IsWindowVisible(window) || !std::wstring(title).starts_with(wanted->title)) return TRUE;
  wanted->found = window;
  return FALSE;
}

// The visible controls of the wizard's window, its pages' included. The
// window's title names the page after its own ("... Setup: Installation
// Folder").
std::vector<Control> controlsOf(const std::wstring& title) {
  std::vector<Control> controls;
  Search search{title};
  EnumWindows(&findTop, reinterpret_cast<LPARAM>(&search));
  if (search.found != nullptr) EnumChildWindows(search.found, &collect, reinterpret_cast<LPARAM>(&controls));
  return controls;
}

bool isButton(const Control& control) { return _wcsicmp(control.className.c_str(), L"Button") == 0; }

bool showsPicture(const Control& control) {
  if (_wcsicmp(control.className.c_str(), L"Static") != 0) return false;
  if ((GetWindowLongW(control.window, GWL_STYLE) & SS_TYPEMASK) != SS_BITMAP) return false;
  // The handle belongs to the wizard's process: that it is set is all
  // another process can tell.
  return SendMessageW(control.window, STM_GETIMAGE, IMAGE_BITMAP, 0) != 0;
}

// Does the step once; true when it is done.
bool attempt(const std::wstring& title, const std::wstring& step) {
  const std::vector<Control> controls = controlsOf(title);
  const std::size_t colon = step.find(L':');
  const std::wstring verb = step.substr(0, colon);
  const std::wstring text = colon == std::wstring::npos ? std::wstring() : step.substr(colon + 1);
  for (const Control& control : controls) {
    if (verb == L"see" && control.text.find(text) != std::wstring::npos) return true;
    if (verb == L"absent" && control.text.find(text) != std::wstring::npos) return false;
    if (verb == L"picture" && showsPicture(control)) return true;
    if (verb == L"unticked" && isButton(control) && control.text == text) {
      return SendMessageW(control.window, BM_GETCHECK, 0, 0) == BST_UNCHECKED;
    }
    if (verb == L"press" && isButton(control) && control.text == text && IsWindowEnabled(control.window)) {
      SendMessageW(control.window, BM_CLICK, 0, 0);
      return true;
    }
  }
  return verb == L"absent" && !controls.empty();
}

void printControls(const std::wstring& title) {
  for (const Control& control : controlsOf(title)) {
    std::fwprintf(stderr, L"  %ls: %ls\n", control.className.c_str(), control.text.c_str());
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 3) {
    std::fputs("usage: page_driver WINDOW_TITLE STEP...\n", stderr);
    return 2;
  }
  const std::wstring title = arguments[1];
  for (int i = 2; i < count; ++i) {
    const std::wstring step = arguments[i];
    const ULONGLONG end = GetTickCount64() + (step.starts_with(L"absent:") ? 2000 : 30000);
    bool done = false;
    while (!(done = attempt(title, step)) && GetTickCount64() < end) Sleep(100);
    if (!done) {
      std::fwprintf(stderr, L"page_driver: step %ls was not done; the window shows:\n", step.c_str());
      printControls(title);
      return 1;
    }
    // The page a press leads to is made before the next step looks.
    if (step.starts_with(L"press:")) Sleep(500);
  }
  LocalFree(arguments);
  return 0;
}
