// The INI reader: the dialect, taken case by case from bytes, and how a
// reader reaches its file (missing, unreadable, past its bound, changed after
// reading).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/inifile.h"
#include "support/child.h"
#include "support/fifo.h"
#include "support/sandbox.h"

namespace {

using namespace std::string_literals;
using platform::IniContent;
using platform::TIniFile;

// What ReadString gives when nothing matches.
constexpr const char* kDefault = "<default>";
// kNotFound marks a lookup whose key must be absent. value_or later turns it into kDefault, so an
// expected empty string stays distinct from a missing key.
constexpr std::nullopt_t kNotFound = std::nullopt;

// One ReadString query against a parsed file, with the answer it must give.
struct Lookup {
  std::string section, key;
  std::optional<std::string> expected;  // kNotFound: the default comes back
};

// A file's exact bytes and the queries run against a single parse of them; `what` describes the
// case in failure output.
struct DialectCase {
  const char* what;
  std::string file;
  std::vector<Lookup> lookups;
};

// gtest finds this overload by argument-dependent lookup in the same namespace, so a failing
// parameter is printed as its description rather than as a dump of the struct's bytes.
void PrintTo(const DialectCase& c, std::ostream* os) {
  *os << c.what;
}

// The table is built once, on the first call, and is returned by reference. This lets
// INSTANTIATE_TEST_SUITE_P read a vector that outlives every test.
const std::vector<DialectCase>& DialectCases() {
  // Two details of how the literals are written matter here. First, adjacent literals are split
  // where a hex escape is followed by a character that is also a hex digit, as in "a\x10" "b",
  // because an escape would otherwise swallow that character. Second, the case "the bytes 0 to 32"
  // ends in the s suffix because its file holds a zero byte after "=". A plain char pointer would
  // cut the file at that byte.
  static const std::vector<DialectCase> cases = {
      {"blanks around the equals sign and the value are trimmed",
       "[KELVANE]\nlang =  ru \t\n[ru]\nRefresh = Update\n  total\t=\t1 2  \n",
       {{"KELVANE", "lang", "ru"}, {"ru", "refresh", "Update"}, {"ru", "total", "1 2"}}},
      {"ASCII letters of section and key names match in either case",
       "[kelvane]\nUrl=http://h/\n",
       {{"KELVANE", "url", "http://h/"}, {"Kelvane", "URL", "http://h/"}}},
      {"only letters fold: bytes 0x20 apart that are not letters differ",
       "[s]\n@=at\nk[=bracket\n_=low\n",
       {{"s", "`", kNotFound}, {"s", "@", "at"}, {"s", "k{", kNotFound}, {"s", "\x7f", kNotFound}}},
      {"names match whole, not by prefix",
       "[ab]\nkey=1\n",
       {{"a", "key", kNotFound}, {"abc", "key", kNotFound}, {"ab", "ke", kNotFound}}},
      {"Cyrillic names match only in the same case",
       "[Русский]\nrefresh=Обновить\nКнопка=да\n",
       {{"Русский", "refresh", "Обновить"},
        {"русский", "refresh", kNotFound},
        {"РУССКИЙ", "refresh", kNotFound},
        {"Русский", "Кнопка", "да"},
        {"Русский", "кнопка", kNotFound}}},
      {"a byte-order mark hides a header on the first line and its keys",
       "\xEF\xBB\xBF[KELVANE]\nurl=http://h/\nlang=ru\ninterval=5\n[ru]\nrefresh=Update\n",
       {{"KELVANE", "url", kNotFound},
        {"KELVANE", "lang", kNotFound},
        {"KELVANE", "interval", kNotFound},
        {"\xEF\xBB\xBFKELVANE", "url", kNotFound},
        {"ru", "refresh", "Update"}}},
      {"a byte-order mark before a first-line comment harms nothing",
       "\xEF\xBB\xBF; settings\n[KELVANE]\nurl=u\n",
       {{"KELVANE", "url", "u"}}},
      {"a byte-order mark alone on the first line harms nothing",
       "\xEF\xBB\xBF\r\n[KELVANE]\r\nurl=u\r\n",
       {{"KELVANE", "url", "u"}}},
      {"a byte-order mark before a first-line entry harms nothing",
       "\xEF\xBB\xBF"
       "a=b\n[KELVANE]\nurl=u\n",
       {{"KELVANE", "url", "u"}}},
      {"line feeds end lines",
       "[s]\na=1\nb=2\nc=3",
       {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "3"}}},
      {"carriage returns end lines",
       "[s]\ra=1\rnoequals\rb=2\r; note\rc=3\r",
       {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "3"}}},
      {"CR LF ends lines, with no stray CR in the values",
       "[s]\r\na=1\r\nb=2\r\nc=3\r\n",
       {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "3"}}},
      {"line ends of every kind mixed, and LF CR as two ends",
       "[s]\r\na=1\rb=2\nc=3\n\rd=4",
       {{"s", "a", "1"}, {"s", "b", "2"}, {"s", "c", "3"}, {"s", "d", "4"}}},
      {"the same section twice: only the first is read",
       "[ru]\nrefresh=first\n[other]\nx=1\n[RU]\nrefresh=second\nminimize=only-later\n",
       {{"ru", "refresh", "first"}, {"ru", "minimize", kNotFound}, {"other", "x", "1"}}},
      {"the same key twice in one section: the first counts",
       "[ru]\nrefresh=first\nREFRESH=second\n",
       {{"ru", "refresh", "first"}}},
      {"quotes",
       "[q]\n"
       "spaced=\" a \"\n"
       "single='y'\n"
       "mixed=\"z'\n"
       "lone=\"\n"
       "lonesingle='\n"
       "emptydouble=\"\"\n"
       "emptysingle=''\n"
       "inner=\"a\"b\"\n"
       "twice=\"\"x\"\"\n"
       "outside=  \" q \"  \n"
       "other=\"'\"\n"
       "middle=a\"b\"\n",
       {{"q", "spaced", " a "},
        {"q", "single", "y"},
        {"q", "mixed", "\"z'"},
        {"q", "lone", "\""},
        {"q", "lonesingle", "'"},
        {"q", "emptydouble", ""},
        {"q", "emptysingle", ""},
        {"q", "inner", "a\"b"},
        {"q", "twice", "\"x\""},
        {"q", "outside", " q "},
        {"q", "other", "'"},
        {"q", "middle", "a\"b\""}}},
      {"comments start only with ';' as first character",
       "[ru]\n; refresh=x\n   ;blank=1\n#refresh=y\nrefresh=Update ; button\nhash=a # b\n",
       {{"ru", "refresh", "Update ; button"},
        {"ru", "#refresh", "y"},
        {"ru", "hash", "a # b"},
        {"ru", "; refresh", kNotFound},
        {"ru", ";blank", kNotFound},
        {"ru", "blank", kNotFound}}},
      {"a header followed by a comment is no header",
       "[KELVANE]\nlang=ru\n[ru] ; Russian\nrefresh=Update\n",
       {{"ru", "refresh", kNotFound},
        {"KELVANE", "refresh", "Update"},
        {"[ru] ; Russian", "refresh", kNotFound}}},
      {"a header followed by a comment on the first line: its keys are lost",
       "[ru] ; Russian\nrefresh=Update\n[KELVANE]\nlang=ru\n",
       {{"ru", "refresh", kNotFound}, {"KELVANE", "lang", "ru"}}},
      {"lines without '=' or with an empty name are never found",
       "[s]\n=x\n  = y\nnoequals\na=1\n",
       {{"s", "", kNotFound},
        {"s", "noequals", kNotFound},
        {"s", "=x", kNotFound},
        {"s", "a", "1"}}},
      {"the line splits at its first '='",
       "[s]\nurl=http://h/stat?a=b&c=d\nx = = y\n",
       {{"s", "url", "http://h/stat?a=b&c=d"}, {"s", "x", "= y"}}},
      {"a backslash at the end of a line joins nothing",
       "[s]\na=first\\\nb=second\n",
       {{"s", "a", "first\\"}, {"s", "b", "second"}}},
      {"a section with an empty name is never found, and ends the section before it",
       "[ru]\na=1\n[]\nb=2\n",
       {{"", "b", kNotFound}, {"ru", "a", "1"}, {"ru", "b", kNotFound}}},
      {"names beginning with ';' are never found", "[;x]\na=1\n", {{";x", "a", kNotFound}}},
      {"a section name keeps its blanks; the value naming it is trimmed",
       "[KELVANE]\nlang=  ru  \n[ ru ]\nrefresh=x\n",
       {{"KELVANE", "lang", "ru"}, {"ru", "refresh", kNotFound}, {" ru ", "refresh", "x"}}},
      {"a header line itself is trimmed", "  \t[s]\t \nx=1\n", {{"s", "x", "1"}}},
      {"a header needs both brackets at the ends of the line",
       "[s]\n[t\nt]\n[a=b]\nx=1\n",
       {{"s", "x", kNotFound}, {"t", "x", kNotFound}, {"a=b", "x", "1"}}},
      {"each section holds only the lines up to the next header",
       "[a]\nx=1\n  [b]\t\r\ny=2\n[c]\n",
       {{"a", "x", "1"},
        {"a", "y", kNotFound},
        {"b", "y", "2"},
        {"b", "x", kNotFound},
        {"c", "y", kNotFound}}},
      {"brackets inside values and comments open no section",
       "[s]\nv=a[b]\nw=[x]\n; [t]\nk=1\n [not a header\nm=2\n",
       {{"s", "v", "a[b]"},
        {"s", "w", "[x]"},
        {"s", "k", "1"},
        {"s", "m", "2"},
        {"x", "k", kNotFound},
        {"t", "k", kNotFound}}},
      {"lines before the first header are never found",
       "refresh=x\n; note\n[ru]\nother=1\n",
       {{"ru", "refresh", kNotFound}, {"", "refresh", kNotFound}}},
      {"a key present with an empty value reads empty, not as the default",
       "[USERINFO]\nemail=\ncash=   \n",
       {{"USERINFO", "email", ""}, {"USERINFO", "cash", ""}, {"USERINFO", "phone", kNotFound}}},
      {"the bytes 0 to 32 are trimmed, and nothing above",
       "[s]\n\t\x01k\x1f=\0v\x0b\n"
       "n=\xC2\xA0v\xC2\xA0\n"
       "\xC2\xA0m=1\n"
       "d=\x7f\n"s,
       {{"s", "k", "v"},
        {"s", "n", "\xC2\xA0v\xC2\xA0"},
        {"s", "m", kNotFound},
        {"s", "\xC2\xA0m", "1"},
        {"s", "d", "\x7f"}}},
      {"blanks inside a name are part of it",
       "[s]\na b = c\n",
       {{"s", "a b", "c"}, {"s", "ab", kNotFound}}},
      {"a long value is read whole",
       "[s]\nlong=" + std::string(1000, 'v') + "\nnext=1\n",
       {{"s", "long", std::string(1000, 'v')}, {"s", "next", "1"}}},
      {"names of one byte, whatever follows them on the line",
       "[s]\nax=long\na=1\nb =2\nc\t=3\nd\ne\n=x\nD=4\nf",
       {{"s", "a", "1"},
        {"s", "A", "1"},
        {"s", "b", "2"},
        {"s", "c", "3"},
        {"s", "d", "4"},
        {"s", "e", kNotFound},
        {"s", "f", kNotFound},
        {"s", "ax", "long"},
        {"s", "x", kNotFound}}},
      {"a name of one byte on the last line before the next header",
       "[s]\nk\n[t]\nk=2\n",
       {{"s", "k", kNotFound}, {"t", "k", "2"}}},
      {"names after blanks and tabs, and lines of blanks only",
       "[s]\n \t key = v\n\t\tk=1\n   \n\t\r\n \t\n  ab=2\n \x01\x1f z=3\n",
       {{"s", "key", "v"},
        {"s", "k", "1"},
        {"s", "ab", "2"},
        {"s", "z", "3"},
        {"s", " ", kNotFound}}},
      {"a line that begins with the key but has no '=' is no entry",
       "[s]\nkey\nkey value\nkey;x\nkeyword=1\nkey=right\n",
       {{"s", "key", "right"}, {"s", "keyword", "1"}, {"s", "key value", kNotFound}}},
      {"a key that is a prefix of an earlier name",
       "[s]\nkeyword=1\nkey word=2\nke=3\nkey=4\n",
       {{"s", "key", "4"}, {"s", "ke", "3"}, {"s", "k", kNotFound}, {"s", "keyw", kNotFound}}},
      {"bytes 0x20 apart that are not letters differ, first or second",
       "[s]\n`x=grave\n@x=at\n{a=brace\n[a=bracket\na@=second at\na0b=digit\na\x10"
       "b=control\n",
       {{"s", "@x", "at"},
        {"s", "@X", "at"},
        {"s", "`x", "grave"},
        {"s", "[a", "bracket"},
        {"s", "{A", "brace"},
        {"s", "a`", kNotFound},
        {"s", "A@", "second at"},
        {"s", "a0b", "digit"},
        {"s",
         "a\x10"
         "b",
         "control"},
        {"s",
         "a\x10"
         "c",
         kNotFound}}},
      {"names of one byte after every kind of line end",
       "[s]\r\na=1\rb=2\nc=3\r\n\r\n\rd=4\n\n\re\r\nf=6",
       {{"s", "a", "1"},
        {"s", "b", "2"},
        {"s", "c", "3"},
        {"s", "d", "4"},
        {"s", "e", kNotFound},
        {"s", "f", "6"}}},
      {"an empty file", "", {{"s", "a", kNotFound}}},
      {"a file of blank lines only", "\n\r\n \t \r\r\n", {{"s", "a", kNotFound}}},
      {"a lone header at the end of the file",
       "[s]\na=1\n[t]",
       {{"s", "a", "1"}, {"t", "a", kNotFound}}},
  };
  // Cases run in table order, and each case's lookups run in the order listed, all against the
  // same parsed content.
  return cases;
}

