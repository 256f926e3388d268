// FetchToFile: one address into one local file, with up to three attempts,
// against a scripted loopback server in a temporary working directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Unit1.h"
#include "support/child.h"
#include "support/sandbox.h"
#include "support/script_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Close;
using testing_support::HttpAnswer;
using testing_support::Sandbox;
using testing_support::Script;
using testing_support::ScriptServer;
using testing_support::Send;

// The target used by most cases. kOld is written there beforehand so a test can tell whether the
// file was replaced.
constexpr const char* kFile = "pondrel.ini";
constexpr const char* kOld = "[USERINFO]\ncash=1\n";

// A body the file must hold unchanged: CR LF, a NUL and a high byte.
const std::string kBinary("new\r\nbytes\x00\xff", 12);

// Every entry under a directory with its bytes and mode, to show that nothing
// else changed.
std::map<std::string, std::pair<std::string, int>> Snapshot(const std::string& dir) {
  // Keyed by path, so comparing two snapshots with == catches any entry that was added, removed,
  // rewritten or changed in mode.
  std::map<std::string, std::pair<std::string, int>> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    struct stat st;
    ::lstat(path.c_str(), &st);
    std::string bytes;
    if (entry.is_regular_file()) {
      std::ifstream in(path, std::ios::binary);
      // Reads the whole file in binary mode, so NUL bytes and CR LF compare exactly. Directories
      // keep empty bytes and are compared by mode alone.
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    entries[path] = {bytes, int(st.st_mode)};
  }
  return entries;
}

// --- One attempt, decided by the status ---------------------------------------

struct OutcomeCase {
  const char* name;
  Script answer;
  bool oldFile;  // a file of that name exists before the call
  bool result;
  std::optional<std::string> file;  // the file's bytes afterwards; nullopt: unchanged
};

// Names the case in gtest output instead of printing its script.
void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.name;
}

// gtest builds a new fixture for each case, so each one gets a fresh sandbox and server.
class FetchOutcomeTest : public testing::TestWithParam<OutcomeCase> {
 protected:
  Sandbox sandbox;
  ScriptServer server;
};

TEST_P(FetchOutcomeTest, OneAttempt) {
  const OutcomeCase& c = GetParam();
  // The old file has mode 0644, so a stored file is recognised by its mode 0600 as well as by its
  // bytes.
  if (c.oldFile) sandbox.Write(kFile, kOld, 0644);
  // A single scripted answer for the one connection the call should make.
  server.Enqueue(c.answer);

  EXPECT_EQ(FetchToFile(server.Url("/stat/index.php?kelvane"), kFile), c.result);

  if (c.file) {
    EXPECT_EQ(sandbox.Read(kFile), *c.file);
    EXPECT_EQ(sandbox.Mode(kFile), 0600);
  } else if (c.oldFile) {
    EXPECT_EQ(sandbox.Read(kFile), kOld);
    EXPECT_EQ(sandbox.Mode(kFile), 0644);
  } else {
    EXPECT_FALSE(sandbox.Exists(kFile));
  }
  // The server thread may note the accept a little late, so the test waits for it first. It then
  // requires exactly one connection, even when the status made the call fail.
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(server.ConnectionCount(), 1u) << "a completed exchange is never repeated";
  // The request is sent as HTTP/1.0 with the path and query string unchanged.
  EXPECT_EQ(testing_support::RequestLine(server.Requests()[0]),
            "GET /stat/index.php?kelvane HTTP/1.0");
}

// Statuses 101 to 299 store the body and return true, and 204 with an empty body empties an
// existing file. Statuses below 100 or from 300 up, and an answer that is not HTTP at all, return
// false and leave any old file as it was.
const OutcomeCase kOutcomeCases[] = {
    {"Ok200WithLength", HttpAnswer(200, "12345"), false, true, "12345"},
    {"Ok200ReplacesOldFileByteForByte", HttpAnswer(200, kBinary), true, true, kBinary},
    {"ChunkedPiecesJoined",
     {Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"),
      Close()},
     true,
     true,
     "abcde"},
    {"BodyUpToClose",
     {Send("HTTP/1.0 200 OK\r\n\r\nall of it"), Close()},
     false,
     true,
     "all of it"},
    {"NoContentEmptiesFile", HttpAnswer(204, ""), true, true, ""},
    {"LengthZeroCreatesEmptyFile", HttpAnswer(200, ""), false, true, ""},
    {"Status100RangeLowEnd",
     {Send("HTTP/1.0 101 Switching\r\nContent-Length: 1\r\n\r\nx"), Close()},
     true,
     true,
     "x"},
    {"Status299Stored", HttpAnswer(299, "x"), true, true, "x"},
    {"Status300NotStored", HttpAnswer(300, "x"), true, false, std::nullopt},
    {"RedirectNotStored", HttpAnswer(302, "moved", "Location: http://127.0.0.1:1/\r\n"), true,
     false, std::nullopt},
    {"NotFoundNotStored", HttpAnswer(404, "<h1>not found</h1>"), true, false, std::nullopt},
    {"UnavailableNotStored", HttpAnswer(503, "busy"), true, false, std::nullopt},
    {"UnavailableLeavesMissingFile", HttpAnswer(503, "busy"), false, false, std::nullopt},
    {"StatusBelow100NotStored", HttpAnswer(99, "x"), true, false, std::nullopt},
    {"NonHttpAnswerNotStored", {Send("[USERINFO]\ncash=-5\n"), Close()}, true, false, std::nullopt},
};

