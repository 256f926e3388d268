#include "platform/gridfile.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/gobject_ptr.h"

namespace platform {
namespace {

// The grid file comes from the server: no DTD or external entity is ever
// loaded (no NOENT, DTDLOAD or DTDATTR), nothing goes to the network, and the
// parser keeps its default size limits (no HUGE).
constexpr int kParseOptions = XML_PARSE_NONET;

// Entity references inside attribute values are expanded by us, not by the
// parser (see AttrValues). Their total output may reach this many bytes, or
// this many times the file size when that is more; the numbers follow the
// amplification limits of newer libxml2 releases.
constexpr size_t kExpansionFloor = 1000000;
constexpr size_t kExpansionFactor = 5;
// Nesting of entity references; the parser refuses loops, this only keeps the
// recursion off the end of the stack.
constexpr int kMaxEntityDepth = 40;

struct XmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDocFree>;

struct XmlParserCtxtFree {
  void operator()(xmlParserCtxt* ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using XmlParserCtxtPtr = std::unique_ptr<xmlParserCtxt, XmlParserCtxtFree>;

std::string ReadErrorMessage(const std::string& fileName, int line, int pos,
                             std::string_view description) {
  while (!description.empty() &&
         (description.back() == '\n' || description.back() == '\r' || description.back() == ' '))
    description.remove_suffix(1);
  return "In 'file:" + fileName + "' (line " + std::to_string(line) + " pos " +
         std::to_string(pos) + "): " + std::string(description);
}

// Collects the parser's errors while it runs instead of letting libxml2 print
// them, and restores whatever handler was installed before.
class ParseErrors {
 public:
  ParseErrors() : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(this, &ParseErrors::Record);
  }
  ~ParseErrors() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
  ParseErrors(const ParseErrors&) = delete;
  ParseErrors& operator=(const ParseErrors&) = delete;

  // The first error that counts, as the message of EXMLReadError.
  std::string Message(const std::string& fileName) const {
    if (!found_) return ReadErrorMessage(fileName, 0, 0, "unknown error");
    return ReadErrorMessage(fileName, line_, pos_, message_);
  }

 private:
  static void Record(void* self, xmlErrorPtr error) {
    static_cast<ParseErrors*>(self)->Add(*error);
  }
  void Add(const xmlError& error) {
    // Warnings never stop the parse, and a namespace error leaves the
    // document standing: the fault that ends the parse is another one.
    const bool counts = error.level >= XML_ERR_ERROR && error.domain != XML_FROM_NAMESPACE;
    if (found_ && (foundCounts_ || !counts)) return;
    found_ = true;
    foundCounts_ = counts;
    line_ = error.line;
    pos_ = error.int2;
    message_ = error.message ? error.message : "";
  }

  xmlStructuredErrorFunc previous_;
  void* previousContext_;
  bool found_ = false;
  bool foundCounts_ = false;
  int line_ = 0;
  int pos_ = 0;
  std::string message_;
};

// Belt and braces: with the options above the parser asks for no external
// resource, and should it ever ask while a grid file is parsed it gets none.
class ExternalLoadsRefused {
 public:
  ExternalLoadsRefused() : previous_(xmlGetExternalEntityLoader()) {
    xmlSetExternalEntityLoader(&Refuse);
  }
  ~ExternalLoadsRefused() { xmlSetExternalEntityLoader(previous_); }
  ExternalLoadsRefused(const ExternalLoadsRefused&) = delete;
  ExternalLoadsRefused& operator=(const ExternalLoadsRefused&) = delete;

