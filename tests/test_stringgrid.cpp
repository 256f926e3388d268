// The string grid on its tree view: what a loaded grid file changes in the
// grid, that a failing load changes nothing, and what the view shows and
// does on screen. What a grid file means is tested in test_gridfile.cpp.

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "grid_files.h"
#include "platform/exceptions.h"
#include "platform/grid.h"
#include "platform/gridfile.h"
#include "support/main_loop.h"
#include "support/sandbox.h"
#include "support/x11.h"

// Last: the X headers define names that the test framework uses too.
#include <gdk/gdkx.h>

namespace {

using namespace grid_files;
using platform::TStringGrid;
using testing_support::PumpEvents;
using testing_support::SandboxTest;

// ---------------------------------------------------------------------------
// Grids on tree views

// A grid on a tree view of its own, not on screen.
struct LooseGrid {
  GtkWidget* view;
  TStringGrid grid;
  LooseGrid() : view(g_object_ref_sink(gtk_tree_view_new())), grid(view, kCols, kRows, 64) {}
  ~LooseGrid() {
    gtk_widget_destroy(view);
    g_object_unref(view);
  }
  GtkTreeView* Tree() const { return GTK_TREE_VIEW(view); }
};

// The text the view's model holds for a data row (row >= 1).
std::string ModelText(GtkTreeView* tree, int col, int row) {
  GtkTreeModel* model = gtk_tree_view_get_model(tree);
  GtkTreeIter iter;
  if (!gtk_tree_model_iter_nth_child(model, &iter, nullptr, row - 1)) return "<no row>";
  gchar* text = nullptr;
  gtk_tree_model_get(model, &iter, col, &text, -1);
  std::string result = text ? text : "";
  g_free(text);
  return result;
}

int ModelRows(GtkTreeView* tree) {
  return gtk_tree_model_iter_n_children(gtk_tree_view_get_model(tree), nullptr);
}

// The label in a widget's tree, the widget itself included.
GtkLabel* FindLabel(GtkWidget* widget) {
  if (GTK_IS_LABEL(widget)) return GTK_LABEL(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkLabel* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = FindLabel(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The label that a column's header shows.
GtkLabel* HeaderLabel(GtkTreeView* tree, int col) {
  return FindLabel(gtk_tree_view_get_column(tree, col)->button);
}

// Whether any part of a label's text is drawn underlined.
bool Underlined(GtkLabel* label) {
  PangoAttrList* attributes = pango_layout_get_attributes(gtk_label_get_layout(label));
  if (!attributes) return false;
  PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
  bool underlined = false;
  do underlined = pango_attr_iterator_get(it, PANGO_ATTR_UNDERLINE) != nullptr;
  while (!underlined && pango_attr_iterator_next(it));
  pango_attr_iterator_destroy(it);
  return underlined;
}

// The text a column's header shows, as the label lays it out.
std::string Header(GtkTreeView* tree, int col) {
  GtkLabel* label = HeaderLabel(tree, col);
  if (!label) return "<no label>";
  return pango_layout_get_text(gtk_label_get_layout(label));
}

// Everything a user could see of the grid: headers and every model cell.
std::vector<std::string> Snapshot(const LooseGrid& g) {
  std::vector<std::string> all;
  all.reserve(std::size_t(kCols) * std::size_t(ModelRows(g.Tree()) + 1));
  for (int c = 0; c < kCols; ++c) all.push_back(Header(g.Tree(), c));
  for (int r = 1; r < ModelRows(g.Tree()) + 1; ++r)
    for (int c = 0; c < kCols; ++c) all.push_back(ModelText(g.Tree(), c, r));
  return all;
}

// Counters for the model's row signals.
void CountRowSignal(GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer count) {
  ++*static_cast<int*>(count);
}
void CountRowDeleted(GtkTreeModel*, GtkTreePath*, gpointer count) {
  ++*static_cast<int*>(count);
}

// Every stored cell text.
std::vector<std::string> StoredCells(const TStringGrid& grid) {
  std::vector<std::string> all;
  for (int r = 0; r < grid.RowCount(); ++r)
    for (int c = 0; c < grid.ColCount(); ++c) all.push_back(grid.Cell(c, r));
  return all;
}

// ---------------------------------------------------------------------------
// Failures: the table of files that do not load (grid_files.h).

class GridLoadFailure : public SandboxTest, public ::testing::WithParamInterface<FailureCase> {};

// A failing load raises the failure for its cause and leaves the grid, its
// view and the file as they were.
TEST_P(GridLoadFailure, RaisesAndChangesNothing) {
  const FailureCase& c = GetParam();
  PlaceFailureCase(c, sandbox);
  if (IsSkipped() || HasFatalFailure()) return;

  LooseGrid g;
  g.grid.SetColumnTitle(1, "Sum");
  g.grid.SetCell(0, 0, "corner");
  g.grid.SetCell(1, 1, "old");
  g.grid.SetCell(3, 99, "last");
  const auto cellsBefore = StoredCells(g.grid);
  const auto shownBefore = Snapshot(g);

  try {
    g.grid.LoadFromFile(c.fileName, c.maxBytes);
    FAIL() << "no failure raised";
  } catch (const std::exception& e) {
    EXPECT_EQ(c.kind, KindOf(e));
    EXPECT_TRUE(g_pattern_match_simple(c.message, e.what())) << e.what();
  }
  EXPECT_EQ(cellsBefore, StoredCells(g.grid));
  EXPECT_EQ(shownBefore, Snapshot(g));
  EXPECT_EQ(100, g.grid.RowCount());
  if (c.place == Place::File) {
    EXPECT_EQ(c.bytes, sandbox.Read(kFile));
  }
  if (c.place == Place::Nothing) {
    EXPECT_FALSE(sandbox.Exists(kFile));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GridLoadFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// Applying a file to the grid

class GridLoad : public SandboxTest {
 protected:
  void Load(const std::string& cells) {
    sandbox.Write(kFile, FileWithCells(cells));
    g.grid.LoadFromFile(kFile);
  }
  LooseGrid g;
};

// Two entries for one cell: the lower number is applied last and stays,
// wherever the two stand in the file.
TEST_F(GridLoad, LowerEntryNumberWins) {
  Load(Entry(3, 2, 5, "entry 3") + Entry(8, 2, 5, "entry 8"));
  EXPECT_EQ("entry 3", g.grid.Cell(2, 5));
  EXPECT_EQ("entry 3", ModelText(g.Tree(), 2, 5));
  Load(Entry(8, 2, 5, "entry 8") + Entry(3, 2, 5, "entry 3 again"));
  EXPECT_EQ("entry 3 again", g.grid.Cell(2, 5));
}

// An entry without text empties its cell; cells the file does not name keep
// their texts.
TEST_F(GridLoad, MissingTextEmptiesTheCellAndNothingElseIsCleared) {
  Load(Entry(1, 1, 1, "one") + Entry(2, 2, 1, "two") + Entry(3, 3, 1, "three"));
  Load(RawEntry("cell1", "column=\"2\" row=\"1\"") + Entry(2, 3, 1, ""));
  EXPECT_EQ("one", g.grid.Cell(1, 1));
  EXPECT_EQ("", g.grid.Cell(2, 1));
  EXPECT_EQ("", g.grid.Cell(3, 1));
  EXPECT_EQ("", ModelText(g.Tree(), 2, 1));
  EXPECT_EQ("one", ModelText(g.Tree(), 1, 1));
}

// A file of 10 payment rows after one of 20 leaves rows 11 to 20 as they
// were; setting 100 rows before each load changes nothing.
TEST_F(GridLoad, ShorterSecondFileLeavesTheRowsItDoesNotName) {
  auto rows = [](int count, const std::string& tag) {
    std::string cells;
    int k = 1;
    for (int r = 1; r <= count; ++r)
      for (int c = 0; c < kCols; ++c) cells += Entry(k++, c, r, tag + std::to_string(r));
    return cells;
  };
  g.grid.SetRowCount(100);
  Load(rows(20, "first "));
  g.grid.SetRowCount(100);
  Load(rows(10, "second "));
  for (int r = 1; r <= 20; ++r) {
    const std::string expected = (r <= 10 ? "second " : "first ") + std::to_string(r);
    for (int c = 0; c < kCols; ++c) {
      EXPECT_EQ(expected, g.grid.Cell(c, r)) << c << "," << r;
      EXPECT_EQ(expected, ModelText(g.Tree(), c, r)) << c << "," << r;
    }
  }
  EXPECT_EQ("", g.grid.Cell(1, 21));
  EXPECT_EQ(100, g.grid.RowCount());
  EXPECT_EQ(99, ModelRows(g.Tree()));
}

// The title row: column objects head columns 1 to 3 whatever row 0 holds;
// the corner shows cell (0, 0); the fixed column shows its cells.
TEST_F(GridLoad, TitleRowShowsColumnTitlesAndTheCorner) {
  g.grid.SetColumnTitle(1, "Sum");
  Load(Entry(1, 2, 0, "stored in the title row") + Entry(2, 0, 0, "No.") + Entry(3, 0, 7, "7") +
       Entry(4, 1, 0, "also stored"));
  EXPECT_EQ("stored in the title row", g.grid.Cell(2, 0));
  EXPECT_EQ("also stored", g.grid.Cell(1, 0));
  EXPECT_EQ("No.", Header(g.Tree(), 0));
  EXPECT_EQ("Title", Header(g.Tree(), 1));
  EXPECT_EQ("Sum", Header(g.Tree(), 2));
  EXPECT_EQ("Title", Header(g.Tree(), 3));
  EXPECT_EQ("7", ModelText(g.Tree(), 0, 7));
}

// Column titles: the caption as set, and "Title" shown while it is empty.
TEST(StringGridTitles, EmptyCaptionShowsTitle) {
  LooseGrid g;
  EXPECT_EQ(3, g.grid.ColumnObjectCount());
  const char* captions[] = {"Date", "", "Balance before"};
  for (int i = 0; i < 3; ++i) g.grid.SetColumnTitle(i, captions[i]);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(captions[i], g.grid.ColumnTitle(i));
    const std::string shown = *captions[i] ? captions[i] : "Title";
    EXPECT_EQ(shown, g.grid.ShownColumnTitle(i));
    EXPECT_EQ(shown, Header(g.Tree(), i + 1));
  }
  g.grid.SetColumnTitle(0, "");
  EXPECT_EQ("Title", Header(g.Tree(), 1));
  EXPECT_EQ("", Header(g.Tree(), 0));
}

// Titles are plain text: no "_" is taken for a mnemonic mark, no markup is
// parsed, whatever the caption or the corner cell holds.
TEST(StringGridTitles, ShownAsWritten) {
  LooseGrid g;
  const char* captions[] = {"pay_date", "a__b", "_before_"};
  for (int i = 0; i < 3; ++i) g.grid.SetColumnTitle(i, captions[i]);
  g.grid.SetCell(0, 0, "&No_<b>.</b>");
  EXPECT_EQ("&No_<b>.</b>", Header(g.Tree(), 0));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(captions[i], Header(g.Tree(), i + 1));
  for (int c = 0; c < kCols; ++c) {
    GtkLabel* label = HeaderLabel(g.Tree(), c);
    ASSERT_NE(nullptr, label);
    EXPECT_FALSE(gtk_label_get_use_underline(label)) << c;
    EXPECT_FALSE(gtk_label_get_use_markup(label)) << c;
    EXPECT_EQ(GDK_VoidSymbol, gtk_label_get_mnemonic_keyval(label)) << c;
    EXPECT_FALSE(Underlined(label)) << c;
  }
}

// The row count: the same value does nothing at all; more rows come empty;
// fewer rows drop their texts; below 1 empties the grid.
TEST(StringGridRows, RowCountChanges) {
  LooseGrid g;
  int changes = 0;
  GtkTreeModel* model = gtk_tree_view_get_model(g.Tree());
  g_signal_connect(model, "row-inserted", G_CALLBACK(CountRowSignal), &changes);
  g_signal_connect(model, "row-changed", G_CALLBACK(CountRowSignal), &changes);
  g_signal_connect(model, "row-deleted", G_CALLBACK(CountRowDeleted), &changes);
  g.grid.SetCell(1, 60, "sixty");
  g.grid.SetCell(1, 99, "ninety-nine");
  changes = 0;
  g.grid.SetRowCount(100);
  EXPECT_EQ(0, changes);

  g.grid.SetRowCount(120);
  EXPECT_EQ(120, g.grid.RowCount());
  EXPECT_EQ(119, ModelRows(g.Tree()));
  EXPECT_EQ("", ModelText(g.Tree(), 1, 119));
  EXPECT_EQ("ninety-nine", g.grid.Cell(1, 99));

  g.grid.SetRowCount(61);
  EXPECT_EQ(60, ModelRows(g.Tree()));
  EXPECT_EQ("sixty", g.grid.Cell(1, 60));
  g.grid.SetRowCount(100);
  EXPECT_EQ("", g.grid.Cell(1, 99));
  EXPECT_EQ("", ModelText(g.Tree(), 1, 99));

  g.grid.SetCell(0, 0, "corner");
  for (int below : {0, -3}) {
    g.grid.SetRowCount(below);
    EXPECT_EQ(0, g.grid.RowCount());
    EXPECT_EQ(0, ModelRows(g.Tree()));
    EXPECT_FALSE(gtk_tree_view_get_headers_visible(g.Tree()));
    EXPECT_EQ("", g.grid.Cell(1, 60));
  }
  g.grid.SetRowCount(2);
  EXPECT_TRUE(gtk_tree_view_get_headers_visible(g.Tree()));
  EXPECT_EQ("", Header(g.Tree(), 0));
  EXPECT_EQ(1, ModelRows(g.Tree()));
}

// Cells outside the grid read empty and take no text.
TEST(StringGridCells, OutsideTheGridIsIgnored) {
  LooseGrid g;
  for (auto [c, r] : {std::pair{-1, 1}, {4, 1}, {1, -1}, {1, 100}}) {
    g.grid.SetCell(c, r, "x");
    EXPECT_EQ("", g.grid.Cell(c, r));
  }
  EXPECT_EQ(std::vector<std::string>(size_t(kCols * kRows)), StoredCells(g.grid));
}

// Between BeginUpdate and EndUpdate the view hears of nothing; at the end it
// hears of each changed row once.
TEST(StringGridUpdate, ChangesReachTheViewOnceAtTheEnd) {
  LooseGrid g;
  int rowChanges = 0;
  g_signal_connect(gtk_tree_view_get_model(g.Tree()), "row-changed", G_CALLBACK(CountRowSignal),
                   &rowChanges);
  g.grid.BeginUpdate();
  g.grid.BeginUpdate();
  for (int c = 0; c < kCols; ++c) g.grid.SetCell(c, 3, "row 3");
  g.grid.SetCell(1, 9, "row 9");
  g.grid.SetCell(0, 0, "corner");
  g.grid.EndUpdate();
  EXPECT_EQ(0, rowChanges);
  EXPECT_EQ("", ModelText(g.Tree(), 1, 3));
  EXPECT_EQ("", Header(g.Tree(), 0));
  EXPECT_EQ("row 3", g.grid.Cell(1, 3));
  g.grid.EndUpdate();
  EXPECT_EQ(2, rowChanges);
  EXPECT_EQ("row 3", ModelText(g.Tree(), 3, 3));
  EXPECT_EQ("row 9", ModelText(g.Tree(), 1, 9));
  EXPECT_EQ("corner", Header(g.Tree(), 0));
  g.grid.EndUpdate();  // unbalanced: ignored
  g.grid.SetCell(1, 4, "direct");
  EXPECT_EQ("direct", ModelText(g.Tree(), 1, 4));
}

// Texts are plain: markup shows as written, and bytes that are not UTF-8
// are drawn with replacement characters, kept as stored, and cost no
// warning of the toolkit.
TEST(StringGridText, InvalidUtf8IsShownReplacedAndKept) {
  LooseGrid g;
  const std::string bad = "\xFF<b>x</b>\xC3";
  g.grid.SetCell(1, 1, bad);
  g.grid.SetCell(0, 0, bad);
  g.grid.SetColumnTitle(2, bad);
  EXPECT_EQ(bad, g.grid.Cell(1, 1));
  EXPECT_EQ(bad, g.grid.ColumnTitle(2));
  const std::string shown = "\xEF\xBF\xBD<b>x</b>\xEF\xBF\xBD";
  EXPECT_EQ(shown, ModelText(g.Tree(), 1, 1));
  EXPECT_EQ(shown, Header(g.Tree(), 0));
  EXPECT_EQ(shown, Header(g.Tree(), 3));
}

// ---------------------------------------------------------------------------
// On screen: the grid in a scrolled window of the layout's size.

class GridOnScreen : public SandboxTest {
 protected:
  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
    gtk_widget_set_size_request(scroll, 704, 302);
    view = gtk_tree_view_new();
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_container_add(GTK_CONTAINER(window), scroll);
    grid = std::make_unique<TStringGrid>(view, kCols, kRows, 64);
    warnings = 0;
    handler = g_log_set_handler(nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                                &CountWarning, this);
    for (const char* domain : {"Gtk", "Gdk", "Pango", "GLib-GObject"})
      domainHandlers.emplace_back(
          domain,
          g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                            &CountWarning, this));
    gtk_widget_show_all(window);
    for (int i = 0; i < 200 && !Drawn(); ++i) PumpEvents(10);
    ASSERT_TRUE(Drawn());
    // On screen, where the window manager has put it: a data cell in the
    // base colour and a fixed one in the background colour, where this
    // process computes them.
    GtkStyle* style = gtk_widget_get_style(view);
    auto settled = [&] {
      return ColourAt(1, 1) == Rgb(style->base[GTK_STATE_NORMAL]) &&
             ColourAt(0, 1) == Rgb(style->bg[GTK_STATE_NORMAL]);
    };
    for (int i = 0; i < 300 && !settled(); ++i) PumpEvents(10);
    ASSERT_TRUE(settled());
  }
  void TearDown() override {
    g_log_remove_handler(nullptr, handler);
    for (auto& [domain, id] : domainHandlers) g_log_remove_handler(domain, id);
    grid.reset();
    gtk_widget_destroy(window);
    PumpEvents();
  }
  static void CountWarning(const gchar*, GLogLevelFlags, const gchar*, gpointer self) {
    ++static_cast<GridOnScreen*>(self)->warnings;
  }
  bool Drawn() const {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    return gtk_widget_get_mapped(view) && a.width > 100;
  }
  GtkTreeView* Tree() const { return GTK_TREE_VIEW(view); }
  GtkAdjustment* VAdjustment() const {
    return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll));
  }
  // The root position of a point in a cell: the middle, or dx/dy pixels from
  // its top left corner when given. Row 0 is the title row.
  std::pair<int, int> At(int col, int row, int dx = -1, int dy = -1) {
    GdkRectangle r;
    int x = 0, y = 0;
    GtkTreeViewColumn* column = gtk_tree_view_get_column(Tree(), col);
    if (row == 0) {
      GtkAllocation a;
      gtk_widget_get_allocation(column->button, &a);
      r = {a.x, a.y, a.width, a.height};
      gdk_window_get_origin(gtk_widget_get_window(column->button), &x, &y);
    } else {
      GtkTreePath* path = gtk_tree_path_new_from_indices(row - 1, -1);
      gtk_tree_view_get_background_area(Tree(), path, column, &r);
      gtk_tree_path_free(path);
      gdk_window_get_origin(gtk_tree_view_get_bin_window(Tree()), &x, &y);
    }
    return {x + r.x + (dx < 0 ? r.width / 2 : dx), y + r.y + (dy < 0 ? r.height / 2 : dy)};
  }
  // Runs xdotool with these commands (positions are filled in by the caller),
  // then lets the grid handle what it did.
  void Pointer(const std::string& commands) {
    ASSERT_EQ(0, std::system(("xdotool " + commands).c_str())) << commands;
    PumpEvents(150);
  }
  static std::string Move(std::pair<int, int> at) {
    return "mousemove " + std::to_string(at.first) + " " + std::to_string(at.second) + " ";
  }
  void Click(int col, int row) { Pointer(Move(At(col, row)) + "click 1"); }
  void Drag(int col, int row, int toCol, int toRow) {
    Pointer(Move(At(col, row)) + "mousedown 1 " + Move(At(col, row, 2, 2)) +
            Move(At(toCol, toRow)) + "sleep 0.05 mouseup 1");
  }
  void Key(const std::string& key) {
    Pointer("windowactivate --sync " +
            std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))) +
            " key --clearmodifiers " + key);
  }
  // The colour drawn near a cell's right edge, away from its text, as 0xRRGGBB.
  unsigned long ColourAt(int col, int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row - 1, -1);
    GdkRectangle r;
    gtk_tree_view_get_background_area(Tree(), path, gtk_tree_view_get_column(Tree(), col), &r);
    gtk_tree_path_free(path);
    const auto [x, y] = At(col, row, r.width - 6, r.height / 2);
    return xsession.Pixel(x, y);
  }
  // Pixels along the inside of a cell's edges that are not of its fill
  // colour: where a focus mark is drawn.
  int MarkPixels(int col, int row, unsigned long fill) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row - 1, -1);
    GdkRectangle r;
    gtk_tree_view_get_background_area(Tree(), path, gtk_tree_view_get_column(Tree(), col), &r);
    gtk_tree_path_free(path);
    const auto [x, y] = At(col, row, 0, 0);
    int marks = 0;
    // Two pixels in from the top and the bottom edge, clear of the grid lines.
    for (int inset : {1, 2, r.height - 3, r.height - 2}) {
      const testing_support::Rect line{x + 3, y + inset, r.width - 6, 1};
      marks += line.width - xsession.CountPixels(line, fill);
    }
    return marks;
  }
  static unsigned long Rgb(const GdkColor& c) {
    return (unsigned long)(c.red >> 8) << 16 | (unsigned long)(c.green >> 8) << 8 | (c.blue >> 8);
  }
  // The colours of a selected and of a plain data cell, as the view's state
  // now wants them.
  unsigned long SelectedColour() {
    GtkStyle* style = gtk_widget_get_style(view);
    return Rgb(style->base[gtk_widget_has_focus(view) ? GTK_STATE_SELECTED : GTK_STATE_ACTIVE]);
  }
  unsigned long PlainColour() { return Rgb(gtk_widget_get_style(view)->base[GTK_STATE_NORMAL]); }
  // Every data cell on screen is drawn selected exactly when the selection
  // holds it; rows from first to last (those shown).
  void ExpectDrawnSelection(std::optional<platform::TGridRect> rect, int first, int last) {
    const unsigned long selected = SelectedColour();
    const unsigned long plain = PlainColour();
    ASSERT_NE(selected, plain);
    for (int row = first; row <= last; ++row)
      for (int col = 1; col < kCols; ++col) {
        const bool inside = rect && col >= rect->Left && col <= rect->Right && row >= rect->Top &&
                            row <= rect->Bottom;
        EXPECT_EQ(inside ? selected : plain, ColourAt(col, row)) << col << "," << row;
      }
  }

  std::string Payments(int rows, const std::string& tag) {
    std::string cells;
    int k = 1;
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c < kCols; ++c) cells += Entry(k++, c, r, tag + std::to_string(r));
    return FileWithCells(cells);
  }

  testing_support::XSession xsession;
  GtkWidget* window = nullptr;
  GtkWidget* scroll = nullptr;
  GtkWidget* view = nullptr;
  std::unique_ptr<TStringGrid> grid;
  int warnings = 0;
  guint handler = 0;
  std::vector<std::pair<const char*, guint>> domainHandlers;
};

