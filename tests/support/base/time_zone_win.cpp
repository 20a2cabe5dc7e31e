#include <cstdlib>
#include <ctime>

#include "tests/support/base/time_zone.h"

namespace vrn::test {

// The C runtime reads TZ (in its simple "XXXn[YYY]" form) at _tzset.
ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  _putenv_s("TZ", tz.c_str());
  _tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  _putenv_s("TZ", old_ ? old_->c_str() : "");
  _tzset();
}

}  // namespace vrn::test
