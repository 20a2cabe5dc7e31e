/*
 * Copies the entries in order, since later ones win, and stops at the first bad name.
 */
#include "base/process.h"

#include <algorithm>

namespace vrn {

Result<Environment> safeEnvironment(const Environment& extra) {
  Environment safe;
  safe.reserve(extra.size());
  for (const auto& [name, value] : extra) {
    // The length 2 keeps the NUL in the set; a plain literal would end before it.
    if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) {
      return Error("cannot start a program with the variable name " + name.substr(0, name.find('\0')));
    }
    std::string cleaned = value;
    std::erase(cleaned, '\0');
    safe.emplace_back(name, std::move(cleaned));
  }
  return safe;
}

}  // namespace vrn