// A real file into the real view: titles, the corner, the fixed column and
// the data rows as the widget holds them.
TEST_F(GridOnScreen, LoadedFileIsWhatTheViewShows) {
  grid->SetColumnTitle(0, "Date");
  grid->SetColumnTitle(2, "Balance before");
  GridXml x;
  x.cells = Entry(1, 0, 0, "#") + Entry(2, 0, 1, "1") + Entry(3, 1, 1, "2024-05-01") +
            Entry(4, 2, 1, "150.00") + Entry(5, 3, 1, "-20.50") + Entry(6, 2, 0, "hidden");
  sandbox.Write(kFile, x.Build());
  grid->LoadFromFile(kFile);
  PumpEvents(50);
  EXPECT_EQ("#", Header(Tree(), 0));
  EXPECT_EQ("Date", Header(Tree(), 1));
  EXPECT_EQ("Title", Header(Tree(), 2));
  EXPECT_EQ("Balance before", Header(Tree(), 3));
  EXPECT_EQ("1", ModelText(Tree(), 0, 1));
  EXPECT_EQ("2024-05-01", ModelText(Tree(), 1, 1));
  EXPECT_EQ("150.00", ModelText(Tree(), 2, 1));
  EXPECT_EQ("-20.50", ModelText(Tree(), 3, 1));
  EXPECT_EQ(99, ModelRows(Tree()));
  EXPECT_TRUE(gtk_tree_view_get_headers_visible(Tree()));
  EXPECT_EQ(0, warnings);
}

