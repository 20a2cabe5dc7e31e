#include "desktop/desktop.h"

#include <system_error>

#include "base/paths.h"
#include "base/text.h"

namespace vrn {

bool isWebAddress(std::string_view target) {
  return startsWith(target, "http://") || startsWith(target, "https://");
}

Status checkFolderToOpen(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec)) return Error("not a folder");
  return {};
}

namespace {

// One argument of an Exec line. Desktop Entry values are read in two steps:
// first the string escapes (\\, \n, \t, \r), then the quoting of the Exec key,
// where ", `, $ and \ take a backslash. So a backslash in a path ends up as
// four, and "%" is doubled so that it is not taken for a field code.
std::string quoteExecArgument(std::string_view arg) {
  std::string quoted = "\"";
  for (const char c : arg) {
    switch (c) {
      case '"':
      case '`':
      case '$':
        quoted += "\\\\";
        quoted += c;
        break;
      case '\\':
        quoted += "\\\\\\\\";
        break;
      case '%':
        quoted += "%%";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::string autostartDesktopEntry(const std::filesystem::path& executable) {
  // Always quoted: a path under a folder such as "My Games" must stay one
  // argument, and quoting a plain path does no harm.
  std::string entry = "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += std::string("Name=") + kProgramName + "\n";
  entry += "Exec=" + quoteExecArgument(pathToUtf8(executable)) + "\n";
  entry += "Terminal=false\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

}  // namespace vrn
