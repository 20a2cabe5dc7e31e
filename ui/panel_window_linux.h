#pragma once
// Pieces of the Linux panel window that the tests reach. The rest of the
// program knows only ui/panel_window.h.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ui/panel_window.h"

namespace vrn::panel_window_linux {

// The shared library the window process loads WebKitGTK from.
inline constexpr char kWebKitLibrary[] = "libwebkit2gtk-4.1.so.0";
// The program's arguments that make it the window process:
// "--panel-window [LIBRARY]". The address, which carries the panel's secret,
// comes as the first line of its standard input, never on a command line
// that every user of the machine can read.
inline constexpr char kWindowArgument[] = "--panel-window";
// The window process's exit code when it cannot make a window.
inline constexpr int kNoWindowExitCode = 3;
// What the window process answers on its standard input once its window is
// on the screen; a window process that ends without it showed nothing.
inline constexpr char kShownAnswer[] = "shown\n";

// The window, shown by the given program as its window process, with
// WebKitGTK taken from the given library (a name that does not load gives
// the fallback to the default browser).
std::unique_ptr<PanelWindow> makeWithProgram(Desktop& desktop, std::filesystem::path program, std::string library);

// The running window process; 0 while there is none.
pid_t windowProcessOf(PanelWindow& window);

}  // namespace vrn::panel_window_linux