// The fixed column keeps its 64 pixels; the data columns share the rest in
// equal parts, the last one taking the remainder, so nothing scrolls
// sideways.
TEST_F(GridOnScreen, DataColumnsFillTheWidth) {
  for (int width : {704, 705, 706, 900}) {
    gtk_widget_set_size_request(scroll, width, 302);
    for (int i = 0; i < 20; ++i) PumpEvents(10);
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    const int rest = a.width - 64;
    const int share = rest / 3;
    EXPECT_EQ(64, gtk_tree_view_column_get_width(gtk_tree_view_get_column(Tree(), 0))) << width;
    EXPECT_EQ(share, gtk_tree_view_column_get_width(gtk_tree_view_get_column(Tree(), 1))) << width;
    EXPECT_EQ(share, gtk_tree_view_column_get_width(gtk_tree_view_get_column(Tree(), 2))) << width;
    EXPECT_EQ(rest - 2 * share, gtk_tree_view_column_get_width(gtk_tree_view_get_column(Tree(), 3)))
        << width;
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroll));
    EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h)) << width;
  }
}

// A load keeps the scroll position, the view's cursor and the cells
// selected.
TEST_F(GridOnScreen, LoadKeepsScrollCursorAndSelection) {
  sandbox.Write(kFile, Payments(99, "first "));
  grid->LoadFromFile(kFile);
  PumpEvents(50);

  GtkAdjustment* v = VAdjustment();
  ASSERT_GT(gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v), 400);
  gtk_adjustment_set_value(v, 400);
  PumpEvents(50);
  const double scrolled = gtk_adjustment_get_value(v);
  GtkTreePath* start = nullptr;
  GtkTreePath* end = nullptr;
  ASSERT_TRUE(gtk_tree_view_get_visible_range(Tree(), &start, &end));
  const int top = gtk_tree_path_get_indices(start)[0] + 2;  // a row wholly shown
  gtk_tree_path_free(start);
  gtk_tree_path_free(end);
  Drag(2, top, 3, top + 4);
  const platform::TGridRect selected{2, top, 3, top + 4};
  ASSERT_EQ(selected, grid->Selection());
  GtkTreePath* cursorPath = nullptr;
  GtkTreeViewColumn* cursorColumn = nullptr;
  gtk_tree_view_get_cursor(Tree(), &cursorPath, &cursorColumn);
  ASSERT_NE(nullptr, cursorPath);

  sandbox.Write(kFile, Payments(99, "second "));
  grid->LoadFromFile(kFile);
  PumpEvents(50);

  EXPECT_EQ("second 70", ModelText(Tree(), 2, 70));
  EXPECT_DOUBLE_EQ(scrolled, gtk_adjustment_get_value(v));
  GtkTreePath* path = nullptr;
  GtkTreeViewColumn* column = nullptr;
  gtk_tree_view_get_cursor(Tree(), &path, &column);
  ASSERT_NE(nullptr, path);
  EXPECT_EQ(0, gtk_tree_path_compare(cursorPath, path));
  EXPECT_EQ(cursorColumn, column);
  EXPECT_EQ(selected, grid->Selection());
  ExpectDrawnSelection(selected, top - 1, top + 6);
  gtk_tree_path_free(path);
  gtk_tree_path_free(cursorPath);
}

