/*
 * Builds readable system names from raw facts that the caller passes in. osReleaseName parses
 * key=value lines into a map, cleaning each value with trim and unquote, and only then picks the
 * fields to show, so their order in the text does not matter. windowsName works from version
 * numbers alone.
 */
#include "base/system_info.h"

#include <map>

#include "base/text.h"

namespace vrn {

namespace {

// A value as the shell reads it: quotes removed, backslash escapes taken
// inside double quotes and outside quotes.
std::string unquote(std::string_view value) {
  std::string out;
  char quote = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Single quotes keep backslashes literal, so this case has to come before the escape case.
    if (quote == '\'') {
      if (c == '\'')
        quote = 0;
      else
        out += c;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[++i];
    } else if (c == '"' || (c == '\'' && quote == 0)) {
      // The mark that opened a quote closes it; a single quote inside double quotes is copied as
      // text below.
      quote = quote == c ? '\0' : c;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string osReleaseName(std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    // A repeated key overwrites the earlier value, so the last line wins.
    fields[trim(line.substr(0, equals))] = unquote(trim(line.substr(equals + 1)));
  }
  const auto field = [&](std::string_view name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : trim(found->second);
  };
  if (std::string pretty = field("PRETTY_NAME"); !pretty.empty()) return pretty;
  std::string name = field("NAME");
  // NAME "Debian" with VERSION "12" gives "Debian 12"; without a name the version stands alone.
  if (const std::string version = field("VERSION"); !version.empty()) name += name.empty() ? version : " " + version;
  return name;
}

std::string windowsName(unsigned major, unsigned minor, unsigned build) {
  const std::string numbers = format("%d.%d.%d", major, minor, build);
  // Build 21999 still reads as 10, build 22000 as 11.
  if (major == 10 && minor == 0) return format("Windows %s (%s)", build >= 22000 ? "11" : "10", numbers);
  return "Windows " + numbers;
}

}  // namespace vrn
