#pragma once
// The programs that run now, by the paths of their files as this system
// names them. A tool for refusing work that a running program would undo.

#include <filesystem>
#include <string_view>
#include <vector>

namespace vrn {

// The file paths of the running processes of the user's own (another user's
// program may carry any name), one or more per process, in no fixed order. On Windows the full image path. On Linux
// the executable and the program its command line names: a Windows program
// under Wine shows the Windows path of its .exe there, which is given as the
// Linux path it stands for (through the Wine prefix's drive links).
std::vector<std::filesystem::path> runningProgramPaths();

// The Linux path that a Windows path (C:\Games\Wow.exe) stands for in a Wine
// prefix, through its drive link dosdevices/c:; empty when it is no such path
// or the drive is unknown. Without a link, Z: is Wine's usual root "/".
std::filesystem::path wineUnixPath(std::string_view windowsPath, const std::filesystem::path& winePrefix);

}  // namespace vrn
