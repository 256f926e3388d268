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
#if defined(__x86_64__)
#include <immintrin.h>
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

// The digest of a line or a name beginning with the bytes at `at`: its first
// two bytes, each with its 0x20 bit set. Equal names under ascii::EqualNoCase
// give equal digests, letters of either case included; that some other bytes
// meet too ("@" and "`", "[" and "{") only costs a look at the line. Names
// and lines start with a byte above 32, so a low byte of 0x20 (from a blank
// or a NUL) is one that no name gives.
inline uint16_t DigestAt(const char* at) {
  const auto byte = [](char c) { return static_cast<uint16_t>(static_cast<unsigned char>(c)); };
  return static_cast<uint16_t>((byte(at[0]) | byte(at[1]) << 8) | 0x2020);
}
constexpr uint16_t kBlankLine = 0x2020;

// Whether any entry's name could equal this one: a name starts and ends with
// a byte above 32 (it is trimmed) and holds no "=" and no line end.
bool CouldBeName(std::string_view key) {
  return !IsTrimmed(key.front()) && !IsTrimmed(key.back()) &&
         key.find_first_of("=\r\n") == std::string_view::npos;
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

// Of the 64 bytes from `at`, those that end a line, those of 0 to 32 (line
// ends included) and those that are "[", as bits, the lowest for the first
// byte.
struct BlockBits {
  uint64_t lineEnds = 0, trimmed = 0, brackets = 0;
};

[[maybe_unused]] BlockBits PortableBits(const char* at) {
  BlockBits bits;
  for (int i = 0; i < 64; ++i) {
    bits.lineEnds |= uint64_t(IsLineEnd(at[i])) << i;
    bits.trimmed |= uint64_t(IsTrimmed(at[i])) << i;
    bits.brackets |= uint64_t(at[i] == '[') << i;
  }
  return bits;
}

#if defined(__SSE2__)
BlockBits Sse2Bits(const char* at) {
  BlockBits bits;
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), blank = _mm_set1_epi8(' '),
                open = _mm_set1_epi8('[');
  for (int i = 0; i < 4; ++i) {
    const __m128i v =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + std::ptrdiff_t{16} * i));
    const auto mask = [](__m128i m) {
      return uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(m)));
    };
    bits.lineEnds |= mask(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))) << (16 * i);
    // Unsigned v <= 32: the smaller of the two is v.
    bits.trimmed |= mask(_mm_cmpeq_epi8(_mm_min_epu8(v, blank), v)) << (16 * i);
    bits.brackets |= mask(_mm_cmpeq_epi8(v, open)) << (16 * i);
  }
  return bits;
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2,bmi"))) BlockBits Avx2Bits(const char* at) {
  BlockBits bits;
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'),
                blank = _mm256_set1_epi8(' '), open = _mm256_set1_epi8('[');
  for (int i = 0; i < 2; ++i) {
    const __m256i v =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + std::ptrdiff_t{32} * i));
    const auto mask = [](__m256i m) __attribute__((target("avx2,bmi"))) {
      return uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(m)));
    };
    bits.lineEnds |= mask(_mm256_or_si256(_mm256_cmpeq_epi8(v, lf), _mm256_cmpeq_epi8(v, cr)))
                     << (32 * i);
    bits.trimmed |= mask(_mm256_cmpeq_epi8(_mm256_min_epu8(v, blank), v)) << (32 * i);
    bits.brackets |= mask(_mm256_cmpeq_epi8(v, open)) << (32 * i);
  }
  return bits;
}

#endif

// Where a header line ends, when the "[" at `open` begins one.
struct Header {
  const char *lineStart, *name, *nameEnd, *lineEnd;
};

// Whether the "[" at `open` begins a header: a line that, trimmed, begins with
// "[" and ends with "]". When it does not, *resume is where a later header
// could begin.
bool HeaderAt(const char* base, const char* end, const char* open, Header& header,
              const char** resume) {
  const char* lineStart = open;
  while (lineStart > base && IsTrimmed(lineStart[-1]) && !IsLineEnd(lineStart[-1])) --lineStart;
  if (lineStart > base && !IsLineEnd(lineStart[-1])) {
    *resume = open + 1;  // text before it on its line
    return false;
  }
  const char* lineEnd = open + 1;
  while (lineEnd < end && !IsLineEnd(*lineEnd)) ++lineEnd;
  const char* last = lineEnd;
  while (IsTrimmed(last[-1])) --last;  // stops at the "[" at the latest
  *resume = lineEnd;                   // no header starts later on this line
  if (last[-1] != ']') return false;
  header = Header{lineStart, open + 1, last - 1, lineEnd};
  return true;
}

