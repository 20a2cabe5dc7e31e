/*
 * Splits a system clock moment into local calendar fields through _localtime64_s.
 */
#include <ctime>

#include "base/local_time.h"

namespace vrn {

LocalTime toLocalTime(std::chrono::system_clock::time_point moment) {
  // Floors first because the cast alone truncates toward zero: half a second before the epoch
  // gives -1, not 0.
  const __time64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::floor<std::chrono::seconds>(moment).time_since_epoch())
                                 .count();
  std::tm fields{};
  // A failed conversion yields the default fields, 1 January 1970 00:00:00.
  if (_localtime64_s(&fields, &seconds) != 0) return {};
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

}  // namespace vrn