// Cells are selected, never rows: a click selects the one cell under the
// pointer, drawn in the selection's colours, the rest of its row and the
// view's own row selection untouched.
TEST_F(GridOnScreen, AClickSelectsOneCell) {
  EXPECT_EQ(std::nullopt, grid->Selection());
  ExpectDrawnSelection(std::nullopt, 1, 6);
  Click(2, 3);
  EXPECT_EQ((platform::TGridRect{2, 3, 2, 3}), grid->Selection());
  EXPECT_TRUE(gtk_widget_has_focus(view));
  ExpectDrawnSelection(grid->Selection(), 1, 6);
  EXPECT_EQ(0, gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(Tree())));
  Click(3, 5);
  EXPECT_EQ((platform::TGridRect{3, 5, 3, 5}), grid->Selection());
  ExpectDrawnSelection(grid->Selection(), 1, 6);
  EXPECT_EQ(0, warnings);
}

// Dragging spans the rectangle from the first cell to the one under the
// pointer, whichever way; Shift with a click spans it from the first cell
// of the selection.
TEST_F(GridOnScreen, DraggingOrShiftClickSelectsARectangle) {
  Drag(1, 2, 3, 5);
  EXPECT_EQ((platform::TGridRect{1, 2, 3, 5}), grid->Selection());
  ExpectDrawnSelection(grid->Selection(), 1, 7);
  Drag(3, 6, 2, 2);
  EXPECT_EQ((platform::TGridRect{2, 2, 3, 6}), grid->Selection());
  ExpectDrawnSelection(grid->Selection(), 1, 7);

  Click(3, 4);
  Pointer(Move(At(1, 2)) + "keydown shift click 1 keyup shift");
  EXPECT_EQ((platform::TGridRect{1, 2, 3, 4}), grid->Selection());
  Pointer(Move(At(2, 7)) + "keydown shift click 1 keyup shift");
  EXPECT_EQ((platform::TGridRect{2, 4, 3, 7}), grid->Selection());
  ExpectDrawnSelection(grid->Selection(), 1, 8);
}

