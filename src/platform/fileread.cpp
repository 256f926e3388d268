#include "platform/fileread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/owners.h"

namespace platform {
namespace {

using Status = LocalFile::Status;

LocalFile Fail(Status status) {
  LocalFile file;
  file.status = status;
  return file;
}

// Why a name could not be looked at: it has no entry at all, or it has one
// that cannot be reached (a dangling link, no search permission).
Status Unreachable(const std::string& fileName) {
  struct stat st;
  if (::lstat(fileName.c_str(), &st) == 0) return Status::kUnreadable;
  return errno == ENOENT || errno == ENOTDIR ? Status::kMissing : Status::kUnreadable;
}

}  // namespace

LocalFile ReadLocalFile(const std::string& fileName, std::size_t maxBytes) {
  // A NUL byte would make the C library look up a shorter name.
  if (fileName.find('\0') != std::string::npos) return Fail(Status::kMissing);

  // Looked at before it is opened: opening a device can have effects of its
  // own, so anything but a regular file is refused unopened.
  struct stat st;
  if (::stat(fileName.c_str(), &st) != 0) return Fail(Unreachable(fileName));
  if (!S_ISREG(st.st_mode)) return Fail(Status::kUnreadable);
  if (std::uintmax_t(st.st_size) > maxBytes) return Fail(Status::kTooLarge);

  // The entry may be swapped between the look and the open: without waiting,
  // a FIFO put there opens at once (and is then refused), and a terminal
  // does not become the controlling one.
  UniqueFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return Fail(errno == ENOENT ? Unreachable(fileName) : Status::kUnreadable);
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(Status::kUnreadable);
  if (std::uintmax_t(st.st_size) > maxBytes) return Fail(Status::kTooLarge);

  // The size is a hint: one byte more is asked for, so that a file of that
  // size is read by one call and confirmed by a second that returns 0, while
  // a file that grew meanwhile (or reports no size, as /proc does) is still
  // read whole, up to the bound.
  LocalFile file;
  std::string& bytes = file.bytes;
  // Room for one byte past the bound, which shows that the file passed it.
  const std::size_t room = maxBytes < kNoSizeBound ? maxBytes + 1 : maxBytes;
  bytes.resize(std::min(room, std::size_t(st.st_size) + 1));
  std::size_t used = 0;
  for (;;) {
    if (used > maxBytes) return Fail(Status::kTooLarge);
    if (used == bytes.size()) bytes.resize(std::min(room, std::max<std::size_t>(used * 2, 4096)));
    const ssize_t got = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(Status::kUnreadable);
    }
    used += std::size_t(got);
  }
  bytes.resize(used);
  file.status = Status::kRead;
  return file;
}

}  // namespace platform
