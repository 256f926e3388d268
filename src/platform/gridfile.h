#pragma once
// The grid's XML save format, read side only: the cell texts a grid file names
// for a grid of a given size. The agent never writes grid files.

#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct GridCellText {
  int col = 0;
  int row = 0;
  std::string text;  // UTF-8, entity and character references resolved
};

// Parses grid file bytes. The result holds the in-range cell entries in the
// order they are to be applied: entry number K ("cellcount") down to 1, so
// when two entries name one cell the lower number is applied last and wins.
// An empty text means "empty the cell". Entries outside 0..colCount-1 and
// 0..rowCount-1, or without a readable column or row, are left out; a file
// whose content flag is not true gives no entries.
// fileName only names the file in messages. Raises EXMLReadError (not
// well-formed, or entity expansion beyond the limit), EXMLConfigError (root
// element is not CONFIG) or Exception ("Not a valid grid file").
std::vector<GridCellText> ReadGridCells(std::string_view xmlBytes, const std::string& fileName,
                                        int colCount, int rowCount);

// Reads a grid file by name (relative to the working directory) and parses it
// as ReadGridCells does. Raises Exception "Grid file doesn't exists" when the
// name resolves to nothing, EFOpenError when it names something that cannot
// be read as a file (a directory, a device, no permission).
std::vector<GridCellText> ReadGridFile(const std::string& fileName, int colCount, int rowCount);

}  // namespace platform
