#include "base/local_time.h"

#include <cstdio>

namespace vrn {

std::string hourMinute(const LocalTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
  return text;
}

std::string dayMonthYear(const LocalTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", t.day, t.month, t.year);
  return text;
}

}  // namespace vrn
