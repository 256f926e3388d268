#pragma once
// TStringGrid: a read-only grid of text cells on a GtkTreeView.
//
// Row 0 is the title row, shown as the view's column headers; column 0 is a
// fixed column of its own width, drawn in the fixed-cell colour. The title of
// column 0 is the text of cell (0, 0); columns 1 and up are headed by column
// objects (index 0 heads column 1), whose title shows "Title" while empty. A
// text stored in row 0 of those columns is kept but never drawn. The other
// columns share the width left by the fixed column in equal parts.
//
// The user selects a cell, or a rectangle of cells, of the data columns and
// rows (never the fixed column or the title row) and scrolls, never edits: a
// click selects a cell, dragging or a click with Shift spans the rectangle
// from the first cell, and the arrow, page, Home and End keys move the
// current cell, with Shift spanning the rectangle. Texts are plain text, the
// titles too; invalid UTF-8 is drawn with replacement characters but kept as
// stored.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace platform {

// A rectangle of cells in grid coordinates, both corners included.
struct TGridRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool operator==(const TGridRect&) const = default;
};

class TStringGrid {
 public:
  // Adopts treeView, a GtkTreeView of the window layout (normally inside a
  // GtkScrolledWindow): gives it its model and columns. colCount counts the
  // fixed column; rowCount counts the title row.
  TStringGrid(GtkWidget* treeView, int colCount, int rowCount, int fixedColWidth);
  ~TStringGrid();
  TStringGrid(const TStringGrid&) = delete;
  TStringGrid& operator=(const TStringGrid&) = delete;

  int ColCount() const;
  int RowCount() const;
  // An unchanged count does nothing; more rows are added empty, fewer drop
  // the last rows with their texts; a count below 1 empties the grid.
  void SetRowCount(int rowCount);

  // Cells outside the grid read as empty; writing them does nothing.
  std::string Cell(int col, int row) const;
  void SetCell(int col, int row, std::string_view text);

  // The column objects, one for each column after the fixed one.
  int ColumnObjectCount() const;
  // The caption as set (empty until set).
  std::string ColumnTitle(int index) const;
  // What the title row shows: the caption, or "Title" while it is empty.
  std::string ShownColumnTitle(int index) const;
  void SetColumnTitle(int index, std::string_view caption);

  // The selected cells, none until the user selects; Left <= Right and
  // Top <= Bottom.
  std::optional<TGridRect> Selection() const;

  // Applies the cell texts of a grid file (see ReadGridFile). A file that
  // cannot be read raises, leaving the grid as it was; the grid is redrawn
  // once, keeping its scroll position, current cell and selection.
  void LoadFromFile(const std::string& fileName);

  // Between these (they nest) cell changes are only stored; the last
  // EndUpdate shows them all at once. Drawing is held back meanwhile.
  void BeginUpdate();
  void EndUpdate();

  GtkWidget* Widget() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
