#include "platform/grid.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/gridfile.h"
#include "platform/owners.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr const char* kDefaultTitle = "Title";

// The texts of one model row, for the list store's calls that set all columns.
class RowValues {
 public:
  explicit RowValues(int colCount) : columns_(size_t(colCount)), values_(size_t(colCount)) {
    for (int c = 0; c < colCount; ++c) {
      columns_[size_t(c)] = c;
      g_value_init(&values_[size_t(c)], G_TYPE_STRING);
    }
  }
  ~RowValues() {
    for (GValue& v : values_) g_value_unset(&v);
  }
  RowValues(const RowValues&) = delete;
  RowValues& operator=(const RowValues&) = delete;
  GValue* Value(int col) { return &values_[size_t(col)]; }
  gint* Columns() { return columns_.data(); }
  GValue* Values() { return values_.data(); }

 private:
  std::vector<gint> columns_;
  std::vector<GValue> values_;
};

}  // namespace

struct TStringGrid::Impl {
  Impl(GtkWidget* treeView, int cols, int rows, int fixedColWidth);
  ~Impl();

  bool Contains(int col, int row) const {
    return col >= 0 && col < colCount && row >= 0 && row < rowCount;
  }
  std::string& At(int col, int row) { return cells[size_t(row) * size_t(colCount) + size_t(col)]; }
  const std::string& At(int col, int row) const {
    return cells[size_t(row) * size_t(colCount) + size_t(col)];
  }
  // The data cells run from column 1 and row 1 to the last ones.
  bool HasDataCells() const { return colCount > 1 && rowCount > 1; }
  struct CellPos {
    int col;
    int row;
  };
  // The data cell at a point of the view's bin window. Clamped: a point off
  // the cells, or on the fixed column, gives the nearest data cell (the row
  // beyond the edge when the point lies above or below the rows shown).
  std::optional<CellPos> CellAt(double x, double y, bool clamped) const;
  // Makes cell the current one; the selection spans from the anchor to it
  // when extending, else it is that cell alone.
  void MoveTo(CellPos cell, bool extend);
  bool OnButtonPress(GdkEventButton* event);
  // Spans the selection to the cell at a pointer position while dragging.
  void DragTo(double rootX, double rootY);
  bool OnKeyPress(GdkEventKey* event);
  void PaintFocus(GdkEventExpose* event);
  void KeepSelectionInside();

  void Store(int col, int row, std::string text);
  // Rows 1 and up are the model's rows 0 and up.
  void WriteRow(int row);
  void WriteTitles();
  void AppendRows(int count);
  void Flush();
  void ShowFixedColour();
  void ShowSelectionColours();
  // Model column that says whether a cell is drawn selected.
  int SelectedColumn(int col) const { return colCount + col; }
  // Redraws the rows whose selected cells differ between the two.
  void ShowSelection(const std::optional<TGridRect>& was, const std::optional<TGridRect>& now);
  std::optional<TGridRect> SelectionRect() const;

  GObjectPtr<GtkWidget> view;
  GObjectPtr<GtkListStore> store;
  std::vector<GtkTreeViewColumn*> columns;  // owned by the view
  std::vector<GtkCellRenderer*> renderers;  // owned by the columns
  std::vector<GtkWidget*> headers;          // the columns' title labels, owned by the columns
  GtkCellRenderer* fixedRenderer = nullptr;
  int colCount;
  int rowCount = 0;
  std::vector<std::string> cells;  // row-major
  std::vector<std::string> titles;
  int updateDepth = 0;
  std::vector<bool> dirtyRows;
  bool titlesDirty = false;
  GObjectPtr<GdkWindow> frozen;
  std::vector<SignalConnection> handlers;  // on the view

  // The selection: from the anchor to the current cell; none until the user
  // selects.
  std::optional<CellPos> anchor;
  std::optional<CellPos> current;
  bool dragging = false;
};

