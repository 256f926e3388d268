// The pie chart: the slice list, the drawing to the pixel (into an image
// surface), and the repaint of the real widget.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/chart.h"
#include "platform/owners.h"
#include "support/main_loop.h"
#include "support/sandbox.h"

namespace {

using testing_support::WaitFor;

using platform::ChartItem;
using platform::PieSector;
using platform::RGBToColor;
using platform::TColor;

// The size of every Drawing's image and the size request of the widget's drawing area, so the last
// column is 375 and the last row 287.
constexpr int kWidth = 376;
constexpr int kHeight = 288;
// Centre and radius of the pie on a chart of that size.
constexpr int kCx = 188;
// kCx and kCy are half the width and height; with kRadius 134 the circle comes within 10 pixels of
// the top and bottom edges (144 - 134) and 54 pixels of each side (188 - 134).
constexpr int kCy = 144;
constexpr int kRadius = 134;

// The colours of the two slices. kFace is the background the chart is painted over, and kFaceRgb
// gives the same colour as fractions of 255, the form PaintPieChart takes.
constexpr TColor kDown = RGBToColor(58, 95, 205);
constexpr TColor kUp = RGBToColor(255, 127, 36);
constexpr TColor kBlack = RGBToColor(0, 0, 0);
constexpr TColor kFace = RGBToColor(214, 211, 206);
constexpr double kFaceRgb[3] = {214 / 255.0, 211 / 255.0, 206 / 255.0};

// Formats a colour as "#rrggbb", so a failed comparison shows readable text rather than a packed
// integer. Sixteen bytes hold the seven characters and the terminator.
std::string Hex(TColor c) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", platform::Red(c), platform::Green(c),
                platform::Blue(c));
  return text;
}

struct Point {
  int x;
  int y;
};

// The pixel at `degrees` counter-clockwise from 3 o'clock, `distance` from
// the centre of the pie.
Point Polar(double degrees, double distance) {
  // Converts the angle to radians. The sine is subtracted because image rows grow downwards, so 90
  // degrees lands straight above the centre: Polar(90, 70) gives (188, 74).
  const double a = degrees * std::numbers::pi / 180.0;
  return {int(std::lround(kCx + distance * std::cos(a))),
          int(std::lround(kCy - distance * std::sin(a)))};
}

// The two slices in the form the chart receives them: "t1" at x 1 in kDown for the downloaded
// value, and "t2" at x 2 in kUp for the uploaded value.
std::vector<ChartItem> Slices(double downloaded, double uploaded) {
  return {{1, downloaded, "t1", kDown}, {2, uploaded, "t2", kUp}};
}

// A chart drawn into an image surface.
class Drawing {
 public:
  explicit Drawing(const std::vector<ChartItem>& items)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight)) {
    cairo_t* cr = cairo_create(surface_);
    platform::PaintPieChart(cr, kWidth, kHeight, items, kFaceRgb);
    cairo_destroy(cr);
    // The flush comes before any read through cairo_image_surface_get_data, so all pending drawing
    // is in the surface's memory when At reads it.
    cairo_surface_flush(surface_);
  }
  ~Drawing() { cairo_surface_destroy(surface_); }
  // Copying is deleted because two copies would both destroy the same surface.
  Drawing(const Drawing&) = delete;
  Drawing& operator=(const Drawing&) = delete;

  // Reads one pixel straight from the surface memory. The row offset uses the stride, which can be
  // wider than 4 * kWidth. In RGB24 each pixel is a native 32-bit word with red in bits 16 to 23,
  // green in 8 to 15 and blue in 0 to 7. Nothing is bounds-checked, so p must lie inside the
  // image.
  TColor At(Point p) const {
    const unsigned char* row = cairo_image_surface_get_data(surface_) +
                               std::ptrdiff_t(p.y) * cairo_image_surface_get_stride(surface_);
    const uint32_t pixel = reinterpret_cast<const uint32_t*>(row)[p.x];
    return RGBToColor(uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel));
  }

 private:
  cairo_surface_t* surface_;
};

