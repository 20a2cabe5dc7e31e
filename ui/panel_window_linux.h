#pragma once
// Pieces of the Linux panel window that the tests reach. The rest of the
// program knows only ui/panel_window.h.

#include <memory>
#include <string>

#include "ui/panel_window.h"

struct _GtkWidget;  // GTK's GtkWidget, named without the GTK headers

namespace vrn::panel_window_linux {

// The shared library the window loads WebKitGTK from at its first window.
inline constexpr char kWebKitLibrary[] = "libwebkit2gtk-4.1.so.0";

// The window, with WebKitGTK taken from the given library (a name that
// does not load gives the fallback to the default browser).
std::unique_ptr<PanelWindow> makeWithLibrary(Desktop& desktop, std::string library);

// The open window's GtkWindow; null while none is open. GTK thread only.
_GtkWidget* windowOf(PanelWindow& window);

}  // namespace vrn::panel_window_linux
