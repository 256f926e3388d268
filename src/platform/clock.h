#pragma once
// Today's date. The clock is a setting so that tests can pick the day.

#include <ctime>
#include <functional>

namespace platform {

using ClockFn = std::function<std::time_t()>;

// Replaces the clock (an empty function restores the system clock);
// returns the previous one.
ClockFn SetClock(ClockFn clock);

// Day of the month, 1 to 31, of today in the local time zone.
int DayOfMonthToday();

}  // namespace platform
