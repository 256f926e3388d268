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
  source_ =
      SourceId(g_timeout_add_full(G_PRIORITY_DEFAULT, interval_, &TTimer::Tick, this, nullptr));
}

gboolean TTimer::Tick(gpointer data) {
  auto* self = static_cast<TTimer*>(data);
  const guint mine = g_source_get_id(g_main_current_source());
  Handler handler = self->onTimer_;  // the handler may rebind or restart us
  Guarded([&] { handler(); });
  // A handler that set a new period has replaced this source already.
  if (self->source_.get() != mine) return G_SOURCE_REMOVE;
  return G_SOURCE_CONTINUE;
}

}  // namespace platform
