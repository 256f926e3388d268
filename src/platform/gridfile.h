#pragma once
// The grid's XML save format, read side only: the cell texts a grid file names
// for a grid of a given size. The agent never writes grid files.

#include <cstddef>
#include <cstdint>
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
// well-formed, or entity expansion beyond the parser's limit; the message
// carries the parser's description, line and column), EXMLConfigError (root
// element is not CONFIG) or Exception ("Not a valid grid file"), and
// std::length_error for more than INT_MAX bytes. No external entity or DTD is
// ever loaded.
std::vector<GridCellText> ReadGridCells(std::string_view xmlBytes, const std::string& fileName,
                                        int colCount, int rowCount);

// Reads a grid file by name (relative to the working directory) and parses it
// as ReadGridCells does. Raises Exception "Grid file doesn't exists" when the
// name has no directory entry, EFOpenError when the entry is no readable
// regular file (a directory, a FIFO, a device, a dangling link, no
// permission) or the file is longer than maxBytes.
std::vector<GridCellText> ReadGridFile(const std::string& fileName, int colCount, int rowCount,
                                       std::size_t maxBytes = SIZE_MAX);

}  // namespace platform