TStringGrid::Impl::Impl(GtkWidget* treeView, int cols, int rows, int fixedColWidth)
    : colCount(std::max(cols, 1)), titles(size_t(colCount - 1)) {
  if (!GTK_IS_TREE_VIEW(treeView)) throw Exception("TStringGrid needs a GtkTreeView");
  view = AddRef(treeView);
  GtkTreeView* tv = GTK_TREE_VIEW(treeView);

  // A text for each column, then a flag for each that says the cell is
  // drawn selected.
  std::vector<GType> types(size_t(colCount), G_TYPE_STRING);
  types.resize(2 * size_t(colCount), G_TYPE_BOOLEAN);
  store.reset(gtk_list_store_newv(gint(types.size()), types.data()));

  while (GtkTreeViewColumn* old = gtk_tree_view_get_column(tv, 0))
    gtk_tree_view_remove_column(tv, old);
  for (int c = 0; c < colCount; ++c) {
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    // A text longer than its cell ends in an ellipsis there; the cell keeps
    // it whole.
    g_object_set(renderer, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes("", renderer, "text", c, nullptr);
    if (c > 0)
      gtk_tree_view_column_set_attributes(column, renderer, "text", c, "cell-background-set",
                                          SelectedColumn(c), "foreground-set", SelectedColumn(c),
                                          nullptr);
    // The title is a label of our own: a column's own title would take "_"
    // for a mnemonic mark.
    GtkWidget* header = gtk_label_new(nullptr);
    gtk_label_set_ellipsize(GTK_LABEL(header), PANGO_ELLIPSIZE_END);
    gtk_widget_show(header);
    gtk_tree_view_column_set_widget(column, header);
    // Fixed sizing throughout: the widths never follow the texts, and rows of
    // one height let the view skip measuring them.
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    if (c == 0) {
      gtk_tree_view_column_set_fixed_width(column, std::max(fixedColWidth, 1));
      fixedRenderer = renderer;
    } else {
      // Expanding columns share the width left over in equal parts, the last
      // one taking the remainder; a base width of 1 keeps it all left over.
      gtk_tree_view_column_set_fixed_width(column, 1);
      gtk_tree_view_column_set_expand(column, TRUE);
    }
    gtk_tree_view_column_set_resizable(column, FALSE);
    gtk_tree_view_column_set_reorderable(column, FALSE);
    gtk_tree_view_column_set_clickable(column, FALSE);
    gtk_tree_view_append_column(tv, column);
    columns.push_back(column);
    renderers.push_back(renderer);
    headers.push_back(header);
  }

  gtk_tree_view_set_model(tv, GTK_TREE_MODEL(store.get()));
  gtk_tree_view_set_fixed_height_mode(tv, TRUE);
  gtk_tree_view_set_headers_clickable(tv, FALSE);
  gtk_tree_view_set_grid_lines(tv, GTK_TREE_VIEW_GRID_LINES_BOTH);
  gtk_tree_view_set_enable_search(tv, FALSE);
  gtk_tree_view_set_reorderable(tv, FALSE);
  // The view selects whole rows only; the grid selects cells itself.
  gtk_tree_view_set_rubber_banding(tv, FALSE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(tv), GTK_SELECTION_NONE);

  rowCount = std::max(rows, 0);
  cells.resize(size_t(rowCount) * size_t(colCount));
  dirtyRows.resize(size_t(rowCount));
  AppendRows(rowCount - 1);
  gtk_tree_view_set_headers_visible(tv, rowCount > 0);
  WriteTitles();

  // The fixed column and the selection follow the theme, as the title row
  // does; the selection is drawn as the view draws its own, in other colours
  // while the view has not the focus.
  handlers.push_back(
      Connect<void(GtkWidget*, GtkStyle*)>(treeView, "style-set", [this](GtkWidget*, GtkStyle*) {
        ShowFixedColour();
        ShowSelectionColours();
      }));
  for (const char* focusSignal : {"focus-in-event", "focus-out-event"})
    handlers.push_back(Connect<gboolean(GtkWidget*, GdkEventFocus*)>(
        treeView, focusSignal, [this](GtkWidget*, GdkEventFocus*) {
          ShowSelectionColours();
          return FALSE;
        }));
  ShowFixedColour();
  ShowSelectionColours();

  // The pointer and the keys select cells. The view's own handlers still see
  // the mouse buttons (they give it the focus); the keys that move the
  // current cell are taken from it.
  handlers.push_back(Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      treeView, "button-press-event",
      [this](GtkWidget*, GdkEventButton* event) { return OnButtonPress(event); }));
  // A drag follows the pointer's moves; where the pointer leaves the cells
  // for the title row, only its crossing and the release say where it is.
  handlers.push_back(Connect<gboolean(GtkWidget*, GdkEventMotion*)>(
      treeView, "motion-notify-event", [this](GtkWidget*, GdkEventMotion* event) {
        if (event->state & GDK_BUTTON1_MASK)
          DragTo(event->x_root, event->y_root);
        else
          dragging = false;
        return FALSE;
      }));
  handlers.push_back(Connect<gboolean(GtkWidget*, GdkEventCrossing*)>(
      treeView, "leave-notify-event", [this](GtkWidget*, GdkEventCrossing* event) {
        DragTo(event->x_root, event->y_root);
        return FALSE;
      }));
  handlers.push_back(Connect<gboolean(GtkWidget*, GdkEventButton*)>(
      treeView, "button-release-event", [this](GtkWidget*, GdkEventButton* event) {
        if (event->button != 1) return FALSE;
        DragTo(event->x_root, event->y_root);
        dragging = false;
        return FALSE;
      }));
  handlers.push_back(Connect<gboolean(GtkWidget*, GdkEventKey*)>(
      treeView, "key-press-event",
      [this](GtkWidget*, GdkEventKey* event) { return OnKeyPress(event); }));
  // With the focus the view marks the whole row of its own cursor; the grid
  // marks its current cell instead. So the view draws the cells as it would
  // without the focus, and the grid's mark goes over them.
  handlers.push_back(Connect<gboolean(GtkWidget*, GdkEventExpose*)>(
      treeView, "expose-event", [this](GtkWidget* widget, GdkEventExpose* event) -> gboolean {
        const bool focused = gtk_widget_has_focus(widget);
        if (focused) GTK_WIDGET_UNSET_FLAGS(widget, GTK_HAS_FOCUS);
        // The view's own drawing runs here, in place of after this handler.
        GTK_WIDGET_GET_CLASS(widget)->expose_event(widget, event);
        if (focused) GTK_WIDGET_SET_FLAGS(widget, GTK_HAS_FOCUS);
        // Drawn already: a failure in the mark must not have it drawn again.
        Guarded([&] { PaintFocus(event); });
        return TRUE;
      }));
}

