/*
 * Turns the fields of a LocalTime into text without any time zone work; the short moment text is
 * built from the date and hour formatters.
 */
#include "base/local_time.h"

#include <cstdio>
#include <string>

namespace vrn {

std::string hourMinute(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
  return text;
}

std::string hourMinuteSecond(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return text;
}

std::string dayMonthYear(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
  return text;
}

std::string shortMomentText(const LocalTime& moment, const LocalTime& now) {
  // Equal date texts mean the same calendar day, so 23:59 seen from 00:01 two minutes later
  // already gets its full date.
  if (dayMonthYear(moment) == dayMonthYear(now)) return "today " + hourMinute(moment);
  return dayMonthYear(moment) + " " + hourMinute(moment);
}

std::string dayAndMonthName(const LocalTime& t) {
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  // Month 3 reads index 2, "March"; a month outside 1..12 gives "?" instead of reading outside the
  // table.
  const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "?";
  return std::to_string(t.day) + " " + month;
}

}  // namespace vrn
