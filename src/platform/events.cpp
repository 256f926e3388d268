#include "platform/events.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <deque>

namespace platform {
namespace {
FailureHandler& Handler() {
  static FailureHandler handler = [](const std::exception& e) {
    std::fprintf(stderr, "kelvane: %s\n", e.what());
  };
  return handler;
}

int holds = 0;
std::deque<std::function<void()>>& Held() {
  static std::deque<std::function<void()>> held;
  return held;
}

bool IsUserInput(const GdkEvent* event) {
  switch (event->type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_FOCUS_CHANGE:
    case GDK_DELETE:
    case GDK_SCROLL:
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT:
    case GDK_DRAG_ENTER:
    case GDK_DRAG_LEAVE:
    case GDK_DRAG_MOTION:
    case GDK_DRAG_STATUS:
    case GDK_DROP_START:
    case GDK_DROP_FINISHED:
      return true;
    default:
      return false;
  }
}

void DispatchEvent(GdkEvent* event, gpointer) {
  gtk_main_do_event(event);
}

// Window-system events (exposes, configures, maps, embedding) go on as
// usual; the user's input waits.
void HoldingEventHandler(GdkEvent* event, gpointer) {
  if (!IsUserInput(event)) {
    gtk_main_do_event(event);
    return;
  }
  std::shared_ptr<GdkEvent> copy(gdk_event_copy(event), gdk_event_free);
  Held().push_back([copy] { gtk_main_do_event(copy.get()); });
}

gboolean RunHeld(gpointer) {
  // A hold that began since is released later, and runs everything then.
  if (holds > 0) return G_SOURCE_REMOVE;
  std::deque<std::function<void()>> due;
  due.swap(Held());
  for (auto& f : due) Guarded(f);
  return G_SOURCE_REMOVE;
}

}  // namespace

FailureHandler SetFailureHandler(FailureHandler handler) {
  return std::exchange(Handler(), std::move(handler));
}

void ReportFailure(const std::exception& e) {
  Fire<const std::exception&>(Handler(), e);
}

HandlerHold::HandlerHold() {
  if (holds++ == 0) gdk_event_handler_set(&HoldingEventHandler, nullptr, nullptr);
}

HandlerHold::~HandlerHold() {
  if (--holds > 0) return;
  // The toolkit's own dispatch, as it installs it itself.
  gdk_event_handler_set(&DispatchEvent, nullptr, nullptr);
  // Ahead of the window system's events, which the loop dispatches at the
  // default priority: what was held came before them.
  if (!Held().empty()) g_idle_add_full(G_PRIORITY_HIGH, &RunHeld, nullptr, nullptr);
}

bool HandlersHeld() {
  return holds > 0;
}

void RunWhenHandlersFree(std::function<void()> f) {
  if (HandlersHeld())
    Held().push_back(std::move(f));
  else
    Guarded(f);
}

}  // namespace platform
