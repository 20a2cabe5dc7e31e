#include <string>
#include <system_error>

#include "base/own_executable.h"
#include "base/paths.h"

namespace vrn {

Result<std::filesystem::path> ownExecutablePath() {
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || link.empty()) return Error("the program's own path is unknown");
  // Once a self-update has renamed a new file over ours, the kernel reports
  // the old inode as "<path> (deleted)"; the path itself is what callers want,
  // since it now holds the new program.
  std::string text = pathToUtf8(link);
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
    const std::string stripped = text.substr(0, text.size() - kDeleted.size());
    if (std::filesystem::exists(pathFromUtf8(stripped), ec)) text = stripped;
  }
  return pathFromUtf8(text);
}

}  // namespace vrn
