#include "core/settings_path.h"

namespace vrn {

std::filesystem::path settingsPath() {
  const std::filesystem::path relative = std::filesystem::path("VRN") / "config.json";
  if (const auto folder = userConfigFolder()) return *folder / relative;
  return relative;
}

}  // namespace vrn
