// SplitAddress and BuildRequest on any address text. Checked: the parts are
// cut from the text where the marks say; the request line carries exactly the
// target; the Host line names the host and port; credentials reach the wire
// only as the Authorization line, and decode to "user:password"; and an
// address put back together from its parts splits into the same parts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/httpsend.h"

namespace {

std::optional<std::string> DecodeBase64(std::string_view in) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = in[i + j];
      std::size_t d = 0;
      if (c == '=' && i + 4 == in.size() && j >= 2) {
        ++pad;
      } else {
        d = kAlphabet.find(c);
        if (d == std::string_view::npos || pad) return std::nullopt;
      }
      v = v << 6 | uint32_t(d);
    }
    out += char(v >> 16);
    if (pad < 2) out += char(v >> 8 & 0xFF);
    if (pad < 1) out += char(v & 0xFF);
  }
  return out;
}

std::string HostField(const platform::HttpAddress& a) {
  const std::string host = a.bracketed ? "[" + a.host + "]" : a.host;
  return a.port == "80" ? host : host + ":" + a.port;
}

void CheckRequest(const platform::HttpAddress& a, const platform::THTTPSend& http) {
  const std::string request = http.BuildRequest("GET", a);
  const std::string head = "GET " + a.target + " HTTP/1.0\r\nHost: " + HostField(a) + "\r\n";
  FUZZ_REQUIRE(request.compare(0, head.size(), head) == 0);
  FUZZ_REQUIRE(request.size() >= head.size() + 2 &&
               request.compare(request.size() - 4, 4, "\r\n\r\n") == 0);

  const std::string_view rest = std::string_view(request).substr(head.size());
  const std::string user = a.user.empty() ? http.UserName : a.user;
  const std::string password = a.user.empty() ? http.Password : a.password;
  constexpr std::string_view kAuth = "Authorization: Basic ";
  if (user.empty()) {
    FUZZ_REQUIRE(rest.substr(0, kAuth.size()) != kAuth);
    return;
  }
  FUZZ_REQUIRE(rest.substr(0, kAuth.size()) == kAuth);
  const std::size_t end = rest.find("\r\n");
  FUZZ_REQUIRE(end != std::string_view::npos);
  const auto decoded = DecodeBase64(rest.substr(kAuth.size(), end - kAuth.size()));
  FUZZ_REQUIRE(decoded && *decoded == user + ":" + password);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const platform::HttpAddress a = platform::SplitAddress(url);

  const std::size_t mark = url.find("://");
  FUZZ_REQUIRE(a.scheme == (mark == std::string_view::npos ? "http" : url.substr(0, mark)));
  FUZZ_REQUIRE(!a.target.empty() && a.target.front() == '/');
  FUZZ_REQUIRE(a.target == "/" || url.ends_with(a.target));
  FUZZ_REQUIRE(!a.host.empty() && a.host.find('/') == std::string::npos);
  FUZZ_REQUIRE(a.bracketed ? a.host.find(']') == std::string::npos
                           : a.host.find(':') == std::string::npos);
  FUZZ_REQUIRE(!a.port.empty() && a.port.find('/') == std::string::npos);

  platform::THTTPSend http;
  CheckRequest(a, http);
  http.UserName = "client";
  http.Password = "secret:x";
  http.AddPortNumberToHost = true;
  CheckRequest(a, http);

  // Put back together without credentials. A host or port holding "@" would
  // be read as credentials, and an unbracketed host holding "[" as bracketed.
  if (a.host.find('@') == std::string::npos && a.port.find('@') == std::string::npos &&
      (a.bracketed || a.host.front() != '[')) {
    const std::string host = a.bracketed ? "[" + a.host + "]" : a.host;
    const platform::HttpAddress b =
        platform::SplitAddress(a.scheme + "://" + host + ":" + a.port + a.target);
    FUZZ_REQUIRE(b.scheme == a.scheme && b.host == a.host && b.bracketed == a.bracketed &&
                 b.port == a.port && b.target == a.target && b.user.empty() && b.password.empty());
  }
  return 0;
}
