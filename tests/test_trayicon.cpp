// The tray icon and its balloon on a real desktop: run under
// scripts/with-desktop.sh. The default desktop has its tray at the bottom
// right; --tray-top and --no-tray give the other layouts, and the tests that
// depend on the layout check whichever they find.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/owners.h"
#include "platform/trayicon.h"
#include "support/main_loop.h"
#include "support/sandbox.h"

namespace {

using testing_support::WaitFor;

using platform::GObjectPtr;

constexpr int kW = 325;
constexpr int kH = 110;

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
constexpr Rgb kLightYellow{255, 255, 220};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kBlack{0, 0, 0};

gint64 NowMs() {
  return g_get_monotonic_time() / 1000;
}

// Runs xdotool on the test display; its events are handled by the next pump.
void Xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A picture of a window's contents as the X server holds them.
class Shot {
 public:
  explicit Shot(GtkWidget* window) {
    GdkWindow* w = gtk_widget_get_window(window);
    gint width = 0, height = 0;
    gdk_drawable_get_size(w, &width, &height);
    pixbuf_.reset(gdk_pixbuf_get_from_drawable(nullptr, w, nullptr, 0, 0, 0, 0, width, height));
  }
  bool Valid() const { return static_cast<bool>(pixbuf_); }
  int Width() const { return gdk_pixbuf_get_width(pixbuf_.get()); }
  int Height() const { return gdk_pixbuf_get_height(pixbuf_.get()); }
  Rgb At(int x, int y) const {
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf_.get()) +
                      std::ptrdiff_t(y) * gdk_pixbuf_get_rowstride(pixbuf_.get()) +
                      std::ptrdiff_t(x) * gdk_pixbuf_get_n_channels(pixbuf_.get());
    return {p[0], p[1], p[2]};
  }
  bool Dark(int x, int y) const {
    const Rgb c = At(x, y);
    return c.r + c.g + c.b < 3 * 128;
  }
  // Columns of the first and last dark pixel in a band of rows; -1 when none.
  std::pair<int, int> DarkColumns(int x0, int x1, int y0, int y1) const {
    int first = -1, last = -1;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (Dark(x, y)) {
          if (first < 0 || x < first) first = x;
          if (x > last) last = x;
        }
    return {first, last};
  }
  int DarkCount(int x0, int x1, int y0, int y1) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += Dark(x, y);
    return n;
  }

 private:
  GObjectPtr<GdkPixbuf> pixbuf_;
};

// The ink width in pixels of a text in the balloon's font.
int TextWidth(GtkWidget* widget, const char* text, bool bold) {
  GObjectPtr<PangoLayout> layout(gtk_widget_create_pango_layout(widget, nullptr));
  pango_layout_set_text(layout.get(), text, -1);
  PangoFontDescription* font = pango_font_description_copy(gtk_widget_get_style(widget)->font_desc);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  PangoRectangle ink;
  pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
  return ink.width;
}

// ---------------------------------------------------------------- placement rules

TEST(BalloonRules, WidthFollowsNarrowScreens) {
  const std::vector<std::pair<int, int>> cases = {
      {1280, 325}, {336, 325}, {335, 325}, {334, 324}, {200, 190}};
  for (auto [screen, width] : cases) EXPECT_EQ(platform::BalloonWidth(screen), width) << screen;
}

TEST(BalloonRules, PlacedAtTheIconAndKeptOnTheScreen) {
  struct Case {
    const char* name;
    int iconX, iconY, width, height, screenW, screenH;
    int x, y;
  };
  const std::vector<Case> cases = {
      {"bottom-right tray", 1249, 993, 325, 110, 1280, 1024, 924, 883},
      {"top-left tray", 1, 1, 325, 110, 1280, 1024, 1, 1},
      {"no tray", 0, 0, 325, 110, 1280, 1024, 0, 0},
      {"touching both edges", 955, 914, 325, 110, 1280, 1024, 955, 914},
      {"one past both edges", 956, 915, 325, 110, 1280, 1024, 631, 805},
      {"too wide either way", 100, 50, 290, 110, 300, 200, 0, 50},
      {"too high either way", 200, 150, 325, 110, 1280, 200, 200, 40},
      {"too high, pushed off the top", 20, 100, 325, 110, 1280, 150, 20, 0},
  };
  for (const Case& c : cases) {
    const platform::BalloonPlace at =
        platform::PlaceBalloon(c.iconX, c.iconY, c.width, c.height, c.screenW, c.screenH);
    EXPECT_EQ(at.x, c.x) << c.name;
    EXPECT_EQ(at.y, c.y) << c.name;
  }
}

