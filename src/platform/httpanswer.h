#pragma once
// The reader of an HTTP answer: status line, interim answers, header block
// and body framing, over any source of bytes. THTTPSend feeds it from its
// socket; tests and the fuzzer feed it bytes from memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Where the answer's bytes come from, piece by piece.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies the next bytes to `to` and returns their count (at least 1); 0
  // when the input has ended by the peer's close or reset; -1 when a wait ran
  // out or reading failed.
  virtual std::ptrdiff_t Read(char* to, std::size_t capacity) = 0;
  // The input ended by a reset rather than an orderly close.
  virtual bool EndedByReset() const = 0;
};

// Bytes from memory, handed out in pieces of at most `piece` bytes, then the
// given end.
class MemorySource final : public ByteSource {
 public:
  enum class End { Close, Reset, Timeout };
  explicit MemorySource(std::string_view bytes, End end = End::Close, std::size_t piece = SIZE_MAX);
  std::ptrdiff_t Read(char* to, std::size_t capacity) override;
  bool EndedByReset() const override { return ended_ && end_ == End::Reset; }

 private:
  std::string_view rest_;
  End end_;
  std::size_t piece_;
  bool ended_ = false;
};

// What was read of one answer; when the read fails, what had come so far.
struct AnswerParts {
  int status = 0;  // 0 until a status line is read, and for an answer that is not HTTP
  std::vector<std::string> headers;  // header lines, continuations joined
  std::string body;                  // chunked framing removed
  bool bodyTooLarge = false;         // the body passed maxBody and was dropped
};

// Reads one whole answer to a request of the given method. True when it was
// read to its end, whatever its status; a body without a length ends with the
// input, and an end by reset then fails the read only for a status from 100
// to 299, since that body may have been cut short. A status or header line
// longer than 1 MiB, or more than 8 MiB of them with the interim answers,
// fails the read, as does a chunk size of more than 15 significant digits. A
// body longer than maxBody fails it at once, with bodyTooLarge set and no
// more of it read or held.
bool ReadAnswer(ByteSource& source, std::string_view method, std::uint64_t maxBody,
                AnswerParts& answer);

}  // namespace platform
