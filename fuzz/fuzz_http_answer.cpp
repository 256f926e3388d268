// THTTPSend's answer reader on any bytes: status line, interim answers, header
// block, and chunked, counted or up-to-close bodies. The client reads from a
// socket only, so a loopback server inside this process plays the input as
// the whole answer to each exchange and then closes its side.
//
// Checked beyond the sanitizers: the exchange returns; the document and the
// header lines never hold more bytes than the server sent; a counted body
// that is read to its end has exactly the length its header gave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "fuzz_check.h"
#include "platform/httpsend.h"

namespace {

// Serves one connection at a time, for the life of the process: reads the
// request up to its empty line, sends the current answer, ends its sending
// side and waits for the client to close.
class AnswerServer {
 public:
  AnswerServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("loopback listener");
      std::abort();
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/stat/index.php";
    answer_.reserve(kCapacity);
    std::thread([this] { Run(); }).detach();
  }

  const std::string& Url() const { return url_; }

  void SetAnswer(std::string_view bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_.assign(bytes);
  }

 private:
  static constexpr std::size_t kCapacity = 1 << 20;
  static constexpr int kWaitMs = 5000;

  void Run() {
    std::string answer;
    answer.reserve(kCapacity);
    char buffer[4096];
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        answer.assign(answer_);
      }
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos && Readable(fd)) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, std::size_t(got));
      }
      std::string_view rest = answer;
      while (!rest.empty()) {
        const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(std::size_t(sent));
      }
      ::shutdown(fd, SHUT_WR);
      while (Readable(fd) && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(fd);
    }
  }

  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kWaitMs) > 0;
  }

  int listener_ = -1;
  std::string url_;
  std::mutex mutex_;
  std::string answer_;
};

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = s[i] >= 'a' && s[i] <= 'z' ? char(s[i] - 'a' + 'A') : s[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

// The length of a counted body when the header block is plain about it: one
// Content-Length line, "Content-Length: " and up to nine digits, and no line
// that names a transfer encoding.
std::optional<std::size_t> PlainLength(const platform::THTTPSend& http) {
  std::optional<std::size_t> length;
  for (const std::string& header : http.Headers) {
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
  static AnswerServer server;
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  server.SetAnswer(answer);

  platform::THTTPSend http;
  http.Timeout = 5000;
  const bool completed = http.HTTPMethod("GET", server.Url());

  // A text that is not an HTTP answer is kept whole with its first line end
  // written as CR LF: one byte more at most.
  FUZZ_REQUIRE(http.Document.size() <= size + 1);
  std::size_t headerBytes = 0;
  for (const std::string& header : http.Headers) headerBytes += header.size();
  FUZZ_REQUIRE(headerBytes <= size);
  FUZZ_REQUIRE(http.ResultCode != 500 || answer.find("500") != std::string_view::npos);

  const int status = http.ResultCode;
  if (completed && status != 204 && status != 304) {
    if (const auto length = PlainLength(http); length && *length > 0)
      FUZZ_REQUIRE(http.Document.size() == *length);
  }
  return 0;
}
