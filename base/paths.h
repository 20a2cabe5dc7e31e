#pragma once
// Paths are made from UTF-8 text and turned back into UTF-8 through this one
// pair of helpers. On Windows a path built from a plain std::string would use
// the ANSI code page and break on a user name such as Jörg.

#include <filesystem>
#include <string>
#include <string_view>

namespace vrn {

// The program's own folder in the user's configuration folder: the settings
// folder, which holds the settings file and the backups.
inline constexpr char kSettingsFolderName[] = "VRN";

std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace vrn
