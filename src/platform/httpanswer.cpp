#include "platform/httpanswer.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "platform/ascii.h"

namespace platform {
namespace {

constexpr std::size_t kReadBuffer = std::size_t{64} * 1024;
// No status line, header line or chunk size line comes near this long; the
// reader gives up on a longer one rather than hold it whole.
constexpr std::size_t kMaxLine = std::size_t{1024} * 1024;
// The status line, interim answers and header lines together, counting the
// empty lines before a status line and one byte per line end. A server that
// sends more keeps the client reading and storing them without end (endless
// "100 Continue" answers, say): the exchange fails instead.
constexpr std::size_t kMaxHead = std::size_t{8} * 1024 * 1024;
// A chunk size counts at most this many significant hexadecimal digits;
// leading zeros are no part of its size, however many.
constexpr std::size_t kMaxHexDigits = 15;

// A signed decimal integer filling the whole text.
std::optional<std::int64_t> ParseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (!ascii::IsDecimalDigit(c)) return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  }
  return negative ? -std::int64_t(value) : std::int64_t(value);
}

// A hexadecimal number of at most kMaxHexDigits significant digits.
std::optional<std::uint64_t> ParseHex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const std::size_t firstSignificant = std::min(s.find_first_not_of('0'), s.size());
  if (s.size() - firstSignificant > kMaxHexDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s.substr(firstSignificant)) {
    const int d = ascii::HexDigitValue(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + std::uint64_t(d);
  }
  return value;
}

// The status of a status line: the text after its first blank, trimmed, up to
// the next blank; 0 when that is not an integer.
int StatusOf(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  std::string_view rest = ascii::Trim(line.substr(blank + 1));
  rest = rest.substr(0, rest.find(' '));
  const auto value = ParseInteger(rest);
  if (!value || *value < std::numeric_limits<int>::min() ||
      *value > std::numeric_limits<int>::max())
    return 0;
  return int(*value);
}

// The value of a header line: what follows its first blank, trimmed. A line
// written without a blank ("Name:value") gives what follows the colon.
std::string_view HeaderValue(std::string_view line) {
  std::size_t from = line.find(' ');
  if (from == std::string_view::npos) from = line.find(':');
  return ascii::Trim(line.substr(from + 1));
}

bool IsContinuation(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == ':' || c == '=';
}

// Reads the answer from its source: lines, counted bytes, or all up to the
// end of the input.
class AnswerReader {
 public:
  AnswerReader(ByteSource& source, std::uint64_t maxBody)
      : source_(source), maxBody_(maxBody), buffer_(kReadBuffer) {}

  // A body read into out passed maxBody: the read stopped there.
  bool BodyTooLarge() const { return bodyTooLarge_; }

