/*
 * PumpEvents dispatches every pending toolkit event without blocking and sleeps 2 ms between
 * rounds until ms have passed; with 0 it makes exactly one round. WaitFor checks its condition
 * between 5 ms pumps.
 */
#include "support/main_loop.h"

#include <gtk/gtk.h>

namespace testing_support {

void PumpEvents(int ms) {
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  do {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    if (ms > 0) g_usleep(2000);
  } while (g_get_monotonic_time() < end);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() > end) return false;
    PumpEvents(5);
  }
  return true;
}

}  // namespace testing_support
