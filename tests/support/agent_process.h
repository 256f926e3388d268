#pragma once
// The real agent binary, started in a working directory of the test's; its
// standard error goes to a file there. It is killed if the test leaves it
// running.

#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class AgentProcess {
 public:
  // Starts the binary (the agent's build by default) with the working
  // directory dir, as the given user id when it is not -1.
  explicit AgentProcess(const std::string& dir, const std::vector<std::string>& environment = {},
                        int uid = -1, const std::string& binary = KELVANE_BINARY);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  int pid() const { return pid_; }
  // Waits up to ms for the process to end: its exit status, or nullopt while
  // it still runs. A process ended by a signal gives 128 + the signal.
  std::optional<int> Wait(int ms);
  bool Running();
  // What it wrote to standard error so far.
  std::string Errors() const;
  // Waits until Errors() contains text.
  bool WaitForError(const std::string& text, int ms) const;

 private:
  int pid_ = -1;
  std::optional<int> status_;
  std::string errorFile_;
};

}  // namespace testing_support