// Has no state of its own; each instance receives one DialectCase through GetParam.
class IniDialect : public testing::TestWithParam<DialectCase> {};

TEST_P(IniDialect, ReadsAsTheDialectSays) {
  const DialectCase& c = GetParam();
  // Each case parses once, so every lookup also checks that earlier lookups on the same content
  // leave later ones unaffected.
  const IniContent ini = IniContent::Parse(c.file);
  for (const Lookup& lookup : c.lookups) {
    // A lookup whose expected value is kNotFound passes only if ReadString falls back to its third
    // argument. The streamed section and key show which lookup in a case failed.
    EXPECT_EQ(ini.ReadString(lookup.section, lookup.key, kDefault),
              lookup.expected.value_or(kDefault))
        << "[" << lookup.section << "] " << lookup.key;
  }
}

// One test is produced per table entry. Tests are numbered by index, and PrintTo supplies the
// readable description when one fails.
INSTANTIATE_TEST_SUITE_P(Cases, IniDialect, testing::ValuesIn(DialectCases()));

TEST(IniContent, ReadsOnlyTheBytesItIsGiven) {
  const std::string buffer = "[s]\na=12";
  // The view covers only the first 7 bytes, "[s]\na=1", and leaves out the buffer's final "2".
  // Parse must stop at the view's length rather than read on through the underlying string, so the
  // value is "1", not "12".
  const IniContent content = IniContent::Parse(std::string_view(buffer).substr(0, 7));
  EXPECT_EQ(content.ReadString("s", "a", kDefault), "1");
}

