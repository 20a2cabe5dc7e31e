#pragma once
// Pieces of the Windows panel window that the tests reach. The rest of the
// program knows only ui/panel_window.h.

#include <filesystem>
#include <functional>
#include <memory>

#include "base/result.h"
#include "ui/panel_window.h"
#include "ui/webview2_win.h"

namespace vrn::panel_window_win {

// Starts creating a browser environment with the given user data folder
// (null: WebView2's own choice) and reports it to the handler; an error
// result when it cannot even start. The program's own finds WebView2 as
// described in panel_window_win.cpp.
using EnvironmentFactory = std::function<HRESULT(LPCWSTR userDataFolder, webview2::EnvironmentCompleted* handler)>;

// The window, with its browser environments made by the given factory.
std::unique_ptr<PanelWindow> makeWithEnvironment(Desktop& desktop, EnvironmentFactory factory);

// The installed WebView2 Runtime's library for this program's architecture,
// as registered under `key` of `root` in the registry view `view`
// (KEY_WOW64_32KEY or KEY_WOW64_64KEY); an error when no usable runtime is
// registered there or its library is missing.
Result<std::filesystem::path> registeredRuntimeLibrary(HKEY root, const wchar_t* key, REGSAM view);

// The installed runtime's library, registered per machine or per user.
Result<std::filesystem::path> installedRuntimeLibrary();

// The open window; null while none is open (being made or closing too).
HWND windowOf(PanelWindow& window);

}  // namespace vrn::panel_window_win