// ---------------------------------------------------------------- on the desktop

// A shown tray icon, docked when the desktop has a tray.
class Tray : public ::testing::Test {
 protected:
  Tray() {
    GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
    gdk_pixbuf_fill(picture.get(), 0x2060c0ff);
    tray_.SetIcon(picture.get());
    tray_.OnClick = [this] { ++clicks_; };
  }
  ~Tray() override {
    Xdotool("mousemove 640 400");
    testing_support::PumpEvents(20);
  }

  void SetUp() override {
    tray_.SetVisible(true);
    // A tray host docks a new icon within about half a second; once one
    // test found none, the others need not wait as long.
    static bool trayFound = true;
    docked_ = WaitFor([&] { return gtk_status_icon_is_embedded(Icon()); }, trayFound ? 3000 : 700);
    trayFound = docked_;
    if (docked_) {
      // The tray lays its icons out again when one comes or goes.
      GdkRectangle last = IconArea();
      for (int i = 0; i < 20; ++i) {
        testing_support::PumpEvents(100);
        const GdkRectangle now = IconArea();
        if (now.x == last.x && now.y == last.y && now.width == last.width) break;
        last = now;
      }
    }
  }

  GtkStatusIcon* Icon() const { return tray_.StatusIcon(); }
  GtkWidget* Balloon() const { return tray_.BalloonWindow(); }

  GdkRectangle IconArea() const {
    GdkRectangle area{};
    gtk_status_icon_get_geometry(Icon(), nullptr, &area, nullptr);
    return area;
  }

  // Shows the balloon and waits until it is on the screen and painted.
  void Show() {
    tray_.ShowBalloonHint();
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_mapped(Balloon()); }, 3000));
    testing_support::PumpEvents(150);
  }

  std::pair<int, int> Origin() const {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(Balloon()), &x, &y);
    return {x, y};
  }

  // Clicks, presses or releases at a point of the balloon.
  void AtBalloon(int x, int y, const std::string& action) {
    const auto [ox, oy] = Origin();
    Xdotool("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " " + action);
    testing_support::PumpEvents(150);
  }

  platform::TTrayIcon tray_;
  int clicks_ = 0;
  bool docked_ = false;
};

TEST_F(Tray, OneBalloonWindowCreatedHiddenAndReused) {
  GtkWidget* balloon = Balloon();
  ASSERT_NE(balloon, nullptr);
  EXPECT_EQ(gtk_window_get_window_type(GTK_WINDOW(balloon)), GTK_WINDOW_POPUP);
  EXPECT_FALSE(tray_.BalloonShown());
  EXPECT_EQ(tray_.BalloonTimeout, 3000);

  GList* before = gtk_window_list_toplevels();
  const guint windows = g_list_length(before);
  g_list_free(before);
  tray_.BalloonTimeout = 300;
  Show();
  EXPECT_TRUE(tray_.BalloonShown());
  gint w = 0, h = 0;
  gdk_drawable_get_size(gtk_widget_get_window(balloon), &w, &h);
  EXPECT_EQ(w, kW);
  EXPECT_EQ(h, kH);
  ASSERT_TRUE(WaitFor([&] { return !tray_.BalloonShown(); }, 3000));
  Show();
  EXPECT_EQ(Balloon(), balloon);
  GList* after = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(after), windows) << "showing made a window of its own";
  g_list_free(after);
}

TEST_F(Tray, BalloonSitsAtTheIcon) {
  Show();
  const auto [x, y] = Origin();
  if (!docked_) {
    // Without a tray the icon has no window.
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    return;
  }
  const GdkRectangle icon = IconArea();
  if (icon.y > gdk_screen_height() / 2) {
    // Near the bottom-right corner: moved up and left by its own size.
    EXPECT_EQ(x + kW, icon.x);
    EXPECT_EQ(y + kH, icon.y);
  } else {
    EXPECT_EQ(x, icon.x);
    EXPECT_EQ(y, icon.y);
  }
}

