/*
 * Swaps the process's TZ variable and later restores or removes it, calling tzset each time so the
 * C library rereads it.
 */
#include <cstdlib>
#include <ctime>

#include "tests/support/base/time_zone.h"

namespace vrn::test {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_)
    ::setenv("TZ", old_->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace vrn::test
