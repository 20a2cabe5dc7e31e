/*
 * Joins the settings file's path from the platform's userConfigFolder and a fixed relative part.
 */
#include "core/settings_path.h"

#include "base/paths.h"

namespace vrn {

std::filesystem::path settingsPath() {
  std::filesystem::path relative = std::filesystem::path(kSettingsFolderName) / "config.json";
  if (const auto folder = userConfigFolder()) return *folder / relative;
  return relative;
}

}  // namespace vrn