TEST_F(Tray, HiddenIconSendsTheBalloonToTheCorner) {
  tray_.SetVisible(false);
  EXPECT_FALSE(tray_.Visible());
  ASSERT_TRUE(WaitFor([&] { return !gtk_status_icon_is_embedded(Icon()); }, 3000));
  Show();
  const auto [x, y] = Origin();
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
}

// The pixels of a root area as 0xRRGGBB, row by row.
std::vector<unsigned> ScreenPixels(const GdkRectangle& area) {
  std::vector<unsigned> pixels;
  GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_get_from_drawable(nullptr, gdk_get_default_root_window(),
                                                          nullptr, area.x, area.y, 0, 0, area.width,
                                                          area.height));
  if (!shot) return pixels;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const guchar* p = gdk_pixbuf_get_pixels(shot.get()) +
                        std::ptrdiff_t(y) * gdk_pixbuf_get_rowstride(shot.get()) +
                        std::ptrdiff_t(x) * gdk_pixbuf_get_n_channels(shot.get());
      pixels.push_back(unsigned(p[0] << 16 | p[1] << 8 | p[2]));
    }
  return pixels;
}

// A window of its own that logs the pointer and key presses it handles.
class InputLog {
 public:
  InputLog() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK);
    gtk_widget_show(window_);
    testing_support::PumpEvents(50);
    g_signal_connect(
        window_, "button-press-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer log) -> gboolean {
          static_cast<InputLog*>(log)->handled.push_back("button " + std::to_string(e->button));
          return TRUE;
        }),
        this);
    g_signal_connect(window_, "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer log) -> gboolean {
                       static_cast<InputLog*>(log)->handled.push_back("key");
                       return TRUE;
                     }),
                     this);
  }
  ~InputLog() { gtk_widget_destroy(window_); }
  InputLog(const InputLog&) = delete;
  InputLog& operator=(const InputLog&) = delete;

  // Queues a press of a button (0: of a key) for the window.
  void Put(guint button) const {
    GdkEvent* e = gdk_event_new(button ? GDK_BUTTON_PRESS : GDK_KEY_PRESS);
    e->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    e->any.send_event = TRUE;
    if (button) {
      e->button.button = button;
      e->button.device = gdk_device_get_core_pointer();
    } else {
      e->key.keyval = GDK_a;
    }
    gdk_event_put(e);
    gdk_event_free(e);
  }

  std::vector<std::string> handled;

 private:
  GtkWidget* window_;
};

TEST_F(Tray, ShowingReturnsWithTheIconDockedSizedAndDrawnAndNoHandlerRunMeanwhile) {
  if (!docked_) GTEST_SKIP() << "no system tray on this desktop";
  tray_.SetVisible(false);
  ASSERT_TRUE(WaitFor([&] { return !gtk_status_icon_is_embedded(Icon()); }, 3000));
  testing_support::PumpEvents(100);
  // Input that is waiting as the icon is shown, handled by the loop of the wait.
  InputLog input;
  input.Put(1);
  input.Put(0);
  tray_.SetVisible(true);
  EXPECT_TRUE(input.handled.empty()) << "input was handled while showing waited";
  EXPECT_TRUE(tray_.OnScreen());
  ASSERT_TRUE(gtk_status_icon_is_embedded(Icon()));
  // The tray gave it the size it asks for: the picture's, a square.
  const GdkRectangle icon = IconArea();
  EXPECT_EQ(icon.width, icon.height);
  EXPECT_GT(icon.width, 16);
  // The plain picture fills it, scaled to that size.
  const std::vector<unsigned> shown = ScreenPixels(icon);
  ASSERT_EQ(shown.size(), size_t(icon.width * icon.height));
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 0x2060c0u), icon.width * icon.height);
  // The kept input comes in its order, ahead of input that came later.
  input.Put(3);
  testing_support::PumpEvents(30);
  EXPECT_EQ(input.handled, (std::vector<std::string>{"button 1", "key", "button 3"}));
}

TEST_F(Tray, WithoutATrayHostShowingDoesNotWait) {
  if (docked_) GTEST_SKIP() << "this desktop has a system tray";
  tray_.SetVisible(false);
  const gint64 start = NowMs();
  tray_.SetVisible(true);
  EXPECT_LT(NowMs() - start, platform::TTrayIcon::kDockWaitMs / 5);
  EXPECT_FALSE(tray_.OnScreen());
}