// Each case's name field becomes its test name, so it must hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Statuses, FetchOutcomeTest, testing::ValuesIn(kOutcomeCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- The size bound of each data file ------------------------------------------

// A body may be as long as its file's bound. One byte more fails the exchange
// at once, however the body is framed: nothing is stored, the old file stays,
// and the request is not repeated, since the same answer would come again.
struct BoundCase {
  const char* name;
  std::function<Script(std::size_t bound)> answer;
  bool stored;  // the body of `bound` bytes is stored
};

// Puts a newline every 61 bytes in a body of exactly size bytes: BodyOf(130) has newlines at 0, 61
// and 122.
std::string BodyOf(std::size_t size) {
  std::string body(size, 'b');
  for (std::size_t i = 0; i < size; i += 61) body[i] = '\n';
  return body;
}

// Splits the body into chunks of at most 65536 bytes, each headed by its size in hex. A size of
// 70000 gives a chunk headed "10000", then one of 4464 bytes headed "1170", then the closing
// zero-size chunk.
Script ChunkedBody(std::size_t size) {
  std::string framed = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = BodyOf(size);
  for (std::size_t at = 0; at < size; at += 65536) {
    const std::size_t n = std::min<std::size_t>(65536, size - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    framed += line + body.substr(at, n) + "\r\n";
  }
  return {Send(framed + "0\r\n\r\n"), Close()};
}

const BoundCase kBoundCases[] = {
    {"CountedAtTheBound", [](std::size_t b) { return HttpAnswer(200, BodyOf(b)); }, true},
    // The length alone says it is too long: nothing of the body is waited for.
    {"CountedPastTheBound",
     [](std::size_t b) {
       // Announces bound + 1 bytes but sends only 1000 and then stalls with the connection open.
       // The call can only return by judging from the length, since waiting for the body would
       // never end.
       return Script{Send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(b + 1) +
                          "\r\n\r\n" + BodyOf(1000)),
                     testing_support::Stall()};
     },
     false},
    {"ChunkedAtTheBound", [](std::size_t b) { return ChunkedBody(b); }, true},
    {"ChunkedPastTheBound", [](std::size_t b) { return ChunkedBody(b + 1); }, false},
    {"UpToTheCloseAtTheBound",
     [](std::size_t b) {
       // With no length and no chunking, the body ends where the server closes the connection.
       return Script{Send("HTTP/1.0 200 OK\r\n\r\n" + BodyOf(b)), Close()};
     },
     true},
    {"UpToTheClosePastTheBound",
     [](std::size_t b) {
       return Script{Send("HTTP/1.0 200 OK\r\n\r\n" + BodyOf(b + 1)), Close()};
     },
     false},
    {"NotFoundPastTheBound",
     [](std::size_t b) {
       // An error status with an oversized body also fails after one connection and leaves the
       // file alone.
       return Script{Send("HTTP/1.0 404 Not Found\r\n\r\n" + BodyOf(b + 1)), Close()};
     },
     false},
};

struct BoundedFile {
  const char* name;
  std::size_t bound;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}
void PrintTo(const BoundedFile& f, std::ostream* os) {
  *os << f.name;
}
// Each of the three data file names has its own bound from Unit1.h, and the target name decides
// which bound applies.
const BoundedFile kBoundedFiles[] = {{"pondrel.ini", kMaxAccountBytes},
                                     {"payments.xml", kMaxPaymentsBytes},
                                     {"messages.dat", kMaxMessagesBytes}};

class FetchBoundTest : public testing::TestWithParam<std::tuple<BoundedFile, BoundCase>> {
 protected:
  Sandbox sandbox;
  ScriptServer server;
};