 private:
  static xmlParserInputPtr Refuse(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }
  xmlExternalEntityLoader previous_;
};

// Feeds the parser from memory in its own chunks, so that inputs of any size
// are read without a copy of the whole.
struct MemoryInput {
  std::string_view rest;
  static int Read(void* self, char* buffer, int len) {
    auto& in = static_cast<MemoryInput*>(self)->rest;
    const size_t n = std::min(in.size(), size_t(len));
    std::memcpy(buffer, in.data(), n);
    in.remove_prefix(n);
    return int(n);
  }
};

XmlDocPtr ParseDocument(std::string_view bytes, const std::string& fileName) {
  xmlInitParser();
  ParseErrors errors;
  ExternalLoadsRefused noLoads;
  XmlParserCtxtPtr ctxt(xmlNewParserCtxt());
  if (!ctxt) throw std::bad_alloc();
  MemoryInput input{bytes};
  XmlDocPtr doc(xmlCtxtReadIO(ctxt.get(), &MemoryInput::Read, nullptr, &input, nullptr, nullptr,
                              kParseOptions));
  if (!doc) throw EXMLReadError(errors.Message(fileName));
  return doc;
}

bool Is(const xmlChar* name, const char* expected) {
  return std::strcmp(reinterpret_cast<const char*>(name), expected) == 0;
}

// Names compare as written in the file: a prefixed name never matches.
bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE && (!node->ns || !node->ns->prefix) && Is(node->name, name);
}

// The first child element of that name, in document order; null-safe.
const xmlNode* FirstChild(const xmlNode* parent, const char* name) {
  if (!parent) return nullptr;
  for (const xmlNode* child = parent->children; child; child = child->next)
    if (IsElement(child, name)) return child;
  return nullptr;
}

const xmlAttr* FindAttr(const xmlNode* node, const char* name) {
  if (!node) return nullptr;
  for (const xmlAttr* attr = node->properties; attr; attr = attr->next)
    if (!attr->ns && Is(attr->name, name)) return attr;
  return nullptr;
}

// The number k of an element named "cell" followed by k in decimal, without
// sign or leading zeros, when 1 <= k <= maxK.
bool CellNumber(const xmlChar* name, int32_t maxK, int32_t& k) {
  const char* s = reinterpret_cast<const char*>(name);
  if (std::strncmp(s, "cell", 4) != 0) return false;
  s += 4;
  if (*s < '1' || *s > '9') return false;
  int64_t value = 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
    value = value * 10 + (*s - '0');
    if (value > maxK) return false;
  }
  k = int32_t(value);
  return true;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Attribute values as XML 1.0 defines them. The parser has already resolved
// character and predefined entity references and normalised white space; a
// reference to an internal entity declared in the document stays in the tree
// as a reference node, and is expanded here, within a budget: libxml2's own
// expansion (xmlGetProp) has none, so a short file could ask for gigabytes.
class AttrValues {
 public:
  AttrValues(const xmlDoc* doc, const std::string& fileName, size_t inputSize)
      : doc_(doc),
        fileName_(fileName),
        budget_(std::max(kExpansionFloor, kExpansionFactor * inputSize)) {}

  // The value of attr of element owner; the view lasts until the next call.
  std::string_view Value(const xmlAttr* attr, const xmlNode* owner) {
    const xmlNode* first = attr->children;
    if (!first) return {};
    if (first->type == XML_TEXT_NODE && !first->next)
      return first->content ? reinterpret_cast<const char*>(first->content) : "";
    owner_ = owner;
    scratch_.clear();
    for (const xmlNode* part = first; part; part = part->next) {
      if (part->type == XML_TEXT_NODE && part->content)
        scratch_ += reinterpret_cast<const char*>(part->content);
      else if (part->type == XML_ENTITY_REF_NODE)
        AppendEntity(part->name, 1);
    }
    return scratch_;
  }

 private:
  void AppendEntity(const xmlChar* name, int depth) {
    if (depth > kMaxEntityDepth) Fail("Entity references nested too deeply");
    const xmlEntity* ent = xmlGetDocEntity(doc_, name);
    if (!ent || !ent->content) return;  // undeclared: the parser has reported it
    const char* text = reinterpret_cast<const char*>(ent->content);
    if (ent->etype == XML_INTERNAL_PREDEFINED_ENTITY)
      Put(text, std::strlen(text));
    else if (ent->etype == XML_INTERNAL_GENERAL_ENTITY)
      AppendReplacement(text, depth);
    // External entities in attribute values are refused by the parser.
  }

