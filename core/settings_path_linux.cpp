#include "base/environment.h"
#include "base/paths.h"
#include "core/settings_path.h"

namespace vrn {

std::optional<std::filesystem::path> userConfigFolder() {
  // XDG base directories: a relative XDG_CONFIG_HOME is invalid and ignored.
  if (const auto xdg = getEnv("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return pathFromUtf8(*xdg);
  }
  if (const auto home = getEnv("HOME"); home && !home->empty()) return pathFromUtf8(*home) / ".config";
  return std::nullopt;
}

}  // namespace vrn
