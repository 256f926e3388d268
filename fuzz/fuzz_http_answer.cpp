// The HTTP answer reader on any bytes: status line, interim answers, header
// block, and chunked, counted or up-to-close bodies. The input is the whole
// answer, handed to the reader in pieces whose size follows from the input's
// length (so line ends and sizes fall across reads too), then the end of the
// input as by the server's close.
//
// Checked beyond the sanitizers: the read returns; the body and the header
// lines never hold more bytes than the input; a counted body that is read to
// its end has exactly the length its header gave.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/ascii.h"
#include "platform/httpanswer.h"

namespace {

using platform::ascii::StartsWithNoCase;

// The length of a counted body when the header block is plain about it: one
// Content-Length line, "Content-Length: " and up to nine digits, and no line
// that names a transfer encoding.
std::optional<std::size_t> PlainLength(const platform::AnswerParts& answer) {
  std::optional<std::size_t> length;
  for (const std::string& header : answer.headers) {
    if (StartsWithNoCase(header, "TRANSFER-ENCODING")) return std::nullopt;
    if (!StartsWithNoCase(header, "CONTENT-LENGTH")) continue;
    if (length) return std::nullopt;
    constexpr std::string_view kName = "Content-Length: ";
    const std::string_view value =
        std::string_view(header).substr(std::min(header.size(), kName.size()));
    if (header.size() <= kName.size() || header.size() > kName.size() + 9 ||
        header.compare(kName.size() - 2, 2, ": ") != 0)
      return std::nullopt;
    std::size_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + std::size_t(c - '0');
    }
    length = n;
  }
  return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t piece = size % 2 == 0 ? SIZE_MAX : 1 + size % 61;
  platform::MemorySource source(input, platform::MemorySource::End::Close, piece);
  platform::AnswerParts answer;
  const bool completed = platform::ReadAnswer(source, "GET", UINT64_MAX, answer);

  // A text that is not an HTTP answer is kept whole with its first line end
  // written as CR LF: one byte more at most.
  FUZZ_REQUIRE(answer.body.size() <= size + 1);
  std::size_t headerBytes = 0;
  for (const std::string& header : answer.headers) headerBytes += header.size();
  FUZZ_REQUIRE(headerBytes <= size);
  FUZZ_REQUIRE(answer.status != 500 || input.find("500") != std::string_view::npos);
  FUZZ_REQUIRE(!answer.bodyTooLarge);

  const int status = answer.status;
  if (completed && status != 204 && status != 304) {
    if (const auto length = PlainLength(answer); length && *length > 0)
      FUZZ_REQUIRE(answer.body.size() == *length);
  }
  return 0;
}
