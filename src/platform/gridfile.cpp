#include "platform/gridfile.h"

// The amplification limits below are part of the parser's DTD support, which
// Debian's expat is built with.
#define XML_DTD
#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "platform/ascii.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/fileread.h"
#include "platform/owners.h"

namespace platform {
namespace {

using XmlParserPtr = std::unique_ptr<std::remove_pointer_t<XML_Parser>, FreeWith<XML_ParserFree>>;

// The grid file comes from the server. The parser loads no external entity
// and no external DTD subset: it does so only through a handler, and none is
// installed; parameter entities are never parsed. Internal entities are
// expanded by the parser, which counts the bytes that expansion adds: past
// the threshold, output more than this many times the input read so far ends
// the parse. A grid file at its size bound can so grow to a few megabytes of
// text, and no further.
constexpr unsigned long long kAmplificationThreshold = 4u << 20;
constexpr float kMaxAmplification = 4.0f;

std::string ReadErrorMessage(const std::string& fileName, unsigned long line, unsigned long pos,
                             std::string_view description) {
  return "In 'file:" + fileName + "' (line " + std::to_string(line) + " pos " +
         std::to_string(pos) + "): " + std::string(description);
}

// The value of an attribute of a start tag, or null. The parser has resolved
// character and entity references and applied the defaults that the file's
// own internal subset declares.
const char* Attr(const char** atts, const char* name) {
  for (; *atts; atts += 2)
    if (std::strcmp(atts[0], name) == 0) return atts[1];
  return nullptr;
}

int32_t IntAttr(const char** atts, const char* name, int32_t fallback) {
  const char* text = Attr(atts, name);
  int32_t value;
  if (text && TryStrToInt(text, value)) return value;
  return fallback;
}

// A flag reads true or false in any letter case; anything else is false.
bool FlagAttr(const char** atts, const char* name) {
  const char* text = Attr(atts, name);
  return text && ascii::EqualNoCase(text, "true");
}

// The number k of an element named "cell" followed by k in decimal, without
// sign or leading zeros, when 1 <= k <= maxK.
bool CellNumber(const char* s, int32_t maxK, int32_t& k) {
  if (std::strncmp(s, "cell", 4) != 0) return false;
  s += 4;
  if (!ascii::IsDecimalDigit(*s) || *s == '0') return false;
  int64_t value = 0;
  for (; *s; ++s) {
    if (!ascii::IsDecimalDigit(*s)) return false;
    value = value * 10 + (*s - '0');
    if (value > maxK) return false;
  }
  k = int32_t(value);
  return true;
}

// Follows the paths the grid file load reads while the parser runs: at each
// step only the first child element of a name counts. Names compare exactly
// as written: a prefixed name never matches, since namespaces are not
// processed.
class Collector {
 public:
  Collector(XML_Parser parser, int colCount, int rowCount)
      : parser_(parser), colCount_(colCount), rowCount_(rowCount) {
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &Collector::OnStart, &Collector::OnEnd);
  }

  // A failure inside a handler (memory) stops the parser; it is raised
  // once the parser has returned, not through its C frames.
  void RethrowFailure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