TEST_P(FetchBoundTest, ABodyPastItsFilesBoundFailsAtOnce) {
  const auto& [file, c] = GetParam();
  sandbox.Write(file.name, kOld, 0644);
  // The script is built once per test, and the handler returns a copy for every connection. Any
  // retry would therefore get identical bytes, which the connection count rules out.
  const Script answer = c.answer(file.bound);
  server.SetHandler([&](const std::string&) { return Script(answer); });

  EXPECT_EQ(FetchToFile(server.Url("/t"), file.name), c.stored);

  if (c.stored) {
    // Uses EXPECT_TRUE on == rather than EXPECT_EQ, so a failure does not print a body as long as
    // the bound.
    EXPECT_TRUE(sandbox.Read(file.name) == BodyOf(file.bound));
  } else {
    EXPECT_EQ(sandbox.Read(file.name), kOld);
    EXPECT_EQ(sandbox.Mode(file.name), 0644);
  }
  EXPECT_EQ(server.ConnectionCount(), 1u) << "never tried again";
}

INSTANTIATE_TEST_SUITE_P(Files, FetchBoundTest,
                         testing::Combine(testing::ValuesIn(kBoundedFiles),
                                          testing::ValuesIn(kBoundCases)),
                         [](const auto& p) {
                           std::string file = std::get<0>(p.param).name;
                           // Drops the dot, since test names take only letters, digits and
                           // underscores: "pondrel.ini" becomes "pondrelini".
                           file.erase(file.find('.'), 1);
                           return file + "_" + std::get<1>(p.param).name;
                         });

// --- Attempts that fail -------------------------------------------------------

class FetchTest : public testing_support::SandboxTest {
 protected:
  ScriptServer server;
};

// The server notes an accept when its thread gets to it, which may be a
// little after the client connected.
constexpr auto kAcceptSlack = 30ms;

// The pauses come after a failed attempt, so the gaps between the accepts are
// at least the pauses; the upper bounds only catch a runaway wait.
void ExpectPauses(const std::vector<ScriptServer::Connection>& c) {
  // Exactly three attempts. The first gap must be at least 500 ms and the second at least 1000 ms,
  // each less the accept slack.
  ASSERT_EQ(c.size(), 3u);
  const auto first = c[1].accepted - c[0].accepted;
  const auto second = c[2].accepted - c[1].accepted;
  EXPECT_GE(first, 500ms - kAcceptSlack);
  EXPECT_LT(first, 2500ms);
  EXPECT_GE(second, 1000ms - kAcceptSlack);
  EXPECT_LT(second, 3000ms);
}

TEST_F(FetchTest, ClosedBeforeStatusTriedThreeTimesWithPauses) {
  // Closing before any status line counts as a failed attempt, so all three attempts are made.
  server.SetHandler([](const std::string&) { return Script{Close()}; });

  EXPECT_FALSE(FetchToFile(server.Url("/t"), kFile));

  EXPECT_FALSE(sandbox.Exists(kFile)) << "a missing file stays missing";
  ASSERT_TRUE(server.WaitForConnections(3));
  const auto connections = server.Connections();
  ExpectPauses(connections);
  // Every attempt sends byte for byte the same request.
  for (const auto& c : connections) EXPECT_EQ(c.received, connections[0].received);
  EXPECT_EQ(testing_support::RequestLine(connections[0].received), "GET /t HTTP/1.0");
}

TEST_F(FetchTest, RefusedTriedThreeTimesWithPauses) {
  sandbox.Write(kFile, kOld, 0644);
  // Refused connections leave no accept times, so the pauses are timed around the whole call: at
  // least 500 + 1000 = 1500 ms.
  server.Refuse();

  const auto start = ScriptServer::Clock::now();
  EXPECT_FALSE(FetchToFile(server.Url("/t"), kFile));
  const auto took = ScriptServer::Clock::now() - start;

  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 6000ms);
  EXPECT_EQ(sandbox.Read(kFile), kOld);
  EXPECT_EQ(sandbox.Mode(kFile), 0644);
}

// An https address against this plain server fails all three attempts. On every connection the
// server records nothing received, and the old file stays.
TEST_F(FetchTest, HttpsOpensThreeConnectionsAndSendsNothing) {
  sandbox.Write(kFile, kOld, 0644);
  server.SetHandler([](const std::string&) { return HttpAnswer(200, "never"); });

  EXPECT_FALSE(FetchToFile("https://" + server.HostPort() + "/t", kFile));

  EXPECT_EQ(sandbox.Read(kFile), kOld);
  ASSERT_TRUE(server.WaitForConnections(3));
  const auto connections = server.Connections();
  ExpectPauses(connections);
  for (const auto& c : connections) EXPECT_EQ(c.received, "");
}

