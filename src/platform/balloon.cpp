#include "platform/balloon.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>

#include "platform/events.h"
#include "platform/text.h"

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
  pango_layout_set_text(layout.get(), ShownText(text).c_str(), -1);
  pango_layout_set_font_description(layout.get(), font);
  pango_layout_set_width(layout.get(), width * PANGO_SCALE);
  if (wrap) {
    // Lines break at words, and inside a word too long for one.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  } else {
    // One line: a line break in the text is shown, not followed; a line
    // longer than the box ends in an ellipsis at its edge.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  cairo_save(cr);
  cairo_rectangle(cr, x, y, width, height);
  cairo_clip(cr);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout.get());
  cairo_restore(cr);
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

TBalloon::TBalloon() : hideTimer_(uint32_t(kDefaultTimeout), false) {
  width_ = BalloonWidth(gdk_screen_get_width(gdk_screen_get_default()));
  height_ = kBalloonHeight;
  window_.reset(gtk_window_new(GTK_WINDOW_POPUP));
  GtkWidget* window = window_.get();
  gtk_widget_set_app_paintable(window, TRUE);
  gtk_widget_set_size_request(window, width_, height_);
  gtk_window_resize(GTK_WINDOW(window), width_, height_);
  gtk_widget_add_events(window,
                        GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON_MOTION_MASK);
  handlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventExpose*)>(
      window, "expose-event", [this](GtkWidget*, GdkEventExpose*) -> gboolean {
        Paint();
        return TRUE;
      }));
  handlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      window, "button-press-event", [this](GtkWidget*, GdkEventButton* e) -> gboolean {
        if (e->button == 1) SetClosePressed(InCloseButton(e->x, e->y));
        return TRUE;
      }));
  handlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventMotion*)>(
      window, "motion-notify-event", [this](GtkWidget*, GdkEventMotion* e) -> gboolean {
        SetClosePressed((e->state & GDK_BUTTON1_MASK) && InCloseButton(e->x, e->y));
        return TRUE;
      }));
  handlers_.push_back(Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      window, "button-release-event", [this](GtkWidget*, GdkEventButton* e) -> gboolean {
        if (e->button != 1) return TRUE;
        SetClosePressed(false);
        // The pointer is grabbed while the button is down: a release outside
        // the window ends no click.
        if (e->x >= 0 && e->y >= 0 && e->x < width_ && e->y < height_) Hide();
        return TRUE;
      }));

  hideTimer_.SetOnTimer([this] { Hide(); });
}

bool TBalloon::Shown() const {
  return gtk_widget_get_visible(window_.get());
}

void TBalloon::Show(GdkScreen* screen, int iconX, int iconY, const std::string& title,
                    const std::string& hint, int timeout) {
  GtkWidget* window = window_.get();
  const BalloonPlace at = PlaceBalloon(iconX, iconY, width_, height_, gdk_screen_get_width(screen),
                                       gdk_screen_get_height(screen));
  if (gtk_window_get_screen(GTK_WINDOW(window)) != screen)
    gtk_window_set_screen(GTK_WINDOW(window), screen);
  gtk_window_move(GTK_WINDOW(window), at.x, at.y);
  // The toolkit skips a move to the place it asked for last; the window
  // itself must follow in any case.
  if (GdkWindow* gdkWindow = gtk_widget_get_window(window)) gdk_window_move(gdkWindow, at.x, at.y);

  shownTitle_ = title;
  shownHint_ = hint;
  gtk_widget_show(window);
  gtk_widget_queue_draw(window);
  gdk_window_raise(gtk_widget_get_window(window));

  // An unchanged period and an enabled timer are left alone, so a balloon
  // that is up keeps the time of its first showing.
  hideTimer_.SetInterval(uint32_t(timeout));
  hideTimer_.SetEnabled(true);
}

void TBalloon::Hide() {
  hideTimer_.SetEnabled(false);
  closePressed_ = false;
  gtk_widget_hide(window_.get());
}

bool TBalloon::InCloseButton(double x, double y) const {
  const int left = width_ - kCloseRight;
  return x >= left && x < left + kCloseSize && y >= kCloseTop && y < kCloseTop + kCloseSize;
}

void TBalloon::SetClosePressed(bool pressed) {
  if (pressed == closePressed_) return;
  closePressed_ = pressed;
  gtk_widget_queue_draw_area(window_.get(), width_ - kCloseRight, kCloseTop, kCloseSize,
                             kCloseSize);
}

void TBalloon::Paint() {
  GtkWidget* window = window_.get();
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
