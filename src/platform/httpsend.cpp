#include "platform/httpsend.h"

#include "platform/ascii.h"
#include "platform/httpanswer.h"
#include "platform/httpsocket.h"

namespace platform {
namespace {

// Reads the whole answer from a connection that carries the request into the
// client; true when it was read to its end.
bool ReadAnswerInto(THTTPSend& http, std::string_view method, int connection) {
  net::SocketSource source(connection, http.Timeout);
  AnswerParts answer;
  // Whatever the outcome, an exception included, the client holds what was
  // read.
  struct Publish {
    THTTPSend& http;
    AnswerParts& answer;
    ~Publish() {
      http.ResultCode = answer.status;
      http.Headers = std::move(answer.headers);
      http.Document = std::move(answer.body);
      http.BodyTooLarge = answer.bodyTooLarge;
    }
  } publish{http, answer};
  return ReadAnswer(source, method, http.MaxBodySize, answer);
}

bool Exchange(THTTPSend& http, std::string_view method, std::string_view url) {
  const HttpAddress address = SplitAddress(url);
  const std::string request = http.BuildRequest(method, address);
  if (!http.ProxyHost.empty()) return false;

  const auto port = net::ParsePort(address.port);
  if (!port) return false;
  const auto endpoint = net::Resolve(address.host, *port);
  if (!endpoint) return false;
  UniqueFd connection = net::Connect(*endpoint);
  if (!connection) return false;
  // No TLS: a TLS handshake would start here, so the attempt ends before a
  // byte is sent.
  if (ascii::EqualNoCase(address.scheme, "https")) return false;
  if (!net::SendAll(connection.get(), request)) return false;
  if (!ReadAnswerInto(http, method, connection.get())) return false;
  net::EndConnection(connection.get());
  return true;
}

}  // namespace

bool THTTPSend::HTTPMethod(std::string_view method, std::string_view url) noexcept {
  ResultCode = 500;
  Headers.clear();
  Document.clear();
  BodyTooLarge = false;
  try {
    // The connection is closed on return whatever the outcome; pending bytes
    // of the peer are discarded with it.
    return Exchange(*this, method, url);
  } catch (...) {
    return false;
  }
}

}  // namespace platform
