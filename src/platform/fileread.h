#pragma once
// Reading a local file whole. The data files are written by the download and
// read back by the display, but anything may stand in their place: a FIFO, a
// device, a socket, a directory, a link to nowhere, or a file grown past all
// reason. Only a regular file within the caller's bound is read; everything
// else is refused at once, without waiting on it.

#include <cstddef>
#include <limits>
#include <string>

namespace platform {

struct LocalFile {
  enum class Status {
    kRead,        // bytes holds the whole file
    kMissing,     // no directory entry of that name
    kUnreadable,  // an entry that is no readable regular file
    kTooLarge,    // a regular file longer than the bound
  };
  Status status = Status::kMissing;
  std::string bytes;
};

inline constexpr std::size_t kNoSizeBound = std::numeric_limits<std::size_t>::max();

// Reads fileName (relative to the working directory) as one slurp. Any
// directory entry counts as existing, a dangling symbolic link included; a
// link to a regular file is read. The open cannot block: the entry is looked
// at before it is opened, and opened without waiting for a peer, so a FIFO
// or a device is refused, never read. A file that grows past maxBytes while
// it is read is kTooLarge too. Raises nothing but std::bad_alloc.
LocalFile ReadLocalFile(const std::string& fileName, std::size_t maxBytes = kNoSizeBound);

}  // namespace platform