// Compares hex strings and appends the coordinates, so a failure names both colours and the point.
#define EXPECT_PIXEL(drawing, point, colour)       \
  EXPECT_EQ(Hex((drawing).At(point)), Hex(colour)) \
      << "at (" << (point).x << ", " << (point).y << ")"

// ---------------------------------------------------------------- slice list

TEST(ChartSeries, RebuildHoldsTheTwoSlicesAtPositionsOneAndTwo) {
  // Three old slices go in first, so the test shows that Clear on the list source really empties
  // it before the rebuild.
  platform::TPieSeries series;
  series.AddPie(7, "old", kBlack);
  series.AddPie(8, "old", kBlack);
  series.AddPie(9, "old", kBlack);
  platform::TListChartSource& list = *series.ListSource();
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  // AddPie returns the index of the new slice, which starts again from 0 after Clear. The checks
  // below show that x is that index plus one.
  EXPECT_EQ(series.AddPie(300, "t1", kDown), 0);
  // The lowest 32-bit integer is given as a double and must come back unchanged in y.
  EXPECT_EQ(series.AddPie(-2147483648.0, "t2", kUp), 1);

  ASSERT_EQ(list.Count(), 2u);
  const ChartItem& first = list.Item(0);
  EXPECT_EQ(first.x, 1);
  EXPECT_EQ(first.y, 300);
  EXPECT_EQ(first.label, "t1");
  EXPECT_EQ(Hex(first.color), "#3a5fcd");
  const ChartItem& second = list.Item(1);
  EXPECT_EQ(second.x, 2);
  EXPECT_EQ(second.y, -2147483648.0);
  EXPECT_EQ(second.label, "t2");
  EXPECT_EQ(Hex(second.color), "#ff7f24");
  // Items() on the series sees the same two entries as the list source.
  EXPECT_EQ(series.Items().size(), 2u);
}

// Each edit fires the SetOnChange callback exactly once, whether it goes through the list source
// or the series. Clear on the source, AddPie, Add on the source and Clear on the series make four
// calls in total.
TEST(ChartSeries, EveryEditTellsTheSeriesOnce) {
  platform::TPieSeries series;
  int changes = 0;
  series.SetOnChange([&] { ++changes; });
  series.ListSource()->Clear();
  EXPECT_EQ(changes, 1);
  series.AddPie(1, "t1", kDown);
  series.ListSource()->Add(2, "t2", kUp);
  EXPECT_EQ(changes, 3);
  series.Clear();
  EXPECT_EQ(changes, 4);
}

// ---------------------------------------------------------------- angles

struct SectorCase {
  const char* name;
  std::vector<double> values;
  std::vector<PieSector> expected;  // start is compared modulo a full turn
};

// PieSectors gives each slice a start and an extent in sixteenths of a degree, 5760 to a full
// turn, in proportion to its share of the sum. A zero sum gives empty sectors, and a negative
// share runs clockwise.
TEST(ChartAngles, SixteenthsOfADegreeRoundedHalfToEven) {
  const std::vector<SectorCase> cases = {
      {"three quarters and a quarter", {300, 100}, {{0, 4320}, {4320, 1440}}},
      {"halves", {7, 7}, {{0, 2880}, {2880, 2880}}},
      // 1/256 of a turn is 22.5 sixteenths: down to 22, and the rest, 5737.5,
      // up to 5738; the second start 22.5 down to 22.
      {"halves to even, down", {1, 255}, {{0, 22}, {22, 5738}}},
      // 3/256 of a turn is 67.5: up to 68; 5692.5 down to 5692.
      {"halves to even, up", {3, 253}, {{0, 68}, {68, 5692}}},
      {"all in one", {100, 0}, {{0, 5760}, {0, 0}}},
      {"nothing to share", {0, 0}, {{0, 0}, {0, 0}}},
      {"opposites", {5, -5}, {{0, 0}, {0, 0}}},
      // Two turns become one; the next starts where two exact turns end.
      {"beyond a turn", {100, -50}, {{0, 5760}, {0, -5760}}},
      {"clockwise half", {300, -100}, {{0, 5760}, {2880, -2880}}},
      {"thirds", {1, 1, 1}, {{0, 1920}, {1920, 1920}, {3840, 1920}}},
  };
  for (const SectorCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChartItem> items;
    // Each value becomes an item at position index + 1, as Slices does.
    for (double v : c.values) items.push_back({double(items.size() + 1), v, "", kDown});
    const std::vector<PieSector> got = platform::PieSectors(items);
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].extent, c.expected[i].extent) << "slice " << i;
      // Adding 5760 and taking the remainder again keeps the result non-negative when the
      // difference is negative. A start of -5760 against an expected 0 gives (-5760 % 5760 + 5760)
      // % 5760 = 0 and passes. A difference of -22 gives 5738 and fails.
      EXPECT_EQ(((got[i].start - c.expected[i].start) % 5760 + 5760) % 5760, 0)
          << "slice " << i << " starts at " << got[i].start;
    }
  }
}

