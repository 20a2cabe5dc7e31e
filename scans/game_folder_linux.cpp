// On Linux the game runs inside a Wine prefix (plain Wine, Lutris or Steam's
// Proton). Candidates, in this order:
//  1. for every prefix, the "InstallPath" of the game's two registry keys in
//     the prefix's system.reg, with the Windows drive mapped into the prefix;
//  2. for every prefix, the default install folders inside its drive_c.
// Prefixes, in this order: $WINEPREFIX, ~/.wine, each folder of ~/Games that
// holds a drive_c (Lutris), then each Steam compatdata/*/pfx (Proton), the
// folders of one place in ascending byte order of their names.

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/environment.h"
#include "base/paths.h"
#include "base/text.h"
#include "scans/game_folder.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

bool isPrefix(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder / "drive_c", ec);
}

std::vector<fs::path> sortedSubfolders(const fs::path& parent) {
  std::vector<fs::path> folders;
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

std::vector<fs::path> winePrefixes() {
  std::vector<fs::path> prefixes;
  const auto add = [&](const fs::path& p) {
    if (isPrefix(p) && std::find(prefixes.begin(), prefixes.end(), p) == prefixes.end()) prefixes.push_back(p);
  };
  if (const auto env = getEnv("WINEPREFIX"); env && !env->empty()) add(pathFromUtf8(*env));
  const auto home = getEnv("HOME");
  if (!home || home->empty()) return prefixes;
  const fs::path h = pathFromUtf8(*home);
  add(h / ".wine");
  for (const fs::path& game : sortedSubfolders(h / "Games")) add(game);
  for (const fs::path& steam : {h / ".steam/steam", h / ".local/share/Steam"}) {
    for (const fs::path& app : sortedSubfolders(steam / "steamapps/compatdata")) add(app / "pfx");
  }
  return prefixes;
}

// Reads a registry-file string ("C:\\Games\\...") into its value.
std::string unescapeRegString(std::string_view quoted) {
  std::string out;
  for (std::size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
    out += quoted[i];
  }
  return out;
}

// The InstallPath values of the game's keys in a system.reg, in key order.
std::vector<std::string> installPathsIn(const fs::path& systemReg) {
  static const char* const kKeys[] = {"[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft]",
                                      "[Software\\\\Blizzard Entertainment\\\\World of Warcraft]"};
  std::string found[2];
  std::ifstream in(systemReg);
  std::string line;
  int section = -1;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (startsWith(line, "[")) {
      section = -1;
      for (int k = 0; k < 2; ++k) {
        const std::string_view key = kKeys[k];
        if (line.size() >= key.size() && equalsIgnoreCase(std::string_view(line).substr(0, key.size()), key)) {
          section = k;
        }
      }
      continue;
    }
    constexpr std::string_view kValue = "\"InstallPath\"=\"";
    if (section >= 0 && equalsIgnoreCase(std::string_view(line).substr(0, kValue.size()), kValue) &&
        line.size() > kValue.size() && line.back() == '"') {
      found[section] = unescapeRegString(std::string_view(line).substr(kValue.size(), line.size() - kValue.size() - 1));
    }
  }
  std::vector<std::string> paths;
  for (const std::string& f : found) {
    if (!f.empty()) paths.push_back(f);
  }
  return paths;
}

// "D:\Games\World of Warcraft" inside a prefix: drive C is drive_c, other
// drives are the prefix's dosdevices links.
std::string mapIntoPrefix(const fs::path& prefix, const std::string& windowsPath) {
  if (windowsPath.size() < 2 || windowsPath[1] != ':') return {};
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
  fs::path mapped = letter == 'c' ? prefix / "drive_c" : prefix / "dosdevices" / std::string{letter, ':'};
  std::string rest = windowsPath.substr(2);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  if (!rest.empty()) mapped /= pathFromUtf8(rest);
  return pathToUtf8(mapped);
}

}  // namespace

std::vector<std::string> wowRoots() {
  const std::vector<fs::path> prefixes = winePrefixes();
  std::vector<std::string> candidates;
  for (const fs::path& prefix : prefixes) {
    for (const std::string& installPath : installPathsIn(prefix / "system.reg")) {
      const std::string mapped = mapIntoPrefix(prefix, gameFolderFromInstallPath(installPath));
      if (!mapped.empty()) candidates.push_back(mapped);
    }
  }
  for (const fs::path& prefix : prefixes) {
    for (const char* folder : {"Program Files (x86)/World of Warcraft", "Program Files/World of Warcraft",
                               "World of Warcraft", "Games/World of Warcraft", "Blizzard/World of Warcraft"}) {
      candidates.push_back(pathToUtf8(prefix / "drive_c" / folder));
    }
  }
  return candidates;
}

}  // namespace vrn
