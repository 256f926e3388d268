#include "platform/trayicon.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/events.h"
#include "platform/owners.h"

// Last: the X headers define names such as None and Status.
#include <gdk/gdkx.h>

namespace platform {

namespace {

// A status icon that starts hidden. The toolkit's own shows its window while
// it is constructed, which offers the window to the tray at once; hidden
// again, the window goes, and the tray keeps an empty slot for it beside the
// icon's real one.
void HiddenStatusIconInit(GTypeInstance* instance, gpointer) {
  gtk_status_icon_set_visible(reinterpret_cast<GtkStatusIcon*>(instance), FALSE);
}

GType HiddenStatusIconType() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_STATUS_ICON, "KelvaneHiddenStatusIcon", sizeof(GtkStatusIconClass), nullptr,
      sizeof(GtkStatusIcon), &HiddenStatusIconInit, GTypeFlags(0));
  return type;
}

using EventPtr = std::unique_ptr<GdkEvent, FreeWith<gdk_event_free>>;

// While the tray docks the icon the event loop must run, for the window
// system's sake: the tray's messages, the size it gives, the map and the
// exposes that draw the picture. The program's own handlers must not run
// meanwhile, since start-up is still going on, and only the user's input
// could reach one: the program's timers have periods far longer than the
// wait. So the input that comes during the wait is kept and handled in its
// order when the loop runs next, ahead of anything that comes later, just as
// input that comes while a handler runs waits until it has returned.
class InputKeptBack {
 public:
  InputKeptBack() { gdk_event_handler_set(&Take, this, nullptr); }
  ~InputKeptBack() {
    gdk_event_handler_set(&Dispatch, nullptr, nullptr);
    // Ahead of the window system's events, which the loop dispatches at the
    // default priority: what was kept came before them.
    if (!kept_->empty()) g_idle_add_full(G_PRIORITY_HIGH, &Replay, kept_.release(), nullptr);
  }
  InputKeptBack(const InputKeptBack&) = delete;
  InputKeptBack& operator=(const InputKeptBack&) = delete;

 private:
  static bool IsUserInput(const GdkEvent* event) {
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
  // The toolkit's own dispatch, as it installs it itself.
  static void Dispatch(GdkEvent* event, gpointer) { gtk_main_do_event(event); }
  static void Take(GdkEvent* event, gpointer self) {
    if (!IsUserInput(event)) {
      gtk_main_do_event(event);
      return;
    }
    Guarded([&] {
      EventPtr copy(gdk_event_copy(event));
      static_cast<InputKeptBack*>(self)->kept_->push_back(std::move(copy));
    });
  }
  static gboolean Replay(gpointer data) {
    const std::unique_ptr<std::vector<EventPtr>> events(static_cast<std::vector<EventPtr>*>(data));
    for (const EventPtr& event : *events) gtk_main_do_event(event.get());
    return G_SOURCE_REMOVE;
  }

  // On the heap from the start: the replay takes it over.
  std::unique_ptr<std::vector<EventPtr>> kept_ = std::make_unique<std::vector<EventPtr>>();
};

}  // namespace

TTrayIcon::TTrayIcon() : icon_(GTK_STATUS_ICON(g_object_new(HiddenStatusIconType(), nullptr))) {
  // The toolkit's "activate" comes with the press; a click here is the
  // release of the left button, and only over the icon (a press dragged
  // off the icon is no click).
  released_ = Connect<gboolean(GtkStatusIcon*, GdkEventButton*)>(
      icon_.get(), "button-release-event", [this](GtkStatusIcon*, GdkEventButton* e) -> gboolean {
        if (e->button != 1) return FALSE;
        gint w = 0, h = 0;
        gdk_drawable_get_size(e->window, &w, &h);
        if (e->x < 0 || e->y < 0 || e->x >= w || e->y >= h) return FALSE;
        Fire(OnClick);
        return TRUE;
      });
}

// Someone else may hold the icon a little longer: the handlers go with us,
// so it never calls us.
TTrayIcon::~TTrayIcon() = default;

void TTrayIcon::SetIcon(GdkPixbuf* icon) {
  picture_ = AddRef(icon);
  // Before its first showing the icon has no size yet to scale the picture
  // to: it takes the picture when it is shown.
  if (shown_) gtk_status_icon_set_from_pixbuf(icon_.get(), picture_.get());
}

bool TTrayIcon::Visible() const {
  return gtk_status_icon_get_visible(icon_.get());
}

void TTrayIcon::SetVisible(bool visible) {
  if (visible == Visible()) return;
  if (!visible) {
    // The icon's window goes, and a new one is offered when it is shown again.
    mapped_ = painted_ = false;
    gtk_status_icon_set_visible(icon_.get(), FALSE);
    return;
  }
  gtk_status_icon_set_visible(icon_.get(), TRUE);
  WatchPlug();
  WaitUntilOnScreen();
}

