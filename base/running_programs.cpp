/*
 * Turns a drive-letter path into a Unix one by following the prefix's link for that drive and
 * joining the rest of the path onto it; whether the resulting file exists is not checked.
 */
#include "base/running_programs.h"

#include <cctype>
#include <string>
#include <system_error>

#include "base/paths.h"

namespace vrn {

std::filesystem::path wineUnixPath(std::string_view windowsPath, const std::filesystem::path& winePrefix) {
  if (windowsPath.size() < 3 || !std::isalpha(static_cast<unsigned char>(windowsPath[0])) || windowsPath[1] != ':' ||
      (windowsPath[2] != '\\' && windowsPath[2] != '/')) {
    return {};
  }
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
  std::error_code ec;
  std::filesystem::path root = std::filesystem::read_symlink(winePrefix / "dosdevices" / std::string{drive, ':'}, ec);
  if (ec || root.empty()) {
    if (drive != 'z') return {};
    root = "/";
  } else if (root.is_relative()) {
    // A relative link target counts from the folder that holds the link: "../drive_c" becomes
    // dosdevices/../drive_c, which lexically_normal folds to drive_c in the prefix.
    root = winePrefix / "dosdevices" / root;
  }
  std::string rest(windowsPath.substr(3));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return (root / pathFromUtf8(rest)).lexically_normal();
}

}  // namespace vrn