  // The next line without its end (CR LF, LF, CR or LF CR). False when the
  // input ended or a wait ran out first, or the line is longer than kMaxLine.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      if (!Available()) return false;
      const char* from = buffer_.data() + begin_;
      const char* to = buffer_.data() + end_;
      const char* stop = std::find_if(from, to, [](char c) { return c == '\r' || c == '\n'; });
      line.append(from, stop);
      if (line.size() > kMaxLine) return false;
      if (stop == to) {
        begin_ = end_;
        continue;
      }
      // The second byte of a CR LF or LF CR pair is dropped when it comes;
      // not waiting for it here keeps a line that ends in a bare CR from
      // stalling until more data arrives.
      pairOf_ = *stop == '\r' ? '\n' : '\r';
      begin_ = std::size_t(stop - buffer_.data()) + 1;
      return true;
    }
  }

  // Appends exactly count bytes to out.
  bool ReadExact(std::string& out, std::uint64_t count) {
    if (count == 0) return true;
    if (count > maxBody_ || out.size() > maxBody_ - count) return TooLarge();
    if (!Available()) return false;
    const std::size_t take = std::size_t(std::min<std::uint64_t>(count, end_ - begin_));
    out.append(buffer_.data() + begin_, take);
    begin_ += take;
    count -= take;
    // The rest goes straight from the source into the body store.
    std::size_t filled = out.size();
    while (count > 0) {
      if (filled == out.size()) {
        const std::uint64_t grow =
            std::min<std::uint64_t>(count, std::max<std::uint64_t>(filled, kReadBuffer));
        out.resize(filled + std::size_t(grow));
      }
      const std::ptrdiff_t got = Receive(out.data() + filled, out.size() - filled);
      if (got <= 0) {
        out.resize(filled);
        return false;
      }
      filled += std::size_t(got);
      count -= std::uint64_t(got);
    }
    out.resize(filled);
    return true;
  }

  // Appends every byte up to the end of the input, by close or reset; false
  // when a wait ran out or reading failed first. Reset() tells whether the
  // end was a reset.
  bool ReadToEnd(std::string& out) {
    if (begin_ == end_ && !Refill()) return ended_;
    DropPair();
    out.append(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    std::size_t filled = out.size();
    // Room for one byte past the bound, which shows that the body passed it.
    const std::uint64_t room = std::min<std::uint64_t>(maxBody_, SIZE_MAX - 1) + 1;
    for (;;) {
      if (filled > maxBody_) return TooLarge();
      if (filled == out.size())
        out.resize(
            std::size_t(std::min<std::uint64_t>(filled + std::max(filled, kReadBuffer), room)));
      const std::ptrdiff_t got = Receive(out.data() + filled, out.size() - filled);
      if (got <= 0) {
        out.resize(filled);
        return got == 0;
      }
      filled += std::size_t(got);
    }
  }

  // The input ended by a reset rather than a close.
  bool Reset() const { return source_.EndedByReset(); }

 private:
  // At least one unread byte in the buffer, a pending pair byte dropped.
  bool Available() {
    for (;;) {
      if (begin_ == end_ && !Refill()) return false;
      if (!DropPair()) return true;
    }
  }

  // Drops the pending second byte of a line-end pair when it is next; true
  // when that emptied the buffer.
  bool DropPair() {
    if (pairOf_ && begin_ < end_) {
      if (buffer_[begin_] == pairOf_) ++begin_;
      pairOf_ = 0;
    }
    return begin_ == end_;
  }

  bool Refill() {
    begin_ = end_ = 0;
    const std::ptrdiff_t got = Receive(buffer_.data(), buffer_.size());
    if (got <= 0) return false;
    end_ = std::size_t(got);
    return true;
  }

  std::ptrdiff_t Receive(char* to, std::size_t capacity) {
    const std::ptrdiff_t got = source_.Read(to, capacity);
    if (got == 0) ended_ = true;
    return got;
  }

  bool TooLarge() {
    bodyTooLarge_ = true;
    return false;
  }

  ByteSource& source_;
  std::uint64_t maxBody_;
  bool bodyTooLarge_ = false;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  char pairOf_ = 0;  // second byte of a line-end pair that may follow
  bool ended_ = false;
};

// The lines of the head, counted against kMaxHead.
class HeadLines {
 public:
  explicit HeadLines(AnswerReader& reader) : reader_(reader) {}
  bool Next(std::string& line) {
    if (!reader_.ReadLine(line)) return false;
    bytes_ += line.size() + 1;
    return bytes_ <= kMaxHead;
  }

 private:
  AnswerReader& reader_;
  std::size_t bytes_ = 0;
};

enum class Start { Status, NotHttp, Failed };

// Reads up to the final status line, skipping empty lines and interim
// answers (status 100); the status is set only once that line is read. An
// answer whose first line is no status line is all body: that line, with
// CR LF, starts it.
Start ReadStatusLine(HeadLines& head, AnswerParts& answer) {
  std::string line;
  int status = 0;
  do {
    do {
      if (!head.Next(line)) return Start::Failed;
    } while (line.empty());
    if (!ascii::StartsWithNoCase(line, "HTTP/")) {
      answer.body = std::move(line);
      answer.body += "\r\n";
      return Start::NotHttp;
    }
    status = StatusOf(line);
  } while (status == 100);
  answer.status = status;
  return Start::Status;
}

// Reads the header lines up to the empty line that ends them.
bool ReadHeaderBlock(HeadLines& head, std::vector<std::string>& headers) {
  std::string line;
  for (;;) {
    if (!head.Next(line)) return false;
    if (line.empty()) return true;
    if (!headers.empty() && IsContinuation(line.front())) {
      headers.back() += ' ';
      headers.back() += ascii::TrimLeft(line);
    } else {
      headers.push_back(line);
    }
  }
}

struct Framing {
  enum class Kind { None, Chunked, Counted, ToEnd };
  Kind kind = Kind::ToEnd;
  std::uint64_t length = 0;  // Counted
};

