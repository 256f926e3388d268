#include "support/fifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

UnansweredFifo::UnansweredFifo(std::string path, std::chrono::milliseconds grace)
    : path_(std::move(path)), created_(::mkfifo(path_.c_str(), 0600) == 0) {
  if (created_) watcher_ = std::thread([this, grace] { Watch(grace); });
}

UnansweredFifo::~UnansweredFifo() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void UnansweredFifo::Watch(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_.wait_for(lock, grace, [this] { return stopping_; })) return;
  // From now on every reader found waiting is let go; a writer that opens
  // without waiting succeeds only while a reader has the FIFO open.
  do {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      readerWaited_ = true;
      ::close(fd);
    }
  } while (!stop_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; }));
}

}  // namespace testing_support