// Neither the fixed column nor the title row can be selected: a click there
// leaves the selection as it is, and a drag into the fixed column stops at
// the first data column.
TEST_F(GridOnScreen, TheFixedColumnAndTheTitleRowAreNeverSelected) {
  const unsigned long fixed = ColourAt(0, 3);
  Click(0, 3);
  EXPECT_EQ(std::nullopt, grid->Selection());
  Click(2, 0);
  EXPECT_EQ(std::nullopt, grid->Selection());
  Click(2, 2);
  Click(0, 4);
  Click(1, 0);
  EXPECT_EQ((platform::TGridRect{2, 2, 2, 2}), grid->Selection());
  Drag(2, 3, 0, 5);
  EXPECT_EQ((platform::TGridRect{1, 3, 2, 5}), grid->Selection());
  EXPECT_EQ(fixed, ColourAt(0, 4)) << "the fixed column keeps its colour";
  Drag(3, 4, 3, 0);
  EXPECT_EQ((platform::TGridRect{3, 1, 3, 4}), grid->Selection()) << "the title row is not reached";
  ExpectDrawnSelection(grid->Selection(), 1, 6);
}

// A drag beyond the bottom of the view reaches the rows there, and they
// scroll into sight.
TEST_F(GridOnScreen, DraggingPastTheEdgeScrolls) {
  GtkAdjustment* v = VAdjustment();
  ASSERT_EQ(0, gtk_adjustment_get_value(v));
  GtkAllocation a;
  gtk_widget_get_allocation(scroll, &a);
  const auto start = At(2, 2);
  std::string below;
  for (int i = 1; i <= 10; ++i)
    below += Move({start.first, start.second + a.height + 10 * i}) + "sleep 0.02 ";
  Pointer(Move(start) + "mousedown 1 " + below + "mouseup 1");
  const auto selection = grid->Selection();
  ASSERT_TRUE(selection);
  EXPECT_EQ(2, selection->Top);
  EXPECT_GT(gtk_adjustment_get_value(v), 0);
  GtkTreePath* first = nullptr;
  GtkTreePath* last = nullptr;
  ASSERT_TRUE(gtk_tree_view_get_visible_range(Tree(), &first, &last));
  EXPECT_LE(selection->Bottom, gtk_tree_path_get_indices(last)[0] + 1) << "the end is in sight";
  EXPECT_GT(selection->Bottom, 15);
  gtk_tree_path_free(first);
  gtk_tree_path_free(last);
}