TStringGrid::Impl::~Impl() {
  if (frozen) gdk_window_thaw_updates(frozen.get());
}

void TStringGrid::Impl::ShowFixedColour() {
  GtkStyle* style = gtk_widget_get_style(view.get());
  if (!style) return;
  g_object_set(fixedRenderer, "cell-background-gdk", &style->bg[GTK_STATE_NORMAL], nullptr);
}

void TStringGrid::Impl::ShowSelectionColours() {
  GtkStyle* style = gtk_widget_get_style(view.get());
  if (!style) return;
  const GtkStateType state =
      gtk_widget_has_focus(view.get()) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE;
  // Setting a colour marks it set; the model's flags decide that per cell.
  for (size_t c = 1; c < renderers.size(); ++c)
    g_object_set(renderers[c], "cell-background-gdk", &style->base[state], "foreground-gdk",
                 &style->text[state], "cell-background-set", FALSE, "foreground-set", FALSE,
                 nullptr);
  gtk_widget_queue_draw(view.get());
}

std::optional<TGridRect> TStringGrid::Impl::SelectionRect() const {
  if (!anchor || !current) return std::nullopt;
  return TGridRect{std::min(anchor->col, current->col), std::min(anchor->row, current->row),
                   std::max(anchor->col, current->col), std::max(anchor->row, current->row)};
}

void TStringGrid::Impl::ShowSelection(const std::optional<TGridRect>& was,
                                      const std::optional<TGridRect>& now) {
  auto inside = [](const std::optional<TGridRect>& r, int col, int row) {
    return r && col >= r->Left && col <= r->Right && row >= r->Top && row <= r->Bottom;
  };
  int from = rowCount, to = 0;
  for (const auto& r : {was, now}) {
    if (!r) continue;
    from = std::min(from, r->Top);
    to = std::max(to, r->Bottom);
  }
  GtkTreeModel* model = GTK_TREE_MODEL(store.get());
  for (int row = std::max(from, 1); row <= std::min(to, rowCount - 1); ++row) {
    bool changed = false;
    for (int c = 1; c < colCount; ++c) changed |= inside(was, c, row) != inside(now, c, row);
    GtkTreeIter iter;
    if (!changed || !gtk_tree_model_iter_nth_child(model, &iter, nullptr, row - 1)) continue;
    std::vector<gint> flagColumns;
    std::vector<GValue> flags(size_t(colCount - 1));
    for (int c = 1; c < colCount; ++c) {
      flagColumns.push_back(SelectedColumn(c));
      GValue& v = flags[size_t(c - 1)];
      g_value_init(&v, G_TYPE_BOOLEAN);
      g_value_set_boolean(&v, inside(now, c, row));
    }
    gtk_list_store_set_valuesv(store.get(), &iter, flagColumns.data(), flags.data(),
                               gint(flags.size()));
    for (GValue& v : flags) g_value_unset(&v);
  }
}

