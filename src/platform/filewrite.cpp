#include "platform/filewrite.h"

#include <glib.h>
#include <pthread.h>

#include <csignal>
#include <ctime>

#include "platform/owners.h"

namespace platform {
namespace {

// Under a file size limit (RLIMIT_FSIZE) smaller than the new contents, the
// write that would pass the limit raises SIGXFSZ, which ends the process by
// default. The signal is held back for this thread while the file is written
// and one raised meanwhile is taken off before it is let through, so the
// write merely fails (EFBIG) and the old file stays.
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &signal_, &previous_);
    sigset_t pending;
    pendingBefore_ = sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1;
  }
  ~FileSizeSignalHeld() {
    // One that was pending before is not ours to take.
    const timespec now{0, 0};
    if (!pendingBefore_)
      while (sigtimedwait(&signal_, nullptr, &now) == SIGXFSZ) {
      }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

 private:
  sigset_t signal_;
  sigset_t previous_;
  bool pendingBefore_ = false;
};

}  // namespace

bool ReplaceFileContents(const std::string& fileName, std::string_view bytes) {
  // A name with a NUL byte would name another file to the C library.
  if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
  // CONSISTENT: GLib writes a temporary file beside the target, flushes it and
  // renames it over the target, so a reader sees the old bytes or the new ones
  // and a failed write leaves the old file alone.
  GError* raw = nullptr;
  const FileSizeSignalHeld held;
  const gboolean written =
      g_file_set_contents_full(fileName.c_str(), bytes.empty() ? "" : bytes.data(),
                               gssize(bytes.size()), G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw);
  GErrorPtr error(raw);
  return written != FALSE;
}

}  // namespace platform