TEST_F(Tray, ABalloonRaisedRightAfterShowingComesUpOnceAtTheIcon) {
  if (!docked_) GTEST_SKIP() << "no system tray on this desktop";
  // As at start-up: the icon is made visible and the balloon raised at once.
  tray_.SetVisible(false);
  ASSERT_TRUE(WaitFor([&] { return !gtk_status_icon_is_embedded(Icon()); }, 3000));
  testing_support::PumpEvents(100);
  tray_.SetVisible(true);
  tray_.BalloonTimeout = 5000;
  tray_.ShowBalloonHint();
  // Every place the balloon takes while it is up.
  std::vector<std::pair<int, int>> places;
  const gint64 end = NowMs() + 500;
  while (NowMs() < end) {
    testing_support::PumpEvents(5);
    if (!gtk_widget_get_mapped(Balloon())) continue;
    const auto at = Origin();
    if (places.empty() || places.back() != at) places.push_back(at);
  }
  ASSERT_TRUE(tray_.BalloonShown());
  const GdkRectangle icon = IconArea();
  const bool bottom = icon.y > gdk_screen_height() / 2;
  const std::pair<int, int> expected =
      bottom ? std::make_pair(icon.x - kW, icon.y - kH) : std::make_pair(icon.x, icon.y);
  EXPECT_EQ(places, (std::vector<std::pair<int, int>>{expected}));
}

TEST_F(Tray, BalloonLook) {
  tray_.BalloonTitle = "Kelvane";
  tray_.BalloonHint = "Balance";
  Show();
  const Shot shot(Balloon());
  ASSERT_TRUE(shot.Valid());
  ASSERT_EQ(shot.Width(), kW);
  // Filled in light yellow, the title box and the text box included.
  for (auto [x, y] : std::vector<std::pair<int, int>>{
           {0, 0}, {kW - 1, kH - 1}, {kW / 2, kH - 3}, {3, 60}, {kW - 3, 15}, {kW / 2, 15}})
    EXPECT_EQ(shot.At(x, y), kLightYellow) << x << ", " << y;
  // The close button: a rounded black outline on its outermost pixels and a
  // black cross, on the window's colour.
  const int bx = kW - 25, by = 5;
  for (auto [x, y] : std::vector<std::pair<int, int>>{
           {10, 0}, {10, 19}, {0, 10}, {19, 10}, {5, 5}, {10, 10}, {15, 15}, {15, 5}, {5, 15}})
    EXPECT_EQ(shot.At(bx + x, by + y), kBlack) << "button " << x << ", " << y;
  for (auto [x, y] : std::vector<std::pair<int, int>>{
           {0, 0}, {19, 0}, {0, 19}, {19, 19}, {10, 2}, {2, 10}, {17, 10}, {10, 17}, {-1, 10}})
    EXPECT_EQ(shot.At(bx + x, by + y), kLightYellow) << "button " << x << ", " << y;
  // Title text in its box from (5, 5), the text from (20, 30); no icon.
  const auto [titleFrom, titleTo] = shot.DarkColumns(0, bx, 0, 28);
  EXPECT_GE(titleFrom, 5);
  EXPECT_LE(titleFrom, 8);
  const auto [hintFrom, hintTo] = shot.DarkColumns(0, kW, 28, kH);
  EXPECT_GE(hintFrom, 20);
  EXPECT_LE(hintFrom, 23);
  EXPECT_EQ(shot.DarkCount(0, kW, 0, 5), 0);
  EXPECT_EQ(shot.DarkCount(0, kW, 25, 30), 0) << "title outside its box";
  EXPECT_EQ(shot.DarkCount(0, 20, 30, kH), 0);
}

TEST_F(Tray, TitleBoldAndBothTextsPlain) {
  // Markup would show "&" alone.
  const char* title = "<b>&amp;</b> 12.5 RUB";
  const char* hint = "<i>&lt;</i> due";
  tray_.BalloonTitle = title;
  tray_.BalloonHint = hint;
  Show();
  const Shot shot(Balloon());
  const auto [t0, t1] = shot.DarkColumns(0, kW - 25, 5, 25);
  const auto [h0, h1] = shot.DarkColumns(0, kW, 30, kH);
  const int bold = TextWidth(Balloon(), title, true);
  const int regular = TextWidth(Balloon(), title, false);
  ASSERT_GT(bold, regular + 6) << "the font does not tell bold apart";
  EXPECT_NEAR(t1 - t0 + 1, bold, 2);
  EXPECT_NEAR(h1 - h0 + 1, TextWidth(Balloon(), hint, false), 2);
}

