#pragma once
// The full path of the running program's own executable file. The autostart
// entry names it, and the self-update replaces the file at that path.

#include <filesystem>

#include "base/result.h"

namespace vrn {

Result<std::filesystem::path> ownExecutablePath();

}  // namespace vrn