// The lines from begin to end, 64 bytes at a time: a line starts at each
// byte after a line end that is no line end itself (empty lines are none),
// and is noted with the digest of its first two bytes, read where they are,
// whichever block they fall in. Only a line that begins with a blank or a
// control takes a slower path, to the first byte above 32 on it. With
// findHeader, the "[" bytes are looked at too, and a header ends the scan
// after the lines before it, and gives true.
template <BlockBits (*Bits)(const char*), class Store>
__attribute__((always_inline)) inline bool ScanLines(const char* base, const char* begin,
                                                     const char* end, bool findHeader, Store& store,
                                                     Header& header) {
  // Kept in locals, not in the store, so that they stay in registers.
  std::size_t count = store.count, capacity = store.capacity;
  uint32_t* starts = store.start.get();
  uint16_t* digests = store.digest.get();
  uint64_t lineEndBefore = 1;  // the text before begin ends a line
  for (const char* at = begin; at < end; at += 64) {
    BlockBits bits;
    uint64_t inText = ~uint64_t(0);
    if (end - at >= 64) {
      bits = Bits(at);
    } else {
      // The last, short block is taken from a copy padded with bytes that
      // are none of those looked for; its lines start inside the text.
      char tail[64];
      std::memset(tail, 'x', sizeof tail);
      std::memcpy(tail, at, static_cast<std::size_t>(end - at));
      bits = Bits(tail);
      inText = (uint64_t(1) << (end - at)) - 1;
    }
    uint64_t lineStarts = ((bits.lineEnds << 1) | lineEndBefore) & ~bits.lineEnds & inText;
    lineEndBefore = bits.lineEnds >> 63;
    bool headerFound = false;
    if (findHeader && bits.brackets) {
      for (uint64_t open = bits.brackets; open; open &= open - 1) {
        const auto p = static_cast<unsigned>(__builtin_ctzll(open));
        const char* resume;
        if (HeaderAt(base, end, at + p, header, &resume)) {
          // Only blanks stand before it on its line: the lines before that
          // are the section's last.
          lineStarts &= (uint64_t(1) << p) - 1;
          headerFound = true;
          break;
        }
      }
    }
    // A block holds at most 32 line starts.
    if (capacity - count < 64) {
      store.count = count;
      store.Reserve(capacity * 2);
      capacity = store.capacity;
      starts = store.start.get();
      digests = store.digest.get();
    }
    // The second byte of a line that starts at the body's last byte is that
    // of the line after, or the NUL after the text: a digest too many agrees
    // at worst, and a lookup reads the line itself before it takes it.
    const auto offset = static_cast<uint32_t>(at - base);
    if (lineStarts & bits.trimmed) {
      for (; lineStarts; lineStarts &= lineStarts - 1) {
        const auto p = static_cast<unsigned>(__builtin_ctzll(lineStarts));
        const char* first = at + p;
        while (first < end && IsTrimmed(*first) && !IsLineEnd(*first)) ++first;
        starts[count] = offset + p;
        digests[count] = first == end || IsLineEnd(*first) ? kBlankLine : DigestAt(first);
        ++count;
      }
    } else {
      for (; lineStarts; lineStarts &= lineStarts - 1) {
        const auto p = static_cast<unsigned>(__builtin_ctzll(lineStarts));
        starts[count] = offset + p;
        digests[count] = DigestAt(at + p);
        ++count;
      }
    }
    if (headerFound) {
      // Blanks before its "[" may have started the header's line in a block
      // before this one.
      const auto headerLine = static_cast<uint32_t>(header.lineStart - base);
      while (count && starts[count - 1] >= headerLine) --count;
      store.count = count;
      return true;
    }
  }
  store.count = count;
  return false;
}

// The first of digests[from, count) that, masked, equals digest, or count.
std::size_t FindDigestSse2(const uint16_t* digests, std::size_t from, std::size_t count,
                           uint16_t digest, uint16_t mask) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi16(static_cast<short>(digest)),
                masks = _mm_set1_epi16(static_cast<short>(mask));
  const auto equal = [&](std::size_t i) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(digests + i));
    return _mm_cmpeq_epi16(_mm_and_si128(v, masks), want);
  };
  // 32 at a time while none agrees, then 8 at a time to find which.
  for (; count - from >= 32; from += 32) {
    const __m128i any = _mm_or_si128(_mm_or_si128(equal(from), equal(from + 8)),
                                     _mm_or_si128(equal(from + 16), equal(from + 24)));
    if (_mm_movemask_epi8(any)) break;
  }
  for (; count - from >= 8; from += 8)
    if (const int hits = _mm_movemask_epi8(equal(from)))
      return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits))) / 2;