TEST_F(Tray, LongTextsCutAtTheirBoxes) {
  tray_.BalloonTitle = std::string(80, 'W');
  std::string hint;
  for (int i = 0; i < 60; ++i) hint += "word" + std::to_string(i) + " ";
  tray_.BalloonHint = hint;
  Show();
  const Shot shot(Balloon());
  // The title runs to its box's right edge, under the close button, and no
  // further; the close button is drawn over it.
  EXPECT_EQ(shot.DarkCount(kW - 5, kW, 0, kH), 0);
  EXPECT_EQ(shot.At(kW - 15, 7), kLightYellow);
  EXPECT_GT(shot.DarkCount(kW - 40, kW - 26, 5, 25), 0);
  // The text is wrapped into lines down to the bottom of its box.
  int lines = 0;
  bool inLine = false;
  for (int y = 30; y < kH; ++y) {
    const bool ink = shot.DarkCount(20, kW - 5, y, y + 1) > 0;
    lines += ink && !inLine;
    inLine = ink;
  }
  EXPECT_GE(lines, 4);
  EXPECT_GT(shot.DarkCount(20, kW - 5, kH - 15, kH - 5), 0);
  EXPECT_EQ(shot.DarkCount(0, kW, kH - 5, kH), 0) << "text below its box";
}

TEST_F(Tray, TextThatIsNotUtf8IsStillDrawn) {
  tray_.BalloonTitle = "\xff\xfe 12 \xc3";
  tray_.BalloonHint = "\x80warning";
  Show();
  const Shot shot(Balloon());
  EXPECT_GT(shot.DarkCount(5, kW - 25, 5, 25), 0);
  EXPECT_GT(shot.DarkCount(20, kW - 5, 30, kH), 0);
}

TEST_F(Tray, CloseButtonIsYellowWhileTheLeftButtonIsHeldOnIt) {
  tray_.BalloonTitle = "Kelvane";
  Show();
  const int bx = kW - 25, by = 5;
  AtBalloon(bx + 10, by + 3, "mousedown 1");
  {
    const Shot held(Balloon());
    EXPECT_EQ(held.At(bx + 10, by + 2), kYellow);
    EXPECT_EQ(held.At(bx + 2, by + 17), kYellow);
    EXPECT_EQ(held.At(bx + 10, by + 10), kBlack) << "the cross stays black";
    EXPECT_EQ(held.At(bx + 10, by), kBlack) << "the outline stays black";
    EXPECT_EQ(held.At(bx, by), kLightYellow) << "a corner outside the rounding";
    EXPECT_EQ(held.At(bx - 1, by + 10), kLightYellow);
  }
  AtBalloon(kW / 2, 70, "");
  EXPECT_EQ(Shot(Balloon()).At(bx + 10, by + 2), kLightYellow) << "pointer off the button";
  AtBalloon(bx + 3, by + 10, "");
  EXPECT_EQ(Shot(Balloon()).At(bx + 10, by + 2), kYellow);
  AtBalloon(bx + 3, by + 10, "mouseup 1");
  EXPECT_TRUE(WaitFor([&] { return !tray_.BalloonShown(); }, 1000));
  EXPECT_EQ(clicks_, 0);
}

TEST_F(Tray, ClickAnywhereOnTheBalloonHidesItAtOnce) {
  tray_.BalloonTitle = "Kelvane";
  tray_.BalloonHint = "Balance";
  const std::vector<std::pair<int, int>> points = {
      {12, 12}, {30, 40}, {kW - 15, 15}, {2, kH - 2}, {kW - 1, kH / 2}};
  for (auto [x, y] : points) {
    SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
    Show();
    AtBalloon(x, y, "click 1");
    EXPECT_TRUE(WaitFor([&] { return !tray_.BalloonShown(); }, 500));
  }
  EXPECT_EQ(clicks_, 0) << "a click on the balloon reached the icon's handler";
}

