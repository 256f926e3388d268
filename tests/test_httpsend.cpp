// THTTPSend: the address split, the request bytes, the answer reader fed
// bytes directly, and whole exchanges with a scripted loopback server.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/httpanswer.h"
#include "platform/httpsend.h"
#include "support/script_server.h"

namespace {

using platform::AnswerParts;
using platform::HttpAddress;
using platform::MemorySource;
using platform::ReadAnswer;
using platform::SplitAddress;
using platform::THTTPSend;
using testing_support::Close;
using testing_support::HttpAnswer;
using testing_support::Reset;
using testing_support::Script;
using testing_support::ScriptServer;
using testing_support::Send;
using testing_support::Stall;
using testing_support::Wait;

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Bytes that are not all alike, so a misplaced piece shows.
std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
  return bytes;
}

// The lines every request of the agent ends with.
constexpr std::string_view kTail =
    "Keep-Alive: 300\r\n"
    "Connection: keep-alive\r\n"
    "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
    "\r\n";

// --- Splitting the address ---------------------------------------------------

struct SplitCase {
  const char* name;
  std::string url;
  HttpAddress expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class SplitAddressTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitAddressTest, CutsAtTheFirstMarks) {
  const SplitCase& c = GetParam();
  const HttpAddress a = SplitAddress(c.url);
  EXPECT_EQ(a.scheme, c.expected.scheme);
  EXPECT_EQ(a.user, c.expected.user);
  EXPECT_EQ(a.password, c.expected.password);
  EXPECT_EQ(a.host, c.expected.host);
  EXPECT_EQ(a.bracketed, c.expected.bracketed);
  EXPECT_EQ(a.port, c.expected.port);
  EXPECT_EQ(a.target, c.expected.target);
}

// Fields: scheme, user, password, host, bracketed, port, target.
const SplitCase kSplitCases[] = {
    {"Plain",
     "http://billing.example/stat/index.php?kelvane",
     {"http", "", "", "billing.example", false, "80", "/stat/index.php?kelvane"}},
    {"NoScheme", "billing.example/stat", {"http", "", "", "billing.example", false, "80", "/stat"}},
    {"HttpsAnyCaseDefaultsTo443", "hTTpS://h/x", {"hTTpS", "", "", "h", false, "443", "/x"}},
    {"FtpAnyCaseDefaultsTo21", "fTp://h/", {"fTp", "", "", "h", false, "21", "/"}},
    {"OtherSchemeDefaultsTo80", "gopher://h/", {"gopher", "", "", "h", false, "80", "/"}},
    {"SchemeBeforeFirstMark", "a://b://c/", {"a", "", "", "b", false, "80", "//c/"}},
    {"Port", "http://h:8080/a", {"http", "", "", "h", false, "8080", "/a"}},
    {"PortTextKeptAsWritten", "https://h:080/", {"https", "", "", "h", false, "080", "/"}},
    {"HostEndsAtFirstColon", "http://h:1:2/a", {"http", "", "", "h", false, "1:2", "/a"}},
    {"EmptyPortTextGivesDefault", "http://h:/x", {"http", "", "", "h", false, "80", "/x"}},
    {"UserAndPassword", "http://user:secret@h/", {"http", "user", "secret", "h", false, "80", "/"}},
    {"PercentEscapesDecodedInCredentials",
     "http://us%65r:p%40ss%zz%4@h/",
     {"http", "user", "p@ss%zz%4", "h", false, "80", "/"}},
    {"PercentEscapesKeptInTarget",
     "http://h%41/%41?%42",
     {"http", "", "", "h%41", false, "80", "/%41?%42"}},
    {"PasswordSplitAtFirstColon", "http://u:a:b@h/", {"http", "u", "a:b", "h", false, "80", "/"}},
    {"UserWithoutColon", "http://u@h/", {"http", "u", "", "h", false, "80", "/"}},
    {"EmptyPassword", "http://u:@h/", {"http", "u", "", "h", false, "80", "/"}},
    {"PasswordWithoutUser", "http://:pw@h/", {"http", "", "pw", "h", false, "80", "/"}},
    {"AtAfterSlashIsPartOfTarget", "http://h/a@b", {"http", "", "", "h", false, "80", "/a@b"}},
    {"AtWithoutSlash", "http://u:p@h:81", {"http", "u", "p", "h", false, "81", "/"}},
    {"FirstAtEndsCredentials", "http://a@b@h/", {"http", "a", "", "b@h", false, "80", "/"}},
    {"BracketedHostWithPort", "http://[::1]:8080/x", {"http", "", "", "::1", true, "8080", "/x"}},
    {"BracketedHostDefaultPort", "http://[fe80::1]/", {"http", "", "", "fe80::1", true, "80", "/"}},
    {"BracketedHostWithCredentials",
     "http://u:p@[::1]:81/",
     {"http", "u", "p", "::1", true, "81", "/"}},
    {"BracketedHostIgnoresTextAfterBracket",
     "http://[::1]x:5/",
     {"http", "", "", "::1", true, "80", "/"}},
    {"EmptyHostIsLocalhost", "http:///x", {"http", "", "", "localhost", false, "80", "/x"}},
    {"EmptyHostWithPort", "http://:8080/", {"http", "", "", "localhost", false, "8080", "/"}},
    {"EmptyAddress", "", {"http", "", "", "localhost", false, "80", "/"}},
    {"QueryWithoutPathJoinsHost",
     "http://h?kelvane",
     {"http", "", "", "h?kelvane", false, "80", "/"}},
    {"QueryWithoutPathJoinsPort",
     "http://h:81?kelvane&payments",
     {"http", "", "", "h", false, "81?kelvane&payments", "/"}},
    {"TargetByteForByte",
     "http://h/a b/\xC3\xA9?x=1&y=%20\xFF",
     {"http", "", "", "h", false, "80", "/a b/\xC3\xA9?x=1&y=%20\xFF"}},
    {"DoubleSlashKept", "http://h//x", {"http", "", "", "h", false, "80", "//x"}},
};