// ---------------------------------------------------------------- drawing

TEST(ChartDrawing, FrameOnTheInsetEdgesOverButtonFace) {
  // Runs once with no slices and once with two, to show the frame does not depend on the data.
  for (const auto& items : {std::vector<ChartItem>{}, Slices(300, 100)}) {
    SCOPED_TRACE(items.size());
    const Drawing d(items);
    // The outermost two rings of pixels and the ring three pixels in all stay the face colour.
    // Together with the black points below, this pins the frame to exactly the ring two pixels in
    // from each edge.
    for (Point p : {Point{0, 0}, Point{1, 1}, Point{375, 287}, Point{375, 144}, Point{188, 287},
                    Point{1, 144}, Point{188, 1}, Point{3, 3}, Point{373, 285}, Point{373, 3}})
      EXPECT_PIXEL(d, p, kFace);
    // Points on that ring: the corners, the middle of each side, and two arbitrary points on the
    // bottom and right.
    for (Point p :
         {Point{2, 2}, Point{374, 2}, Point{2, 286}, Point{374, 286}, Point{2, 144},
          Point{374, 144}, Point{188, 2}, Point{188, 286}, Point{100, 286}, Point{374, 50}})
      EXPECT_PIXEL(d, p, kBlack);
  }
}

TEST(ChartDrawing, EmptySeriesLeavesTheFramedAreaEmpty) {
  // With no items nothing is drawn inside the frame: the centre, points inside the circle and a
  // point on the rim all stay the face colour, so there is no fill and no outline.
  const Drawing d({});
  for (Point p : {Point{kCx, kCy}, Polar(45, 70), Polar(0, 60), Polar(90, kRadius)})
    EXPECT_PIXEL(d, p, kFace);
}

struct PieCase {
  const char* name;
  double downloaded;
  double uploaded;
  // The colour well inside the four quarters between the axes, counter-
  // clockwise from the upper right.
  TColor quarters[4];
  // Points on the radii between the slices.
  std::vector<Point> radii;
};

