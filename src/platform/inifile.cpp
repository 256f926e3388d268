#include "platform/inifile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/exceptions.h"
#include "platform/fileread.h"

namespace platform {
namespace {

// The bytes 0 to 32 are trimmed from lines, names and values; everything above
// stays, so a UTF-8 byte-order mark or a no-break space is part of the text.
bool IsTrimmed(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

char FoldAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Only ASCII letters are folded: the bytes of a multi-byte UTF-8 character
// must be equal, so Cyrillic names match only when written in the same case.
bool EqualNames(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// The bytes at which a name stops: its "=", or the end of its line.
constexpr auto kEndsName = [] {
  std::array<bool, 256> stops{};
  stops['='] = stops['\n'] = stops['\r'] = true;
  return stops;
}();

// A name's length and its first and last bytes, folded like EqualNames: two
// names that match have equal tags. For names that are not empty.
uint32_t NameTag(std::string_view name) {
  const auto byte = [](char c) {
    return static_cast<uint32_t>(static_cast<unsigned char>(FoldAscii(c)));
  };
  const uint32_t length = name.size() < 0xFFFF ? static_cast<uint32_t>(name.size()) : 0xFFFF;
  return length << 16 | byte(name.front()) << 8 | byte(name.back());
}

// Names that no lookup may find: an empty name, or one that looks commented.
bool Unmatchable(std::string_view name) {
  return name.empty() || name.front() == ';';
}

// The next occurrence of c at or after from, or end.
const char* Find(const char* from, const char* end, char c) {
  const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
  return hit ? static_cast<const char*>(hit) : end;
}

}  // namespace

IniContent IniContent::Parse(std::string_view bytes) {
  return ParseOwned(std::string(bytes));
}

IniContent IniContent::ParseOwned(std::string bytes) {
  IniContent content;
  content.bytes_ = std::move(bytes);
  const char* const base = content.bytes_.data();
  const char* const end = base + content.bytes_.size();
  if (content.bytes_.size() > kMaxBytes) throw std::length_error("INI text beyond 4 GiB");
  const auto offset = [base](const char* at) { return static_cast<uint32_t>(at - base); };

  // A header is a line that, trimmed, begins with "[" and ends with "]". So
  // only the "[" bytes are visited: memchr jumps between them, and each is
  // looked at from its own line's start to that line's end. Text before the
  // first header belongs to no section and is never found.
  for (const char* at = base; (at = Find(at, end, '[')) != end;) {
    const char* lineStart = at;
    while (lineStart > base && IsTrimmed(lineStart[-1]) && !IsLineEnd(lineStart[-1])) --lineStart;
    if (lineStart > base && !IsLineEnd(lineStart[-1])) {
      ++at;  // text before it on its line
      continue;
    }
    const char* lineEnd = at + 1;
    while (lineEnd < end && !IsLineEnd(*lineEnd)) ++lineEnd;
    const char* last = lineEnd;
    while (IsTrimmed(last[-1])) --last;  // stops at the "[" at the latest
    if (last[-1] == ']') {
      // Each header opens a section of its own, even when the name repeats:
      // lookups stop at the first one, so later ones are never merged in.
      if (!content.sections_.empty()) {
        Span& previous = content.sections_.back().body;
        previous.length = offset(lineStart) - previous.offset;
      }
      Section section;
      section.name = Span{offset(at + 1), offset(last - 1) - offset(at + 1)};
      section.body = Span{offset(lineEnd), offset(end) - offset(lineEnd)};
      content.sections_.push_back(std::move(section));
    }
    at = lineEnd;  // a header, or no header starts later on this line
  }
  return content;
}

void IniContent::Index(const Section& section) const {
  section.indexed = true;
  const char* const base = bytes_.data();
  const char* const end = base + section.body.offset + section.body.length;
  const auto span = [base](const char* from, const char* to) {
    return Span{static_cast<uint32_t>(from - base), static_cast<uint32_t>(to - from)};
  };
  // A line ends at LF or at CR. The next CR is searched for once and kept
  // until passed, so a body without CR costs one scan for it, not one per line.
  const char* nextCr = Find(base + section.body.offset, end, '\r');
  const auto lineEnd = [&nextCr, end](const char* from) {
    if (nextCr < from) nextCr = Find(from, end, '\r');
    const char* lf = Find(from, nextCr, '\n');
    return lf < nextCr ? lf : nextCr;
  };

  section.entries.reserve(section.body.length / 32 + 1);
  section.tags.reserve(section.body.length / 32 + 1);
  for (const char* at = base + section.body.offset; at < end;) {
    // Skipping every byte from 0 to 32 trims the line's start and passes over
    // blank lines and the LF of a CR LF pair alike.
    while (at < end && IsTrimmed(*at)) ++at;
    if (at == end) break;
    const char* const first = at;
    if (*first == ';') {  // a comment
      at = lineEnd(first);
      continue;
    }
    // The name runs up to the first "=" of the line. Lines without one, and
    // those with an empty name, are dropped: no lookup could find them.
    const char* equals = first;
    while (equals < end && !kEndsName[static_cast<unsigned char>(*equals)]) ++equals;
    if (equals == end || *equals != '=') {
      at = equals;
      continue;
    }
    const char* const last = lineEnd(equals + 1);
    at = last;
    const char* nameEnd = equals;
    while (nameEnd > first && IsTrimmed(nameEnd[-1])) --nameEnd;
    if (nameEnd == first) continue;
    const char* value = equals + 1;
    while (value < last && IsTrimmed(*value)) ++value;
    const char* valueEnd = last;
    while (valueEnd > value && IsTrimmed(valueEnd[-1])) --valueEnd;
    // One pair of matching outer quotes is removed; what is inside stays as
    // written, blanks included.
    if (valueEnd - value >= 2 && (*value == '"' || *value == '\'') && valueEnd[-1] == *value) {
      ++value;
      --valueEnd;
    }
    section.entries.push_back(Entry{span(first, nameEnd), span(value, valueEnd)});
    section.tags.push_back(
        NameTag(std::string_view(first, static_cast<std::size_t>(nameEnd - first))));
  }
}

std::string IniContent::ReadString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  if (Unmatchable(section) || Unmatchable(key)) return std::string(def);
  for (const Section& candidate : sections_) {
    if (!EqualNames(View(candidate.name), section)) continue;
    if (!candidate.indexed) Index(candidate);
    const uint32_t tag = NameTag(key);
    const std::vector<uint32_t>& tags = candidate.tags;
    for (auto it = tags.begin(); (it = std::find(it, tags.end(), tag)) != tags.end(); ++it) {
      const Entry& entry = candidate.entries[std::size_t(it - tags.begin())];
      if (EqualNames(View(entry.name), key)) return std::string(View(entry.value));
    }
    break;  // only the first section of that name is searched
  }
  return std::string(def);
}

TIniFile::TIniFile(const std::string& fileName, bool /*escapeLineFeeds*/, std::size_t maxBytes) {
  LocalFile file = ReadLocalFile(fileName, std::min(maxBytes, IniContent::kMaxBytes));
  // A missing file is no failure: the reader is empty and every key reads
  // as its default.
  if (file.status == LocalFile::Status::kMissing) return;
  if (file.status != LocalFile::Status::kRead) throw EFOpenError::ForFile(fileName);
  content_ = IniContent::ParseOwned(std::move(file.bytes));
}

}  // namespace platform
