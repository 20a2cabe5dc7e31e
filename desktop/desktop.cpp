#include "desktop/desktop.h"

#include <system_error>

#include "base/paths.h"
#include "base/text.h"

namespace vrn {

bool isWebAddress(std::string_view target) { return startsWith(target, "http://") || startsWith(target, "https://"); }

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

namespace {

// Calls visit(line, key, value) for each "key=value" line of the main group;
// the line is a view into the entry, key and value are trimmed.
template <class Visit>
void forEachMainGroupLine(std::string_view entry, Visit visit) {
  bool inMainGroup = false;
  while (!entry.empty()) {
    const std::size_t end = entry.find('\n');
    const std::string_view line = entry.substr(0, end);
    entry.remove_prefix(end == std::string_view::npos ? entry.size() : end + 1);
    const std::string t = trim(std::string(line));
    if (t.starts_with("[")) {
      inMainGroup = t == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = t.find('=');
    if (!inMainGroup || eq == std::string::npos) continue;
    visit(line, trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
  }
}

// The string escapes of a Desktop Entry value; any other backslash stays for
// the Exec key's own quoting.
std::string unescapeString(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += value[i];
    }
  }
  return out;
}

// The first argument of an Exec value whose string escapes are undone.
std::string firstExecArgument(std::string_view exec) {
  std::size_t i = exec.find_first_not_of(' ');
  if (i == std::string_view::npos) return {};
  std::string arg;
  const bool quoted = exec[i] == '"';
  if (quoted) ++i;
  for (; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted && c == '"') return arg;
    if (!quoted && c == ' ') break;
    if (quoted && c == '\\' && i + 1 < exec.size() &&
        std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
      arg += exec[++i];
    } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      arg += exec[++i];
    } else {
      arg += c;
    }
  }
  return quoted ? std::string() : arg;  // a quote never closed reads as nothing
}

}  // namespace

std::optional<std::string> desktopEntryValue(const std::string& entry, std::string_view key) {
  std::optional<std::string> found;
  forEachMainGroupLine(entry, [&](std::string_view, const std::string& k, const std::string& value) {
    if (!found && k == key) found = value;
  });
  return found;
}

std::string autostartEntryProgram(const std::string& entry) {
  const std::optional<std::string> exec = desktopEntryValue(entry, "Exec");
  return exec ? firstExecArgument(unescapeString(*exec)) : std::string();
}

std::string withAutostartProgram(const std::string& entry, const std::filesystem::path& executable) {
  std::string mended;
  std::size_t copied = 0;
  forEachMainGroupLine(entry, [&](std::string_view line, const std::string& key, const std::string&) {
    if (key != "Exec") return;
    const std::size_t at = static_cast<std::size_t>(line.data() - entry.data());
    mended += entry.substr(copied, at - copied);
    mended += "Exec=" + quoteExecArgument(pathToUtf8(executable));
    copied = at + line.size();
  });
  return mended + entry.substr(copied);
}

}  // namespace vrn
