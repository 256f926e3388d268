#pragma once
// TTimer: a periodic event-loop timer. Ticks come only from the main loop, so
// a tick that falls due while a handler runs is delivered after it returns;
// the loop of a modal dialog delivers them too, also when the dialog was
// opened by this timer's own handler.

#include <cstdint>
#include <functional>

#include "platform/object.h"
#include "platform/owners.h"

namespace platform {

class TTimer : public TObject {
 public:
  using Handler = std::function<void()>;

  explicit TTimer(uint32_t interval = 1000, bool enabled = true);
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  uint32_t Interval() const { return interval_; }
  // An unchanged value leaves the running period alone; any other value
  // stops the timer and, unless it is 0, starts a new period at once. A value
  // that is negative as a signed 32-bit number gives no timer and raises
  // EOutOfResources "No timers available".
  void SetInterval(uint32_t interval);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // Binding a handler (re)starts the timer when it is enabled.
  void SetOnTimer(Handler handler);

  // True while an event-loop timer is armed.
  bool Running() const { return static_cast<bool>(source_); }

 private:
  void Restart();
  // A new event-loop timer for one period.
  void Arm();
  static gboolean Tick(gpointer self);

  uint32_t interval_;
  bool enabled_;
  Handler onTimer_;
  SourceId source_;
};

}  // namespace platform