TEST_F(Tray, HiddenAboutTheTimeoutAfterShowing) {
  Show();
  const gint64 shown = NowMs();
  ASSERT_TRUE(WaitFor([&] { return !tray_.BalloonShown(); }, 8000));
  const gint64 elapsed = NowMs() - shown;
  EXPECT_GE(elapsed, 2700);
  EXPECT_LE(elapsed, 4500);
}

TEST_F(Tray, ShowWhileUpTakesTheNewTextsButKeepsTheTime) {
  tray_.BalloonTimeout = 1000;
  tray_.BalloonTitle = "I";
  const gint64 first = NowMs();
  Show();
  const auto [a0, a1] = Shot(Balloon()).DarkColumns(0, kW - 25, 5, 25);
  testing_support::PumpEvents(int(first + 600 - NowMs()));
  ASSERT_TRUE(tray_.BalloonShown());
  tray_.BalloonTitle = "WWWWWWWW";
  tray_.ShowBalloonHint();
  testing_support::PumpEvents(100);
  const auto [b0, b1] = Shot(Balloon()).DarkColumns(0, kW - 25, 5, 25);
  EXPECT_GT(b1 - b0, a1 - a0 + 30) << "the new title was not drawn";
  ASSERT_TRUE(WaitFor([&] { return !tray_.BalloonShown(); }, 5000));
  // A restart would keep it up until 1600 ms.
  EXPECT_LT(NowMs() - first, 1450);
}

TEST_F(Tray, ClickedBalloonLeavesNoTimerBehind) {
  tray_.BalloonTimeout = 1000;
  const gint64 first = NowMs();
  Show();
  AtBalloon(kW / 2, 60, "click 1");
  ASSERT_FALSE(tray_.BalloonShown());
  testing_support::PumpEvents(int(first + 400 - NowMs()));
  const gint64 second = NowMs();
  Show();
  ASSERT_TRUE(WaitFor([&] { return !tray_.BalloonShown(); }, 5000));
  // The first show's timer would have ended it 600 ms after the second.
  EXPECT_GE(NowMs() - second, 850);
}

TEST_F(Tray, WithoutATimerTheBalloonStaysUntilClicked) {
  tray_.BalloonTimeout = -1;
  try {
    tray_.ShowBalloonHint();
    ADD_FAILURE() << "no failure without a timer";
  } catch (const platform::EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "No timers available");
  }
  EXPECT_TRUE(tray_.BalloonShown());
  testing_support::PumpEvents(600);
  ASSERT_TRUE(tray_.BalloonShown());
  AtBalloon(kW / 2, 60, "click 1");
  EXPECT_FALSE(tray_.BalloonShown());
  // A good period afterwards works as before.
  tray_.BalloonTimeout = 300;
  Show();
  EXPECT_TRUE(WaitFor([&] { return !tray_.BalloonShown(); }, 3000));
}

TEST_F(Tray, OnlyALeftReleaseOverTheIconIsAClick) {
  if (!docked_) GTEST_SKIP() << "no system tray on this desktop";
  const GdkRectangle icon = IconArea();
  const std::string centre =
      std::to_string(icon.x + icon.width / 2) + " " + std::to_string(icon.y + icon.height / 2);
  struct Case {
    const char* name;
    const char* action;
    int clicks;
  };
  const std::vector<Case> cases = {
      {"left", "click 1", 1},
      {"middle", "click 2", 0},
      {"right", "click 3", 0},
      {"left, dragged off", "mousedown 1 mousemove_relative -- -200 -200 mouseup 1", 0},
      {"left again", "click 1", 1},
  };
  GList* before = gtk_window_list_toplevels();
  auto visible = [](GList* list) {
    int n = 0;
    for (GList* l = list; l; l = l->next) n += gtk_widget_get_visible(GTK_WIDGET(l->data));
    return n;
  };
  const int shownBefore = visible(before);
  g_list_free(before);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clicks_ = 0;
    Xdotool("mousemove " + centre + " " + c.action);
    testing_support::PumpEvents(400);
    EXPECT_EQ(clicks_, c.clicks);
    GList* now = gtk_window_list_toplevels();
    EXPECT_EQ(visible(now), shownBefore) << "a window or menu came up";
    g_list_free(now);
  }
  EXPECT_FALSE(tray_.BalloonShown());
}

}  // namespace