TEST(IniContent, ACopyStaysReadableAfterTheOriginalIsGone) {
  // The original is held in an optional so that it can be destroyed while the copy is still in
  // scope.
  std::optional<IniContent> original = IniContent::Parse("[s]\nk=v\n");
  const IniContent copy = *original;
  // After reset, the original's storage is gone. The lookup below passes only if the copy's data
  // does not depend on the original's lifetime.
  original.reset();
  EXPECT_EQ(copy.ReadString("s", "k", kDefault), "v");
}

// Every line at every offset against 64-byte blocks, the unit in which a
// reader that scans by blocks (as an earlier one did) cuts the text: wherever
// a block boundary falls in a line (before, inside or after its name, its "="
// or its line end), the line reads the same.
TEST(IniContent, LinesReadTheSameWhereverTheScanningBlocksCutThem) {
  // Each line tests one rule. "c==3" splits at its first "=" and gives "=3". The lone CR before
  // ";d=4" ends a line, which makes ";d=4" a comment. "e" has no "=". "A=second" repeats "a" in
  // another case, so the first value wins. "=7" has an empty name. The block is appended twice, so
  // every key also has a later duplicate that must be ignored.
  const std::string lines =
      "a=1\n  b = 2\r\nc==3\r;d=4\ne\nx=y=z\n\t f\t=\t\"6\"\n"
      "A=second\n=7\nlong name here = 8\r\n";
  const Lookup lookups[] = {{"s", "a", "1"},        {"s", "b", "2"},
                            {"s", "c", "=3"},       {"s", "d", kNotFound},
                            {"s", ";d", kNotFound}, {"s", "e", kNotFound},
                            {"s", "x", "y=z"},      {"s", "f", "6"},
                            {"s", "", kNotFound},   {"s", "long name here", "8"},
                            {"t", "k", "v"}};
  // The lines start at byte shift + 9 (after "[s]\npad=", the padding and its "\n"). Shifts 0 to
  // 129 therefore put every byte of them at each offset within a 64-byte block at least twice.
  for (std::size_t shift = 0; shift < 130; ++shift) {
    // A first entry of `shift` bytes moves every later byte along.
    std::string text = "[s]\npad=";
    // The text ends with "k=v" and no line end, so the last entry is also checked at the very end
    // of the input.
    text.append(shift, 'p').append("\n").append(lines).append(lines).append("[t]\nk=v");
    const IniContent content = IniContent::Parse(text);
    // Shift 0 gives "pad=" with nothing after it. That must read as an empty value, not as the
    // default.
    EXPECT_EQ(content.ReadString("s", "pad", kDefault), std::string(shift, 'p'));
    for (const Lookup& lookup : lookups)
      EXPECT_EQ(content.ReadString(lookup.section, lookup.key, kDefault),
                lookup.expected.value_or(kDefault))
          << "shift " << shift << ": [" << lookup.section << "] " << lookup.key;
  }
}

