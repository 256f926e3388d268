/*
 * Holds the one failure handler, which prints to standard error until SetFailureHandler swaps it;
 * ReportFailure passes each failure to the current one.
 */
#include "platform/events.h"

#include <cstdio>

namespace platform {
namespace {
FailureHandler& Handler() {
  // Built on first use, so a failure reported during static initialisation still finds a handler.
  static FailureHandler handler = [](const std::exception& e) {
    std::fprintf(stderr, "kelvane: %s\n", e.what());
  };
  return handler;
}
}  // namespace

FailureHandler SetFailureHandler(FailureHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

void ReportFailure(const std::exception& e) {
  Fire<const std::exception&>(Handler(), e);
}

}  // namespace platform