std::optional<TStringGrid::Impl::CellPos> TStringGrid::Impl::CellAt(double x, double y,
                                                                    bool clamped) const {
  if (!HasDataCells() || !gtk_widget_get_realized(view.get())) return std::nullopt;
  GtkTreeView* tv = GTK_TREE_VIEW(view.get());
  // All rows are of one height: the row follows from the position alone,
  // also off the rows shown.
  const TreePathPtr first(gtk_tree_path_new_first());
  GdkRectangle area;
  gtk_tree_view_get_background_area(tv, first.get(), nullptr, &area);
  if (area.height <= 0) return std::nullopt;
  int treeX = 0, treeY = 0;
  gtk_tree_view_convert_bin_window_to_tree_coords(tv, int(x), int(y), &treeX, &treeY);
  const int dataRows = rowCount - 1;
  int row = treeY < 0 ? -1 : treeY / area.height;
  if (row < 0 || row >= dataRows) {
    if (!clamped) return std::nullopt;
    row = std::clamp(row, 0, dataRows - 1);
  }
  int col = -1;
  for (int c = 0, left = 0; c < colCount; ++c) {
    const int width = gtk_tree_view_column_get_width(columns[size_t(c)]);
    if (treeX >= left && treeX < left + width) col = c;
    left += width;
  }
  if (col < 0 && clamped) col = treeX < 0 ? 0 : colCount - 1;
  // The fixed column holds no cell to select.
  if (col == 0 && clamped) col = 1;
  if (col < 1) return std::nullopt;
  return CellPos{col, row + 1};
}

void TStringGrid::Impl::MoveTo(CellPos cell, bool extend) {
  const std::optional<TGridRect> was = SelectionRect();
  if (!extend || !anchor) anchor = cell;
  current = cell;
  ShowSelection(was, SelectionRect());
  GtkTreeView* tv = GTK_TREE_VIEW(view.get());
  if (gtk_widget_get_realized(view.get())) {
    const TreePathPtr path(gtk_tree_path_new_from_indices(cell.row - 1, -1));
    gtk_tree_view_scroll_to_cell(tv, path.get(), columns[size_t(cell.col)], FALSE, 0, 0);
  }
  // The focus mark moves with the current cell.
  gtk_widget_queue_draw(view.get());
}

bool TStringGrid::Impl::OnButtonPress(GdkEventButton* event) {
  GtkTreeView* tv = GTK_TREE_VIEW(view.get());
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS ||
      event->window != gtk_tree_view_get_bin_window(tv))
    return false;
  // A click off the data cells (the fixed column, below the rows) selects
  // nothing; the view still takes the focus.
  const auto cell = CellAt(event->x, event->y, false);
  if (!cell) return false;
  MoveTo(*cell, (event->state & GDK_SHIFT_MASK) != 0);
  dragging = true;
  return false;
}

void TStringGrid::Impl::DragTo(double rootX, double rootY) {
  GdkWindow* bin = gtk_tree_view_get_bin_window(GTK_TREE_VIEW(view.get()));
  if (!dragging || !bin) return;
  // The position counts from the cells, also where the pointer is over the
  // title row or outside the view.
  int binX = 0, binY = 0;
  gdk_window_get_origin(bin, &binX, &binY);
  // Beyond an edge the rectangle reaches the cells there, which scroll in.
  if (const auto cell = CellAt(rootX - binX, rootY - binY, true);
      cell && (cell->col != current->col || cell->row != current->row))
    MoveTo(*cell, true);
}

