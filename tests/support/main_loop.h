#pragma once
// Running the toolkit's main loop from a test, which has no loop of its own:
// for a while, or until something has happened.

#include <functional>

namespace testing_support {

// Lets pending events (paints, timers due now) run, for up to ms.
void PumpEvents(int ms = 0);

// Pumps the main loop until done() or ms have passed; false when the time ran
// out first.
bool WaitFor(const std::function<bool()>& done, int ms);

}  // namespace testing_support
