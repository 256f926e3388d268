#include "platform/trayicon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "platform/events.h"
#include "platform/text.h"

// Last: the X headers define names such as None and Status.
#include <gdk/gdkx.h>

namespace platform {

namespace {

constexpr int kBalloonWidth = 325;
constexpr int kBalloonHeight = 110;
// Screens narrower than the balloon plus this margin get a narrower balloon.
constexpr int kScreenMargin = 10;
// The close button's square, from the window's top-right corner.
constexpr int kCloseSize = 20;
constexpr int kCloseRight = 25;
constexpr int kCloseTop = 5;

void SetRgb(cairo_t* cr, int r, int g, int b) {
  cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

// A plain-text layout in the widget's font, clipped to the box and drawn at
// its top-left corner.
void DrawTextBox(cairo_t* cr, GtkWidget* widget, const std::string& text,
                 const PangoFontDescription* font, int x, int y, int width, int height, bool wrap) {
  GObjectPtr<PangoLayout> layout(gtk_widget_create_pango_layout(widget, nullptr));
  // The texts come from the server's files: bytes that are not UTF-8 are
  // shown as replacement characters instead of upsetting the text layout.
  pango_layout_set_text(layout.get(), DisplayText(text).c_str(), -1);
  pango_layout_set_font_description(layout.get(), font);
  if (wrap) {
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
  } else {
    // One line: a line break in the text is shown, not followed.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  }
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
}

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

}  // namespace

int BalloonWidth(int screenWidth) {
  return screenWidth < kBalloonWidth + kScreenMargin ? screenWidth - kScreenMargin : kBalloonWidth;
}

BalloonPlace PlaceBalloon(int iconX, int iconY, int width, int height, int screenWidth,
                          int screenHeight) {
  auto axis = [](int at, int size, int screen) {
    if (at + size > screen) at -= size;
    return std::max(at, 0);
  };
  return {axis(iconX, width, screenWidth), axis(iconY, height, screenHeight)};
}

void TTrayIcon::WidgetDestroy::operator()(GtkWidget* w) const {
  gtk_widget_destroy(w);
}

TTrayIcon::TTrayIcon() : hideTimer_(uint32_t(BalloonTimeout), false) {
  icon_.reset(GTK_STATUS_ICON(g_object_new(HiddenStatusIconType(), nullptr)));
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

  width_ = BalloonWidth(gdk_screen_get_width(gdk_screen_get_default()));
  height_ = kBalloonHeight;
  balloon_.reset(gtk_window_new(GTK_WINDOW_POPUP));
  GtkWidget* window = balloon_.get();
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_set_size_request(window, width_, height_);
  gtk_window_resize(GTK_WINDOW(window), width_, height_);
  gtk_widget_add_events(window,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_MOTION_MASK);
  balloonHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventExpose*)>(
      window, "expose-event", [this](GtkWidget*, GdkEventExpose*) -> gboolean {
        PaintBalloon();
        return TRUE;
      }));
  balloonHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      window, "button-press-event", [this](GtkWidget*, GdkEventButton* e) -> gboolean {
        if (e->button == 1) SetClosePressed(InCloseButton(e->x, e->y));
        return TRUE;
      }));
  balloonHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventMotion*)>(
      window, "motion-notify-event", [this](GtkWidget*, GdkEventMotion* e) -> gboolean {
        SetClosePressed((e->state & GDK_BUTTON1_MASK) && InCloseButton(e->x, e->y));
        return TRUE;
      }));
  balloonHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      window, "button-release-event", [this](GtkWidget*, GdkEventButton* e) -> gboolean {
        if (e->button != 1) return TRUE;
        SetClosePressed(false);
        // The pointer is grabbed while the button is down: a release outside
        // the window ends no click.
        if (e->x >= 0 && e->y >= 0 && e->x < width_ && e->y < height_) HideBalloon();
        return TRUE;
      }));

  hideTimer_.SetOnTimer([this] { HideBalloon(); });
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
    imageHandlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventExpose*)>(
        image_, "expose-event", [this](GtkWidget*, GdkEventExpose*) -> gboolean {
          painted_ = true;
          return FALSE;
        }));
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
  // The tray answers through the event loop: let it run, for the window
  // system only.
  HandlerHold hold;
  const gint64 end = g_get_monotonic_time() + gint64(kDockWaitMs) * 1000;
  // Wakes the loop at the end should the tray not answer in time.
  SourceId deadline(g_timeout_add(
      guint(kDockWaitMs), +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr));
  // Once the icon has its size, the tray may still move its own window to
  // fit it: the icon is in its place when its position has held a moment.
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
    } else if (now - since >= gint64(kSettleMs) * 1000) {
      break;
    }
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  // The picture on the screen before anything else happens.
  gdk_flush();
}

