#pragma once
// Cryptographically secure random bytes from the operating system.

#include <cstddef>
#include <string>

#include "base/result.h"

namespace vrn {

Result<std::string> randomBytes(std::size_t n);

}  // namespace vrn