  std::vector<GridCellText> Cells() {
    if (!rootIsConfig_) throw EXMLConfigError("XML file has wrong root element name");
    if (version_ == -1) throw Exception("Not a valid grid file");
    std::vector<GridCellText> result;
    if (!contentFlag_) return result;
    // Highest number first; of two elements of one name the first in the
    // file counts. Files list their entries in ascending order, which needs
    // no sort.
    const auto notAscending = [](const Entry& a, const Entry& b) { return a.k >= b.k; };
    if (std::adjacent_find(entries_.begin(), entries_.end(), notAscending) == entries_.end()) {
      std::reverse(entries_.begin(), entries_.end());
    } else {
      std::stable_sort(entries_.begin(), entries_.end(),
                       [](const Entry& a, const Entry& b) { return a.k > b.k; });
      entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                 [](const Entry& a, const Entry& b) { return a.k == b.k; }),
                     entries_.end());
    }
    result.reserve(entries_.size());
    for (Entry& e : entries_)
      if (e.shown) result.push_back({e.col, e.row, std::move(e.text)});
    return result;
  }

 private:
  struct Entry {
    int32_t k;
    int32_t col, row;
    bool shown;  // inside the grid: its text is kept
    std::string text;
  };

  static void OnStart(void* self, const XML_Char* name, const XML_Char** atts) {
    static_cast<Collector*>(self)->Guard([&](Collector& c) { c.Start(name, atts); });
  }
  static void OnEnd(void* self, const XML_Char*) {
    static_cast<Collector*>(self)->Guard([](Collector& c) { c.End(); });
  }

  template <typename F>
  void Guard(F f) {
    if (failure_) return;
    try {
      f(*this);
    } catch (...) {
      failure_ = std::current_exception();
      XML_StopParser(parser_, XML_FALSE);
    }
  }

  void Start(const char* name, const char** atts) {
    switch (++depth_) {
      case 1:
        rootIsConfig_ = std::strcmp(name, "CONFIG") == 0;
        break;
      case 2:
        if (rootIsConfig_ && !gridSeen_ && std::strcmp(name, "grid") == 0) {
          gridSeen_ = inGrid_ = true;
          version_ = IntAttr(atts, "version", -1);
        }
        break;
      case 3:
        if (!inGrid_) break;
        if (!saveOptionsSeen_ && std::strcmp(name, "saveoptions") == 0) {
          saveOptionsSeen_ = true;
          contentFlag_ = FlagAttr(atts, "content");
        } else if (!contentSeen_ && std::strcmp(name, "content") == 0) {
          contentSeen_ = inContent_ = true;
        }
        break;
      case 4:
        if (inContent_ && !cellsSeen_ && std::strcmp(name, "cells") == 0) {
          cellsSeen_ = inCells_ = true;
          cellCount_ = IntAttr(atts, "cellcount", 0);
        }
        break;
      case 5:
        if (inCells_) AddEntry(name, atts);
        break;
      default:
        break;
    }
  }

  void End() {
    switch (depth_--) {
      case 2:
        inGrid_ = false;
        break;
      case 3:
        inContent_ = false;
        break;
      case 4:
        inCells_ = false;
        break;
      default:
        break;
    }
  }

  // Entries are kept whether or not the content flag, which may come later
  // in the file, turns out true; the text only of those inside the grid.
  void AddEntry(const char* name, const char** atts) {
    int32_t k;
    if (!CellNumber(name, cellCount_, k)) return;
    Entry e{k, IntAttr(atts, "column", -1), IntAttr(atts, "row", -1), false, {}};
    e.shown = e.col >= 0 && e.col < colCount_ && e.row >= 0 && e.row < rowCount_;
    if (e.shown)
      if (const char* text = Attr(atts, "text")) e.text = text;
    entries_.push_back(std::move(e));
  }

  XML_Parser parser_;
  const int colCount_;
  const int rowCount_;
  std::exception_ptr failure_;
  int depth_ = 0;
  bool rootIsConfig_ = false;
  bool gridSeen_ = false, inGrid_ = false;
  bool saveOptionsSeen_ = false;
  bool contentSeen_ = false, inContent_ = false;
  bool cellsSeen_ = false, inCells_ = false;
  int32_t version_ = -1;
  bool contentFlag_ = false;
  int32_t cellCount_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace

std::vector<GridCellText> ReadGridCells(std::string_view xmlBytes, const std::string& fileName,
                                        int colCount, int rowCount) {
  // The parser counts its input in an int; the agent's files are far shorter.
  if (xmlBytes.size() > std::size_t(INT_MAX)) throw std::length_error("grid file too long");
  // The encoding comes from a byte-order mark or the XML declaration: UTF-8
  // by default, UTF-16, ISO-8859-1 and US-ASCII; the texts come out in UTF-8.
  XmlParserPtr parser(XML_ParserCreate(nullptr));
  if (!parser) throw std::bad_alloc();
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), kAmplificationThreshold);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), kMaxAmplification);
  Collector collector(parser.get(), colCount, rowCount);

  const XML_Status status =
      XML_Parse(parser.get(), xmlBytes.data(), int(xmlBytes.size()), XML_TRUE);
  collector.RethrowFailure();
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(parser.get());
    if (code == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
    // The parser counts lines from 1 and columns from 0; the message counts
    // both from 1.
    throw EXMLReadError(ReadErrorMessage(fileName, XML_GetCurrentLineNumber(parser.get()),
                                         XML_GetCurrentColumnNumber(parser.get()) + 1,
                                         XML_ErrorString(code)));
  }
  return collector.Cells();
}

std::vector<GridCellText> ReadGridFile(const std::string& fileName, int colCount, int rowCount,
                                       std::size_t maxBytes) {
  LocalFile file = ReadLocalFile(fileName, maxBytes);
  switch (file.status) {
    case LocalFile::Status::kRead:
      break;
    case LocalFile::Status::kMissing:
      throw Exception("Grid file doesn't exists");
    default:
      throw EFOpenError::ForFile(fileName);
  }
  return ReadGridCells(file.bytes, fileName, colCount, rowCount);
}

}  // namespace platform
