#include "platform/httpsend.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/gobject_ptr.h"

namespace platform {
namespace {

constexpr std::size_t kReadBuffer = 64 * 1024;
// A Content-Length is trusted for a reservation only up to this; beyond it the
// body store grows as bytes really arrive.
constexpr std::uint64_t kMaxReserve = 256u * 1024 * 1024;
// No status line, header line or chunk size line comes near this long; the
// reader gives up on a longer one rather than hold it whole.
constexpr std::size_t kMaxLine = 1024 * 1024;
// The status line, interim answers and header lines together, counting the
// empty lines before a status line and one byte per line end. A server that
// sends more keeps the client reading and storing them without end (endless
// "100 Continue" answers, say): the exchange fails instead.
constexpr std::size_t kMaxHead = 8 * 1024 * 1024;
// What the server sends after a complete answer is dropped before closing, up
// to this much; a server that keeps sending gets the connection reset.
constexpr std::size_t kMaxDiscard = 1024 * 1024;

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

bool IStartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

bool IContains(std::string_view s, std::string_view needle) {
  return std::search(s.begin(), s.end(), needle.begin(), needle.end(),
                     [](char x, char y) { return Upper(x) == Upper(y); }) != s.end();
}

bool IsSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += char(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = std::uint32_t(static_cast<unsigned char>(in[i])) << 16 |
                            std::uint32_t(static_cast<unsigned char>(in[i + 1])) << 8 |
                            std::uint32_t(static_cast<unsigned char>(in[i + 2]));
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t left = in.size() - i;
  if (left > 0) {
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(in[i])) << 16;
    if (left == 2) v |= std::uint32_t(static_cast<unsigned char>(in[i + 1])) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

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
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint64_t(c - '0');
    if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  }
  return negative ? -std::int64_t(value) : std::int64_t(value);
}

// A hexadecimal number of at most kMaxHexDigits significant digits; leading
// zeros are no part of its size, however many.
constexpr std::size_t kMaxHexDigits = 15;
std::optional<std::uint64_t> ParseHex(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const std::size_t firstSignificant = std::min(s.find_first_not_of('0'), s.size());
  if (s.size() - firstSignificant > kMaxHexDigits) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s.substr(firstSignificant)) {
    const int d = HexDigit(c);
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
  std::string_view rest = Trim(line.substr(blank + 1));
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
  return Trim(line.substr(from + 1));
}

bool IsContinuation(char c) {
  return c == ' ' || c == '\t' || c == '"' || c == ':' || c == '=';
}

// Reads the answer from a connected socket: lines, counted bytes, or all up to
// the peer's close. Every wait for data lasts at most timeoutMs and starts
// again with each piece that arrives.
class AnswerReader {
 public:
  AnswerReader(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs), buffer_(kReadBuffer) {}

  // The next line without its end (CR LF, LF, CR or LF CR). False when the
  // connection closed or a wait ran out first, or the line is longer than
  // kMaxLine.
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
    if (!Available()) return false;
    const std::size_t take = std::size_t(std::min<std::uint64_t>(count, end_ - begin_));
    out.append(buffer_.data() + begin_, take);
    begin_ += take;
    count -= take;
    // The rest goes straight from the socket into the body store.
    std::size_t filled = out.size();
    while (count > 0) {
      if (filled == out.size()) {
        const std::uint64_t grow =
            std::min<std::uint64_t>(count, std::max<std::uint64_t>(filled, kReadBuffer));
        out.resize(filled + std::size_t(grow));
      }
      const ssize_t got = Receive(out.data() + filled, out.size() - filled);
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

  // Appends every byte up to the peer's close or reset of the connection;
  // false when a wait ran out or the socket failed first. Reset() tells
  // whether the end was a reset.
  bool ReadToClose(std::string& out) {
    if (begin_ == end_ && !Refill()) return closed_;
    DropPair();
    out.append(buffer_.data() + begin_, end_ - begin_);
    begin_ = end_;
    std::size_t filled = out.size();
    for (;;) {
      if (filled == out.size()) out.resize(filled + std::max(filled, kReadBuffer));
      const ssize_t got = Receive(out.data() + filled, out.size() - filled);
      if (got <= 0) {
        out.resize(filled);
        return got == 0;
      }
      filled += std::size_t(got);
    }
  }

  // The peer reset the connection rather than closing it.
  bool Reset() const { return reset_; }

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
    const ssize_t got = Receive(buffer_.data(), buffer_.size());
    if (got <= 0) return false;
    end_ = std::size_t(got);
    return true;
  }

  // Bytes read (> 0), 0 when the peer closed or reset the connection, -1 when
  // the wait ran out or the socket failed.
  ssize_t Receive(char* to, std::size_t capacity) {
    for (;;) {
      const ssize_t got = ::recv(fd_, to, capacity, MSG_DONTWAIT);
      if (got > 0) return got;
      if (got == 0) return Closed();
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) {
        reset_ = true;
        return Closed();
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (!WaitReadable()) return -1;
    }
  }

