#pragma once
// THTTPSend: a small blocking HTTP/1.0 client over POSIX sockets (no TLS).
// The address and request are in httprequest, the reading of the answer in
// httpanswer, the socket in httpsocket; this joins them into one exchange.
// One HTTPMethod call is one exchange on a connection of its own, closed
// before the call returns; after a complete answer the client first ends its
// sending side. Redirects are not followed, cookies not kept.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/httprequest.h"

namespace platform {

class THTTPSend {
 public:
  // Settings, with the values the agent relies on.
  std::string Protocol = "1.0";
  int Timeout = 90000;  // ms to wait for each piece of the answer; negative: no limit
  std::string UserAgent = "Mozilla/4.0 (compatible; Synapse)";
  bool KeepAlive = true;  // sends the Keep-Alive and "Connection: keep-alive" lines
  int KeepAliveTimeout = 300;
  bool Status100 = false;  // sends "Expect: 100-continue"
  std::string ProxyHost;   // no proxy support: a non-empty value fails every exchange
  bool AddPortNumberToHost = true;
  // Credentials used when the address itself holds no user name.
  std::string UserName;
  std::string Password;
  // The longest body taken: a longer one (by its Content-Length, its chunks
  // or the bytes up to the close) ends the exchange as failed at once, with
  // BodyTooLarge set and no more of it read or held.
  std::uint64_t MaxBodySize = UINT64_MAX;

  // The request exactly as it goes on the wire for a method and address.
  std::string BuildRequest(std::string_view method, const HttpAddress& address) const;

  // One complete exchange. True when the answer was read to its end without a
  // transport failure, whatever its status. A body without a length ends at
  // the server's close or reset; a reset fails the exchange only when the
  // status lies from 100 to 299, since that body may have been cut short. A
  // status or header line longer than 1 MiB, or more than 8 MiB of them with
  // the interim answers, fails the exchange. Chunk sizes count their
  // significant digits only, at most 15. Never throws.
  bool HTTPMethod(std::string_view method, std::string_view url) noexcept;

  // Of the last exchange: 500 until a status is read, 0 for an answer that
  // ended before or did not begin with a status line.
  int ResultCode = 500;
  std::vector<std::string> Headers;  // header lines, continuations joined
  std::string Document;              // the body, chunked framing removed
  bool BodyTooLarge = false;         // the body passed MaxBodySize
};

}  // namespace platform