// F is a shorthand so the rows for empty pies fit on one line.
TEST(ChartDrawing, SlicesByValue) {
  const TColor F = kFace;
  const std::vector<PieCase> cases = {
      {"300/100", 300, 100, {kDown, kDown, kDown, kUp}, {Polar(0, 60), Polar(270, 60)}},
      {"equal", 4, 4, {kDown, kDown, kUp, kUp}, {Polar(0, 60), Polar(180, 60)}},
      {"100/0", 100, 0, {kDown, kDown, kDown, kDown}, {}},
      {"0/100", 0, 100, {kUp, kUp, kUp, kUp}, {}},
      {"0/0", 0, 0, {F, F, F, F}, {}},
      {"5/-5", 5, -5, {F, F, F, F}, {}},
      {"100/-50", 100, -50, {kUp, kUp, kUp, kUp}, {}},
      // The negative slice runs clockwise from 9 o'clock over the top.
      {"300/-100", 300, -100, {kUp, kUp, kDown, kDown}, {Polar(0, 60), Polar(180, 60)}},
  };
  for (const PieCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Drawing d(Slices(c.downloaded, c.uploaded));
    // Every case whose first quarter is the face colour has all four quarters face, so this one
    // check marks the cases where no pie is drawn.
    const bool empty = c.quarters[0] == kFace;
    for (int q = 0; q < 4; ++q) {
      // Quarter q spans 90q to 90q + 90 degrees. Its middle and the points 30 degrees to either
      // side are sampled, which keeps them clear of slice boundaries lying on the axes.
      const double middle = 45 + 90 * q;
      for (double angle : {middle - 30, middle, middle + 30}) {
        // Well inside, just inside the rim, and just outside it.
        EXPECT_PIXEL(d, Polar(angle, 70), c.quarters[q]);
        // Three pixels inside and three outside the radius lie beyond the outline, which the loop
        // below looks for within two pixels of kRadius.
        EXPECT_PIXEL(d, Polar(angle, kRadius - 3), c.quarters[q]);
        EXPECT_PIXEL(d, Polar(angle, kRadius + 3), kFace);
      }
      // The rim is outlined in black.
      int blackOnRim = 0;
      // Samples five pixels across the rim at the quarter's middle. Any black one counts, since
      // antialiasing may put the outline slightly to either side of kRadius.
      for (int r = kRadius - 2; r <= kRadius + 2; ++r)
        blackOnRim += d.At(Polar(middle, r)) == kBlack;
      EXPECT_EQ(blackOnRim > 0, !empty) << "quarter " << q;
    }
    // The black lines between slices are checked 60 pixels out along the boundary angles.
    for (Point p : c.radii) EXPECT_PIXEL(d, p, kBlack);
    // With no pie there is no radius line, neither at the centre nor along 3 o'clock.
    if (empty) {
      EXPECT_PIXEL(d, (Point{kCx, kCy}), kFace);
      EXPECT_PIXEL(d, Polar(0, 60), kFace);
    }
    // Nothing outside the circle, whatever the slices.
    for (Point p : {Point{kCx, kCy - kRadius - 4}, Point{kCx, kCy + kRadius + 4},
                    Point{kCx - kRadius - 4, kCy}, Point{kCx + kRadius + 4, kCy}})
      EXPECT_PIXEL(d, p, kFace);
  }
}

// ---------------------------------------------------------------- the widget

