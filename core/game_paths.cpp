/*
 * Builds the fixed places below a game folder by joining path parts; only isGameFolder looks at
 * the disk.
 */
#include "core/game_paths.h"

#include <filesystem>

#include "base/paths.h"

namespace vrn {

bool isGameFolder(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  // Passing ec makes a missing or unreadable folder give false instead of throwing.
  return std::filesystem::is_directory(pathFromUtf8(folder) / "_forever_", ec);
}

std::filesystem::path addonFolderOf(const std::string& gameFolder) {
  return pathFromUtf8(gameFolder) / "_forever_" / "Interface" / "AddOns" / "Varnhold";
}

std::filesystem::path accountsFolderOf(const std::string& gameFolder) {
  return pathFromUtf8(gameFolder) / "_forever_" / "WTF" / "Account";
}

}  // namespace vrn