  ssize_t Closed() {
    closed_ = true;
    return 0;
  }

  bool WaitReadable() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs_, 0));
    for (;;) {
      int wait = -1;
      if (timeoutMs_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = int(std::max<long long>(left, 0));
      }
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, wait);
      if (ready > 0) return true;
      if (ready == 0) return false;
      if (errno != EINTR) return false;
    }
  }

  int fd_;
  int timeoutMs_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  char pairOf_ = 0;  // second byte of a line-end pair that may follow
  bool closed_ = false;
  bool reset_ = false;  // the close was a reset
};

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return std::uint16_t(value);
}

Endpoint IPv4(in_addr address, std::uint16_t port) {
  Endpoint e;
  auto* in = reinterpret_cast<sockaddr_in*>(&e.address);
  in->sin_family = AF_INET;
  in->sin_addr = address;
  in->sin_port = htons(port);
  e.length = sizeof(sockaddr_in);
  return e;
}

// "localhost" and dotted IPv4 need no lookup; any other name goes through the
// system resolver (hosts file, then DNS), IPv4 before IPv6.
std::optional<Endpoint> Resolve(const std::string& host, std::uint16_t port) {
  if (host.find('\0') != std::string::npos) return std::nullopt;
  in_addr v4{};
  if (IEquals(host, "localhost")) {
    v4.s_addr = htonl(INADDR_LOOPBACK);
    return IPv4(v4, port);
  }
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return IPv4(v4, port);
  for (int family : {AF_INET, AF_INET6}) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) continue;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    Endpoint e;
    std::memcpy(&e.address, found->ai_addr, found->ai_addrlen);
    e.length = found->ai_addrlen;
    if (family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&e.address)->sin_port = htons(port);
    else
      reinterpret_cast<sockaddr_in6*>(&e.address)->sin6_port = htons(port);
    return e;
  }
  return std::nullopt;
}

// A blocking connect with no time limit of its own: the TCP stack decides.
UniqueFd Connect(const Endpoint& to) {
  UniqueFd fd(::socket(to.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to.address), to.length) == 0)
    return fd;
  if (errno != EINTR && errno != EINPROGRESS) return {};
  // Interrupted: the connection goes on being made; wait for its outcome.
  for (;;) {
    pollfd p{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return {};
    return fd;
  }
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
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
    size = Trim(size);
    const auto count = ParseHex(size);
    // A size of more significant hexadecimal digits than any body can have:
    // the framing is broken, and what came before it is no complete body.
    if (!count && !size.empty() &&
        size.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos)
      return false;
    // A last chunk, or a size line that is no size, ends the body; trailers
    // are not read.
    if (!count || *count == 0) return true;
    if (!reader.ReadExact(body, *count)) return false;
  }
}

// Reads the whole answer from a connection that carries the request; true
// when it was read to its end.
bool ReadAnswer(THTTPSend& http, std::string_view method, int connection) {
  AnswerReader reader(connection, http.Timeout);
  http.ResultCode = 0;
  std::string line;
  std::size_t headBytes = 0;
  const auto readHeadLine = [&] {
    if (!reader.ReadLine(line)) return false;
    headBytes += line.size() + 1;
    return headBytes <= kMaxHead;
  };
  int status = 0;
  do {
    do {
      if (!readHeadLine()) return false;
    } while (line.empty());
    if (!IStartsWith(line, "HTTP/")) {
      // Not an HTTP answer: all of it is the body, up to the close or a reset.
      http.Document = line;
      http.Document += "\r\n";
      return reader.ReadToClose(http.Document);
    }
    status = StatusOf(line);
  } while (status == 100);
  http.ResultCode = status;

  for (;;) {
    if (!readHeadLine()) return false;
    if (line.empty()) break;
    if (!http.Headers.empty() && IsContinuation(line.front())) {
      http.Headers.back() += ' ';
      http.Headers.back() += TrimLeft(line);
    } else {
      http.Headers.push_back(line);
    }
  }

  if (status == 204 || status == 304 || IEquals(method, "HEAD")) return true;
  bool chunked = false;
  std::optional<std::int64_t> length;
  for (const std::string& header : http.Headers) {
    if (IStartsWith(header, "TRANSFER-ENCODING:") && IContains(HeaderValue(header), "CHUNKED"))
      chunked = true;
    if (IStartsWith(header, "CONTENT-LENGTH:")) {
      const auto value = ParseInteger(HeaderValue(header));
      if (value && *value != -1) length = value;
    }
  }
  if (chunked) return ReadChunkedBody(reader, http.Document);
  if (length) {
    if (*length <= 0) return true;
    http.Document.reserve(
        std::size_t(std::min<std::uint64_t>(std::uint64_t(*length), kMaxReserve)));
    return reader.ReadExact(http.Document, std::uint64_t(*length));
  }
  // The close or a reset ends such a body, but a reset may have cut it short:
  // an answer whose body would be stored (a status from 100 to 299) is then
  // no complete answer.
  return reader.ReadToClose(http.Document) && !(reader.Reset() && status >= 100 && status <= 299);
}

