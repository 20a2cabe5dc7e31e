#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/files.h"
#include "base/paths.h"
#include "base/running_programs.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// The environment variable of a process, from its NUL-separated block.
std::string environmentValue(const std::string& block, std::string_view name) {
  std::size_t at = 0;
  while (at < block.size()) {
    const std::size_t end = std::min(block.find('\0', at), block.size());
    const std::string_view entry(block.data() + at, end - at);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      return std::string(entry.substr(name.size() + 1));
    }
    at = end + 1;
  }
  return {};
}

// The Wine prefix a process runs in: its WINEPREFIX, else ~/.wine of its HOME.
fs::path winePrefixOf(const fs::path& process) {
  const auto block = readWholeFile(process / "environ", 1u << 20);
  if (!block.ok()) return {};
  if (std::string prefix = environmentValue(block.value(), "WINEPREFIX"); !prefix.empty()) return pathFromUtf8(prefix);
  if (std::string home = environmentValue(block.value(), "HOME"); !home.empty()) return pathFromUtf8(home) / ".wine";
  return {};
}

bool allDigits(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A process's folder belongs to the user the process runs as.
bool ownedByUser(const fs::path& process) {
  struct stat info {};
  return ::stat(process.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

}  // namespace

std::vector<fs::path> runningProgramPaths() {
  std::vector<fs::path> paths;
  for (const FolderEntry& entry : listFolder("/proc")) {
    if (!allDigits(entry.name.native())) continue;
    const fs::path process = fs::path("/proc") / entry.name;
    // Only the user's own: any other user may name a program as they like,
    // the game's path included.
    if (!ownedByUser(process)) continue;
    std::error_code ec;
    if (fs::path exe = fs::read_symlink(process / "exe", ec); !ec && !exe.empty()) paths.push_back(std::move(exe));
    // The command line's first word names the program as it was started: a
    // link or a Windows path (under Wine) that the executable does not show.
    const auto commandLine = readWholeFile(process / "cmdline", 1u << 16);
    if (!commandLine.ok() || commandLine.value().empty()) continue;
    const std::string first = commandLine.value().substr(0, commandLine.value().find('\0'));
    if (first.starts_with('/')) {
      paths.push_back(pathFromUtf8(first));
    } else if (first.size() > 2 && first[1] == ':') {
      // A drive letter: a Windows program under Wine.
      if (fs::path unix = wineUnixPath(first, winePrefixOf(process)); !unix.empty()) paths.push_back(std::move(unix));
    }
  }
  return paths;
}

}  // namespace vrn