bool TStringGrid::Impl::OnKeyPress(GdkEventKey* event) {
  if (!HasDataCells()) return false;
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  const int lastCol = colCount - 1;
  const int lastRow = rowCount - 1;
  CellPos at = current.value_or(CellPos{1, 1});
  // A page: the rows shown, less one, so that one row stays in sight.
  int page = 1;
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  if (gtk_tree_view_get_visible_range(GTK_TREE_VIEW(view.get()), &start, &end)) {
    const TreePathPtr first(start), last(end);
    page = std::max(
        1, gtk_tree_path_get_indices(last.get())[0] - gtk_tree_path_get_indices(first.get())[0]);
  }
  switch (event->keyval) {
    case GDK_Up:
    case GDK_KP_Up:
      at.row -= 1;
      break;
    case GDK_Down:
    case GDK_KP_Down:
      at.row += 1;
      break;
    case GDK_Left:
    case GDK_KP_Left:
      at.col -= 1;
      break;
    case GDK_Right:
    case GDK_KP_Right:
      at.col += 1;
      break;
    case GDK_Page_Up:
    case GDK_KP_Page_Up:
      at.row -= page;
      break;
    case GDK_Page_Down:
    case GDK_KP_Page_Down:
      at.row += page;
      break;
    case GDK_Home:
    case GDK_KP_Home:
      (control ? at.row : at.col) = 1;
      break;
    case GDK_End:
    case GDK_KP_End:
      if (control)
        at.row = lastRow;
      else
        at.col = lastCol;
      break;
    default:
      return false;
  }
  // The first key only puts the current cell at the first data cell.
  if (!current) at = CellPos{1, 1};
  at.col = std::clamp(at.col, 1, lastCol);
  at.row = std::clamp(at.row, 1, lastRow);
  MoveTo(at, shift);
  return true;
}

void TStringGrid::Impl::PaintFocus(GdkEventExpose* event) {
  GtkTreeView* tv = GTK_TREE_VIEW(view.get());
  if (!current || !gtk_widget_has_focus(view.get()) ||
      event->window != gtk_tree_view_get_bin_window(tv))
    return;
  const TreePathPtr path(gtk_tree_path_new_from_indices(current->row - 1, -1));
  GdkRectangle cell;
  // Inside the cell's lines, so that the mark shows beside them.
  gtk_tree_view_get_cell_area(tv, path.get(), columns[size_t(current->col)], &cell);
  gtk_paint_focus(gtk_widget_get_style(view.get()), event->window, GTK_STATE_SELECTED, &event->area,
                  view.get(), "treeview", cell.x, cell.y, cell.width, cell.height);
}

void TStringGrid::Impl::KeepSelectionInside() {
  const std::optional<TGridRect> was = SelectionRect();
  if (!was) return;
  if (!HasDataCells()) {
    anchor.reset();
    current.reset();
    dragging = false;
    return;
  }
  for (auto* cell : {&anchor, &current}) (*cell)->row = std::min((*cell)->row, rowCount - 1);
  ShowSelection(std::nullopt, SelectionRect());
}

void TStringGrid::Impl::AppendRows(int count) {
  RowValues row(colCount);
  for (int c = 0; c < colCount; ++c) g_value_set_static_string(row.Value(c), "");
  for (int i = 0; i < count; ++i)
    gtk_list_store_insert_with_valuesv(store.get(), nullptr, -1, row.Columns(), row.Values(),
                                       colCount);
}

void TStringGrid::Impl::WriteRow(int row) {
  GtkTreeIter iter;
  if (row < 1 ||
      !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store.get()), &iter, nullptr, row - 1))
    return;
  // One set for the whole row: the view hears of the row once.
  RowValues values(colCount);
  for (int c = 0; c < colCount; ++c)
    g_value_take_string(values.Value(c), g_strdup(ShownText(At(c, row)).c_str()));
  gtk_list_store_set_valuesv(store.get(), &iter, values.Columns(), values.Values(), colCount);
}

void TStringGrid::Impl::WriteTitles() {
  auto show = [this](size_t col, std::string_view text) {
    const std::string shown = ShownText(text);
    gtk_label_set_text(GTK_LABEL(headers[col]), shown.c_str());
    gtk_tree_view_column_set_title(columns[col], shown.c_str());
  };
  show(0, rowCount > 0 ? At(0, 0) : std::string());
  for (size_t i = 0; i < titles.size(); ++i)
    show(i + 1, titles[i].empty() ? kDefaultTitle : titles[i]);
}

void TStringGrid::Impl::Store(int col, int row, std::string text) {
  if (!Contains(col, row)) return;
  std::string& cell = At(col, row);
  if (cell == text) return;
  cell = std::move(text);
  if (row == 0) {
    // Only the corner is drawn in the title row; the column objects head the
    // other columns.
    if (col != 0) return;
    if (updateDepth > 0)
      titlesDirty = true;
    else
      WriteTitles();
  } else if (updateDepth > 0) {
    dirtyRows[size_t(row)] = true;
  } else {
    WriteRow(row);
  }
}

