/*
 * Finds the Windows configuration folder through APPDATA; a variable set but empty counts as
 * missing.
 */
#include "base/environment.h"
#include "base/paths.h"
#include "core/settings_path.h"

namespace vrn {

std::optional<std::filesystem::path> userConfigFolder() {
  if (const auto appData = getEnv("APPDATA"); appData && !appData->empty()) return pathFromUtf8(*appData);
  return std::nullopt;
}

}  // namespace vrn