// The first connection is closed and the second answers 200, so the call returns true after
// exactly two connections with the first pause between them.
TEST_F(FetchTest, SecondAttemptAfterFailureIsStored) {
  server.Enqueue({Close()});
  server.Enqueue(HttpAnswer(200, "second"));

  EXPECT_TRUE(FetchToFile(server.Url("/t"), kFile));

  EXPECT_EQ(sandbox.Read(kFile), "second");
  ASSERT_TRUE(server.WaitForConnections(2));
  const auto connections = server.Connections();
  EXPECT_EQ(connections.size(), 2u);
  EXPECT_GE(connections[1].accepted - connections[0].accepted, 500ms - kAcceptSlack);
}

// The first two attempts fail and the third answers 404, which makes the call return false with no
// fourth attempt.
TEST_F(FetchTest, StatusOfLastAttemptDecides) {
  sandbox.Write(kFile, kOld, 0644);
  server.Enqueue({Close()});
  server.Enqueue({Close()});
  server.Enqueue(HttpAnswer(404, "nf"));

  EXPECT_FALSE(FetchToFile(server.Url("/t"), kFile));

  EXPECT_EQ(sandbox.Read(kFile), kOld);
  ASSERT_TRUE(server.WaitForConnections(3));
  EXPECT_EQ(server.ConnectionCount(), 3u);
}

// A body cut off after a good status is never stored, also on the last attempt.
TEST_F(FetchTest, BodyCutOffOnLastAttemptNotStored) {
  sandbox.Write(kFile, kOld, 0644);
  // Content-Length promises 10 bytes, but only 3 arrive before the close. Each attempt fails this
  // way, and even the third leaves the old file's bytes and mode as they were.
  const Script cut = {Send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc"), Close()};
  server.SetHandler([&](const std::string&) { return Script(cut); });

  EXPECT_FALSE(FetchToFile(server.Url("/t"), kFile));

  EXPECT_EQ(sandbox.Read(kFile), kOld);
  EXPECT_EQ(sandbox.Mode(kFile), 0644);
  ASSERT_TRUE(server.WaitForConnections(3));
  EXPECT_EQ(server.ConnectionCount(), 3u);
}

TEST_F(FetchTest, HeaderBlockCutOffOnLastAttemptLeavesMissingFile) {
  // The header block never reaches its blank line before the close.
  server.SetHandler([](const std::string&) {
    return Script{Send("HTTP/1.0 200 OK\r\nServer: x\r\n"), Close()};
  });

  EXPECT_FALSE(FetchToFile(server.Url("/t"), kFile));

  EXPECT_FALSE(sandbox.Exists(kFile));
  ASSERT_TRUE(server.WaitForConnections(3));
}

// --- The local file cannot be written ------------------------------------------

TEST_F(FetchTest, ReadOnlyDirectoryLeavesEverythingAsItWas) {
  // A directory of mode 0555 that already holds an old copy of the file.
  std::filesystem::create_directory(sandbox.Path("ro"));
  sandbox.Write("ro/pondrel.ini", kOld, 0644);
  ::chmod(sandbox.Path("ro").c_str(), 0555);
  // The child must reach the directory to be refused by it.
  ::chmod(sandbox.Dir().c_str(), 0755);
  server.SetHandler([](const std::string&) { return HttpAnswer(200, "new"); });
  // Taken before the call and compared afterwards, to show that no new entry appeared and that no
  // file changed in bytes or mode.
  const auto before = Snapshot(sandbox.Dir());
  const std::string url = server.Url("/t");

  // Without root's power over permissions, which would let it write there.
  const auto report = testing_support::RunInChild(
      [&] { return FetchToFile(url, "ro/pondrel.ini") ? std::string("stored") : std::string(); },
      testing_support::ChildUser::kUnprivileged);
  EXPECT_EQ(report.value_or("the unprivileged child failed to run"), "");

  EXPECT_EQ(Snapshot(sandbox.Dir()), before);
  // The refused write makes the call fail after its one connection.
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(FetchTest, UnwritableTargetsGiveFalse) {
  std::filesystem::create_directory(sandbox.Path("adir"));
  server.SetHandler([](const std::string&) { return HttpAnswer(200, "new"); });
  const auto before = Snapshot(sandbox.Dir());

  // A missing directory, a directory of that name, and an empty name all return false and leave
  // the sandbox unchanged.
  EXPECT_FALSE(FetchToFile(server.Url("/t"), "missing/pondrel.ini")) << "no such directory";
  EXPECT_FALSE(FetchToFile(server.Url("/t"), "adir")) << "a directory of that name";
  EXPECT_FALSE(FetchToFile(server.Url("/t"), "")) << "no name";

  EXPECT_EQ(Snapshot(sandbox.Dir()), before);
  ASSERT_TRUE(server.WaitForConnections(3));
  // Three calls and three connections, so a failed local write did not lead to another attempt.
  EXPECT_EQ(server.ConnectionCount(), 3u) << "each call tried once";
}

}  // namespace
