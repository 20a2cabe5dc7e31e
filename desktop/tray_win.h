#pragma once
// Pieces of the Windows tray that the tests check against the real Win32
// calls. The rest of the program knows only desktop/tray.h.

#include <span>
#include <string>
#include <string_view>

#include "desktop/tray_model.h"

struct HMENU__;  // Win32's HMENU, named without <windows.h>

namespace vrn::tray_win {

// The hidden window that owns the icon, and the message the notification
// area sends it (its lParam is the mouse message, as in the classic protocol).
inline constexpr wchar_t kWindowClass[] = L"VRNCompanionTrayWindow";
inline constexpr unsigned kIconMessage = 0x8000 + 1;  // WM_APP + 1

// The pop-up menu the icon opens for these entries: the visible ones in
// creation order, each item's command id its handle. The caller destroys it
// with DestroyMenu.
HMENU__* buildPopupMenu(std::span<const TrayEntry> entries);

// The tooltip as the icon holds it: at most kTooltipLimit UTF-16 units, and
// never the first half of a surrogate pair without the second.
std::wstring cutTooltip(std::string_view text);

}  // namespace vrn::tray_win