bool TTrayIcon::BalloonShown() const {
  return gtk_widget_get_visible(balloon_.get());
}

void TTrayIcon::MoveBalloonToIcon() {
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
  GtkWidget* window = balloon_.get();
  const BalloonPlace at = PlaceBalloon(iconX, iconY, width_, height_, gdk_screen_get_width(screen),
                                       gdk_screen_get_height(screen));
  if (gtk_window_get_screen(GTK_WINDOW(window)) != screen)
    gtk_window_set_screen(GTK_WINDOW(window), screen);
  gtk_window_move(GTK_WINDOW(window), at.x, at.y);
  // The toolkit skips a move to the place it asked for last; the window
  // itself must follow in any case.
  if (GdkWindow* gdkWindow = gtk_widget_get_window(window)) gdk_window_move(gdkWindow, at.x, at.y);
}

void TTrayIcon::ShowBalloonHint() {
  MoveBalloonToIcon();
  GtkWidget* window = balloon_.get();
  shownTitle_ = BalloonTitle;
  shownHint_ = BalloonHint;
  gtk_widget_show(window);
  gtk_widget_queue_draw(window);
  gdk_window_raise(gtk_widget_get_window(window));

  // An unchanged period and an enabled timer are left alone, so a balloon
  // that is up keeps the time of its first showing.
  hideTimer_.SetInterval(uint32_t(BalloonTimeout));
  hideTimer_.SetEnabled(true);
}

void TTrayIcon::HideBalloon() {
  hideTimer_.SetEnabled(false);
  closePressed_ = false;
  gtk_widget_hide(balloon_.get());
}

bool TTrayIcon::InCloseButton(double x, double y) const {
  const int left = width_ - kCloseRight;
  return x >= left && x < left + kCloseSize && y >= kCloseTop && y < kCloseTop + kCloseSize;
}

void TTrayIcon::SetClosePressed(bool pressed) {
  if (pressed == closePressed_) return;
  closePressed_ = pressed;
  gtk_widget_queue_draw_area(balloon_.get(), width_ - kCloseRight, kCloseTop, kCloseSize,
                             kCloseSize);
}

void TTrayIcon::PaintBalloon() {
  GtkWidget* window = balloon_.get();
  CairoPtr owner(gdk_cairo_create(gtk_widget_get_window(window)));
  cairo_t* cr = owner.get();
  const int w = width_, h = height_;

  SetRgb(cr, 255, 255, 220);
  cairo_paint(cr);

  GtkStyle* style = gtk_widget_get_style(window);
  gdk_cairo_set_source_color(cr, &style->fg[GTK_STATE_NORMAL]);
  FontDescriptionPtr bold(pango_font_description_copy(style->font_desc));
  pango_font_description_set_weight(bold.get(), PANGO_WEIGHT_BOLD);
  DrawTextBox(cr, window, shownTitle_, bold.get(), 5, 5, w - 10, 20, false);
  DrawTextBox(cr, window, shownHint_, style->font_desc, 20, 30, w - 25, h - 35, true);

  // The close button, drawn over the end of a long title. Hard pixel edges
  // keep its one-pixel lines crisp.
  const int bx = w - kCloseRight, by = kCloseTop;
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  // A rounded square on the button's outermost pixels; the corners follow an
  // ellipse ten pixels across. Only its inside takes the pressed colour.
  const double l = bx + 0.5, t = by + 0.5, r = bx + kCloseSize - 0.5, b = by + kCloseSize - 0.5;
  const double rad = 4.5;
  const double pi = G_PI;
  cairo_new_path(cr);
  cairo_arc(cr, r - rad, t + rad, rad, -pi / 2, 0);
  cairo_arc(cr, r - rad, b - rad, rad, 0, pi / 2);
  cairo_arc(cr, l + rad, b - rad, rad, pi / 2, pi);
  cairo_arc(cr, l + rad, t + rad, rad, pi, 3 * pi / 2);
  cairo_close_path(cr);
  if (closePressed_)
    SetRgb(cr, 255, 255, 0);
  else
    SetRgb(cr, 255, 255, 220);
  cairo_fill_preserve(cr);
  SetRgb(cr, 0, 0, 0);
  cairo_stroke(cr);
  // Corner to corner of the end pixels, so both ends are drawn.
  cairo_move_to(cr, bx + 5, by + 5);
  cairo_line_to(cr, bx + 16, by + 16);
  cairo_move_to(cr, bx + 16, by + 5);
  cairo_line_to(cr, bx + 5, by + 16);
  cairo_stroke(cr);
}

}  // namespace platform
