// Reading a local file whole: what stands under a name (a file, nothing, a
// directory, a FIFO, a socket, a device, a link), how the size bound is kept,
// and that nothing is ever waited on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/fileread.h"
#include "support/fifo.h"
#include "support/sandbox.h"

namespace {

using platform::LocalFile;
using platform::ReadLocalFile;
using Status = LocalFile::Status;
using testing_support::Sandbox;

constexpr std::size_t kNoBound = platform::kNoSizeBound;

// Keeps what a case laid down (a FIFO's watch, a socket) until it is read.
using Keep = std::shared_ptr<void>;

struct PlaceCase {
  const char* name;
  std::function<Keep(const Sandbox&)> lay;  // lays down "data" (or what the case reads)
  std::size_t maxBytes;
  Status status;
  std::string bytes;  // for kRead
  const char* read = "data";
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.name;
}

Keep Nothing() {
  return nullptr;
}

Keep File(const Sandbox& s, const std::string& bytes) {
  s.Write("data", bytes);
  return Nothing();
}

Keep Link(const char* to) {
  EXPECT_EQ(::symlink(to, "data"), 0);
  return Nothing();
}

Keep Socket() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "data");
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 1), 0);
  return Keep(new int(fd), [](void* p) {
    ::close(*static_cast<int*>(p));
    delete static_cast<int*>(p);
  });
}

const PlaceCase kPlaces[] = {
    {"RegularFile", [](auto& s) { return File(s, std::string("a\0b\r\n\xff", 6)); }, kNoBound,
     Status::kRead, std::string("a\0b\r\n\xff", 6)},
    {"EmptyFile", [](auto& s) { return File(s, ""); }, kNoBound, Status::kRead, ""},
    {"LinkToAFile",
     [](auto& s) {
       s.Write("target", "linked");
       return Link("target");
     },
     kNoBound, Status::kRead, "linked"},
    {"Missing", [](auto&) { return Nothing(); }, kNoBound, Status::kMissing, ""},
    {"MissingDirectoryOnTheWay", [](auto&) { return Nothing(); }, kNoBound, Status::kMissing, "",
     "nodir/data"},
    {"AFileOnTheWay", [](auto& s) { return File(s, "x"); }, kNoBound, Status::kMissing, "",
     "data/inner"},
    {"EmptyName", [](auto&) { return Nothing(); }, kNoBound, Status::kMissing, "", ""},
    {"Directory",
     [](auto&) {
       EXPECT_EQ(::mkdir("data", 0755), 0);
       return Nothing();
     },
     kNoBound, Status::kUnreadable, ""},
    // A link to nothing is an entry all the same: not missing, but unreadable.
    {"DanglingLink", [](auto&) { return Link("nowhere"); }, kNoBound, Status::kUnreadable, ""},
    {"FifoWithoutWriter",
     [](auto&) { return Keep(std::make_shared<testing_support::UnansweredFifo>("data")); },
     kNoBound, Status::kUnreadable, ""},
    {"Socket", [](auto&) { return Socket(); }, kNoBound, Status::kUnreadable, ""},
    {"LinkToADevice", [](auto&) { return Link("/dev/zero"); }, kNoBound, Status::kUnreadable, ""},
    {"LinkToAnEmptyDevice", [](auto&) { return Link("/dev/null"); }, kNoBound, Status::kUnreadable,
     ""},
    {"AtTheBound", [](auto& s) { return File(s, "12345"); }, 5, Status::kRead, "12345"},
    {"OneBytePastTheBound", [](auto& s) { return File(s, "123456"); }, 5, Status::kTooLarge, ""},
    {"EmptyAtABoundOfZero", [](auto& s) { return File(s, ""); }, 0, Status::kRead, ""},
    // Sparse: a terabyte that takes no room, refused before a byte is read.
    {"FarPastTheBound",
     [](auto&) {
       const int fd = ::open("data", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
       EXPECT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
       ::close(fd);
       return Nothing();
     },
     1 << 20, Status::kTooLarge, ""},
};

class LocalFilePlaces : public testing::TestWithParam<PlaceCase> {
 protected:
  Sandbox sandbox;
};

TEST_P(LocalFilePlaces, ReadAsTheEntryIs) {
  const PlaceCase& c = GetParam();
  const Keep kept = c.lay(sandbox);
  struct stat st;
  const bool fifo = ::lstat("data", &st) == 0 && S_ISFIFO(st.st_mode);
  const LocalFile file = ReadLocalFile(c.read, c.maxBytes);
  EXPECT_EQ(file.status, c.status);
  EXPECT_EQ(file.bytes, c.bytes);
  if (fifo) {
    EXPECT_FALSE(static_cast<testing_support::UnansweredFifo*>(kept.get())->ReaderWaited())
        << "the open waited for a writer";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LocalFilePlaces, testing::ValuesIn(kPlaces),
                         [](const auto& p) { return std::string(p.param.name); });

// A file that reports no size (as those of /proc do) is read to its end, and
// the bound holds for it too.
TEST(LocalFileSize, AFileThatReportsNoSizeIsReadWholeWithinTheBound) {
  struct stat st;
  ASSERT_EQ(::stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  const LocalFile whole = ReadLocalFile("/proc/self/status");
  ASSERT_EQ(whole.status, Status::kRead);
  EXPECT_TRUE(whole.bytes.starts_with("Name:")) << whole.bytes;
  EXPECT_NE(whole.bytes.find("\nVmRSS:"), std::string::npos);
  EXPECT_EQ(ReadLocalFile("/proc/self/status", 64).status, Status::kTooLarge);
}

// A file of many megabytes is read whole and byte for byte, into a text no
// longer than the file.
TEST(LocalFileSize, ALargeFileIsReadWhole) {
  Sandbox sandbox;
  std::string bytes(8 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 % 251);
  sandbox.Write("data", bytes);
  const LocalFile file = ReadLocalFile("data", bytes.size());
  ASSERT_EQ(file.status, Status::kRead);
  EXPECT_TRUE(file.bytes == bytes);
  EXPECT_LE(file.bytes.capacity(), bytes.size() + 64);
}

}  // namespace
