#include "platform/grid.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/gobject_ptr.h"
#include "platform/gridfile.h"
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
  void Store(int col, int row, std::string text);
  // Rows 1 and up are the model's rows 0 and up.
  void WriteRow(int row);
  void WriteTitles();
  void AppendRows(int count);
  void Flush();
  void ShowFixedColour();

  GObjectPtr<GtkWidget> view;
  GObjectPtr<GtkListStore> store;
  std::vector<GtkTreeViewColumn*> columns;  // owned by the view
  GtkCellRenderer* fixedRenderer = nullptr;
  int colCount;
  int rowCount = 0;
  std::vector<std::string> cells;  // row-major
  std::vector<std::string> titles;
  int updateDepth = 0;
  std::vector<bool> dirtyRows;
  bool titlesDirty = false;
  GObjectPtr<GdkWindow> frozen;
  gulong styleHandler = 0;
};

TStringGrid::Impl::Impl(GtkWidget* treeView, int cols, int rows, int fixedColWidth)
    : colCount(std::max(cols, 1)), titles(size_t(colCount - 1)) {
  if (!GTK_IS_TREE_VIEW(treeView)) throw Exception("TStringGrid needs a GtkTreeView");
  view.reset(GTK_WIDGET(g_object_ref(treeView)));
  GtkTreeView* tv = GTK_TREE_VIEW(treeView);

  std::vector<GType> types(size_t(colCount), G_TYPE_STRING);
  store.reset(gtk_list_store_newv(colCount, types.data()));

  while (GtkTreeViewColumn* old = gtk_tree_view_get_column(tv, 0))
    gtk_tree_view_remove_column(tv, old);
  for (int c = 0; c < colCount; ++c) {
    GtkCellRenderer* renderer = gtk_cell_renderer_text_new();
    GtkTreeViewColumn* column =
        gtk_tree_view_column_new_with_attributes("", renderer, "text", c, nullptr);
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
  }

  gtk_tree_view_set_model(tv, GTK_TREE_MODEL(store.get()));
  gtk_tree_view_set_fixed_height_mode(tv, TRUE);
  gtk_tree_view_set_headers_clickable(tv, FALSE);
  gtk_tree_view_set_grid_lines(tv, GTK_TREE_VIEW_GRID_LINES_BOTH);
  gtk_tree_view_set_enable_search(tv, FALSE);
  gtk_tree_view_set_reorderable(tv, FALSE);
  gtk_tree_view_set_rubber_banding(tv, TRUE);
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(tv), GTK_SELECTION_MULTIPLE);

  rowCount = std::max(rows, 0);
  cells.resize(size_t(rowCount) * size_t(colCount));
  dirtyRows.resize(size_t(rowCount));
  AppendRows(rowCount - 1);
  gtk_tree_view_set_headers_visible(tv, rowCount > 0);
  WriteTitles();

  // The fixed column follows the theme, as the title row does.
  styleHandler = Connect<void(GtkWidget*, GtkStyle*)>(
      treeView, "style-set", [this](GtkWidget*, GtkStyle*) { ShowFixedColour(); });
  ShowFixedColour();
}

TStringGrid::Impl::~Impl() {
  // Destroying the widget first has already dropped the handler.
  if (styleHandler && g_signal_handler_is_connected(view.get(), styleHandler))
    g_signal_handler_disconnect(view.get(), styleHandler);
  if (frozen) gdk_window_thaw_updates(frozen.get());
}

void TStringGrid::Impl::ShowFixedColour() {
  GtkStyle* style = gtk_widget_get_style(view.get());
  if (!style) return;
  g_object_set(fixedRenderer, "cell-background-gdk", &style->bg[GTK_STATE_NORMAL], nullptr);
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
    g_value_take_string(values.Value(c), g_strdup(DisplayText(At(c, row)).c_str()));
  gtk_list_store_set_valuesv(store.get(), &iter, values.Columns(), values.Values(), colCount);
}

void TStringGrid::Impl::WriteTitles() {
  const std::string corner = rowCount > 0 ? At(0, 0) : std::string();
  gtk_tree_view_column_set_title(columns[0], DisplayText(corner).c_str());
  for (size_t i = 0; i < titles.size(); ++i)
    gtk_tree_view_column_set_title(
        columns[i + 1], DisplayText(titles[i].empty() ? kDefaultTitle : titles[i]).c_str());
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
    g.frozen.reset(GDK_WINDOW(g_object_ref(window)));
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
