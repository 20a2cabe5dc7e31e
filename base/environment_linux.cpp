/*
 * Reads, sets and removes environment variables through the C library, handing names and values on
 * as the bytes they are.
 */
#include <cstdlib>

#include "base/environment.h"

namespace vrn {

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace vrn
