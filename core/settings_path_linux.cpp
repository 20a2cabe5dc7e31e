/*
 * Takes the Linux configuration folder straight from xdg::configHome, adding no fallback.
 */
#include "base/xdg_linux.h"
#include "core/settings_path.h"

namespace vrn {

std::optional<std::filesystem::path> userConfigFolder() { return xdg::configHome(); }

}  // namespace vrn