// The keys move the current cell within the data cells, Shift spanning the
// rectangle from where it began; the view scrolls along.
TEST_F(GridOnScreen, KeysMoveTheCurrentCellAndShiftSpans) {
  gtk_widget_grab_focus(view);
  Key("Down");
  EXPECT_EQ((platform::TGridRect{1, 1, 1, 1}), grid->Selection()) << "the first key starts here";
  Key("Right Down Down");
  EXPECT_EQ((platform::TGridRect{2, 3, 2, 3}), grid->Selection());
  Key("shift+Down shift+Down shift+Left");
  EXPECT_EQ((platform::TGridRect{1, 3, 2, 5}), grid->Selection());
  ExpectDrawnSelection(grid->Selection(), 1, 7);
  // The focus mark is on the current cell alone, not on a row of the view.
  EXPECT_GT(MarkPixels(1, 5, SelectedColour()), 0);
  for (auto [col, row] : {std::pair{1, 3}, {2, 3}, {2, 5}})
    EXPECT_EQ(0, MarkPixels(col, row, SelectedColour())) << col << "," << row;
  for (int col = 1; col < kCols; ++col) EXPECT_EQ(0, MarkPixels(col, 1, PlainColour())) << col;
  Key("Left Up");
  EXPECT_EQ((platform::TGridRect{1, 4, 1, 4}), grid->Selection()) << "never the fixed column";
  Key("End");
  EXPECT_EQ((platform::TGridRect{3, 4, 3, 4}), grid->Selection());
  Key("Right Home");
  EXPECT_EQ((platform::TGridRect{1, 4, 1, 4}), grid->Selection());
  Key("ctrl+Home Up");
  EXPECT_EQ((platform::TGridRect{1, 1, 1, 1}), grid->Selection()) << "never the title row";
  Key("Next");
  const auto paged = grid->Selection();
  ASSERT_TRUE(paged);
  EXPECT_GT(paged->Top, 5);
  Key("ctrl+End");
  EXPECT_EQ((platform::TGridRect{1, 99, 1, 99}), grid->Selection());
  GtkAdjustment* v = VAdjustment();
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v),
                   gtk_adjustment_get_value(v));
  Key("shift+Prior");
  const auto spanned = grid->Selection();
  ASSERT_TRUE(spanned);
  EXPECT_EQ(99, spanned->Bottom);
  EXPECT_LT(spanned->Top, 95);
  EXPECT_EQ(0, warnings);
}

