// Fault injection end to end: the agent's downloads against hostile loopback
// servers (refused, reset at every stage of an answer, dripping, flooding,
// endless interim answers, absurd chunk sizes) and against a disk too small
// for the answer. Whatever happens, the call returns, the process lives on,
// and each data file is either its old self or a complete new one, nothing
// else appears beside them. That the window goes on answering is tested in
// test_refresh_faults.cpp.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Unit1.h"
#include "platform/httpsend.h"
#include "support/child.h"
#include "support/sandbox.h"
#include "support/script_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Close;
using testing_support::FilesIn;
using testing_support::HttpAnswer;
using testing_support::Reset;
using testing_support::RunInChild;
using testing_support::Sandbox;
using testing_support::Script;
using testing_support::ScriptServer;
using testing_support::Send;
using testing_support::Stream;
using testing_support::Wait;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr const char* kAccount = "pondrel.ini";

// The three data files as the last good refresh left them.
const std::map<std::string, std::string> kOldFiles = {
    {"pondrel.ini", "[USERINFO]\ncash=1\n"},
    {"payments.xml", "<CONFIG/>\n"},
    {"messages.dat", "old message\n"},
};

void WriteOldFiles(const std::string& dir) {
  for (const auto& [name, bytes] : kOldFiles) {
    std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
    out << bytes;
  }
}

// The old files, with the account file replaced by stored when there is one.
std::map<std::string, std::string> OldFilesWith(const std::optional<std::string>& stored) {
  auto files = kOldFiles;
  if (stored) files[kAccount] = *stored;
  return files;
}

std::string Chunked(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(body);
}

// The bytes one at a time, each after a pause of ms.
Script Drip(std::string_view bytes, int ms) {
  Script script;
  for (char c : bytes) {
    script.push_back(Wait(ms));
    script.push_back(Send(std::string(1, c)));
  }
  return script;
}

Script Then(Script first, const Script& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The peak resident size of this process since the last ResetPeakRss().
void ResetPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}
std::uint64_t PeakRss() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// --- Hostile answers to FetchToFile --------------------------------------------

