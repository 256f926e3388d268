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
// The user can select rows and scroll, never edit. Texts are plain text;
// invalid UTF-8 is drawn with replacement characters but kept as stored.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace platform {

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

  // Applies the cell texts of a grid file (see ReadGridFile; a file longer
  // than maxBytes cannot be opened). A file that cannot be read raises,
  // leaving the grid as it was; the grid is redrawn once, keeping its scroll
  // position, cursor and selection.
  void LoadFromFile(const std::string& fileName, std::size_t maxBytes = SIZE_MAX);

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
