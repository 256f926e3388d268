#pragma once
// The address of an HTTP exchange as the client cuts it, and the request
// built from it (THTTPSend::BuildRequest, declared with the client).

#include <string>
#include <string_view>

namespace platform {

// An address cut at its fixed marks; nothing is escaped, only the user name
// and the password are percent-decoded.
struct HttpAddress {
  std::string scheme;  // "http" when the address has no "://"
  std::string user;
  std::string password;
  std::string host;        // as written ("localhost" when empty); IPv6 without brackets
  bool bracketed = false;  // the host was written inside "[" and "]"
  std::string port;        // the port text, or the scheme's default
  std::string target;      // "/" and everything after the first "/"
};
HttpAddress SplitAddress(std::string_view url);

}  // namespace platform