#endif
  while (from < count && (digests[from] & mask) != digest) ++from;
  return from;
}

template <class Store>
[[maybe_unused]] bool ScanPortable(const char* base, const char* begin, const char* end,
                                   bool findHeader, Store& store, Header& header) {
  return ScanLines<PortableBits>(base, begin, end, findHeader, store, header);
}
#if defined(__SSE2__)
template <class Store>
bool ScanSse2(const char* base, const char* begin, const char* end, bool findHeader, Store& store,
              Header& header) {
  return ScanLines<Sse2Bits>(base, begin, end, findHeader, store, header);
}
#endif

#if defined(__x86_64__)
template <class Store>
__attribute__((target("avx2,bmi"))) bool ScanAvx2(const char* base, const char* begin,
                                                  const char* end, bool findHeader, Store& store,
                                                  Header& header) {
  return ScanLines<Avx2Bits>(base, begin, end, findHeader, store, header);
}
// Whether this processor has AVX2, and the bit instructions that came with
// it (a count of trailing zeros that needs no branch for none), looked at
// once.
bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
  }();
  return has;
}
#endif

#if defined(__x86_64__)
__attribute__((target("avx2"))) std::size_t FindDigestAvx2(const uint16_t* digests,
                                                           std::size_t from, std::size_t count,
                                                           uint16_t digest, uint16_t mask) {
  const __m256i want = _mm256_set1_epi16(static_cast<short>(digest)),
                masks = _mm256_set1_epi16(static_cast<short>(mask));
  const auto equal = [&](std::size_t i) __attribute__((target("avx2"))) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(digests + i));
    return _mm256_cmpeq_epi16(_mm256_and_si256(v, masks), want);
  };
  // 64 at a time while none agrees, then 16 at a time to find which.
  for (; count - from >= 64; from += 64) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(equal(from), equal(from + 16)),
                                        _mm256_or_si256(equal(from + 32), equal(from + 48)));
    if (!_mm256_testz_si256(any, any)) break;
  }
  for (; count - from >= 16; from += 16)
    if (const auto hits = static_cast<unsigned>(_mm256_movemask_epi8(equal(from))))
      return from + static_cast<std::size_t>(__builtin_ctz(hits)) / 2;
  return FindDigestSse2(digests, from, count, digest, mask);
}
#endif

std::size_t FindDigest(const uint16_t* digests, std::size_t from, std::size_t count,
                       uint16_t digest, uint16_t mask) {
#if defined(__x86_64__)
  if (HasAvx2()) return FindDigestAvx2(digests, from, count, digest, mask);
#endif
  return FindDigestSse2(digests, from, count, digest, mask);
}

// The widest scan this processor has.
template <class Store>
bool Scan(const char* base, const char* begin, const char* end, bool findHeader, Store& store,
          Header& header) {
#if defined(__x86_64__)
  if (HasAvx2()) return ScanAvx2(base, begin, end, findHeader, store, header);
#endif
#if defined(__SSE2__)
  return ScanSse2(base, begin, end, findHeader, store, header);
#else
  return ScanPortable(base, begin, end, findHeader, store, header);
#endif
}

}  // namespace

IniContent IniContent::Parse(std::string_view bytes) {
  return ParseOwned(std::string(bytes));
}

IniContent IniContent::ParseOwned(std::string bytes) {
  if (bytes.size() > kMaxBytes) throw std::length_error("INI text beyond 4 GiB");
  IniContent content;
  content.bytes_ = std::move(bytes);
  return content;
}

void IniContent::AddSection(const char* lineStart, const char* name, const char* nameEnd,
                            const char* lineEnd) const {
  const char* const base = bytes_.data();
  const auto offset = [base](const char* at) { return static_cast<uint32_t>(at - base); };
  // Each header opens a section of its own, even when the name repeats:
  // lookups stop at the first one, so later ones are never merged in.
  if (!sections_.empty()) {
    Span& previous = sections_.back().body;
    previous.length = offset(lineStart) - previous.offset;
  }
  Section section;
  section.name = Span{offset(name), offset(nameEnd) - offset(name)};
  section.body = Span{offset(lineEnd), offset(base + bytes_.size()) - offset(lineEnd)};
  sections_.push_back(section);
}

