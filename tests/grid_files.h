#pragma once
// Grid files for the tests of the grid file and of the grid: a file as the
// grid control saves it, with the parts a case varies, and the table of files
// that do not load with what each raises.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/exceptions.h"
#include "platform/gridfile.h"
#include "support/sandbox.h"

namespace grid_files {

using platform::GridCellText;

inline constexpr int kCols = 4;
inline constexpr int kRows = 100;
inline constexpr const char* kFile = "payments.xml";

// ---------------------------------------------------------------------------
// Fixture files

// <cellK column=".." row=".." text=".."/>
inline std::string Entry(long long k, int col, int row, std::string_view text) {
  return "<cell" + std::to_string(k) + " column=\"" + std::to_string(col) + "\" row=\"" +
         std::to_string(row) + "\" text=\"" + std::string(text) + "\"/>";
}
// <cellK attrs/>
inline std::string RawEntry(std::string_view name, std::string_view attrs) {
  return "<" + std::string(name) + " " + std::string(attrs) + "/>";
}

// A grid file as the grid control saves it, with the parts a case varies.
// The saved design, position and selection are there to be ignored.
struct GridXml {
  std::string prolog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  std::string root = "CONFIG";
  std::string gridAttrs = "version=\"3\"";
  std::string saveAttrs = "create=\"True\" position=\"True\" content=\"True\"";
  std::string cellsAttrs = "cellcount=\"2147483647\"";
  std::string cells;

  std::string Build() const {
    return prolog + "<" + root + ">\n  <grid " + gridAttrs + ">\n    <saveoptions " + saveAttrs +
           "/>\n    <design columncount=\"2\" rowcount=\"3\" fixedcols=\"0\" fixedrows=\"0\"" +
           " defaultcolwidth=\"9\" defaultrowheight=\"9\"/>\n" +
           "    <position topleftcol=\"1\" topleftrow=\"50\" col=\"2\" row=\"60\"/>\n" +
           "    <content>\n      <cells " + cellsAttrs + ">\n" + cells +
           "\n      </cells>\n    </content>\n  </grid>\n</" + root + ">\n";
  }
};

inline std::string FileWithCells(std::string cells) {
  GridXml x;
  x.cells = std::move(cells);
  return x.Build();
}

// The texts of a result, in order.
inline std::vector<std::string> Texts(const std::vector<GridCellText>& cells) {
  std::vector<std::string> texts;
  texts.reserve(cells.size());
  for (const auto& c : cells) texts.push_back(c.text);
  return texts;
}

// What kind of failure was raised, exact class included.
inline std::string KindOf(const std::exception& e) {
  if (dynamic_cast<const platform::EFOpenError*>(&e)) return "EFOpenError";
  if (dynamic_cast<const platform::EXMLReadError*>(&e)) return "EXMLReadError";
  if (dynamic_cast<const platform::EXMLConfigError*>(&e)) return "EXMLConfigError";
  if (typeid(e) == typeid(platform::Exception)) return "Exception";
  return typeid(e).name();
}

// ---------------------------------------------------------------------------
// Failures: the table of files that do not load, and what they raise.

enum class Place { File, Nothing, Directory, DanglingLink, Fifo, Device, Unreadable };

struct FailureCase {
  const char* name;
  Place place;
  std::string bytes;                // for File and Unreadable
  const char* kind;                 // KindOf the failure
  const char* message;              // a regular expression the whole message matches
  const char* fileName = kFile;     // as the caller passes it
  std::size_t maxBytes = SIZE_MAX;  // the caller's size bound
};

inline std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
  return os << c.name;
}

inline GridXml WithGridAttrs(std::string attrs) {
  GridXml x;
  x.gridAttrs = std::move(attrs);
  x.cells = Entry(1, 1, 1, "loaded");
  return x;
}