// A header ends the section before it wherever it falls among 64-byte
// blocks, blanks before its "[" included; lines that begin with "[" but are
// no header stay entries. Sections are read in either order: one after the
// section a lookup wanted, or one passed over on the way to a later one.
TEST(IniContent, HeadersEndSectionsWhereverTheScanningBlocksCutThem) {
  for (std::size_t shift = 0; shift < 130; ++shift) {
    std::string text = "[s]\npad=";
    // In the appended text, "[x] = 1" is an entry whose key is "[x]", because its line does not
    // end in "]". " [open" is neither a header nor an entry. The 70 blanks before "\t[t]  \r\n"
    // are more than a block, so the run of blanks before the header always crosses a block
    // boundary.
    text.append(shift, 'p')
        .append("\n[x] = 1\n [open\nk=s\n")
        .append(70, ' ')
        .append("\t[t]  \r\nonly=t\nk=t\n[u]\nk=u\n");
    // "only" exists only in [t]. Reading it under [s] checks that [s] ends at the blank-prefixed
    // [t] header. Looking up [x] checks that "[x] = 1" opened no section.
    const std::vector<Lookup> lookups = {
        {"s", "k", "s"}, {"s", "[x]", "1"},     {"s", "[open", kNotFound}, {"t", "k", "t"},
        {"u", "k", "u"}, {"x", "k", kNotFound}, {"s", "only", kNotFound},  {"t", "only", "t"}};
    // In file order, backwards, and the last section first.
    const std::vector<std::vector<std::size_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {4, 0, 3, 1, 7, 2, 6, 5}};
    for (const auto& order : orders) {
      // Content is parsed afresh for each order, so the lookups of one order cannot affect those
      // of the next.
      const IniContent content = IniContent::Parse(text);
      // The third order reads [u] first, which passes over [s] and [t] before any lookup has asked
      // for them.
      for (std::size_t i : order)
        EXPECT_EQ(content.ReadString(lookups[i].section, lookups[i].key, kDefault),
                  lookups[i].expected.value_or(kDefault))
            << "shift " << shift << ": [" << lookups[i].section << "] " << lookups[i].key;
    }
  }
}

