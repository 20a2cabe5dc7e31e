/*
 * Fills a string with system random bytes, or returns an error and no partial result.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "base/random.h"

namespace vrn {

Result<std::string> randomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    // The call counts in 32-bit ULONG, so a larger n takes several rounds.
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(n - filled, std::numeric_limits<ULONG>::max()));
    // The null algorithm handle is what BCRYPT_USE_SYSTEM_PREFERRED_RNG requires.
    const NTSTATUS status =
        BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + filled), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) return Error("no secure random numbers");
    filled += chunk;
  }
  return out;
}

}  // namespace vrn
