#include "platform/chart.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/events.h"

namespace platform {

// ---------------------------------------------------------------- list source

void TListChartSource::Clear() {
  items_.clear();
  Changed();
}

int TListChartSource::Add(double y, std::string_view label, TColor color) {
  // std::nearbyint rounds halves to the even neighbour in the default mode.
  const double x = items_.empty() ? 1.0 : std::nearbyint(items_.back().x) + 1.0;
  items_.push_back(ChartItem{x, y, std::string(label), color});
  Changed();
  return int(items_.size()) - 1;
}

// ---------------------------------------------------------------- pie series

TPieSeries::TPieSeries() {
  list_.SetOnChange([this] { Changed(); });
}

int TPieSeries::AddPie(double value, std::string_view label, TColor color) {
  return list_.Add(value, label, color);
}

void TPieSeries::Clear() {
  list_.Clear();
}

std::vector<ChartItem> TPieSeries::Items() const {
  // The list is in order of position already.
  return list_.Items();
}

// ---------------------------------------------------------------- drawing

namespace {

constexpr int kFullTurn = 360 * 16;
// The chart's client area is inset by this much on every side.
constexpr int kInset = 2;
// The pie keeps this distance from the drawing area's nearer edges.
constexpr int kPieMargin = 8;

}  // namespace

std::vector<PieSector> PieSectors(const std::vector<ChartItem>& items) {
  double sum = 0;
  for (const ChartItem& item : items) sum += item.y;
  std::vector<PieSector> sectors;
  sectors.reserve(items.size());
  double end = 0;  // where the exact extents so far end
  for (const ChartItem& item : items) {
    // A sum of 0 gives no finite share: such a slice counts as no extent.
    const double extent = item.y / sum * kFullTurn;
    const double start = end;
    end += extent;
    PieSector sector{0, 0, item.color};
    if (std::isfinite(extent)) {
      // A whole number of turns is even in sixteenths, so reducing the start
      // first leaves its rounding (halves to even) as it was.
      if (std::isfinite(start)) sector.start = int(std::nearbyint(std::fmod(start, kFullTurn)));
      const double rounded = std::nearbyint(extent);
      if (std::fabs(rounded) > kFullTurn) {
        sector.start = 0;
        sector.extent = rounded > 0 ? kFullTurn : -kFullTurn;
      } else {
        sector.extent = int(rounded);
      }
    }
    sectors.push_back(sector);
  }
  return sectors;
}

namespace {

void SetColor(cairo_t* cr, TColor color) {
  cairo_set_source_rgb(cr, Red(color) / 255.0, Green(color) / 255.0, Blue(color) / 255.0);
}

// A sector from start to start + extent (sixteenths of a degree, counter-
// clockwise on screen) around the pixel (cx, cy).
void SectorPath(cairo_t* cr, int cx, int cy, int radius, const PieSector& s) {
  // Pixel centres lie half a unit into the pixel. Screen angles grow
  // clockwise in cairo, so both angles change sign.
  const double x = cx + 0.5, y = cy + 0.5;
  const double toRadians = std::numbers::pi / (180.0 * 16.0);
  const double a0 = -s.start * toRadians;
  const double a1 = -(s.start + s.extent) * toRadians;
  cairo_new_path(cr);
  cairo_move_to(cr, x, y);
  if (s.extent > 0)
    cairo_arc_negative(cr, x, y, radius, a0, a1);
  else
    cairo_arc(cr, x, y, radius, a0, a1);
  cairo_close_path(cr);
}

}  // namespace

void PaintPieChart(cairo_t* cr, int width, int height, const std::vector<ChartItem>& items,
                   const double buttonFace[3]) {
  cairo_save(cr);
  // Hard pixel edges: every line lands on whole pixels, as the frame must.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1);
  cairo_set_source_rgb(cr, buttonFace[0], buttonFace[1], buttonFace[2]);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);

  // Edges of the drawing area; the frame lies on these pixels, the right and
  // bottom ones included.
  const int left = kInset, top = kInset, right = width - kInset, bottom = height - kInset;
  if (right >= left && bottom >= top) {
    cairo_rectangle(cr, left, top, right - left + 1, bottom - top + 1);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, left + 0.5, top + 0.5, right - left, bottom - top);
    cairo_stroke(cr);

    cairo_rectangle(cr, left, top, right - left + 1, bottom - top + 1);
    cairo_clip(cr);
    const int cx = left + (right - left) / 2;
    const int cy = top + (bottom - top) / 2;
    const int radius = std::max(0, std::min(right - cx, bottom - cy) - kPieMargin);
    if (radius > 0) {
      for (const PieSector& sector : PieSectors(items)) {
        if (sector.extent == 0) continue;
        SectorPath(cr, cx, cy, radius, sector);
        SetColor(cr, sector.color);
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_stroke(cr);
      }
    }
  }
  cairo_restore(cr);
}

// ---------------------------------------------------------------- chart

TChart::TChart(GtkWidget* drawingArea) : area_(drawingArea) {
  exposed_ = Connect<gboolean(GtkWidget*, GdkEventExpose*)>(
      drawingArea, "expose-event", [this](GtkWidget* widget, GdkEventExpose* event) -> gboolean {
        CairoPtr cr(gdk_cairo_create(gtk_widget_get_window(widget)));
        gdk_cairo_region(cr.get(), event->region);
        cairo_clip(cr.get());
        Paint(cr.get());
        return TRUE;
      });
  series_.SetOnChange([this] { Invalidate(); });
}

TChart::~TChart() {
  series_.SetOnChange(nullptr);
}

void TChart::Invalidate() {
  // Only marks the area: the toolkit merges the marks into one paint when the
  // main loop next handles paint requests, and skips a widget not on screen,
  // which is drawn afresh when it is shown.
  if (area_) gtk_widget_queue_draw(area_.get());
}

void TChart::Paint(cairo_t* cr) {
  // The button face of the desktop's theme, as the widget's style gives it.
  const GdkColor& face = gtk_widget_get_style(area_.get())->bg[GTK_STATE_NORMAL];
  const double rgb[3] = {face.red / 65535.0, face.green / 65535.0, face.blue / 65535.0};
  GtkAllocation size;
  gtk_widget_get_allocation(area_.get(), &size);
  PaintPieChart(cr, size.width, size.height, series_.Items(), rgb);
}

}  // namespace platform