void TStringGrid::Impl::Flush() {
  for (int row = 1; row < rowCount; ++row) {
    if (!dirtyRows[size_t(row)]) continue;
    dirtyRows[size_t(row)] = false;
    WriteRow(row);
  }
  if (std::exchange(titlesDirty, false)) WriteTitles();
}

TStringGrid::TStringGrid(GtkWidget* treeView, int colCount, int rowCount, int fixedColWidth)
    : impl_(std::make_unique<Impl>(treeView, colCount, rowCount, fixedColWidth)) {}

TStringGrid::~TStringGrid() = default;

int TStringGrid::ColCount() const {
  return impl_->colCount;
}
int TStringGrid::RowCount() const {
  return impl_->rowCount;
}

void TStringGrid::SetRowCount(int rowCount) {
  Impl& g = *impl_;
  rowCount = std::max(rowCount, 0);
  if (rowCount == g.rowCount) return;
  const int oldCount = g.rowCount;
  g.rowCount = rowCount;
  g.cells.resize(size_t(rowCount) * size_t(g.colCount));
  g.dirtyRows.resize(size_t(rowCount));
  const int oldModelRows = std::max(oldCount - 1, 0);
  const int newModelRows = std::max(rowCount - 1, 0);
  if (newModelRows > oldModelRows) {
    g.AppendRows(newModelRows - oldModelRows);
  } else {
    GtkTreeIter iter;
    bool valid =
        gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(g.store.get()), &iter, nullptr, newModelRows);
    while (valid) valid = gtk_list_store_remove(g.store.get(), &iter);
  }
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(g.view.get()), rowCount > 0);
  // The corner text goes with row 0.
  if (oldCount == 0 || rowCount == 0) g.WriteTitles();
  if (rowCount < oldCount) g.KeepSelectionInside();
}

std::string TStringGrid::Cell(int col, int row) const {
  return impl_->Contains(col, row) ? impl_->At(col, row) : std::string();
}

void TStringGrid::SetCell(int col, int row, std::string_view text) {
  impl_->Store(col, row, std::string(text));
}

int TStringGrid::ColumnObjectCount() const {
  return int(impl_->titles.size());
}

std::string TStringGrid::ColumnTitle(int index) const {
  if (index < 0 || index >= ColumnObjectCount()) return {};
  return impl_->titles[size_t(index)];
}

std::string TStringGrid::ShownColumnTitle(int index) const {
  if (index < 0 || index >= ColumnObjectCount()) return {};
  const std::string& caption = impl_->titles[size_t(index)];
  return caption.empty() ? kDefaultTitle : caption;
}

void TStringGrid::SetColumnTitle(int index, std::string_view caption) {
  if (index < 0 || index >= ColumnObjectCount()) return;
  Impl& g = *impl_;
  if (g.titles[size_t(index)] == caption) return;
  g.titles[size_t(index)] = std::string(caption);
  if (g.updateDepth > 0)
    g.titlesDirty = true;
  else
    g.WriteTitles();
}

std::optional<TGridRect> TStringGrid::Selection() const {
  return impl_->SelectionRect();
}

void TStringGrid::LoadFromFile(const std::string& fileName, std::size_t maxBytes) {
  // Everything that can fail happens before the first cell is touched.
  std::vector<GridCellText> texts = ReadGridFile(fileName, ColCount(), RowCount(), maxBytes);
  struct UpdateScope {
    TStringGrid& grid;
    explicit UpdateScope(TStringGrid& g) : grid(g) { grid.BeginUpdate(); }
    ~UpdateScope() { grid.EndUpdate(); }
  } scope(*this);
  for (GridCellText& t : texts) impl_->Store(t.col, t.row, std::move(t.text));
}

void TStringGrid::BeginUpdate() {
  Impl& g = *impl_;
  if (g.updateDepth++ > 0) return;
  if (GdkWindow* window = gtk_widget_get_window(g.view.get())) {
    gdk_window_freeze_updates(window);
    g.frozen = AddRef(window);
  }
}

void TStringGrid::EndUpdate() {
  Impl& g = *impl_;
  if (g.updateDepth == 0 || --g.updateDepth > 0) return;
  g.Flush();
  if (g.frozen) {
    gdk_window_thaw_updates(g.frozen.get());
    g.frozen.reset();
  }
}

GtkWidget* TStringGrid::Widget() const {
  return impl_->view.get();
}

}  // namespace platform
