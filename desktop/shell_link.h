#pragma once
// The application id inside a Windows shortcut (a .lnk file), read and set
// in the file's own bytes. Windows shows a notification under the name and
// icon of the Start-menu shortcut that carries the notification's
// application id, and lets the player mute that program alone. The shell's
// property interface does the same on Windows, but Wine accepts the id there
// and drops it, so the program writes the bytes itself and the same code
// runs, and is tested, everywhere.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn {

// The program's application id, carried by the shortcut the installer makes.
inline constexpr char kAppUserModelId[] = "TalvoWeb.VRNCompanion";
// The id under which Windows lists PowerShell itself: notifications shown
// under it always appear, with or without a shortcut of the program's own.
inline constexpr char kPowerShellAppId[] =
    R"({1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\WindowsPowerShell\v1.0\powershell.exe)";

// The application id a shortcut carries; nothing when it carries none or the
// bytes are no shortcut.
std::optional<std::string> shellLinkAppId(std::string_view link);

// The shortcut with its application id set (an ASCII id, as Windows asks of
// them); every other part of it is kept as it was.
Result<std::string> withShellLinkAppId(std::string_view link, std::string_view id);

// The id a notification is shown under: the program's own where its
// Start-menu shortcut (its bytes, nothing when there is none) carries that
// id, so Windows knows the name; else PowerShell's, so a notification never
// silently vanishes.
std::string_view notificationAppId(const std::optional<std::string>& startMenuShortcut);

}  // namespace vrn