inline const FailureCase kFailures[] = {
    {"Missing", Place::Nothing, "", "Exception", "Grid file doesn't exists"},
    // Any directory entry exists, a link to nothing too; it is no file to read.
    {"DanglingSymlink", Place::DanglingLink, "", "EFOpenError",
     R"(Unable to open file "payments.xml")"},
    {"Directory", Place::Directory, "", "EFOpenError", R"(Unable to open file "payments.xml")"},
    // Refused at once: no wait for a writer, nothing read from a device.
    {"Fifo", Place::Fifo, "", "EFOpenError", R"(Unable to open file "payments.xml")"},
    {"LinkToADevice", Place::Device, "", "EFOpenError", R"(Unable to open file "payments.xml")"},
    // One byte past the caller's bound: refused before it is parsed.
    {"LongerThanTheBound", Place::File, FileWithCells(Entry(1, 1, 1, "x")), "EFOpenError",
     R"(Unable to open file "payments.xml")", kFile, FileWithCells(Entry(1, 1, 1, "x")).size() - 1},
    {"Unreadable", Place::Unreadable, FileWithCells(""), "EFOpenError",
     R"(Unable to open file "payments.xml")"},
    {"DirectoryNamedAsPassed", Place::Directory, "", "EFOpenError",
     R"(Unable to open file "./payments.xml")", "./payments.xml"},
    // Not well-formed: "file:" and the name as passed, line and position of
    // the fault (both counted from 1), the parser's own description.
    {"EmptyFile", Place::File, "", "EXMLReadError",
     R"(In 'file:payments.xml' (line 1 pos 1): no element found)"},
    {"DeclarationOnly", Place::File, "<?xml version=\"1.0\"?>\n", "EXMLReadError",
     R"(In 'file:payments.xml' (line 2 pos 1): no element found)"},
    {"CommentOnly", Place::File, "<!-- no root -->", "EXMLReadError",
     R"(In 'file:payments.xml' (line 1 pos 17): no element found)"},
    {"UnknownEncoding", Place::File, "<?xml version=\"1.0\" encoding=\"x-kelvane\"?>\n<CONFIG/>\n",
     "EXMLReadError", R"(In 'file:payments.xml' (line 1 pos 31): unknown encoding)"},
    {"MismatchedTags", Place::File, "<CONFIG>\n  <grid version=\"1\">\n</CONFIG>\n",
     "EXMLReadError", R"(In 'file:payments.xml' (line 3 pos 3): mismatched tag)"},
    {"BrokenUtf8", Place::File, "<CONFIG>\n<grid version=\"\xC3\x28\"/></CONFIG>", "EXMLReadError",
     R"(In 'file:payments.xml' (line 2 pos 16): not well-formed (invalid token))"},
    {"DuplicateAttribute", Place::File, "<CONFIG><grid version=\"1\" version=\"2\"/></CONFIG>",
     "EXMLReadError", R"(In 'file:payments.xml' (line 1 pos 27): duplicate attribute)"},
    {"UndeclaredEntity", Place::File, "<CONFIG>\n<grid version=\"1\">&nowhere;</grid></CONFIG>",
     "EXMLReadError", R"(In 'file:payments.xml' (line 2 pos 19): undefined entity)"},
    {"ReadErrorNamedAsPassed", Place::File, "", "EXMLReadError",
     R"(In 'file:./payments.xml' (line 1 pos 1): no element found)", "./payments.xml"},
    // Well-formed, but not a grid file.
    {"RootLowerCase", Place::File, "<config><grid version=\"1\"/></config>", "EXMLConfigError",
     "XML file has wrong root element name"},
    {"RootPrefixed", Place::File, "<k:CONFIG xmlns:k=\"urn:k\"><grid version=\"1\"/></k:CONFIG>",
     "EXMLConfigError", "XML file has wrong root element name"},
    {"RootOther", Place::File, "<grid version=\"1\"/>", "EXMLConfigError",
     "XML file has wrong root element name"},
    {"VersionDecimalPoint", Place::File, WithGridAttrs("version=\"1.0\"").Build(), "Exception",
     "Not a valid grid file"},
    {"VersionEmpty", Place::File, WithGridAttrs("version=\"\"").Build(), "Exception",
     "Not a valid grid file"},
    {"VersionMissing", Place::File, WithGridAttrs("").Build(), "Exception",
     "Not a valid grid file"},
    {"VersionMinusOne", Place::File, WithGridAttrs("version=\"-1\"").Build(), "Exception",
     "Not a valid grid file"},
    {"VersionTrailingBlank", Place::File, WithGridAttrs("version=\"5 \"").Build(), "Exception",
     "Not a valid grid file"},
    {"VersionBeyond32Bits", Place::File, WithGridAttrs("version=\"2147483648\"").Build(),
     "Exception", "Not a valid grid file"},
    {"VersionPrefixedAttribute", Place::File,
     WithGridAttrs("xmlns:k=\"urn:k\" k:version=\"3\"").Build(), "Exception",
     "Not a valid grid file"},
    {"NoGridElement", Place::File, "<CONFIG><other version=\"3\"/></CONFIG>", "Exception",
     "Not a valid grid file"},
    {"GridUpperCase", Place::File, "<CONFIG><GRID version=\"3\"/></CONFIG>", "Exception",
     "Not a valid grid file"},
    {"OnlyTheFirstGridCounts", Place::File,
     "<CONFIG><grid/><grid version=\"3\"><saveoptions content=\"True\"/></grid></CONFIG>",
     "Exception", "Not a valid grid file"},
};

// Puts in place, in the working directory, what a case loads from. A case
// that cannot be shown here skips the test; the caller returns when
// IsSkipped() or HasFatalFailure().
inline void PlaceFailureCase(const FailureCase& c, const testing_support::Sandbox& sandbox) {
  switch (c.place) {
    case Place::File:
      sandbox.Write(kFile, c.bytes);
      break;
    case Place::Unreadable:
      if (geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
      sandbox.Write(kFile, c.bytes, 0);
      break;
    case Place::Directory:
      ASSERT_EQ(0, ::mkdir(kFile, 0755));
      break;
    case Place::DanglingLink:
      ASSERT_EQ(0, ::symlink("nowhere.xml", kFile));
      break;
    case Place::Fifo:
      ASSERT_EQ(0, ::mkfifo(kFile, 0644));
      break;
    case Place::Device:
      ASSERT_EQ(0, ::symlink("/dev/zero", kFile));
      break;
    case Place::Nothing:
      break;
  }
}

}  // namespace grid_files