// Lines that start alike, that start with blanks, or that hold no "=", cut
// by the 64-byte blocks at every place: the second byte of a line, a run of
// blanks before a name, a line end and the line after it fall in the next
// block as often as in the same one.
TEST(IniContent, LinesThatStartAlikeReadTheSameWhereverTheBlocksCutThem) {
  // A bare "k" and a bare "key" come before the entries that share their names. Those bare lines
  // must not end the search early or stand in for the later entries. "key = blank" sits behind
  // blanks and tabs, and it comes before "key=2", so "key" reads "blank". "\r\r" leaves an empty
  // line. A long run of tabs pushes "kk" across a block boundary. ";k=5" is a comment, and "K" has
  // no "=".
  const std::string lines =
      "k\nkey\n \t \tkey = blank\r\n"
      "keyword=1\nkey=2\r\rk = 3\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tkk=4\n"
      "     \r\n;k=5\nK\n";
  // "k" reads "3" because the only earlier "k" line has no "="; the later "K" line has none
  // either. "ke" is only a prefix of real names, so it is not found.
  const Lookup lookups[] = {{"s", "key", "blank"}, {"s", "keyword", "1"},  {"s", "k", "3"},
                            {"s", "kk", "4"},      {"s", "ke", kNotFound}, {"s", ";k", kNotFound},
                            {"t", "k", "v"}};
  for (std::size_t shift = 0; shift < 130; ++shift) {
    std::string text = "[s]\npad=";
    // Unlike the first block test, this text ends with a line end after "k=v".
    text.append(shift, 'p').append("\n").append(lines).append(lines).append("[t]\nk=v\n");
    const IniContent content = IniContent::Parse(text);
    for (const Lookup& lookup : lookups)
      EXPECT_EQ(content.ReadString(lookup.section, lookup.key, kDefault),
                lookup.expected.value_or(kDefault))
          << "shift " << shift << ": [" << lookup.section << "] " << lookup.key;
  }
}

