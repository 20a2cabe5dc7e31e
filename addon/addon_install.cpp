#include "addon/addon_install.h"

#include <regex>

#include "addon/addon_data.h"
#include "base/files.h"

namespace vrn {

std::string InstalledAddon(const std::string& gameFolder) {
  if (gameFolder.empty()) return {};
  const auto toc = readWholeFile(addonFolderOf(gameFolder) / "Varnhold.toc", 1u << 20);
  if (!toc.ok()) return {};
  // At the start of any line; \s also crosses line breaks, and \S+ never
  // takes a carriage return.
  static const std::regex kVersionLine(R"(^## Version:\s*(\S+))", std::regex::ECMAScript | std::regex::multiline);
  std::smatch match;
  if (!std::regex_search(toc.value(), match, kVersionLine)) return {};
  return match[1].str();
}

}  // namespace vrn