// Fewer rows take the selected cells beyond the last row with them; no data
// row at all leaves nothing selected.
TEST_F(GridOnScreen, FewerRowsKeepTheSelectionInside) {
  Drag(1, 3, 2, 8);
  ASSERT_EQ((platform::TGridRect{1, 3, 2, 8}), grid->Selection());
  grid->SetRowCount(6);
  EXPECT_EQ((platform::TGridRect{1, 3, 2, 5}), grid->Selection());
  grid->SetRowCount(100);
  PumpEvents(50);
  ExpectDrawnSelection(grid->Selection(), 1, 9);
  grid->SetRowCount(1);
  EXPECT_EQ(std::nullopt, grid->Selection());
  grid->SetRowCount(100);
  PumpEvents(50);
  ExpectDrawnSelection(std::nullopt, 1, 9);
}

// Drawing texts that are not UTF-8 costs no toolkit warning.
TEST_F(GridOnScreen, InvalidTextsDrawWithoutWarnings) {
  grid->SetCell(1, 1, "\xFF\xFE broken");
  grid->SetCell(0, 2, "\xC3");
  grid->SetColumnTitle(0, "\xE2\x82");
  grid->SetCell(0, 0, "\x80");
  gtk_widget_queue_draw(window);
  PumpEvents(100);
  EXPECT_EQ(0, warnings);
}