// Thousands of names of one length, first and last byte: a lookup tells them
// apart by the whole name, and finds the first of two equal ones.
TEST(IniContent, ManyNamesAlikeAreToldApart) {
  // The names run from n10000x to n29999x. All are 7 bytes long and share their first and last
  // bytes, so only the middle digits tell them apart.
  std::string text = "[big]\n";
  for (int i = 0; i < 20000; ++i) {
    const std::string digits = std::to_string(10000 + i);
    text.append("n").append(digits).append("x = value ").append(digits).append("\n");
  }
  // "N29999X" equals n29999x under ASCII case folding and comes later. The lookup for i = 19999
  // must therefore still return "value 29999", not "later".
  text += "N29999X = later\n[after]\nk=v\n";
  const IniContent content = IniContent::Parse(text);
  // The indices include the first entry (0), the last (19999), the next to last and two from the
  // middle.
  for (int i : {19999, 0, 12345, 7, 19998})
    EXPECT_EQ(content.ReadString("big", "n" + std::to_string(10000 + i) + "x", kDefault),
              "value " + std::to_string(10000 + i));
  // The name has the same length and the same end bytes as the real names, but no entry carries
  // it.
  EXPECT_EQ(content.ReadString("big", "n30000x", kDefault), kDefault);
  // This name is one byte shorter. It is a prefix of names such as n10000x, and it must not match
  // any of them.
  EXPECT_EQ(content.ReadString("big", "n1000x", kDefault), kDefault);
  // The section after twenty thousand entries must still be reached, so the header that ends [big]
  // is found.
  EXPECT_EQ(content.ReadString("after", "k", kDefault), "v");
}

