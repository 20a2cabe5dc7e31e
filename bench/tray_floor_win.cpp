// The Windows floor for the idle figures: a bare Win32 program with a tray
// icon, a message loop and a 5-second timer that reads the attributes of the
// files named on its command line, as the program's scan watch looks at the
// saved-variables files. Nothing else: no threads, no C++ runtime services.

#include <windows.h>

#include <shellapi.h>

#include <vector>

namespace {

constexpr UINT kTrayMessage = WM_APP + 1;
constexpr UINT_PTR kWatchTimer = 1;
std::vector<const wchar_t*> watched;

void lookAtFiles() {
  for (const wchar_t* file : watched) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    (void)GetFileAttributesExW(file, GetFileExInfoStandard, &data);
  }
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      lookAtFiles();
      return 0;
    case kTrayMessage:
      if (LOWORD(lparam) == WM_RBUTTONUP) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) watched.push_back(arguments[i]);

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"TrayFloor";
  RegisterClassW(&windowClass);
  // A hidden top-level window, as the program's tray uses.
  HWND window =
      CreateWindowW(L"TrayFloor", L"tray floor", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);

  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uID = 1;
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE;
  icon.uCallbackMessage = kTrayMessage;
  icon.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  lstrcpyW(icon.szTip, L"tray floor");
  Shell_NotifyIconW(NIM_ADD, &icon);
  SetTimer(window, kWatchTimer, 5000, nullptr);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  Shell_NotifyIconW(NIM_DELETE, &icon);
  return 0;
}
