#pragma once

#include <filesystem>
#include <optional>

namespace vrn {

// The user's configuration folder: on Windows the roaming application data
// (%APPDATA%), on Linux $XDG_CONFIG_HOME or ~/.config. Nothing when it cannot
// be determined.
std::optional<std::filesystem::path> userConfigFolder();

// The settings file: the configuration folder, then "VRN", then
// "config.json"; relative to the working folder when the configuration folder
// cannot be determined.
std::filesystem::path settingsPath();

}  // namespace vrn
