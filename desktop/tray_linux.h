#pragma once
// Pieces of the Linux tray that the tests read back from the real GTK
// widgets. The rest of the program knows only desktop/tray.h.

#include <filesystem>

#include "desktop/tray.h"

struct _GtkWidget;  // GTK's GtkWidget, named without the GTK headers

namespace vrn::tray_linux {

// The tray's GtkMenu; null before run, after it and without a display. Only
// for the GTK thread, like every widget.
_GtkWidget* menuOf(Tray& tray);

// The PNG file the indicator shows now; empty before the first icon.
std::filesystem::path iconFileOf(Tray& tray);

}  // namespace vrn::tray_linux
