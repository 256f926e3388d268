/*
 * Cuts a URL into scheme, credentials, host, port and target, and builds from that address and the
 * client's settings the request head THTTPSend sends. SplitAddress never fails: a missing part
 * takes a default ("http", the scheme's port, "/", "localhost"). BuildRequest writes the request
 * line, Host, and the optional Authorization, Keep-Alive, Connection, Expect and User-Agent lines,
 * then the empty line that ends the head.
 */
#include "platform/httprequest.h"

#include <cstdint>

#include "platform/ascii.h"
#include "platform/httpsend.h"

namespace platform {
namespace {

// A "%" followed by two hexadecimal digits becomes one byte; any other "%" stays as written, so
// "a%41b" gives "aAb" and "a%4" stays "a%4".
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && ascii::IsHexDigit(s[i + 1]) &&
        ascii::IsHexDigit(s[i + 2])) {
      out += char(ascii::HexDigitValue(s[i + 1]) * 16 + ascii::HexDigitValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Standard Base64 with padding: every 3 bytes give 4 characters, and a trailing 1 or 2 bytes give
// 2 or 3 characters padded with "=" to 4; "ab" (0x616200) gives "YWI=".
std::string Base64(std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // The exact output length: 5 input bytes reserve (5 + 2) / 3 * 4 = 8.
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
  // The default port follows the scheme, compared without case; a port written in the address
  // replaces it below.
  a.port = ascii::EqualNoCase(a.scheme, "https") ? "443"
           : ascii::EqualNoCase(a.scheme, "ftp") ? "21"
                                                 : "80";

  std::size_t slash = rest.find('/');
  // Credentials count only when "@" comes before the first "/", so an "@" in the path is left
  // alone; the slash is searched again because rest has shrunk.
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
  // For "[::1]:8080/x" the host is "::1" and the port "8080"; a port counts only when ":" directly
  // follows "]".
  if (!hostPort.empty() && hostPort.front() == '[') {
    a.bracketed = true;
    const std::size_t close = hostPort.find(']');
    a.host = hostPort.substr(1, close == std::string_view::npos ? close : close - 1);
    if (close != std::string_view::npos && close + 1 < hostPort.size() &&
        hostPort[close + 1] == ':')
      portText = hostPort.substr(close + 2);
  } else {
    // The first colon splits host from port; "host:" leaves portText empty, so the default port
    // stays.
    const std::size_t colon = hostPort.find(':');
    a.host = hostPort.substr(0, colon);
    if (colon != std::string_view::npos) portText = hostPort.substr(colon + 1);
  }
  if (!portText.empty()) a.port = portText;
  if (a.host.empty()) {
    a.host = "localhost";
    // An empty "[]" host turns into plain localhost, never "[localhost]".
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
  // Only the exact text "80" is left out, so an https address still writes ":443".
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

}  // namespace platform
