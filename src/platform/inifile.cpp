#include "platform/inifile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ascii.h"
#include "platform/exceptions.h"
#include "platform/fileread.h"

namespace platform {
namespace {

using ascii::IsTrimmed;

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

// Two bytes that every name equal to this one, as ascii::EqualNoCase has it,
// shares:
// a mix of its length and its first and last bytes, folded. For names that
// are not empty; two bytes of the name keep it as cheap for a long name as
// for a short one.
inline uint32_t NameDigest(std::string_view name) {
  const auto byte = [](char c) {
    const auto b = static_cast<uint64_t>(static_cast<unsigned char>(c));
    return b | (b - 'A' < 26 ? 'a' - 'A' : 0);  // ascii::ToLower without a branch
  };
  const uint64_t packed = byte(name.front()) | byte(name.back()) << 8 | uint64_t(name.size()) << 16;
  return static_cast<uint32_t>((packed * 0x9E3779B97F4A7C15u) >> 48);
}

// Whether any entry's name could equal this one: a name starts and ends with
// a byte above 32 (it is trimmed) and holds no "=" and no line end.
bool CouldBeName(std::string_view key) {
  return !IsTrimmed(key.front()) && !IsTrimmed(key.back()) &&
         key.find_first_of("=\r\n") == std::string_view::npos;
}

// Of the 64 bytes from `at`, those that end a line and those that are "=",
// as bits, the lowest for the first byte.
struct LineBits {
  uint64_t lineEnds = 0, equals = 0;
};
LineBits ScanLine64(const char* at) {
  LineBits bits;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eq = _mm_set1_epi8('=');
  for (std::ptrdiff_t i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
    bits.lineEnds |= uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(ends))) << (16 * i);
    bits.equals |= uint64_t(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, eq))))
                   << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    bits.lineEnds |= uint64_t(IsLineEnd(at[i])) << i;
    bits.equals |= uint64_t(at[i] == '=') << i;
  }
#endif
  return bits;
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
      content.sections_.push_back(section);
    }
    at = lineEnd;  // a header, or no header starts later on this line
  }
  return content;
}

void IniContent::Entries::Reserve(std::size_t size) {
  // Plain new[] leaves the arrays unwritten: only the part filled is touched.
  std::unique_ptr<uint32_t[]> names(new uint32_t[size]);
  std::unique_ptr<uint8_t[]> digests(new uint8_t[size]), checks(new uint8_t[size]);
  if (count) {
    std::memcpy(names.get(), nameStart.get(), count * sizeof(uint32_t));
    std::memcpy(digests.get(), digest.get(), count);
    std::memcpy(checks.get(), check.get(), count);
  }
  nameStart = std::move(names);
  digest = std::move(digests);
  check = std::move(checks);
  capacity = size;
}

