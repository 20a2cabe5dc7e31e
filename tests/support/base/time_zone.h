#pragma once

#include <optional>
#include <string>

namespace vrn::test {

// Sets the process's local time zone (a POSIX TZ text such as "UTC0" or
// "CET-1CEST,M3.5.0,M10.5.0/3") for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace vrn::test
