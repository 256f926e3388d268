// The grid file: what a grid file puts into which cell, the failures and
// their messages, and what the parser refuses to do with outside input. The
// grid that shows the cells is tested in test_stringgrid.cpp.

#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "grid_files.h"
#include "platform/exceptions.h"
#include "platform/gridfile.h"
#include "support/sandbox.h"
#include "support/script_server.h"

namespace {

using namespace grid_files;
using platform::ReadGridCells;
using platform::ReadGridFile;
using testing_support::SandboxTest;

// ---------------------------------------------------------------------------
// Failures: the table of files that do not load (grid_files.h), and what they
// raise.

class GridFileFailure : public SandboxTest, public ::testing::WithParamInterface<FailureCase> {};

// A failing read raises the failure for its cause and leaves the file as it
// was.
TEST_P(GridFileFailure, RaisesAndChangesNothing) {
  const FailureCase& c = GetParam();
  PlaceFailureCase(c, sandbox);
  if (IsSkipped() || HasFatalFailure()) return;

  try {
    (void)ReadGridFile(c.fileName, kCols, kRows, c.maxBytes);
    FAIL() << "no failure raised";
  } catch (const std::exception& e) {
    EXPECT_EQ(c.kind, KindOf(e));
    EXPECT_TRUE(g_pattern_match_simple(c.message, e.what())) << e.what();
  }
  if (c.place == Place::File) {
    EXPECT_EQ(c.bytes, sandbox.Read(kFile));
  }
  if (c.place == Place::Nothing) {
    EXPECT_FALSE(sandbox.Exists(kFile));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, GridFileFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& param) {
                           return std::string(param.param.name);
                         });

// ---------------------------------------------------------------------------
// What a valid file puts into the cells, parsed from bytes.

std::vector<GridCellText> Parse(const std::string& bytes) {
  return ReadGridCells(bytes, kFile, kCols, kRows);
}

// Any integer but -1 is a version; its value is not used.
TEST(GridFileVersion, AnyIntegerButMinusOneIsAccepted) {
  for (const char* version : {"0", "7", "-2", " 7", "\t+7", "$7", "0x7", "2147483647"}) {
    GridXml x = WithGridAttrs("version=\"" + std::string(version) + "\"");
    EXPECT_EQ(std::vector<std::string>{"loaded"}, Texts(Parse(x.Build()))) << version;
  }
}

// Cells are read only when the content flag reads true, in any letter case;
// any other value, or none, loads nothing and raises nothing.
TEST(GridFileContentFlag, OnlyTrueInAnyCaseLoadsCells) {
  struct Case {
    const char* saveAttrs;
    bool loads;
  } cases[] = {
      {"content=\"True\"", true}, {"content=\"TRUE\"", true},   {"content=\"true\"", true},
      {"content=\"tRuE\"", true}, {"content=\"False\"", false}, {"content=\"yes\"", false},
      {"content=\"1\"", false},   {"content=\" true\"", false}, {"content=\"\"", false},
      {"create=\"True\"", false}, {"Content=\"True\"", false},
  };
  for (const auto& c : cases) {
    GridXml x;
    x.saveAttrs = c.saveAttrs;
    x.cells = Entry(1, 1, 1, "loaded");
    EXPECT_EQ(c.loads, !Parse(x.Build()).empty()) << c.saveAttrs;
  }
  // Without a saveoptions element, or with the flag only on a second one.
  const std::string noSaveOptions = "<CONFIG><grid version=\"1\"><content><cells cellcount=\"1\">" +
                                    Entry(1, 1, 1, "x") + "</cells></content></grid></CONFIG>";
  EXPECT_TRUE(Parse(noSaveOptions).empty());
  const std::string secondSaveOptions =
      "<CONFIG><grid version=\"1\"><saveoptions/><saveoptions content=\"True\"/><content>"
      "<cells cellcount=\"1\">" +
      Entry(1, 1, 1, "x") + "</cells></content></grid></CONFIG>";
  EXPECT_TRUE(Parse(secondSaveOptions).empty());
}

// Which entries are read, and in which order: numbers from cellcount down to
// 1, the element named exactly "cell" and the number, the first of a name.
TEST(GridFileEntries, NumbersFromCellCountDownToOne) {
  auto e = [](long long k) { return Entry(k, 1, 1, "e" + std::to_string(k)); };
  struct Case {
    const char* name;
    std::string cellsAttrs;
    std::string cells;
    std::vector<std::string> texts;
  } cases[] = {
      {"CountBelowEntries",
       "cellcount=\"3\"",
       e(1) + e(2) + e(3) + e(4) + e(5),
       {"e3", "e2", "e1"}},
      {"CountAboveEntries", "cellcount=\"5\"", e(1) + e(2), {"e2", "e1"}},
      {"HugeCount",
       "cellcount=\"2147483647\"",
       e(1) + e(7) + e(1000000) + e(2147483647),
       {"e2147483647", "e1000000", "e7", "e1"}},
      {"CountZero", "cellcount=\"0\"", e(1), {}},
      {"CountNegative", "cellcount=\"-4\"", e(1), {}},
      {"CountNotANumber", "cellcount=\"two\"", e(1), {}},
      {"CountMissing", "", e(1), {}},
      {"CountHex", "cellcount=\"$2\"", e(1) + e(2) + e(3), {"e2", "e1"}},
      {"DocumentOrderDoesNotMatter", "cellcount=\"9\"", e(2) + e(9) + e(1), {"e9", "e2", "e1"}},
      {"FirstOfANameCounts",
       "cellcount=\"9\"",
       Entry(4, 1, 1, "first") + Entry(4, 1, 1, "second") + e(3),
       {"first", "e3"}},
      {"LeadingZeroIsAnotherName",
       "cellcount=\"12\"",
       RawEntry("cell012", "column=\"1\" row=\"1\" text=\"zero\"") + e(11),
       {"e11"}},
      {"NotEntryNames",
       "cellcount=\"9\"",
       RawEntry("cell1.0", "column=\"1\" row=\"1\" text=\"a\"") +
           RawEntry("cell-1", "column=\"1\" row=\"1\" text=\"b\"") +
           RawEntry("Cell1", "column=\"1\" row=\"1\" text=\"c\"") +
           RawEntry("cell1a", "column=\"1\" row=\"1\" text=\"d\"") +
           RawEntry("cell0", "column=\"1\" row=\"1\" text=\"e\"") +
           RawEntry("cell", "column=\"1\" row=\"1\" text=\"f\"") +
           RawEntry("cell99999999999999999999", "column=\"1\" row=\"1\" text=\"g\"") +
           RawEntry("k:cell2", "xmlns:k=\"urn:k\" column=\"1\" row=\"1\" text=\"h\""),
       {}},
      {"NumberBeyond32Bits", "cellcount=\"2147483647\"", e(4294967297LL) + e(2), {"e2"}},
      {"OnlyDirectChildren", "cellcount=\"9\"", "<group>" + e(1) + "</group>" + e(2), {"e2"}},
  };
  for (const auto& c : cases) {
    GridXml x;
    x.cellsAttrs = c.cellsAttrs;
    x.cells = c.cells;
    EXPECT_EQ(c.texts, Texts(Parse(x.Build()))) << c.name;
  }
}

// Only the first cells element counts, as the first of each step does.
TEST(GridFileEntries, OnlyFirstElementAtEachStep) {
  const std::string e1 = Entry(1, 1, 1, "one");
  const std::string secondCells =
      "<CONFIG><grid version=\"1\"><saveoptions content=\"True\"/><content><cells "
      "cellcount=\"1\"/><cells cellcount=\"1\">" +
      e1 + "</cells></content></grid></CONFIG>";
  EXPECT_TRUE(Parse(secondCells).empty());
  const std::string secondContent =
      "<CONFIG><grid version=\"1\"><saveoptions content=\"True\"/><content/><content><cells "
      "cellcount=\"1\">" +
      e1 + "</cells></content></grid></CONFIG>";
  EXPECT_TRUE(Parse(secondContent).empty());
}

// Entries outside the grid, or without a readable column or row, are left
// out silently; the others still load.
TEST(GridFileCoordinates, OutOfRangeAndIncompleteEntriesAreSkipped) {
  struct Case {
    const char* attrs;
    bool kept;
    int col, row;
  } cases[] = {
      {"column=\"1\" row=\"100\"", false, 0, 0},
      {"column=\"4\" row=\"1\"", false, 0, 0},
      {"column=\"-1\" row=\"1\"", false, 0, 0},
      {"column=\"1\" row=\"-5\"", false, 0, 0},
      {"column=\"1\"", false, 0, 0},
      {"row=\"1\"", false, 0, 0},
      {"column=\"1\" row=\"1.0\"", false, 0, 0},
      {"column=\"1\" row=\"\"", false, 0, 0},
      {"column=\"1 \" row=\"1\"", false, 0, 0},
      {"column=\"3\" row=\"99\"", true, 3, 99},
      {"column=\"0\" row=\"0\"", true, 0, 0},
      {"column=\" 2\" row=\"0x10\"", true, 2, 16},
      {"column=\"1\" Row=\"1\"", false, 0, 0},
  };
  for (const auto& c : cases) {
    GridXml x;
    x.cells = RawEntry("cell2", std::string(c.attrs) + " text=\"probe\"") + Entry(1, 2, 7, "valid");
    const auto cells = Parse(x.Build());
    ASSERT_EQ(c.kept ? 2u : 1u, cells.size()) << c.attrs;
    EXPECT_EQ("valid", cells.back().text);
    if (c.kept) {
      EXPECT_EQ(c.col, cells[0].col) << c.attrs;
      EXPECT_EQ(c.row, cells[0].row) << c.attrs;
      EXPECT_EQ("probe", cells[0].text);
    }
  }
}

// Texts are attribute values as XML 1.0 reads them.
TEST(GridFileText, ValuesAreDecodedAsXmlDefines) {
  struct Case {
    const char* name;
    std::string dtd;   // internal subset, when the case declares entities
    std::string attr;  // the text attribute as written
    std::string text;
  } cases[] = {
      {"Predefined", "", "text=\"a&amp;b&lt;c&gt;&quot;&apos;\"", "a&b<c>\"'"},
      {"CharacterReferences", "", "text=\"&#65;&#x42;&#x440;&#128512;\"",
       "AB\xD1\x80\xF0\x9F\x98\x80"},
      {"Cyrillic", "", "text=\"\xD0\x9F\xD0\xBB\xD0\xB0\xD1\x82\xD1\x91\xD0\xB6\"",
       "\xD0\x9F\xD0\xBB\xD0\xB0\xD1\x82\xD1\x91\xD0\xB6"},
      {"LineBreakReference", "", "text=\"one&#10;two\"", "one\ntwo"},
      {"LiteralWhiteSpaceIsABlank", "", "text=\"one\ntwo\tthree\"", "one two three"},
      {"MarkupStaysText", "", "text=\"&lt;b&gt;bold&lt;/b&gt;\"", "<b>bold</b>"},
      {"Empty", "", "text=\"\"", ""},
      {"Missing", "", "", ""},
      {"InternalEntity", "<!ENTITY cur \"rub.\">", "text=\"10 &cur;\"", "10 rub."},
      {"NestedEntities", "<!ENTITY a \"[&b;&amp;&b;]\"><!ENTITY b \"x&#38;#10;y\">", "text=\"&a;\"",
       "[x\ny&x\ny]"},
      {"WhiteSpaceInsideEntity", "<!ENTITY sp \"a&#9;b\">", "text=\"&sp;\"", "a b"},
      // A default that the file's own internal subset declares is the value
      // of an attribute the element leaves out, and only then.
      {"AttributeDefaultApplied", "<!ATTLIST cell1 text CDATA \"from-dtd\">", "", "from-dtd"},
      {"AttributeDefaultWithEntity",
       "<!ENTITY cur \"rub.\"><!ATTLIST cell1 text CDATA \"0 &cur;\">", "", "0 rub."},
      {"AttributeGivenBeatsDefault", "<!ATTLIST cell1 text CDATA \"from-dtd\">", "text=\"own\"",
       "own"},
  };
  for (const auto& c : cases) {
    GridXml x;
    if (!c.dtd.empty()) x.prolog += "<!DOCTYPE CONFIG [" + c.dtd + "]>\n";
    x.cells = RawEntry("cell1", "column=\"1\" row=\"1\" " + c.attr);
    const auto cells = Parse(x.Build());
    ASSERT_EQ(1u, cells.size()) << c.name;
    EXPECT_EQ(c.text, cells[0].text) << c.name;
  }
}

// The encodings a file may come in: UTF-8 with or without a byte-order
// mark, UTF-16 with one, and what the declaration names.
TEST(GridFileText, EncodingsAreDecodedToUtf8) {
  const std::string ruble = "\xD1\x80\xD1\x83\xD0\xB1";  // "rub" in Cyrillic
  GridXml x;
  x.prolog = "";
  x.cells = Entry(1, 1, 1, ruble);
  const std::string utf8 = x.Build();
  EXPECT_EQ(ruble, Parse("\xEF\xBB\xBF" + utf8).at(0).text);

  // UTF-16LE with a byte-order mark: every character of the text is in the
  // basic plane, so each UTF-8 sequence becomes one 16-bit unit.
  gsize written = 0;
  gchar* utf16 =
      g_convert(utf8.data(), gssize(utf8.size()), "UTF-16LE", "UTF-8", nullptr, &written, nullptr);
  ASSERT_NE(nullptr, utf16);
  const std::string utf16File = "\xFF\xFE" + std::string(utf16, written);
  g_free(utf16);
  EXPECT_EQ(ruble, Parse(utf16File).at(0).text);

  GridXml latin1;
  latin1.prolog = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
  latin1.cells = Entry(1, 1, 1, "caf\xE9");
  EXPECT_EQ("caf\xC3\xA9", Parse(latin1.Build()).at(0).text);

  GridXml ascii;
  ascii.prolog = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n";
  ascii.cells = Entry(1, 1, 1, "caf&#233;");
  EXPECT_EQ("caf\xC3\xA9", Parse(ascii.Build()).at(0).text);
  ascii.cells = Entry(1, 1, 1, "caf\xE9");
  EXPECT_THROW(Parse(ascii.Build()), platform::EXMLReadError) << "not US-ASCII";
}

// A valid file of 86 KB whose one entity of 1,000 characters is referenced
// by 2,000 entries, expanding to 2 MB in all, as a long history of payments
// that repeat one remark would: every entry loads whole, also those whose
// cells a lower entry number overwrites.
TEST(GridFileText, ALargeButBoundedExpansionLoads) {
  const std::string remark = std::string(999, 'w') + "!";
  GridXml x;
  x.prolog += "<!DOCTYPE CONFIG [<!ENTITY w \"" + remark + "\">]>\n";
  constexpr int kEntries = 2000;
  for (int k = 1; k <= kEntries; ++k) x.cells += Entry(k, k % kCols, 1 + k % 99, "&w;") + "\n";
  const std::string bytes = x.Build();
  ASSERT_GT(bytes.size(), 80u * 1000);
  ASSERT_LT(bytes.size(), 95u * 1000);
  const auto cells = Parse(bytes);
  ASSERT_EQ(size_t(kEntries), cells.size());
  for (const auto& c : cells) ASSERT_EQ(remark, c.text);
}

// ---------------------------------------------------------------------------
// Outside input: nothing is loaded from elsewhere, and no expansion runs away.

// Reports whether a file was opened since the watch began.
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Valid() const { return fd_ >= 0; }
  bool Opened() const {
    char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_;
};

class GridFileOutsideInput : public SandboxTest {
 protected:
  static constexpr const char* kSecret = "TOP-SECRET-4711";