bool IniContent::FindNextSection() const {
  if (allFound_) return false;
  const char* const base = bytes_.data();
  const char* const end = base + bytes_.size();
  // Only the "[" bytes are visited: memchr jumps between them, and each is
  // looked at from its own line's start to that line's end. Text before the
  // first header belongs to no section and is never found.
  const char* at = base + (sections_.empty() ? 0 : sections_.back().body.offset);
  Header header;
  while ((at = Find(at, end, '[')) != end) {
    if (HeaderAt(base, end, at, header, &at)) {
      AddSection(header.lineStart, header.name, header.nameEnd, header.lineEnd);
      return true;
    }
  }
  allFound_ = true;
  return false;
}

void IniContent::Lines::Reserve(std::size_t size) {
  // Plain new[] leaves the arrays unwritten: only the part filled is touched.
  std::unique_ptr<uint32_t[]> starts(new uint32_t[size]);
  std::unique_ptr<uint16_t[]> digests(new uint16_t[size]);
  if (count) {
    std::memcpy(starts.get(), start.get(), count * sizeof(uint32_t));
    std::memcpy(digests.get(), digest.get(), count * sizeof(uint16_t));
  }
  start = std::move(starts);
  digest = std::move(digests);
  capacity = size;
}

const IniContent::Lines& IniContent::LinesOf(std::size_t index) const {
  if (sections_[index].lines != kNotIndexed) return *lines_[sections_[index].lines];
  const char* const base = bytes_.data();
  const Span body = sections_[index].body;
  // The last section found runs to the end of the text until the header
  // after it is found, which the scan of its lines does on the way.
  const bool open = index + 1 == sections_.size() && !allFound_;

  // Room for one line per 32 bytes, which real files stay well below; more
  // lines double it.
  auto found = std::make_shared<Lines>();
  found->Reserve(body.length / 32 + 64);
  Header header;
  const bool headerFound =
      Scan(base, base + body.offset, base + body.offset + body.length, open, *found, header);
  sections_[index].lines = static_cast<uint32_t>(lines_.size());
  lines_.push_back(std::move(found));
  if (open) {
    if (headerFound)
      AddSection(header.lineStart, header.name, header.nameEnd, header.lineEnd);
    else
      allFound_ = true;
  }
  return *lines_[sections_[index].lines];
}

std::string IniContent::ReadString(std::string_view section, std::string_view key,
                                   std::string_view def) const {
  if (Unmatchable(section) || Unmatchable(key)) return std::string(def);
  for (std::size_t index = 0; index < sections_.size() || FindNextSection(); ++index) {
    // Only ASCII letters are folded: the bytes of a multi-byte UTF-8 character
    // must be equal, so Cyrillic names match only when written in the same case.
    if (!ascii::EqualNoCase(View(sections_[index].name), section)) continue;
    if (!CouldBeName(key)) break;
    const Lines& lines = LinesOf(index);
    // Read after LinesOf, which may have found where the section ends.
    const Span body = sections_[index].body;
    const char* const base = bytes_.data();
    const char* const end = base + body.offset + body.length;
    // A name of one byte is followed on its line by anything ("=", a blank):
    // only the first byte of the digest counts.
    const char first[2] = {key[0], key.size() > 1 ? key[1] : ' '};
    const uint16_t mask = key.size() > 1 ? 0xFFFF : 0x00FF;
    const auto digest = static_cast<uint16_t>(DigestAt(first) & mask);
    const uint16_t* const digests = lines.digest.get();
    const std::size_t count = lines.count;
    for (std::size_t i = 0; (i = FindDigest(digests, i, count, digest, mask)) < count; ++i) {
      // The line is an entry when it has a "=": its name runs from the line's
      // first byte above 32 up to the first "=", trimmed. Lines with an empty
      // name and comments (";" first) are none.
      const char* name = base + lines.start[i];
      const char* equals = name;
      while (equals < end && *equals != '=' && !IsLineEnd(*equals)) ++equals;
      if (equals == end || *equals != '=') continue;
      while (name < equals && IsTrimmed(*name)) ++name;
      const char* nameEnd = equals;
      while (nameEnd > name && IsTrimmed(nameEnd[-1])) --nameEnd;
      if (!ascii::EqualNoCase(std::string_view(name, static_cast<std::size_t>(nameEnd - name)),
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
