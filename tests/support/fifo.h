#pragma once
// A FIFO for tests of code that must never wait on one. Should a reader still
// be blocked in its open after the grace period, the FIFO is opened for
// writing and closed again, which lets that reader go on with nothing to
// read: a test of code that waits then fails instead of hanging.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class UnansweredFifo {
 public:
  explicit UnansweredFifo(std::string path,
                          std::chrono::milliseconds grace = std::chrono::seconds(5));
  ~UnansweredFifo();
  UnansweredFifo(const UnansweredFifo&) = delete;
  UnansweredFifo& operator=(const UnansweredFifo&) = delete;

  bool Created() const { return created_; }
  // A reader waited in its open until the grace period ended.
  bool ReaderWaited() const { return readerWaited_; }

 private:
  void Watch(std::chrono::milliseconds grace);

  std::string path_;
  bool created_ = false;
  std::atomic<bool> readerWaited_{false};
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace testing_support
