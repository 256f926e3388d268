/*
 * Keeps a replaceable clock in a function-local static and reads today's day of the month from it,
 * or from system time when empty.
 */
#include "platform/clock.h"

#include <utility>

namespace platform {
namespace {
ClockFn& Clock() {
  static ClockFn clock;
  return clock;
}
}  // namespace

ClockFn SetClock(ClockFn clock) {
  return std::exchange(Clock(), std::move(clock));
}

int DayOfMonthToday() {
  const std::time_t now = Clock() ? Clock()() : std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's struct instead of a shared static buffer.
  localtime_r(&now, &local);
  return local.tm_mday;
}

}  // namespace platform
