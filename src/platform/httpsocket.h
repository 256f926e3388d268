#pragma once
// The socket side of an HTTP exchange: resolve the host, connect, send the
// request, wait for and read the answer's bytes, end the connection.

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/httpanswer.h"
#include "platform/owners.h"

namespace platform::net {

struct Endpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};

// A port of one to five decimal digits from 1 to 65535.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// "localhost" in any letter case and dotted IPv4 need no lookup; any other
// name goes through the system resolver (hosts file, then DNS), IPv4 before
// IPv6.
std::optional<Endpoint> Resolve(const std::string& host, std::uint16_t port);

// A blocking connect with no time limit of its own: the TCP stack decides.
UniqueFd Connect(const Endpoint& to);

bool SendAll(int fd, std::string_view bytes);

// The bytes a connected socket receives. Every wait for data lasts at most
// timeoutMs (negative: no limit) and starts again with each piece that
// arrives.
class SocketSource final : public ByteSource {
 public:
  SocketSource(int fd, int timeoutMs) : fd_(fd), timeoutMs_(timeoutMs) {}
  std::ptrdiff_t Read(char* to, std::size_t capacity) override;
  bool EndedByReset() const override { return reset_; }

 private:
  bool WaitReadable() const;

  int fd_;
  int timeoutMs_;
  bool reset_ = false;
};

// Ends the connection of a completed exchange: its sending side first, so the
// server reads an orderly end; then what the server still sends is dropped,
// as far as it has come, before the caller closes the socket. Closing with
// unread bytes would reset the connection instead.
void EndConnection(int fd);

}  // namespace platform::net