void TTrayIcon::WatchPlug() {
  if (shown_) return;
  shown_ = true;
  // The icon's window is the plug that the tray embeds, its only child the
  // picture. Shown, the window exists, so asking for its id creates nothing.
  GdkScreen* screen = gtk_status_icon_get_screen(icon_.get());
  GdkWindow* window = gdk_window_lookup_for_display(gdk_screen_get_display(screen),
                                                    gtk_status_icon_get_x11_window_id(icon_.get()));
  gpointer owner = nullptr;
  if (window) gdk_window_get_user_data(window, &owner);
  if (owner && GTK_IS_BIN(owner) && GTK_IS_WIDGET(gtk_bin_get_child(GTK_BIN(owner)))) {
    plug_ = GTK_WIDGET(owner);
    image_ = gtk_bin_get_child(GTK_BIN(plug_));
    plugHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEvent*)>(
        plug_, "map-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
          mapped_ = true;
          return FALSE;
        }));
    plugHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEvent*)>(
        plug_, "unmap-event", [this](GtkWidget*, GdkEvent*) -> gboolean {
          mapped_ = false;
          return FALSE;
        }));
    // A new size is drawn anew; the same size again leaves the picture as it is.
    imageHandlers_.push_back(Connect<void(GtkWidget*, GtkAllocation*)>(
        image_, "size-allocate",
        [this, last = GtkAllocation{}](GtkWidget*, GtkAllocation* a) mutable {
          if (a->x != last.x || a->y != last.y || a->width != last.width ||
              a->height != last.height)
            painted_ = false;
          last = *a;
        }));
    // After the image has drawn itself.
    imageHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventExpose*)>(
        image_, "expose-event",
        [this](GtkWidget*, GdkEventExpose*) -> gboolean {
          painted_ = true;
          return FALSE;
        },
        G_CONNECT_AFTER));
  }
  gtk_status_icon_set_from_pixbuf(icon_.get(), picture_.get());
}

bool TTrayIcon::OnScreen() const {
  if (!plug_ || !Visible() || !gtk_status_icon_is_embedded(icon_.get()) || !mapped_ || !painted_)
    return false;
  // The tray lays a new icon out in steps; the last gives it the size it
  // asks for. The window takes a new size at once, the picture inside it
  // only at the next layout pass, and is drawn after that.
  GtkRequisition wanted{};
  gtk_widget_size_request(plug_, &wanted);
  GtkAllocation window{}, picture{};
  gtk_widget_get_allocation(plug_, &window);
  gtk_widget_get_allocation(image_, &picture);
  return window.width == wanted.width && window.height == wanted.height &&
         picture.width == window.width && picture.height == window.height;
}

bool TTrayIcon::TrayHostPresent() const {
  GdkScreen* screen = gtk_status_icon_get_screen(icon_.get());
  GdkDisplay* display = gdk_screen_get_display(screen);
  GCharPtr name(g_strdup_printf("_NET_SYSTEM_TRAY_S%d", gdk_screen_get_number(screen)));
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                            gdk_x11_get_xatom_by_name_for_display(display, name.get())) != None;
}

void TTrayIcon::WaitUntilOnScreen() {
  // Without a tray host there is nothing to wait for; one started later
  // docks the icon by itself.
  if (!plug_ || !TrayHostPresent()) return;
  InputKeptBack input;
  const gint64 end = g_get_monotonic_time() + gint64(kDockWaitMs) * 1000;
  // Wakes the loop at the end should the tray not answer in time.
  const SourceId deadline(g_timeout_add(
      guint(kDockWaitMs), +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr));
  // Once the icon has its size, the tray may still move its own window to
  // fit it: the icon is in its place when its position has held a moment.
  // That sends us nothing, so it is looked at every half millisecond.
  constexpr gint64 kHoldUs = 5000;
  bool placed = false;
  gint x = 0, y = 0;
  gint64 since = 0;
  for (gint64 now = g_get_monotonic_time(); now < end; now = g_get_monotonic_time()) {
    if (!OnScreen()) {
      placed = false;
      g_main_context_iteration(nullptr, TRUE);
      continue;
    }
    gint nowX = 0, nowY = 0;
    gdk_window_get_origin(gtk_widget_get_window(plug_), &nowX, &nowY);
    if (!placed || nowX != x || nowY != y) {
      placed = true;
      x = nowX;
      y = nowY;
      since = now;
    } else if (now - since >= kHoldUs) {
      break;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  // The picture on the screen before anything else happens.
  gdk_flush();
}

bool TTrayIcon::BalloonShown() const {
  return balloon_.Shown();
}

void TTrayIcon::ShowBalloonHint() {
  // Without a tray the icon has no window, and the balloon goes to the
  // screen's top-left corner. The geometry alone would claim (0, 0) for an
  // icon that waits to be docked, so ask for the docking first.
  GdkScreen* screen = gdk_screen_get_default();
  int iconX = 0, iconY = 0;
  if (gtk_status_icon_is_embedded(icon_.get())) {
    GdkRectangle area{};
    GdkScreen* iconScreen = nullptr;
    if (gtk_status_icon_get_geometry(icon_.get(), &iconScreen, &area, nullptr)) {
      iconX = area.x;
      iconY = area.y;
      if (iconScreen) screen = iconScreen;
    }
  }
  balloon_.Show(screen, iconX, iconY, BalloonTitle, BalloonHint, BalloonTimeout);
}

}  // namespace platform