const IniContent::Entries& IniContent::EntriesOf(const Section& section) const {
  if (section.entries != kNotIndexed) return *entries_[section.entries];
  const char* const base = bytes_.data();
  const char* const begin = base + section.body.offset;
  const char* const end = begin + section.body.length;

  // Room for one entry per 32 bytes, which real files stay well below; more
  // entries double it.
  auto found = std::make_shared<Entries>();
  found->Reserve(section.body.length / 32 + 64);
  std::size_t count = 0, capacity = found->capacity;
  uint32_t* nameStarts = found->nameStart.get();
  uint8_t* digests = found->digest.get();
  uint8_t* checks = found->check.get();
  // An entry is the first "=" of a line: its name runs from the line's first
  // byte above 32 up to it, trimmed. Lines without one, those with an empty
  // name and comments (";" first) are dropped: no lookup could find them.
  const auto entry = [&](const char* lineStart, const char* equals) __attribute__((always_inline)) {
    const char* first = lineStart;
    while (first < equals && IsTrimmed(*first)) ++first;
    if (first == equals || *first == ';') return;
    const char* nameEnd = equals;
    while (IsTrimmed(nameEnd[-1])) --nameEnd;  // stops at first, which is above 32
    if (count == capacity) {
      found->count = count;
      found->Reserve(capacity * 2);
      capacity = found->capacity;
      nameStarts = found->nameStart.get();
      digests = found->digest.get();
      checks = found->check.get();
    }
    const uint32_t digest =
        NameDigest(std::string_view(first, static_cast<std::size_t>(nameEnd - first)));
    nameStarts[count] = static_cast<uint32_t>(first - base);
    digests[count] = static_cast<uint8_t>(digest);
    checks[count] = static_cast<uint8_t>(digest >> 8);
    ++count;
  };

  // 64 bytes at a time, only the "=" bytes are visited: the line ends before
  // one, found among the bits, say where its line starts and whether it is
  // the line's first. What a block leaves open passes to the next.
  const char* lineStart = begin;
  bool equalsSeen = false;  // on the line that starts at lineStart
  const char* at = begin;
  for (; end - at >= 64; at += 64) {
    const LineBits bits = ScanLine64(at);
    for (uint64_t equals = bits.equals; equals; equals &= equals - 1) {
      const int p = __builtin_ctzll(equals);
      const uint64_t before = (uint64_t(1) << p) - 1;
      if (const uint64_t ends = bits.lineEnds & before) {
        const int lastEnd = 63 - __builtin_clzll(ends);
        if ((bits.equals & before) >> lastEnd == 0) entry(at + lastEnd + 1, at + p);
      } else if (!equalsSeen && (bits.equals & before) == 0) {
        entry(lineStart, at + p);
      }
    }
    if (bits.lineEnds) {
      const int lastEnd = 63 - __builtin_clzll(bits.lineEnds);
      lineStart = at + lastEnd + 1;
      equalsSeen = (bits.equals >> lastEnd) > 1;
    } else {
      equalsSeen = equalsSeen || bits.equals;
    }
  }
  for (; at < end; ++at) {
    if (IsLineEnd(*at)) {
      lineStart = at + 1;
      equalsSeen = false;
    } else if (*at == '=' && !equalsSeen) {
      equalsSeen = true;
      entry(lineStart, at);
    }
  }

  found->count = count;
  section.entries = static_cast<uint32_t>(entries_.size());
  entries_.push_back(std::move(found));
  return *entries_.back();
}

std::string IniContent::ReadString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  if (Unmatchable(section) || Unmatchable(key)) return std::string(def);
  for (const Section& candidate : sections_) {
    // Only ASCII letters are folded: the bytes of a multi-byte UTF-8 character
    // must be equal, so Cyrillic names match only when written in the same case.
    if (!ascii::EqualNoCase(View(candidate.name), section)) continue;
    const Entries& entries = EntriesOf(candidate);
    if (!CouldBeName(key)) break;
    const char* const base = bytes_.data();
    const char* const end = base + candidate.body.offset + candidate.body.length;
    const uint32_t digest = NameDigest(key);
    const uint8_t* const digests = entries.digest.get();
    const std::size_t count = entries.count;
    for (std::size_t i = 0; i < count; ++i) {
      const void* hit = std::memchr(digests + i, static_cast<int>(digest & 0xFF), count - i);
      if (!hit) break;
      i = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - digests);
      if (entries.check[i] != (digest >> 8)) continue;
      // The entry's "=" ends its name, and no line end comes before it.
      const char* const first = base + entries.nameStart[i];
      const char* const equals = Find(first, end, '=');
      const char* nameEnd = equals;
      while (IsTrimmed(nameEnd[-1])) --nameEnd;
      if (!ascii::EqualNoCase(std::string_view(first, static_cast<std::size_t>(nameEnd - first)),
                              key))
        continue;
      // The value runs to the end of the line, trimmed; one pair of matching
      // outer quotes is removed, and what is inside stays as written.
      const char* value = equals + 1;
      const char* valueEnd = Find(value, end, '\n');
      valueEnd = Find(value, valueEnd, '\r');
      while (value < valueEnd && IsTrimmed(*value)) ++value;
      while (valueEnd > value && IsTrimmed(valueEnd[-1])) --valueEnd;
      if (valueEnd - value >= 2 && (*value == '"' || *value == '\'') && valueEnd[-1] == *value) {
        ++value;
        --valueEnd;
      }
      return std::string(value, static_cast<std::size_t>(valueEnd - value));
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