struct HostileCase {
  const char* name;
  Script script;  // the answer to every attempt; none: the connection is refused
  std::optional<std::string> stored;  // the account file afterwards; nullopt: the old one
  std::size_t attempts;               // connections the call makes
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileFetch : public testing::TestWithParam<HostileCase> {
 protected:
  Sandbox sandbox;
  ScriptServer server;
};

TEST_P(HostileFetch, LeavesOldFilesOrCompleteNewOnes) {
  const HostileCase& c = GetParam();
  WriteOldFiles(sandbox.Dir());
  if (c.script.empty())
    server.Refuse();
  else
    server.SetHandler([&](const std::string&) { return c.script; });

  EXPECT_EQ(FetchToFile(server.Url("/stat/index.php?kelvane"), kAccount), c.stored.has_value());

  EXPECT_EQ(FilesIn(sandbox.Dir()), OldFilesWith(c.stored));
  if (c.stored) {
    EXPECT_EQ(sandbox.Mode(kAccount), 0600);
  }
  // Only a failed exchange is tried again, three times in all; a completed
  // one counts whatever its status, and one past the size bound is not
  // tried again.
  ASSERT_TRUE(server.WaitForConnections(c.attempts));
  EXPECT_EQ(server.ConnectionCount(), c.attempts);
}

const std::string kNewAccount = "[USERINFO]\ncash=2\n";

const HostileCase kHostileCases[] = {
    {"Refused", {}, std::nullopt, 0},
    {"ResetInsideStatusLine", {Send("HTTP/1.0 20"), Reset()}, std::nullopt, 3},
    {"ResetAfterStatusLine", {Send("HTTP/1.0 200 OK\r\n"), Reset()}, std::nullopt, 3},
    {"ResetInsideHeaderLine",
     {Send("HTTP/1.0 200 OK\r\nContent-Length: 18\r\nServ"), Reset()},
     std::nullopt,
     3},
    {"ResetInsideCountedBody",
     {Send("HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\n[USERINFO]\ncash="), Reset()},
     std::nullopt,
     3},
    {"ResetInsideChunk", {Send(Chunked("12\r\n[USERINFO]\ncash=")), Reset()}, std::nullopt, 3},
    {"ResetBeforeLastChunk",
     {Send(Chunked("12\r\n" + kNewAccount + "\r\n")), Reset()},
     std::nullopt,
     3},
    // Read up to the close, a body cannot tell its end from a cut by a close;
    // a reset, though, says the answer was broken off.
    {"ResetInsideBodyUpToClose",
     {Send("HTTP/1.0 200 OK\r\n\r\n[USERINFO]\ncash="), Wait(50), Reset()},
     std::nullopt,
     3},
    {"CompleteBodyUpToClose",
     {Send("HTTP/1.0 200 OK\r\n\r\n" + kNewAccount), Close()},
     kNewAccount,
     1},
    // A size of sixteen hexadecimal digits is broken framing, not a last
    // chunk: the chunks before it are no complete body, and no 2^64 bytes
    // are wanted.
    {"ChunkSizeOfSixteenFsFailsTheExchange",
     {Send(Chunked("12\r\n" + kNewAccount + "\r\nFFFFFFFFFFFFFFFF\r\n" + std::string(4096, 'x'))),
      Close()},
     std::nullopt,
     3},
    // 2^60 - 1 bytes announced: far past the size bound, so the exchange
    // fails at once, and trying again would fetch the same.
    {"ChunkSizeOfFifteenFsPastTheBound",
     {Send(Chunked("FFFFFFFFFFFFFFF\r\n" + std::string(std::size_t{256} * 1024, 'x'))), Close()},
     std::nullopt,
     1},
    // A byte every 100 ms is slow, not broken: the default wait is far longer.
    {"DripOfACompleteAnswer", Drip("HTTP/1.0 200 OK\n\n" + kNewAccount, 100), kNewAccount, 1},
    {"DripCutOff",
     Then({Send("HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\n")},
          Then(Drip("[USER", 100), {Close()})),
     std::nullopt, 3},
    // A reset ends a body read up to the close: for an answer that is not
    // stored it completes the exchange, which is then not tried again.
    {"ResetEndsNotFoundUpToClose",
     {Send("HTTP/1.0 404 Not Found\r\n\r\n" + kNewAccount), Wait(50), Reset()},
     std::nullopt,
     1},
    {"ResetEndsNonHttpAnswer",
     {Send("<html>\n" + kNewAccount), Wait(50), Reset()},
     std::nullopt,
     1},
    // Leading zeros in chunk sizes, in a last chunk too, are no broken framing.
    {"ChunkSizesWithLeadingZeros",
     {Send(Chunked("00000000000000012\r\n" + kNewAccount + "\r\n0000000000000000\r\n\r\n")),
      Close()},
     kNewAccount,
     1},
};

INSTANTIATE_TEST_SUITE_P(Faults, HostileFetch, testing::ValuesIn(kHostileCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- A drip against the client's wait -------------------------------------------

const std::string kDripped = "HTTP/1.0 200 OK\r\n\r\nnew\n";

TEST(Drip, AWaitShorterThanThePausesEndsTheExchange) {
  ScriptServer server;
  server.Enqueue(Drip(kDripped, 100));
  platform::THTTPSend http;
  http.Timeout = 30;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(http.HTTPMethod("GET", server.Url("/t")));
  // The whole drip would take 2.3 s; the first pause already outlasts the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(Drip, AWaitLongerThanThePausesReadsTheWholeAnswer) {
  ScriptServer server;
  server.Enqueue(Then(Drip(kDripped, 100), {Close()}));
  platform::THTTPSend http;
  http.Timeout = 1000;

  EXPECT_TRUE(http.HTTPMethod("GET", server.Url("/t")));
  EXPECT_EQ(http.ResultCode, 200);
  EXPECT_EQ(http.Document, "new\n");
}

// --- Floods -----------------------------------------------------------------------

// One generated answer, too large to script byte for byte: head, then unit
// repeated up to repeatBytes, then tail.
struct FloodAnswer {
  std::string head;
  std::string unit;
  std::uint64_t repeatBytes = 0;
  std::string tail;
};

// A server that streams the answer to every connection and notes how much of
// the repeated part each took before the client went away.
void ServeFlood(ScriptServer& server, const FloodAnswer& answer) {
  server.SetHandler([answer](const std::string&) {
    return Script{Send(answer.head), Stream(answer.unit, answer.repeatBytes), Send(answer.tail),
                  Close()};
  });
}

struct FloodCase {
  const char* name;
  FloodAnswer answer;
  std::uint64_t maxGrowth;  // of the peak resident size during one exchange
};

void PrintTo(const FloodCase& c, std::ostream* os) {
  *os << c.name;
}

class Flood : public testing::TestWithParam<FloodCase> {
 protected:
  Sandbox sandbox;
};

// Each flood ends with a good answer, so a client that read it all would
// succeed: failing shows that the client stopped reading.
const std::string kGoodEnd = "Content-Length: 3\r\n\r\nnew";

TEST_P(Flood, TheExchangeFailsEarlyInBoundedMemory) {
  const FloodCase& c = GetParam();
  ScriptServer server;
  ServeFlood(server, c.answer);
  platform::THTTPSend http;
  http.Timeout = 5000;

  ResetPeakRss();
  const std::uint64_t before = PeakRss();
  ASSERT_GT(before, 0u) << "no VmHWM in /proc/self/status";
  EXPECT_FALSE(http.HTTPMethod("GET", server.Url("/t")));
  const std::uint64_t growth = PeakRss() - before;
  RecordProperty("peak_rss_growth_bytes", std::to_string(growth));
  EXPECT_LT(growth, c.maxGrowth);
  ASSERT_TRUE(server.WaitForConnections(1));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 1u);
  // What the client read, plus what the socket buffers held when it closed.
  RecordProperty("bytes_taken", std::to_string(connections[0].streamed));
  EXPECT_LT(connections[0].streamed, 64 * kMiB);
}

TEST_P(Flood, FetchToFileKeepsTheOldFiles) {
  ScriptServer server;
  ServeFlood(server, GetParam().answer);
  WriteOldFiles(sandbox.Dir());

  EXPECT_FALSE(FetchToFile(server.Url("/t"), kAccount));

  EXPECT_EQ(FilesIn(sandbox.Dir()), kOldFiles);
  ASSERT_TRUE(server.WaitForConnections(3));
  EXPECT_EQ(server.ConnectionCount(), 3u) << "a failed exchange is tried three times";
}

const FloodCase kFloodCases[] = {
    {"HeaderLineOf100MiB",
     {"HTTP/1.0 200 OK\r\nX-Padding: ", "a", 100 * kMiB, "\r\n" + kGoodEnd},
     32 * kMiB},
    {"EndlessInterimAnswers",
     {"", "HTTP/1.1 100 Continue\r\n\r\n", 128 * kMiB, "HTTP/1.0 200 OK\r\n" + kGoodEnd},
     32 * kMiB},
    {"EndlessEmptyLinesBeforeTheStatus",
     {"", "\r\n", 128 * kMiB, "HTTP/1.0 200 OK\r\n" + kGoodEnd},
     32 * kMiB},
    // Many short lines cost more than their bytes (a string each), hence the
    // larger allowance; held without bound, this flood takes over 400 MiB.
    {"EndlessHeaderLines",
     {"HTTP/1.0 200 OK\r\n", "X-Filler: 0123456789\r\n", 128 * kMiB, kGoodEnd},
     128 * kMiB},
};

INSTANTIATE_TEST_SUITE_P(Faults, Flood, testing::ValuesIn(kFloodCases),
                         [](const auto& p) { return std::string(p.param.name); });

// --- The answer does not fit on the disk --------------------------------------------

// In dir: a body that fits is stored; one that does not leaves the old
// files and nothing else.
std::string FetchIntoSmallSpace(const std::string& dir, const std::string& fits,
                                const std::string& url) {
  std::string problems;
  WriteOldFiles(dir);
  if (FetchToFile(url, dir + "/" + kAccount)) problems += "an answer too large was stored; ";
  if (FilesIn(dir) != kOldFiles) problems += "the files changed after a failed write; ";
  if (!FetchToFile(url, dir + "/" + kAccount)) problems += "an answer that fits was not stored; ";
  if (FilesIn(dir) != OldFilesWith(fits)) problems += "the small answer was not stored whole; ";
  return problems;
}

class SmallSpace : public testing_support::SandboxTest {
 protected:
  void SetUp() override {
    server.Enqueue(HttpAnswer(200, tooLarge));
    server.Enqueue(HttpAnswer(200, fits));
  }
  const std::string fits = "[USERINFO]\ncash=3\n";
  const std::string tooLarge = std::string(std::size_t{512} * 1024, 'x');
  ScriptServer server;
};

TEST_F(SmallSpace, FileSizeLimitBelowTheAnswer) {
  const std::string url = server.Url("/t");
  const auto report = RunInChild([&] {
    const rlimit limit{rlim_t{64} * 1024, rlim_t{64} * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("no limit set");
    return FetchIntoSmallSpace(sandbox.Dir(), fits, url);
  });
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(*report, "");
}

TEST_F(SmallSpace, FileSystemSmallerThanTheAnswer) {
  const std::string small = sandbox.Path("small");
  std::filesystem::create_directory(small);
  const std::string url = server.Url("/t");
  // The mount lives in a mount namespace of the child's own and goes with it.
  const auto report = RunInChild([&] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("skip");
    if (::mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
      return std::string("skip");
    return FetchIntoSmallSpace(small, fits, url);
  });
  ASSERT_TRUE(report.has_value());
  if (*report == "skip") GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  EXPECT_EQ(*report, "");
}

}  // namespace
