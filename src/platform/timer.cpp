#include "platform/timer.h"

#include "platform/events.h"
#include "platform/exceptions.h"

namespace platform {

TTimer::TTimer(uint32_t interval, bool enabled) : interval_(interval), enabled_(enabled) {}

void TTimer::SetInterval(uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  Restart();
}

void TTimer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::SetOnTimer(Handler handler) {
  onTimer_ = std::move(handler);
  Restart();
}

void TTimer::Restart() {
  source_.reset();
  if (!enabled_ || interval_ == 0 || !onTimer_) return;
  // The main loop takes periods up to G_MAXINT milliseconds only.
  if (static_cast<int32_t>(interval_) < 0) throw EOutOfResources("No timers available");
  Arm();
}

void TTimer::Arm() {
  source_ =
      SourceId(g_timeout_add_full(G_PRIORITY_DEFAULT, interval_, &TTimer::Tick, this, nullptr));
}

gboolean TTimer::Tick(gpointer data) {
  auto* self = static_cast<TTimer*>(data);
  // Every period is a source of its own, armed before the handler runs. A
  // handler that opens a modal dialog runs inside this source's dispatch,
  // and the dialog's loop never enters a source that is being dispatched;
  // it does enter the next period's, so the ticks go on behind the dialog.
  self->source_.release();
  self->Arm();
  Guarded([self] { Fire(self->onTimer_); });  // the handler may rebind or restart us
  return G_SOURCE_REMOVE;
}

}  // namespace platform
