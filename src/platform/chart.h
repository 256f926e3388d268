#pragma once
// A pie chart: TChart draws one TPieSeries on a drawing area of the window
// layout. The series shows the slices of its editable TListChartSource. Every
// change of the data only marks the chart for repainting, so a rebuild of
// several steps inside one handler is painted once, after the handler has
// returned.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.h"
#include "platform/graphics.h"
#include "platform/object.h"
#include "platform/owners.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace platform {

// One slice: its position in the list, its value, label and colour.
struct ChartItem {
  double x = 0;
  double y = 0;
  std::string label;
  TColor color = clBlack;
};

// The editable list of slices, kept in ascending order of position.
class TListChartSource {
 public:
  TListChartSource() = default;
  TListChartSource(const TListChartSource&) = delete;
  TListChartSource& operator=(const TListChartSource&) = delete;

  std::size_t Count() const { return items_.size(); }
  const ChartItem& Item(std::size_t index) const { return items_.at(index); }
  const std::vector<ChartItem>& Items() const { return items_; }

  // Removes every slice.
  void Clear();
  // Appends a slice at the last position rounded to a whole number (halves to
  // even) plus one, 1 in an empty list; returns its index.
  int Add(double y, std::string_view label, TColor color);

  // Called after every change of the data; the series listens here.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  void Changed() const { Fire(onChange_); }

  std::vector<ChartItem> items_;
  std::function<void()> onChange_;
};

class TPieSeries {
 public:
  TPieSeries();
  TPieSeries(const TPieSeries&) = delete;
  TPieSeries& operator=(const TPieSeries&) = delete;

  // The list of slices the series shows.
  TListChartSource* ListSource() { return &list_; }

  // Adds a slice to the list; returns its index.
  int AddPie(double value, std::string_view label, TColor color);
  // Removes every slice.
  void Clear();

  // The slices in drawing order.
  std::vector<ChartItem> Items() const;

  // Called after every change of the shown data (set by the chart).
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  void Changed() const { Fire(onChange_); }

  TListChartSource list_;
  std::function<void()> onChange_;
};

// The chart control on a GtkDrawingArea that belongs to the window layout.
class TChart : public TObject {
 public:
  explicit TChart(GtkWidget* drawingArea);
  ~TChart() override;
  TChart(const TChart&) = delete;
  TChart& operator=(const TChart&) = delete;

  TPieSeries& Series() { return series_; }
  GtkWidget* Widget() const { return area_.get(); }

 private:
  void Invalidate();
  void Paint(cairo_t* cr);

  WeakRef<GtkWidget> area_;
  SignalConnection exposed_;
  TPieSeries series_;
};

// A slice as drawn: start and extent in sixteenths of a degree, 0 at
// 3 o'clock, positive counter-clockwise on screen.
struct PieSector {
  int start = 0;
  int extent = 0;
  TColor color = clBlack;
};

// The sectors of the slices in drawing order. An extent of more than a full
// turn becomes a full circle from 0; a sum of 0 gives sectors of no extent.
std::vector<PieSector> PieSectors(const std::vector<ChartItem>& items);

// Draws the chart into a width x height area at the origin of cr: background
// and framed drawing area in buttonFace (red, green, blue from 0 to 1), then
// the pie.
void PaintPieChart(cairo_t* cr, int width, int height, const std::vector<ChartItem>& items,
                   const double buttonFace[3]);

}  // namespace platform
