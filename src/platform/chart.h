#pragma once
// A pie chart: TChart draws one TPieSeries on a drawing area of the window
// layout. The series shows the slices of a chart source, by default its own
// editable TListChartSource. Every change of the data only marks the chart for
// repainting, so a rebuild of several steps inside one handler is painted once,
// after the handler has returned.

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

// Where a series takes its slices from. Sources that the program does not edit
// (a view on other data) derive from this class directly.
class TChartSource {
 public:
  TChartSource() = default;
  TChartSource(const TChartSource&) = delete;
  TChartSource& operator=(const TChartSource&) = delete;
  virtual ~TChartSource() = default;

  virtual std::size_t Count() const = 0;
  virtual const ChartItem& Item(std::size_t index) const = 0;

  // Called after every change of the data; the series that shows the source
  // listens here. An empty function stops the notices.
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 protected:
  void Changed() const { Fire(onChange_); }

 private:
  std::function<void()> onChange_;
};

// The editable list of slices, kept in ascending order of position.
class TListChartSource final : public TChartSource {
 public:
  std::size_t Count() const override { return items_.size(); }
  const ChartItem& Item(std::size_t index) const override { return items_.at(index); }
  const std::vector<ChartItem>& Items() const { return items_; }

  // Removes every slice.
  void Clear();
  // Appends a slice at the last position rounded to a whole number (halves to
  // even) plus one, 1 in an empty list; returns its index.
  int Add(double y, std::string_view label, TColor color);

 private:
  std::vector<ChartItem> items_;
};

class TPieSeries {
 public:
  TPieSeries();
  TPieSeries(const TPieSeries&) = delete;
  TPieSeries& operator=(const TPieSeries&) = delete;
  ~TPieSeries();

  // The series' own editable list; raises EEditableSourceRequired when the
  // slices come from another source.
  TListChartSource* ListSource();
  // The source whose slices are drawn.
  const TChartSource& Source() const { return *source_; }
  // Shows another source's slices; nullptr returns to the own list. The source
  // must outlive the binding.
  void SetSource(TChartSource* source);

  // Adds a slice to the own list; returns its index.
  int AddPie(double value, std::string_view label, TColor color);
  // Removes every slice of the own list.
  void Clear();

  // The slices in drawing order.
  std::vector<ChartItem> Items() const;

  // Called after every change of the shown data (set by the chart).
  void SetOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  void Changed() const { Fire(onChange_); }

  TListChartSource list_;
  TChartSource* source_;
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