INSTANTIATE_TEST_SUITE_P(Addresses, SplitAddressTest, testing::ValuesIn(kSplitCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Building the request ------------------------------------------------------

struct RequestCase {
  const char* name;
  std::string url;
  std::string expected;
  std::function<void(THTTPSend&)> configure = {};
};

void PrintTo(const RequestCase& c, std::ostream* os) {
  *os << c.name;
}

class BuildRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(BuildRequestTest, ExactBytes) {
  const RequestCase& c = GetParam();
  THTTPSend http;
  if (c.configure) c.configure(http);
  EXPECT_EQ(http.BuildRequest("GET", SplitAddress(c.url)), c.expected);
}

const std::string kTailText(kTail);

const RequestCase kRequestCases[] = {
    {"DefaultPort", "http://billing.example/stat/index.php?kelvane",
     "GET /stat/index.php?kelvane HTTP/1.0\r\nHost: billing.example\r\n" + kTailText},
    {"Port8080", "http://billing.example:8080/stat/index.php?kelvane&payments",
     "GET /stat/index.php?kelvane&payments HTTP/1.0\r\nHost: billing.example:8080\r\n" + kTailText},
    {"Port80WrittenOut", "http://billing.example:80/x",
     "GET /x HTTP/1.0\r\nHost: billing.example\r\n" + kTailText},
    {"PortTextNotExactly80", "http://h:080/", "GET / HTTP/1.0\r\nHost: h:080\r\n" + kTailText},
    {"HttpsDefaultPortInHost", "HTTPS://h/", "GET / HTTP/1.0\r\nHost: h:443\r\n" + kTailText},
    {"UserAndPasswordDecoded", "http://us%65r:p%40ss%zz@h/",
     "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic dXNlcjpwQHNzJXp6\r\n" + kTailText},
    {"EmptyPasswordKeepsColon", "http://user:@h/",
     "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic dXNlcjo=\r\n" + kTailText},
    {"Base64WithoutPadding", "http://ab:@h/",
     "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic YWI6\r\n" + kTailText},
    {"Base64WithTwoPadding", "http://Aladdin:open%20sesame@h/",
     "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n" +
         kTailText},
    {"PasswordWithoutUserSendsNoAuthorization", "http://:pw@h/",
     "GET / HTTP/1.0\r\nHost: h\r\n" + kTailText},
    {"ClientCredentialsWhenAddressHasNone", "http://h/",
     "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic Y3U6Y3A=\r\n" + kTailText,
     [](THTTPSend& http) {
       http.UserName = "cu";
       http.Password = "cp";
     }},
    {"AddressCredentialsWinOverClient", "http://user:@h/",
     "GET / HTTP/1.0\r\nHost: h\r\nAuthorization: Basic dXNlcjo=\r\n" + kTailText,
     [](THTTPSend& http) {
       http.UserName = "cu";
       http.Password = "cp";
     }},
    {"IPv6HostInBrackets", "http://[::1]:8080/v6",
     "GET /v6 HTTP/1.0\r\nHost: [::1]:8080\r\n" + kTailText},
    {"IPv6HostDefaultPort", "http://[::1]/v6", "GET /v6 HTTP/1.0\r\nHost: [::1]\r\n" + kTailText},
    {"EmptyHost", "http:///x", "GET /x HTTP/1.0\r\nHost: localhost\r\n" + kTailText},
    {"TargetByteForByte", "http://h/a b/\xC3\xA9?q=x y&\xFF",
     "GET /a b/\xC3\xA9?q=x y&\xFF HTTP/1.0\r\nHost: h\r\n" + kTailText},
};

INSTANTIATE_TEST_SUITE_P(Requests, BuildRequestTest, testing::ValuesIn(kRequestCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- Whole exchanges ----------------------------------------------------------

constexpr int kUnchecked = -1;

struct ExchangeCase {
  const char* name;
  // "{server}" stands for the server's host and port, "{port}" for its port.
  std::string url;
  Script script;
  bool ok;
  int status;  // kUnchecked: status and document depend on what a reset discards
  std::string document;
  // The exact bytes the server receives; none given: the request for "/t".
  std::optional<std::string> request = std::nullopt;
  int timeoutMs = 5000;
  bool ipv6 = false;
  std::vector<std::string> headers = {};  // checked when not empty
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kRequestForT = "GET /t HTTP/1.0\r\nHost: {server}\r\n" + kTailText;

// A chunked answer: the status line, the header lines given, the empty line
// and the body as it is sent.
std::string Chunked(std::string_view head, std::string_view body) {
  return "HTTP/1.1 200 OK\r\n" + std::string(head) + "\r\n" + std::string(body);
}

std::vector<ExchangeCase> ExchangeCases() {
  return {
      // What the server receives.
      {"RequestWithPortAndQuery", "http://{server}/stat/index.php?kelvane",
       HttpAnswer(200, "hello"), true, 200, "hello",
       "GET /stat/index.php?kelvane HTTP/1.0\r\nHost: {server}\r\n" + kTailText},
      {"CredentialsWithEscapes", "http://us%65r:p%40ss%zz@{server}/", HttpAnswer(200, "a"), true,
       200, "a",
       "GET / HTTP/1.0\r\nHost: {server}\r\nAuthorization: Basic dXNlcjpwQHNzJXp6\r\n" + kTailText},
      {"EmptyPassword", "http://user:@{server}/", HttpAnswer(200, "a"), true, 200, "a",
       "GET / HTTP/1.0\r\nHost: {server}\r\nAuthorization: Basic dXNlcjo=\r\n" + kTailText},
      {"PasswordWithoutUser", "http://:pw@{server}/", HttpAnswer(200, "a"), true, 200, "a",
       "GET / HTTP/1.0\r\nHost: {server}\r\n" + kTailText},
      {"IPv6Literal", "http://{server}/v6", HttpAnswer(200, "six"), true, 200, "six",
       "GET /v6 HTTP/1.0\r\nHost: {server}\r\n" + kTailText, 5000, true},
      {"LocalhostAnyCaseIsLoopback", "http://LocalHost:{port}/t", HttpAnswer(200, "a"), true, 200,
       "a", "GET /t HTTP/1.0\r\nHost: LocalHost:{port}\r\n" + kTailText},
      {"QueryBytesUnchanged", "http://{server}/a b/\xC3\xA9?q=x y&\xFF", HttpAnswer(200, "a"), true,
       200, "a", "GET /a b/\xC3\xA9?q=x y&\xFF HTTP/1.0\r\nHost: {server}\r\n" + kTailText},
      {"HttpsConnectsAndSendsNothing", "https://{server}/t", {Close()}, false, 500, "", ""},

      // Body framing.
      {"ContentLengthStopsReading",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA"), Stall()},
       true,
       200,
       "hello"},
      {"ChunkedWinsOverContentLength",
       "http://{server}/t",
       {Send(Chunked("Content-Length: 99\r\nTransfer-Encoding: chunked\r\n",
                     "3\r\nhel\r\n2;ext=1\r\nlo\r\n0\r\n\r\n")),
        Stall()},
       true,
       200,
       "hello"},
      {"ChunkedAnyCaseSizesWithBlankAndEmptyLines",
       "http://{server}/t",
       {Send(Chunked("transfer-encoding: gzip, Chunked\r\nContent-Length: 1\r\n",
                     "a \r\n0123456789\r\n\r\n\r\n1;x=y\r\n!\r\n0\r\n")),
        Stall()},
       true,
       200,
       "0123456789!"},
      {"ChunkedNonHexSizeEndsBody",
       "http://{server}/t",
       {Send(Chunked("Transfer-Encoding: chunked\r\n", "3\r\nabc\r\nzz\r\n4\r\nNOPE\r\n")),
        Stall()},
       true,
       200,
       "abc"},
      // Leading zeros are no part of a size's length: only its significant
      // digits count, at most fifteen of them.
      {"ChunkSizesWithLeadingZeros",
       "http://{server}/t",
       {Send(Chunked("Transfer-Encoding: chunked\r\n", "00000000000000005\r\nhello\r\n" +
                                                           std::string(300, '0') +
                                                           "1\r\n!\r\n0000000000000000\r\n\r\n")),
        Stall()},
       true,
       200,
       "hello!"},
      {"SixteenSignificantDigitsAfterZerosAreBrokenFraming",
       "http://{server}/t",
       {Send(Chunked("Transfer-Encoding: chunked\r\n", "2\r\nab\r\n0001000000000000000\r\n")),
        Stall()},
       false,
       200,
       "ab"},
      // A reset ends a body read up to the close as the close does; only a
      // body that would be stored (status 100 to 299) may not have been cut
      // short by it, so there the exchange fails.
      {"ResetEndsBodyUpToCloseOf404",
       "http://{server}/t",
       {Send("HTTP/1.0 404 Not Found\r\n\r\n<h1>no</h1>"), Wait(50), Reset()},
       true,
       404,
       "<h1>no</h1>"},
      {"ResetEndsBodyUpToCloseOf300",
       "http://{server}/t",
       {Send("HTTP/1.0 300 Multiple Choices\r\n\r\npick"), Wait(50), Reset()},
       true,
       300,
       "pick"},
      {"ResetEndsBodyUpToCloseOf503",
       "http://{server}/t",
       {Send("HTTP/1.0 503 Service Unavailable\r\n\r\nbusy"), Wait(50), Reset()},
       true,
       503,
       "busy"},
      {"ResetEndsNonHttpAnswer",
       "http://{server}/t",
       {Send("<html>\nbusy</html>"), Wait(50), Reset()},
       true,
       0,
       "<html>\r\nbusy</html>"},
      {"ResetCutsBodyUpToCloseOf200",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\n\r\nabc"), Wait(50), Reset()},
       false,
       200,
       "abc"},
      {"ResetCutsBodyUpToCloseOf299",
       "http://{server}/t",
       {Send("HTTP/1.0 299 Status\r\n\r\nabc"), Wait(50), Reset()},
       false,
       299,
       "abc"},
      {"ResetCutsBodyUpToCloseOf101",
       "http://{server}/t",
       {Send("HTTP/1.0 101 Switching Protocols\r\n\r\nabc"), Wait(50), Reset()},
       false,
       101,
       "abc"},
      // After a complete answer the client ends its sending side and drops
      // what else comes: the server sees an orderly end, never a reset, even
      // with bytes it sent that the client did not read.
      {"UnreadBytesAfterTheAnswerEndInOrder",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhel"), Wait(50),
        Send("lo" + std::string(1000, 'x')), Close()},
       true,
       200,
       "hello"},
      {"ContentLengthZero",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"), Stall()},
       true,
       200,
       ""},
      {"NegativeContentLengthNoBody",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nabc"), Stall()},
       true,
       200,
       ""},
      {"ContentLengthMinusOneReadsToClose",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nabc"), Close()},
       true,
       200,
       "abc"},
      {"ContentLengthNotIntegerReadsToClose",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 5x\r\n\r\nabcdefg"), Close()},
       true,
       200,
       "abcdefg"},
      {"NoBodyFor204",
       "http://{server}/t",
       {Send("HTTP/1.0 204 No Content\r\nContent-Length: 5\r\n\r\n"), Stall()},
       true,
       204,
       ""},
      {"NoBodyFor304",
       "http://{server}/t",
       {Send("HTTP/1.0 304 Not Modified\r\n\r\n"), Stall()},
       true,
       304,
       ""},
      {"RedirectNotFollowed", "http://{server}/t",
       HttpAnswer(302, "moved", "Location: http://127.0.0.1:1/elsewhere\r\n"), true, 302, "moved"},
      {"NotFoundBodyRead", "http://{server}/t", HttpAnswer(404, "<h1>no</h1>"), true, 404,
       "<h1>no</h1>"},

      // Status line and header block.
      {"Interim100ThenStatus",
       "http://{server}/t",
       {Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"),
        Close()},
       true,
       200,
       "ok"},
      {"LowerCaseStatusLineBareLf",
       "http://{server}/t",
       {Send("http/1.0 200 ok\nContent-Length: 3\n\nabc"), Close()},
       true,
       200,
       "abc"},
      {"BareCrAndLfCrLineEnds",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\rContent-Length: 3\n\r\n\rabc"), Close()},
       true,
       200,
       "abc"},
      {"LineEndPairSplitAcrossReads",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r"), Wait(30), Send("\nContent-Length: 3\r"), Wait(30), Send("\n\r"),
        Wait(30), Send("\nabc"), Close()},
       true,
       200,
       "abc"},
      {"EmptyLinesBeforeStatusSkipped",
       "http://{server}/t",
       {Send("\r\n\n\rHTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nz"), Close()},
       true,
       200,
       "z"},
      {"StatusNotAnInteger",
       "http://{server}/t",
       {Send("HTTP/1.0 2x0 OK\r\nContent-Length: 1\r\n\r\nz"), Close()},
       true,
       0,
       "z"},
      {"NonHttpAnswerIsAllBody",
       "http://{server}/t",
       {Send("<html>hi\nthere</html>"), Wait(20), Send("\nmore"), Close()},
       true,
       0,
       "<html>hi\r\nthere</html>\nmore"},
      {"ContinuationLinesJoined",
       "http://{server}/t",
       {Send(
            "HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip,\r\n\tchunked\r\nX-A: 1\r\n \"q\"\r\n=e\r\n"
            ":c\r\nContent-Length:\r\n 1\r\n\r\n2\r\nok\r\n0\r\n\r\n"),
        Stall()},
       true,
       200,
       "ok",
       std::nullopt,
       5000,
       false,
       {"Transfer-Encoding: gzip, chunked", "X-A: 1 \"q\" =e :c", "Content-Length: 1"}},

      // Transport failures.
      {"CloseBeforeAnyByte", "http://{server}/t", {Close()}, false, 0, ""},
      {"ResetBeforeAnyByte", "http://{server}/t", {Reset()}, false, 0, ""},
      {"CloseInsideStatusLine",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK"), Close()},
       false,
       0,
       ""},
      {"CloseAfterInterim100",
       "http://{server}/t",
       {Send("HTTP/1.1 100 Continue\r\n\r\n"), Close()},
       false,
       0,
       ""},
      {"CloseInsideHeaderBlock",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n"), Close()},
       false,
       200,
       ""},
      {"CloseInsideBody",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"), Close()},
       false,
       200,
       "abc"},
      {"ResetInsideBody",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"), Reset()},
       false,
       kUnchecked,
       ""},
      {"CloseInsideChunk",
       "http://{server}/t",
       {Send(Chunked("Transfer-Encoding: chunked\r\n", "5\r\nab")), Close()},
       false,
       200,
       "ab"},
      {"CloseBeforeLastChunk",
       "http://{server}/t",
       {Send(Chunked("Transfer-Encoding: chunked\r\n", "2\r\nab\r\n")), Close()},
       false,
       200,
       "ab"},
      {"StallBeforeStatus", "http://{server}/t", {Stall()}, false, 0, "", std::nullopt, 200},
      {"StallInsideHeaderBlock",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\n"), Stall()},
       false,
       200,
       "",
       std::nullopt,
       200},
      {"StallInsideBody",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"), Stall()},
       false,
       200,
       "abc",
       std::nullopt,
       200},
      {"StallInBodyUpToClose",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\n\r\nabc"), Stall()},
       false,
       200,
       "abc",
       std::nullopt,
       200},
      // Each wait starts again with every piece: 2 s in all with a 1 s wait.
      {"SlowSteadyServer",
       "http://{server}/t",
       {Send("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n"), Wait(500), Send("a"), Wait(500),
        Send("b"), Wait(500), Send("c"), Wait(500), Send("d"), Close()},
       true,
       200,
       "abcd",
       std::nullopt,
       1000},
  };
}

// The exchange of a case against a server that plays its script.
void CheckExchange(const ExchangeCase& c) {
  const auto family = c.ipv6 ? ScriptServer::Family::IPv6 : ScriptServer::Family::IPv4;
  if (!ScriptServer::Available(family)) GTEST_SKIP() << "no loopback address of that family";
  ScriptServer server(family);
  server.Enqueue(c.script);
  auto fill = [&](std::string text) {
    text = ReplaceAll(std::move(text), "{server}", server.HostPort());
    return ReplaceAll(std::move(text), "{port}", std::to_string(server.Port()));
  };

  THTTPSend http;
  http.Timeout = c.timeoutMs;
  const bool ok = http.HTTPMethod("GET", fill(c.url));
  EXPECT_EQ(ok, c.ok);
  if (c.status != kUnchecked) {
    EXPECT_EQ(http.ResultCode, c.status);
    EXPECT_EQ(http.Document.size(), c.document.size());
    EXPECT_TRUE(http.Document == c.document) << http.Document.substr(0, 200);
  }
  if (!c.headers.empty()) {
    EXPECT_EQ(http.Headers, c.headers);
  }

  server.ReleaseStalls();
  ASSERT_TRUE(server.WaitForConnections(1));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  const std::string expected = fill(c.request.value_or(kRequestForT));
  EXPECT_EQ(connections[0].received, expected);
  const bool resets = std::any_of(c.script.begin(), c.script.end(), [](const auto& a) {
    return a.kind == testing_support::Action::Kind::Reset;
  });
  if (!resets) {
    EXPECT_TRUE(connections[0].clientClosed) << "the client keeps the connection";
    if (c.ok) {
      EXPECT_FALSE(connections[0].clientReset) << "a complete exchange ends in order";
    }
  }
}

class ExchangeTest : public testing::TestWithParam<ExchangeCase> {};

TEST_P(ExchangeTest, AgainstScriptedServer) {
  CheckExchange(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, ExchangeTest, testing::ValuesIn(ExchangeCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Bodies of hundreds of kilobytes. A case is made when it runs: every test
// process lists all cases, and GoogleTest copies each parameter several times
// while it does so, which for these bodies took longer than most tests.
struct LargeCase {
  const char* name;
  std::function<ExchangeCase()> make;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<LargeCase> LargeCases() {
  return {
      {"LargeContentLength",
       [] {
         const std::string big = Pattern(1024 * 1024 + 7);
         return ExchangeCase{
             "LargeContentLength", "http://{server}/t", HttpAnswer(200, big), true, 200, big};
       }},
      {"ChunkedLargeChunksInPieces",
       [] {
         const std::string chunkA = Pattern(200000);
         const std::string chunkB = Pattern(70001).substr(3);
         return ExchangeCase{
             "ChunkedLargeChunksInPieces",
             "http://{server}/t",
             {Send(Chunked("Transfer-Encoding: chunked\r\n", "30d40\r\n" + chunkA.substr(0, 1000))),
              Wait(20), Send(chunkA.substr(1000) + "\r\n1116E\r\n" + chunkB.substr(0, 5)), Wait(20),
              Send(chunkB.substr(5) + "\r\n0\r\n\r\n")},
             true,
             200,
             chunkA + chunkB};
       }},
      {"BodyUpToClose",
       [] {
         const std::string body = Pattern(300000);
         return ExchangeCase{"BodyUpToClose",
                             "http://{server}/t",
                             {Send("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n" + body.substr(0, 10)),
                              Wait(20), Send(body.substr(10)), Close()},
                             true,
                             200,
                             body};
       }},
  };
}

class LargeExchangeTest : public testing::TestWithParam<LargeCase> {};

TEST_P(LargeExchangeTest, AgainstScriptedServer) {
  CheckExchange(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeExchangeTest, testing::ValuesIn(LargeCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// --- The answer reader fed bytes directly ---------------------------------------

// The same cases without a socket: the bytes the script sends, handed to the
// reader in pieces of several sizes, then the script's end (a stall is a wait
// that runs out). Cases that depend on the address or the request are left to
// the exchange above.
struct ParserCase {
  ExchangeCase exchange;
  std::size_t piece;
};

void PrintTo(const ParserCase& c, std::ostream* os) {
  *os << c.exchange.name << " in pieces of " << c.piece;
}

// The whole at once, a byte at a time, and seven bytes at a time.
constexpr std::size_t kPieces[] = {SIZE_MAX, 1, 7};

std::vector<ParserCase> ParserCases() {
  std::vector<ParserCase> cases;
  for (ExchangeCase& c : ExchangeCases()) {
    if (c.url != "http://{server}/t") continue;
    for (std::size_t piece : kPieces) cases.push_back({c, piece});
  }
  return cases;
}

// The bytes of a case's script read from memory in pieces of piece bytes.
void CheckReadInPieces(const ExchangeCase& c, std::size_t piece) {
  std::string bytes;
  MemorySource::End end = MemorySource::End::Close;
  for (const auto& action : c.script) {
    using Kind = testing_support::Action::Kind;
    if (action.kind == Kind::Send) bytes += action.bytes;
    if (action.kind == Kind::Reset) end = MemorySource::End::Reset;
    if (action.kind == Kind::Stall) end = MemorySource::End::Timeout;
  }
  MemorySource source(bytes, end, piece);
  AnswerParts answer;
  EXPECT_EQ(ReadAnswer(source, "GET", UINT64_MAX, answer), c.ok);
  if (c.status != kUnchecked) {
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body.size(), c.document.size());
    EXPECT_TRUE(answer.body == c.document) << answer.body.substr(0, 200);
  }
  if (!c.headers.empty()) {
    EXPECT_EQ(answer.headers, c.headers);
  }
  EXPECT_FALSE(answer.bodyTooLarge);
}

std::string PieceName(std::size_t piece) {
  return piece == SIZE_MAX ? std::string("Whole") : std::to_string(piece);
}

class AnswerParserTest : public testing::TestWithParam<ParserCase> {};

TEST_P(AnswerParserTest, ReadsTheBytesAsTheExchangeDoes) {
  CheckReadInPieces(GetParam().exchange, GetParam().piece);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerParserTest, testing::ValuesIn(ParserCases()),
                         [](const auto& p) {
                           return std::string(p.param.exchange.name) + "_" +
                                  PieceName(p.param.piece);
                         });

struct LargeParserCase {
  LargeCase large;
  std::size_t piece;
};

void PrintTo(const LargeParserCase& c, std::ostream* os) {
  *os << c.large.name << " in pieces of " << c.piece;
}

std::vector<LargeParserCase> LargeParserCases() {
  std::vector<LargeParserCase> cases;
  for (const LargeCase& c : LargeCases())
    for (std::size_t piece : kPieces) cases.push_back({c, piece});
  return cases;
}

class LargeAnswerParserTest : public testing::TestWithParam<LargeParserCase> {};

TEST_P(LargeAnswerParserTest, ReadsTheBytesAsTheExchangeDoes) {
  CheckReadInPieces(GetParam().large.make(), GetParam().piece);
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeAnswerParserTest, testing::ValuesIn(LargeParserCases()),
                         [](const auto& p) {
                           return std::string(p.param.large.name) + "_" + PieceName(p.param.piece);
                         });

// The bounds of the head and of its lines, exactly at the bound and one byte
// past it.
constexpr std::size_t kMaxLine = std::size_t{1024} * 1024;
constexpr std::size_t kMaxHead = std::size_t{8} * 1024 * 1024;

// A status line of status 204 (no body) padded to length bytes.
std::string StatusLineOf(std::size_t length) {
  std::string line = "HTTP/1.0 204 ";
  line.resize(length, 'x');
  return line;
}

// A head of exactly bytes, counted as the reader counts it (one byte per
// line end): a status line, lines of kMaxLine bytes, a last header line that
// makes up the rest, and the empty line.
std::string HeadOf(std::size_t bytes) {
  std::string head = "HTTP/1.0 204 No Content\r\n";
  std::size_t counted = head.size() - 1;
  while (bytes - counted - 1 > kMaxLine + 1) {
    head += "X-Fill: " + std::string(kMaxLine - 8, 'f') + "\r\n";
    counted += kMaxLine + 1;
  }
  const std::size_t last = bytes - counted - 2;
  head += "X-Last: " + std::string(last - 8, 'l') + "\r\n\r\n";
  return head;
}

// The answer's bytes are made when the case runs: the heads are megabytes
// each, and every test process would otherwise build them all at its start.
struct BoundCase {
  const char* name;
  std::function<std::string()> bytes;
  bool ok;
  int status;
  std::string body;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<BoundCase> HeadBoundCases() {
  static const std::string chunked = "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  return {
      {"StatusLineAtTheBound", [] { return StatusLineOf(kMaxLine) + "\r\n\r\n"; }, true, 204, ""},
      {"StatusLinePastTheBound", [] { return StatusLineOf(kMaxLine + 1) + "\r\n\r\n"; }, false, 0,
       ""},
      {"HeaderLineAtTheBound",
       [] {
         return "HTTP/1.0 204 No Content\r\nX: " + std::string(kMaxLine - 3, 'h') + "\r\n\r\n";
       },
       true, 204, ""},
      {"HeaderLinePastTheBound",
       [] {
         return "HTTP/1.0 204 No Content\r\nX: " + std::string(kMaxLine - 2, 'h') + "\r\n\r\n";
       },
       false, 204, ""},
      {"ChunkSizeLineAtTheBound",
       [] { return chunked + std::string(kMaxLine - 1, '0') + "3\r\nabc\r\n0\r\n\r\n"; }, true, 200,
       "abc"},
      {"ChunkSizeLinePastTheBound",
       [] { return chunked + std::string(kMaxLine, '0') + "3\r\nabc\r\n0\r\n\r\n"; }, false, 200,
       ""},
      {"HeadAtTheBound", [] { return HeadOf(kMaxHead); }, true, 204, ""},
      {"HeadPastTheBound", [] { return HeadOf(kMaxHead + 1); }, false, 204, ""},
      // Empty lines before the status line and interim answers count too.
      {"EmptyLinesPastTheBound",
       [] { return std::string(kMaxHead - 16, '\n') + "HTTP/1.0 204 No Content\r\n\r\n"; }, false,
       0, ""},
      {"EmptyLinesAtTheBound",
       [] { return std::string(kMaxHead - 25, '\n') + "HTTP/1.0 204 No Content\r\n\r\n"; }, true,
       204, ""},
  };
}

class AnswerBoundTest : public testing::TestWithParam<BoundCase> {};

TEST_P(AnswerBoundTest, FailsOneBytePastTheBound) {
  const BoundCase& c = GetParam();
  const std::string bytes = c.bytes();
  MemorySource source(bytes);
  AnswerParts answer;
  EXPECT_EQ(ReadAnswer(source, "GET", UINT64_MAX, answer), c.ok);
  EXPECT_EQ(answer.status, c.status);
  EXPECT_EQ(answer.body, c.body);
}

INSTANTIATE_TEST_SUITE_P(Head, AnswerBoundTest, testing::ValuesIn(HeadBoundCases()),
                         [](const auto& p) { return std::string(p.param.name); });

// Every exchange opens its own connection and starts from an empty result,
// so nothing of one answer leaks into the next.
TEST(ExchangeSequence, EachExchangeStartsAfresh) {
  ScriptServer server;
  server.Enqueue(HttpAnswer(200, "hello", "X-First: 1\r\n"));
  server.Enqueue(HttpAnswer(404, "nf"));
  THTTPSend http;
  const std::string url = server.Url("/t");

  ASSERT_TRUE(http.HTTPMethod("GET", url));
  EXPECT_EQ(http.ResultCode, 200);
  EXPECT_EQ(http.Document, "hello");
  EXPECT_EQ(http.Headers, (std::vector<std::string>{"X-First: 1", "Content-Length: 5"}));

  ASSERT_TRUE(http.HTTPMethod("GET", url));
  EXPECT_EQ(http.ResultCode, 404);
  EXPECT_EQ(http.Document, "nf");
  EXPECT_EQ(http.Headers, (std::vector<std::string>{"Content-Length: 2"}));

  server.Refuse();
  EXPECT_FALSE(http.HTTPMethod("GET", url));
  EXPECT_EQ(http.ResultCode, 500);
  EXPECT_TRUE(http.Document.empty());
  EXPECT_TRUE(http.Headers.empty());

  ASSERT_TRUE(server.WaitForConnections(2));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], requests[1]);
}

}  // namespace