  void SetUp() override {
    sandbox.Write("secret.txt", kSecret);
    sandbox.Write("evil.dtd", "<!ENTITY leak \"" + std::string(kSecret) +
                                  "\">\n<!ATTLIST cell1 text CDATA \"" + kSecret + "\">\n");
  }

  // Reads the file; true when it loaded. Either way no cell text may hold
  // the secret.
  bool LoadAndCheck(const std::string& bytes) {
    sandbox.Write(kFile, bytes);
    std::vector<GridCellText> cells;
    bool loaded = true;
    try {
      cells = ReadGridFile(kFile, kCols, kRows);
    } catch (const platform::EXMLReadError& e) {
      loaded = false;
      EXPECT_EQ(nullptr, std::strstr(e.what(), kSecret));
    }
    for (const GridCellText& cell : cells) EXPECT_EQ(std::string::npos, cell.text.find(kSecret));
    return loaded;
  }
};

// Entities and DTDs that name local files are never read, neither in the
// attributes the grid reads nor anywhere else in the document.
TEST_F(GridFileOutsideInput, LocalFilesAreNeverRead) {
  const std::string secret = sandbox.Path("secret.txt");
  const std::string dtd = sandbox.Path("evil.dtd");
  struct Case {
    const char* name;
    std::string prolog;
    std::string cells;
  } cases[] = {
      {"EntityInText", "<!DOCTYPE CONFIG [<!ENTITY s SYSTEM \"secret.txt\">]>",
       Entry(1, 1, 1, "&s;")},
      {"EntityByAbsoluteUrl", "<!DOCTYPE CONFIG [<!ENTITY s SYSTEM \"file://" + secret + "\">]>",
       Entry(1, 1, 1, "&s;")},
      {"EntityInContent", "<!DOCTYPE CONFIG [<!ENTITY s SYSTEM \"secret.txt\">]>",
       Entry(1, 1, 1, "x") + "<note>&s;</note>"},
      {"ExternalSubset", "<!DOCTYPE CONFIG SYSTEM \"evil.dtd\">",
       RawEntry("cell1", "column=\"1\" row=\"1\"") + Entry(2, 1, 2, "&leak;")},
      {"ParameterEntity", "<!DOCTYPE CONFIG [<!ENTITY % p SYSTEM \"evil.dtd\"> %p;]>",
       Entry(1, 1, 1, "&leak;")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenWatch secretWatch(secret), dtdWatch(dtd);
    ASSERT_TRUE(secretWatch.Valid() && dtdWatch.Valid());
    GridXml x;
    x.prolog += c.prolog + "\n";
    x.cells = c.cells;
    LoadAndCheck(x.Build());
    EXPECT_FALSE(secretWatch.Opened());
    EXPECT_FALSE(dtdWatch.Opened());
  }
}

// Nor does a DTD or entity on a server make the parser connect anywhere.
TEST_F(GridFileOutsideInput, NothingGoesToTheNetwork) {
  // Without a script it closes every connection once the request is in, so
  // a parser that did connect would fail fast instead of waiting.
  testing_support::ScriptServer server;
  const std::string url = server.Url("");
  GridXml x;
  x.prolog += "<!DOCTYPE CONFIG SYSTEM \"" + url + "/grid.dtd\" [<!ENTITY r SYSTEM \"" + url +
              "/text\">]>\n";
  x.cells = Entry(1, 1, 1, "ok") + "<note>&r;</note>";
  EXPECT_TRUE(LoadAndCheck(x.Build()));
  EXPECT_EQ(0u, server.ConnectionCount());
}

// Entity expansion that would grow without bound fails the load, wherever
// the references stand: the parser expands every attribute it reads and
// stops once the expansion outgrows the file by far. (That a failed load
// leaves the grid as it was is a test of the grid.)
TEST_F(GridFileOutsideInput, ExpansionBombsFail) {
  std::string laughs = "<!DOCTYPE CONFIG [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>";
  // A single big entity referenced many times: each reference is small, the
  // sum is gigabytes.
  const std::string big = "<!DOCTYPE CONFIG [<!ENTITY b \"" + std::string(100000, 'x') + "\">]>";
  std::string manyRefs;
  for (int i = 0; i < 20000; ++i) manyRefs += "&b;";

  struct Case {
    const char* name;
    std::string prolog;
    std::string cells;
  } cases[] = {
      {"NestedLaughs", laughs, Entry(1, 1, 1, "&l10;")},
      {"QuadraticBlowup", big, Entry(1, 1, 1, manyRefs)},
      {"InASkippedEntry", big, Entry(2, 1, 100, manyRefs) + Entry(1, 1, 1, "kept")},
      {"InContent", big, Entry(1, 1, 1, "kept") + "<note>" + manyRefs + "</note>"},
  };
  for (const auto& c : cases) {
    GridXml x;
    x.prolog += c.prolog + "\n";
    x.cells = c.cells;
    sandbox.Write(kFile, x.Build());
    try {
      (void)ReadGridFile(kFile, kCols, kRows);
      ADD_FAILURE() << c.name << " loaded";
    } catch (const platform::EXMLReadError& e) {
      EXPECT_TRUE(g_pattern_match_simple(
          "In 'file:payments.xml' (line * pos *): limit on input amplification factor*", e.what()))
          << c.name << ": " << e.what();
    }
  }

  // A small entity in a skipped entry harms nothing.
  GridXml skipped;
  skipped.prolog += "<!DOCTYPE CONFIG [<!ENTITY b \"" + std::string(1000, 'x') + "\">]>\n";
  skipped.cells = Entry(2, 1, 100, "&b;&b;") + Entry(1, 1, 1, "kept");
  EXPECT_EQ(std::vector<std::string>{"kept"}, Texts(Parse(skipped.Build())));
}

// ---------------------------------------------------------------------------
// The file itself

// Loading reads the file and never writes it: bytes and modification time
// stay, after a load that succeeds and after one that fails.
class GridFileOnDisk : public SandboxTest {};

TEST_F(GridFileOnDisk, NeverWritten) {
  GridXml wrongRoot;
  wrongRoot.root = "config";
  for (const std::string& bytes : {FileWithCells(Entry(1, 1, 1, "a")), wrongRoot.Build()}) {
    sandbox.Write(kFile, bytes, 0644);
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, kFile, past, 0));
    try {
      (void)ReadGridFile(kFile, kCols, kRows);
    } catch (const platform::Exception&) {
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(kFile, &st));
    EXPECT_EQ(1000000000, st.st_mtim.tv_sec);
    EXPECT_EQ(0, st.st_mtim.tv_nsec);
    EXPECT_EQ(bytes, sandbox.Read(kFile));
    EXPECT_EQ(0644, sandbox.Mode(kFile));
  }
}

// ReadGridFile is the file shell around ReadGridCells: same result.
TEST_F(GridFileOnDisk, ReadsLikeTheBytes) {
  const std::string bytes = FileWithCells(Entry(2, 0, 5, "b") + Entry(1, 3, 2, "a"));
  sandbox.Write(kFile, bytes);
  const auto fromFile = ReadGridFile(kFile, kCols, kRows);
  const auto fromBytes = ReadGridCells(bytes, kFile, kCols, kRows);
  ASSERT_EQ(2u, fromFile.size());
  for (size_t i = 0; i < fromFile.size(); ++i) {
    EXPECT_EQ(fromBytes[i].col, fromFile[i].col);
    EXPECT_EQ(fromBytes[i].row, fromFile[i].row);
    EXPECT_EQ(fromBytes[i].text, fromFile[i].text);
  }
}

}  // namespace