using IniFileAccess = testing_support::SandboxTest;

TEST_F(IniFileAccess, AMissingFileGivesEveryDefault) {
  // "plain" is a regular file, so "plain/pondrel.ini" names a path through a non-directory.
  sandbox.Write("plain", "x");
  // A missing file, a missing directory, a path through a file and an empty name are all treated
  // as absent. Constructing a reader on any of them raises nothing, and every read returns its
  // default.
  for (const char* name : {"pondrel.ini", "nodir/pondrel.ini", "plain/pondrel.ini", ""}) {
    const TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("USERINFO", "cash", "-"), "-") << name;
    EXPECT_EQ(ini.ReadString("KELVANE", "url", ""), "") << name;
  }
}

// The message of the EFOpenError that creating a reader on name raises.
std::optional<std::string> OpenErrorOf(const std::string& name) {
  // Only EFOpenError is caught; any other exception leaves the helper and fails the calling test.
  try {
    const TIniFile ini(name);
  } catch (const platform::EFOpenError& e) {
    return e.Message();
  }
  // Construction succeeded, so the caller's EXPECT_EQ against a message fails and shows nullopt.
  return std::nullopt;
}

// Only a regular file is read; anything else in its place fails at once,
// without waiting on it: a FIFO with no writer, a device that never ends.
TEST_F(IniFileAccess, AnEntryThatIsNoReadableFileRaisesEFOpenError) {
  // Names are relative, so these entries are created in the current directory, where the readers
  // below look for them.
  ASSERT_EQ(::mkdir("folder.ini", 0755), 0);
  ASSERT_EQ(::symlink("nowhere.ini", "dangling.ini"), 0);
  ASSERT_EQ(::symlink("/dev/null", "null.ini"), 0);
  ASSERT_EQ(::symlink("/dev/zero", "zero.ini"), 0);
  // Opening a FIFO for reading blocks until a writer appears unless it is opened non-blocking.
  // This entry is what catches a reader that opens before checking the file type.
  const testing_support::UnansweredFifo fifo("pipe.ini");
  ASSERT_TRUE(fifo.Created());
  // Each name is quoted in the message as given, not as the link's target; for example, "null.ini"
  // is reported, not "/dev/null". A device link must fail even though /dev/null would read as
  // empty and /dev/zero never reaches its end.
  for (const char* name : {"folder.ini", "dangling.ini", "null.ini", "zero.ini", "pipe.ini"})
    EXPECT_EQ(OpenErrorOf(name), "Unable to open file \"" + std::string(name) + "\"") << name;
  // Checked after every open has returned, so a reader that waited on the FIFO shows up here and
  // not as a hang.
  EXPECT_FALSE(fifo.ReaderWaited()) << "the reader waited for a writer";
}

// A link to a regular file reads as the file.
TEST_F(IniFileAccess, ALinkToAFileReadsAsTheFile) {
  sandbox.Write("shared.ini", "[KELVANE]\nurl=http://h/\n");
  ASSERT_EQ(::symlink("shared.ini", "kelvane.ini"), 0);
  // The link is followed, and the file it names is read as if opened directly.
  EXPECT_EQ(TIniFile("kelvane.ini").ReadString("KELVANE", "url", ""), "http://h/");
}