// How the body is framed: none for 204, 304 and HEAD; chunked when a
// Transfer-Encoding names it, whatever else is said; counted by a
// Content-Length other than -1 (none when 0 or less); else up to the end.
Framing BodyFraming(int status, std::string_view method, const std::vector<std::string>& headers) {
  using Kind = Framing::Kind;
  if (status == 204 || status == 304 || ascii::EqualNoCase(method, "HEAD")) return {Kind::None};
  bool chunked = false;
  std::optional<std::int64_t> length;
  for (const std::string& header : headers) {
    if (ascii::StartsWithNoCase(header, "TRANSFER-ENCODING:") &&
        ascii::ContainsNoCase(HeaderValue(header), "CHUNKED"))
      chunked = true;
    if (ascii::StartsWithNoCase(header, "CONTENT-LENGTH:")) {
      const auto value = ParseInteger(HeaderValue(header));
      if (value && *value != -1) length = value;
    }
  }
  if (chunked) return {Kind::Chunked};
  if (!length) return {Kind::ToEnd};
  if (*length <= 0) return {Kind::None};
  return {Kind::Counted, std::uint64_t(*length)};
}

bool ReadChunkedBody(AnswerReader& reader, std::string& body) {
  std::string line;
  for (;;) {
    do {
      if (!reader.ReadLine(line)) return false;
    } while (line.empty());
    std::string_view size = line;
    size = size.substr(0, size.find(' '));
    size = size.substr(0, size.find(';'));
    size = ascii::Trim(size);
    const auto count = ParseHex(size);
    // A size of more significant hexadecimal digits than any body can have:
    // the framing is broken, and what came before it is no complete body.
    if (!count && !size.empty() && std::all_of(size.begin(), size.end(), ascii::IsHexDigit))
      return false;
    // A last chunk, or a size line that is no size, ends the body; trailers
    // are not read.
    if (!count || *count == 0) return true;
    if (!reader.ReadExact(body, *count)) return false;
  }
}

// The end of the input ends such a body, but a reset may have cut it short:
// an answer whose body would be stored (a status from 100 to 299) is then no
// complete answer.
bool ReadBodyToEnd(AnswerReader& reader, int status, std::string& body) {
  return reader.ReadToEnd(body) && !(reader.Reset() && status >= 100 && status <= 299);
}

}  // namespace

MemorySource::MemorySource(std::string_view bytes, End end, std::size_t piece)
    : rest_(bytes), end_(end), piece_(std::max<std::size_t>(piece, 1)) {}

std::ptrdiff_t MemorySource::Read(char* to, std::size_t capacity) {
  if (rest_.empty()) {
    ended_ = end_ != End::Timeout;
    return ended_ ? 0 : -1;
  }
  const std::size_t n = std::min({capacity, piece_, rest_.size()});
  std::copy_n(rest_.data(), n, to);
  rest_.remove_prefix(n);
  return std::ptrdiff_t(n);
}

bool ReadAnswer(ByteSource& source, std::string_view method, std::uint64_t maxBody,
                AnswerParts& answer) {
  AnswerReader reader(source, maxBody);
  // However the read ends, a body that passed the bound is dropped and the
  // caller told, since trying again would fetch the same.
  struct NoteTooLarge {
    AnswerParts& answer;
    const AnswerReader& reader;
    ~NoteTooLarge() {
      if (!reader.BodyTooLarge()) return;
      answer.bodyTooLarge = true;
      std::string().swap(answer.body);
    }
  } noteTooLarge{answer, reader};

  HeadLines head(reader);
  switch (ReadStatusLine(head, answer)) {
    case Start::Failed:
      return false;
    case Start::NotHttp:
      // All of it is the body, up to the end, a reset included.
      return reader.ReadToEnd(answer.body);
    case Start::Status:
      break;
  }
  if (!ReadHeaderBlock(head, answer.headers)) return false;
  const Framing framing = BodyFraming(answer.status, method, answer.headers);
  switch (framing.kind) {
    case Framing::Kind::None:
      return true;
    case Framing::Kind::Chunked:
      return ReadChunkedBody(reader, answer.body);
    case Framing::Kind::Counted:
      return reader.ReadExact(answer.body, framing.length);
    case Framing::Kind::ToEnd:
      break;
  }
  return ReadBodyToEnd(reader, answer.status, answer.body);
}

}  // namespace platform
