#pragma once
// Calendar fields of a moment in the user's local time zone.

#include <chrono>
#include <string>

namespace vrn {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalTime toLocalTime(std::chrono::system_clock::time_point moment);

// "HH:MM", 24-hour clock.
std::string hourMinute(const LocalTime& t);
// "HH:MM:SS", 24-hour clock.
std::string hourMinuteSecond(const LocalTime& t);
// "DD.MM.YYYY".
std::string dayMonthYear(const LocalTime& t);
// A moment as a short text beside `now`: "today 09:05" on the same day,
// "13.03.2025 23:59" otherwise.
std::string shortMomentText(const LocalTime& moment, const LocalTime& now);
// "15 March": the day without a leading zero and the month's English name.
std::string dayAndMonthName(const LocalTime& t);

}  // namespace vrn