// A chart on a drawing area of its own borderless window at the screen's
// top-left corner, with its paints counted.
class ChartWidget : public ::testing::Test {
 protected:
  ChartWidget() {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(area_, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    // Connected first, so it sees every paint before the chart's handler.
    g_signal_connect(area_, "expose-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &exposes_);
    // TChart is built on the area after the counter is connected, and it draws there from then on.
    chart_ = std::make_unique<platform::TChart>(area_);
  }
  // The chart goes before the window that owns its area, and the pending events are then pumped so
  // the destruction finishes inside this test.
  ~ChartWidget() override {
    chart_.reset();
    gtk_widget_destroy(window_);
    testing_support::PumpEvents();
  }

  // Waits up to 5000 ms for the first paint, then pumps 200 ms more so the remaining exposes from
  // mapping the window have passed before a test resets the counter.
  void ShowAndSettle() {
    gtk_widget_show_all(window_);
    ASSERT_TRUE(WaitFor([&] { return exposes_ > 0; }, 5000)) << "the chart was never painted";
    testing_support::PumpEvents(200);
  }

  // Clears and adds both slices in one go, without returning to the main loop. The three change
  // notifications are therefore pending together when the loop runs.
  void Rebuild(double downloaded, double uploaded) {
    platform::TPieSeries& series = chart_->Series();
    series.ListSource()->Clear();
    series.AddPie(downloaded, "t1", kDown);
    series.AddPie(uploaded, "t2", kUp);
  }

  // The pixel as the window shows it.
  TColor OnScreen(Point p) const {
    // Captures a single pixel from the area's own window, so the coordinates are relative to the
    // area. A failed capture returns 0xFFFFFFFF instead of a colour. The pixbuf is read with red
    // as its first byte.
    platform::GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_get_from_drawable(
        nullptr, gtk_widget_get_window(area_), nullptr, p.x, p.y, 0, 0, 1, 1));
    if (!shot) return 0xFFFFFFFF;
    const guchar* px = gdk_pixbuf_get_pixels(shot.get());
    return RGBToColor(px[0], px[1], px[2]);
  }

  GtkWidget* window_;
  GtkWidget* area_;
  // Raised by the expose handler; tests set it to zero just before the step they measure.
  int exposes_ = 0;
  std::unique_ptr<platform::TChart> chart_;
};

TEST_F(ChartWidget, RebuildInOneHandlerIsPaintedOnceAfterIt) {
  ShowAndSettle();
  // Before any data, a point inside the circle matches (3, 3), a background pixel just inside the
  // frame.
  EXPECT_EQ(Hex(OnScreen(Polar(45, 70))), Hex(OnScreen({3, 3}))) << "an empty chart has no pie";
  exposes_ = 0;
  Rebuild(300, 100);
  EXPECT_EQ(exposes_, 0) << "a data change must not paint at once";
  testing_support::PumpEvents(300);
  // The three notifications from Rebuild are merged into a single paint.
  EXPECT_EQ(exposes_, 1);
  // For 300/100 the first slice runs three quarters of a turn counter-clockwise from 3 o'clock and
  // covers 135 degrees. The second slice covers 270 to 360 degrees, so 315 degrees shows kUp.
  EXPECT_EQ(Hex(OnScreen(Polar(135, 70))), Hex(kDown));
  EXPECT_EQ(Hex(OnScreen(Polar(315, 70))), Hex(kUp));
  EXPECT_EQ(Hex(OnScreen({2, 2})), Hex(kBlack));
}

TEST_F(ChartWidget, HiddenChartShowsTheLatestSlicesWhenShown) {
  ShowAndSettle();
  Rebuild(300, 100);
  testing_support::PumpEvents(200);
  gtk_widget_hide(window_);
  testing_support::PumpEvents(100);
  exposes_ = 0;
  // With 100/0 the whole circle is kDown, so the point at 315 degrees, which was kUp before
  // hiding, proves the shown chart uses the latest slices.
  Rebuild(100, 0);
  testing_support::PumpEvents(200);
  EXPECT_EQ(exposes_, 0) << "a chart off the screen was painted";
  gtk_widget_show(window_);
  ASSERT_TRUE(WaitFor([&] { return exposes_ > 0; }, 5000));
  testing_support::PumpEvents(100);
  EXPECT_EQ(Hex(OnScreen(Polar(315, 70))), Hex(kDown));
}

TEST_F(ChartWidget, BackgroundIsTheWidgetsButtonFace) {
  // GdkColor channels are 16-bit, so each 8-bit value is multiplied by 257: 10 * 257 is 0x0A0A.
  // The expected text "#0ac81e" is therefore 10, 200, 30.
  GdkColor face{0, 10 * 257, 200 * 257, 30 * 257};
  gtk_widget_modify_bg(area_, GTK_STATE_NORMAL, &face);
  ShowAndSettle();
  Rebuild(1, 1);
  testing_support::PumpEvents(300);
  // A point off the frame, one inside it and one just beyond the rim all take the widget's own
  // background, not kFace.
  for (Point p : {Point{0, 0}, Point{3, 3}, Point{375, 287}, Polar(45, kRadius + 4)})
    EXPECT_EQ(Hex(OnScreen(p)), "#0ac81e") << "at (" << p.x << ", " << p.y << ")";
}

}  // namespace