// Ends the connection of a completed exchange: its sending side first, so the
// server reads an orderly end; then what the server still sends is dropped,
// as far as it has come, before the caller closes the socket. Closing with
// unread bytes would reset the connection instead.
void EndConnection(int connection) {
  ::shutdown(connection, SHUT_WR);
  char scrap[16 * 1024];
  for (std::size_t dropped = 0; dropped < kMaxDiscard;) {
    const ssize_t got = ::recv(connection, scrap, sizeof scrap, MSG_DONTWAIT);
    if (got > 0) {
      dropped += std::size_t(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

bool Exchange(THTTPSend& http, std::string_view method, std::string_view url) {
  const HttpAddress address = SplitAddress(url);
  const std::string request = http.BuildRequest(method, address);
  if (!http.ProxyHost.empty()) return false;

  const auto port = ParsePort(address.port);
  if (!port) return false;
  const auto endpoint = Resolve(address.host, *port);
  if (!endpoint) return false;
  UniqueFd connection = Connect(*endpoint);
  if (!connection) return false;
  // No TLS: a TLS handshake would start here, so the attempt ends before a
  // byte is sent.
  if (IEquals(address.scheme, "https")) return false;
  if (!SendAll(connection.get(), request)) return false;
  if (!ReadAnswer(http, method, connection.get())) return false;
  EndConnection(connection.get());
  return true;
}

}  // namespace

HttpAddress SplitAddress(std::string_view url) {
  HttpAddress a;
  std::string_view rest = url;
  if (const std::size_t mark = url.find("://"); mark != std::string_view::npos) {
    a.scheme = url.substr(0, mark);
    rest = url.substr(mark + 3);
  } else {
    a.scheme = "http";
  }
  a.port = IEquals(a.scheme, "https") ? "443" : IEquals(a.scheme, "ftp") ? "21" : "80";

  std::size_t slash = rest.find('/');
  if (const std::size_t at = rest.find('@'); at != std::string_view::npos && at < slash) {
    const std::string_view credentials = rest.substr(0, at);
    const std::size_t colon = credentials.find(':');
    a.user = PercentDecode(credentials.substr(0, colon));
    if (colon != std::string_view::npos) a.password = PercentDecode(credentials.substr(colon + 1));
    rest = rest.substr(at + 1);
    slash = rest.find('/');
  }

  const std::string_view hostPort = rest.substr(0, slash);
  a.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));

  std::string_view portText;
  if (!hostPort.empty() && hostPort.front() == '[') {
    a.bracketed = true;
    const std::size_t close = hostPort.find(']');
    a.host = hostPort.substr(1, close == std::string_view::npos ? close : close - 1);
    if (close != std::string_view::npos && close + 1 < hostPort.size() &&
        hostPort[close + 1] == ':')
      portText = hostPort.substr(close + 2);
  } else {
    const std::size_t colon = hostPort.find(':');
    a.host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) portText = hostPort.substr(colon + 1);
  }
  if (!portText.empty()) a.port = portText;
  if (a.host.empty()) {
    a.host = "localhost";
    a.bracketed = false;
  }
  return a;
}

std::string THTTPSend::BuildRequest(std::string_view method, const HttpAddress& address) const {
  std::string r;
  r.reserve(256 + address.target.size());
  r.append(method).append(" ").append(address.target).append(" HTTP/").append(Protocol);
  r += "\r\nHost: ";
  if (address.bracketed)
    r.append("[").append(address.host).append("]");
  else
    r += address.host;
  if (AddPortNumberToHost && address.port != "80") r.append(":").append(address.port);
  r += "\r\n";
  // The address's own credentials take the place of the client's.
  const bool fromAddress = !address.user.empty();
  const std::string& user = fromAddress ? address.user : UserName;
  const std::string& password = fromAddress ? address.password : Password;
  if (!user.empty())
    r.append("Authorization: Basic ").append(Base64(user + ":" + password)) += "\r\n";
  if (KeepAlive) {
    if (KeepAliveTimeout > 0)
      r.append("Keep-Alive: ").append(std::to_string(KeepAliveTimeout)) += "\r\n";
    r += "Connection: keep-alive\r\n";
  }
  if (Status100) r += "Expect: 100-continue\r\n";
  if (!UserAgent.empty()) r.append("User-Agent: ").append(UserAgent) += "\r\n";
  r += "\r\n";
  return r;
}

bool THTTPSend::HTTPMethod(std::string_view method, std::string_view url) noexcept {
  ResultCode = 500;
  Headers.clear();
  Document.clear();
  try {
    // The connection is closed on return whatever the outcome; pending bytes
    // of the peer are discarded with it.
    return Exchange(*this, method, url);
  } catch (...) {
    return false;
  }
}

}  // namespace platform