// Texts far longer than a cell, a run of a thousand characters up to one of a
// mebibyte, keep the columns as they are and are drawn inside their cells
// and titles; the grid keeps them whole.
TEST_F(GridOnScreen, LongTextsStayInsideTheirCellsAndTitles) {
  for (std::size_t length : {std::size_t{1000}, std::size_t{64000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'W');
    grid->SetCell(1, 1, text);
    grid->SetCell(0, 2, text);
    grid->SetColumnTitle(1, text);
    gtk_widget_queue_draw(window);
    PumpEvents(100);
    EXPECT_EQ(grid->Cell(1, 1), text);
    EXPECT_EQ(grid->ColumnTitle(1), text);
    GtkAdjustment* h = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroll));
    EXPECT_LE(gtk_adjustment_get_upper(h), gtk_adjustment_get_page_size(h));
    EXPECT_EQ(64, gtk_tree_view_column_get_width(gtk_tree_view_get_column(Tree(), 0)));
    // The title's text as it is drawn, against its place.
    GtkLabel* title = HeaderLabel(Tree(), 2);
    int drawn = 0, height = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(title), &drawn, &height);
    GtkAllocation place;
    gtk_widget_get_allocation(GTK_WIDGET(title), &place);
    EXPECT_GT(drawn, 0);
    EXPECT_LE(drawn, place.width);
    EXPECT_LE(place.width, gtk_tree_view_column_get_width(gtk_tree_view_get_column(Tree(), 1)));
    // A cell's text, laid out in its column's width as the view draws it.
    GtkTreeViewColumn* column = gtk_tree_view_get_column(Tree(), 1);
    GtkTreeIter iter;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(gtk_tree_view_get_model(Tree()), &iter));
    gtk_tree_view_column_cell_set_cell_data(column, gtk_tree_view_get_model(Tree()), &iter, FALSE,
                                            FALSE);
    GdkRectangle cell{0, 0, gtk_tree_view_column_get_width(column), 20};
    int x = 0, y = 0, width = 0;
    gtk_tree_view_column_cell_get_size(column, &cell, &x, &y, &width, &height);
    EXPECT_LE(width, gtk_tree_view_column_get_width(column));
  }
  EXPECT_EQ(0, warnings);
}

// The user selects and scrolls, never edits: no editable cell, no column
// to drag, sort or resize, no type-ahead entry; lines between all cells.
TEST_F(GridOnScreen, SelectableButNotEditable) {
  EXPECT_EQ(GTK_TREE_VIEW_GRID_LINES_BOTH, gtk_tree_view_get_grid_lines(Tree()));
  // Cells are selected by the grid; the view's own selection of rows is off.
  EXPECT_EQ(GTK_SELECTION_NONE, gtk_tree_selection_get_mode(gtk_tree_view_get_selection(Tree())));
  EXPECT_FALSE(gtk_tree_view_get_rubber_banding(Tree()));
  EXPECT_FALSE(gtk_tree_view_get_enable_search(Tree()));
  EXPECT_FALSE(gtk_tree_view_get_reorderable(Tree()));
  for (int c = 0; c < kCols; ++c) {
    GtkTreeViewColumn* column = gtk_tree_view_get_column(Tree(), c);
    EXPECT_FALSE(gtk_tree_view_column_get_resizable(column));
    EXPECT_FALSE(gtk_tree_view_column_get_reorderable(column));
    EXPECT_FALSE(gtk_tree_view_column_get_clickable(column));
    GList* renderers = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    for (GList* r = renderers; r; r = r->next) {
      gboolean editable = TRUE;
      GtkCellRendererMode mode;
      g_object_get(r->data, "editable", &editable, "mode", &mode, nullptr);
      EXPECT_FALSE(editable);
      EXPECT_NE(GTK_CELL_RENDERER_MODE_EDITABLE, mode);
    }
    g_list_free(renderers);
  }
  EXPECT_EQ(nullptr, gtk_tree_view_get_column(Tree(), kCols));
}

// The fixed column is drawn in the widget's background colour, and follows
// it when the style changes; the data columns are not.
TEST_F(GridOnScreen, FixedColumnHasTheFixedCellColour) {
  auto background = [&](int col) {
    GList* renderers =
        gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(gtk_tree_view_get_column(Tree(), col)));
    GdkColor* colour = nullptr;
    gboolean set = FALSE;
    g_object_get(renderers->data, "cell-background-gdk", &colour, "cell-background-set", &set,
                 nullptr);
    g_list_free(renderers);
    std::pair<bool, GdkColor> result{set, colour ? *colour : GdkColor{}};
    if (colour) gdk_color_free(colour);
    return result;
  };
  auto [set, colour] = background(0);
  EXPECT_TRUE(set);
  EXPECT_TRUE(gdk_color_equal(&colour, &gtk_widget_get_style(view)->bg[GTK_STATE_NORMAL]));
  EXPECT_FALSE(background(1).first);

  GdkColor red{0, 0xFFFF, 0, 0};
  gtk_widget_modify_bg(view, GTK_STATE_NORMAL, &red);
  PumpEvents(20);
  const GdkColor followed = background(0).second;
  EXPECT_TRUE(gdk_color_equal(&red, &followed));
}

}  // namespace