  // Replacement text read as part of an attribute value: literal white space
  // becomes a blank, references are resolved.
  void AppendReplacement(const char* s, int depth) {
    while (*s) {
      const char* run = s;
      while (*s && *s != '&' && *s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') ++s;
      Put(run, size_t(s - run));
      if (!*s) break;
      if (*s != '&') {
        Put(" ", 1);
        ++s;
        continue;
      }
      const char* end = std::strchr(s, ';');
      if (!end) {  // not a reference: the parser would have refused it
        Put(s, std::strlen(s));
        break;
      }
      if (s[1] == '#') {
        AppendCharRef(std::string_view(s + 2, size_t(end - s - 2)));
      } else {
        const std::string name(s + 1, end);
        AppendEntity(reinterpret_cast<const xmlChar*>(name.c_str()), depth + 1);
      }
      s = end + 1;
    }
  }

  void AppendCharRef(std::string_view digits) {
    int base = 10;
    if (!digits.empty() && digits.front() == 'x') {
      base = 16;
      digits.remove_prefix(1);
    }
    uint32_t cp = 0;
    for (char c : digits) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : 99;
      if (d >= base || cp > 0x10FFFF) return;
      cp = cp * uint32_t(base) + uint32_t(d);
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    std::string utf8;
    AppendUtf8(utf8, cp);
    Put(utf8.data(), utf8.size());
  }

  void Put(const char* s, size_t n) {
    expanded_ += n;
    if (expanded_ > budget_) Fail("Entity expansion exceeds the limit");
    scratch_.append(s, n);
  }

  [[noreturn]] void Fail(const char* what) const {
    throw EXMLReadError(ReadErrorMessage(fileName_, int(xmlGetLineNo(owner_)), 0, what));
  }

  const xmlDoc* doc_;
  const std::string& fileName_;
  const size_t budget_;
  size_t expanded_ = 0;
  const xmlNode* owner_ = nullptr;
  std::string scratch_;
};

int32_t IntAttr(AttrValues& values, const xmlNode* node, const char* name, int32_t fallback) {
  const xmlAttr* attr = FindAttr(node, name);
  int32_t value;
  if (attr && TryStrToInt(values.Value(attr, node), value)) return value;
  return fallback;
}

bool IsTrue(std::string_view text) {
  static constexpr std::string_view kTrue = "true";
  return text.size() == kTrue.size() &&
         std::equal(text.begin(), text.end(), kTrue.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b;
         });
}

// A flag reads true or false in any letter case; anything else is false.
bool FlagAttr(AttrValues& values, const xmlNode* node, const char* name) {
  const xmlAttr* attr = FindAttr(node, name);
  return attr && IsTrue(values.Value(attr, node));
}

}  // namespace

std::vector<GridCellText> ReadGridCells(std::string_view xmlBytes, const std::string& fileName,
                                        int colCount, int rowCount) {
  XmlDocPtr doc = ParseDocument(xmlBytes, fileName);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root || !IsElement(root, "CONFIG"))
    throw EXMLConfigError("XML file has wrong root element name");

  AttrValues values(doc.get(), fileName, xmlBytes.size());
  const xmlNode* grid = FirstChild(root, "grid");
  if (IntAttr(values, grid, "version", -1) == -1) throw Exception("Not a valid grid file");

  std::vector<GridCellText> result;
  if (!FlagAttr(values, FirstChild(grid, "saveoptions"), "content")) return result;
  const xmlNode* cells = FirstChild(FirstChild(grid, "content"), "cells");
  const int32_t cellCount = IntAttr(values, cells, "cellcount", 0);
  if (!cells || cellCount < 1) return result;

  // Only the entries the file holds are visited, so the work follows the
  // file's size and not cellcount.
  struct Entry {
    int32_t k;
    const xmlNode* node;
  };
  std::vector<Entry> entries;
  for (const xmlNode* child = cells->children; child; child = child->next) {
    int32_t k;
    if (child->type == XML_ELEMENT_NODE && (!child->ns || !child->ns->prefix) &&
        CellNumber(child->name, cellCount, k))
      entries.push_back({k, child});
  }
  // Highest number first; of two elements of one name the first in the file
  // counts. Files list their entries in ascending order, which needs no sort.
  const auto notAscending = [](const Entry& a, const Entry& b) { return a.k >= b.k; };
  if (std::adjacent_find(entries.begin(), entries.end(), notAscending) == entries.end()) {
    std::reverse(entries.begin(), entries.end());
  } else {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.k > b.k; });
    entries.erase(std::unique(entries.begin(), entries.end(),
                              [](const Entry& a, const Entry& b) { return a.k == b.k; }),
                  entries.end());
  }

  for (const Entry& e : entries) {
    const int32_t col = IntAttr(values, e.node, "column", -1);
    const int32_t row = IntAttr(values, e.node, "row", -1);
    if (col < 0 || col >= colCount || row < 0 || row >= rowCount) continue;
    const xmlAttr* text = FindAttr(e.node, "text");
    result.push_back({col, row, text ? std::string(values.Value(text, e.node)) : std::string()});
  }
  return result;
}

std::vector<GridCellText> ReadGridFile(const std::string& fileName, int colCount, int rowCount) {
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) throw Exception("Grid file doesn't exists");
  // Non-blocking, so that a FIFO or device of that name cannot hang the
  // open; only a regular file is read.
  UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw EFOpenError::ForFile(fileName);

  std::string bytes;
  bytes.reserve(size_t(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EFOpenError::ForFile(fileName);
    }
    bytes.append(buffer, size_t(n));
  }
  fd.reset();
  return ReadGridCells(bytes, fileName, colCount, rowCount);
}

}  // namespace platform