TEST_F(IniFileAccess, AFileBeyondTheReadersLimitRaisesEFOpenError) {
  // Sparse: its size is past the limit, yet it takes no room and is refused
  // before anything is read.
  const int fd = ::open("huge.ini", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The size is one byte past kMaxBytes. ftruncate extends the file with a hole, so the file needs
  // no disk space for that size.
  ASSERT_EQ(::ftruncate(fd, off_t(IniContent::kMaxBytes) + 1), 0);
  ::close(fd);
  // The reader must refuse the file from its size alone; reading kMaxBytes + 1 bytes to find out
  // would defeat the point of the limit.
  EXPECT_EQ(OpenErrorOf("huge.ini"), "Unable to open file \"huge.ini\"");
}

// The caller's bound: a file of that size reads, one byte more fails.
TEST_F(IniFileAccess, AFileBeyondTheCallersBoundRaisesEFOpenError) {
  // The file is 22 bytes. A bound of 22 must read it, and 21 must raise, so a file exactly at the
  // bound is allowed.
  const std::string bytes = "[USERINFO]\ncash=12.50\n";
  sandbox.Write("pondrel.ini", bytes);
  EXPECT_EQ(TIniFile("pondrel.ini", bytes.size()).ReadString("USERINFO", "cash", "-"), "12.50");
  try {
    const TIniFile ini("pondrel.ini", bytes.size() - 1);
    // Reached only if the constructor returned; ADD_FAILURE records that without leaving the test,
    // and the catch below never runs in that case.
    ADD_FAILURE() << "no error";
  } catch (const platform::EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Unable to open file \"pondrel.ini\"");
  }
}

TEST_F(IniFileAccess, AFileWithoutReadPermissionRaisesEFOpenError) {
  // Mode 0000 refuses reading to everyone except a privileged user, which is why the test branches
  // on the effective user below.
  sandbox.Write("kelvane.ini", "[KELVANE]\nurl=http://h/\n", 0000);
  sandbox.Write("readable.ini", "[KELVANE]\nurl=http://h/\n", 0644);
  // An unprivileged user's open fails on the mode alone, so checking the message is enough.
  if (::geteuid() != 0) {
    EXPECT_EQ(OpenErrorOf("kelvane.ini"), "Unable to open file \"kelvane.ini\"");
    return;
  }
  // Root reads any file, so the reader runs as nobody, who must be able to
  // reach the directory: only the file's own mode may refuse it.
  ASSERT_EQ(::chmod(sandbox.Dir().c_str(), 0711), 0);
  const auto report = testing_support::RunInChild(
      [] {
        // The readable file is read first. This shows the child can reach the directory, so an
        // error on kelvane.ini comes from that file's own mode.
        if (TIniFile("readable.ini").ReadString("KELVANE", "url", "") != "http://h/")
          return std::string("the readable file did not read");
        try {
          const TIniFile ini("kelvane.ini");
          return std::string("no error");
        } catch (const platform::EFOpenError& e) {
          return std::string(e.Message());
        }
      },
      testing_support::ChildUser::kUnprivileged);
  // An empty report means the child could not run without privileges, so the check below would say
  // nothing.
  if (!report) GTEST_SKIP() << "cannot drop root privileges in this environment";
  EXPECT_EQ(*report, "Unable to open file \"kelvane.ini\"");
}

TEST_F(IniFileAccess, AReaderKeepsTheFileAsItWasWhenCreated) {
  sandbox.Write("kelvane.ini", "[KELVANE]\ninterval=1000\n");
  // The whole file is read while the reader is being constructed; later lookups use that snapshot.
  const TIniFile ini("kelvane.ini");
  // The file is rewritten with a new value and a new key after the reader exists.
  sandbox.Write("kelvane.ini", "[KELVANE]\ninterval=2000\nurl=http://new/\n");
  EXPECT_EQ(ini.ReadString("KELVANE", "interval", ""), "1000");
  // The added key was not in the file when the reader was made, so the default comes back.
  EXPECT_EQ(ini.ReadString("KELVANE", "url", ""), "");
  ASSERT_EQ(::unlink("kelvane.ini"), 0);
  // Even with the file removed, lookups still answer from what was read at construction.
  EXPECT_EQ(ini.ReadString("KELVANE", "interval", ""), "1000");
}

}  // namespace
