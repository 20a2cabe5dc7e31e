/*
 * Splits a system clock moment into local calendar fields through localtime_r.
 */
#include <ctime>

#include "base/local_time.h"

namespace vrn {

LocalTime toLocalTime(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment));
  std::tm fields{};
  ::localtime_r(&seconds, &fields);
  // tm counts years from 1900 and months from 0: 125 and 2 become 2025 and 3.
  return {fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec};
}

}  // namespace vrn
