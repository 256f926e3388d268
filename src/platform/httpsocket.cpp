/*
 * Carries one exchange over TCP: Resolve turns a host and port into an Endpoint, Connect opens a
 * socket to it, SendAll writes the request, and SocketSource hands the answer's bytes to the
 * reader. Reads never block in recv; when nothing is queued, SocketSource polls with the timeout
 * and tries again. EndConnection is called last, before the UniqueFd closes the socket.
 */
#include "platform/httpsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/ascii.h"

namespace platform::net {
namespace {

// What the server sends after a complete answer is dropped before closing, up
// to this much; a server that keeps sending gets the connection reset.
constexpr std::size_t kMaxDiscard = std::size_t{1024} * 1024;

// Fills a sockaddr_in inside the storage, with the port in network byte order.
Endpoint IPv4(in_addr address, std::uint16_t port) {
  Endpoint e;
  auto* in = reinterpret_cast<sockaddr_in*>(&e.address);
  in->sin_family = AF_INET;
  in->sin_addr = address;
  in->sin_port = htons(port);
  e.length = sizeof(sockaddr_in);
  return e;
}

}  // namespace

// At most five digits keeps the value below 100000, so it cannot overflow; leading zeros pass, so
// "00080" gives 80, while "0" and "65536" fail.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!ascii::IsDecimalDigit(c)) return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return std::uint16_t(value);
}

std::optional<Endpoint> Resolve(const std::string& host, std::uint16_t port) {
  // An embedded NUL would make c_str cut the name short and look up another host.
  if (host.find('\0') != std::string::npos) return std::nullopt;
  in_addr v4{};
  if (ascii::EqualNoCase(host, "localhost")) {
    v4.s_addr = htonl(INADDR_LOOPBACK);
    return IPv4(v4, port);
  }
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return IPv4(v4, port);
  // Only the first address of a family is used: IPv6 is asked for only when no IPv4 address is
  // found.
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

UniqueFd Connect(const Endpoint& to) {
  UniqueFd fd(::socket(to.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to.address), to.length) == 0)
    return fd;
  // After EINTR or EINPROGRESS the connect goes on; readiness to write, then SO_ERROR, gives its
  // outcome.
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
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

std::ptrdiff_t SocketSource::Read(char* to, std::size_t capacity) {
  for (;;) {
    // Zero means the server closed in order; bytes already queued come back without waiting.
    const ssize_t got = ::recv(fd_, to, capacity, MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    // A reset reads as the end of the data, with the flag kept for EndedByReset, so the caller
    // judges whether the body is whole.
    if (errno == ECONNRESET) {
      reset_ = true;
      return 0;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitReadable()) return -1;
  }
}

bool SocketSource::WaitReadable() const {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once per wait, so an interrupted poll resumes with what is left: with
  // 90000 ms and an interruption after 30000 ms, the next poll waits 60000 ms.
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

void EndConnection(int fd) {
  ::shutdown(fd, SHUT_WR);
  char scrap[16 * 1024];
  // Stops at the server's close, at a failure, when nothing more is queued (it never waits), or
  // after kMaxDiscard bytes.
  for (std::size_t dropped = 0; dropped < kMaxDiscard;) {
    const ssize_t got = ::recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    if (got > 0) {
      dropped += std::size_t(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

}  // namespace platform::net
