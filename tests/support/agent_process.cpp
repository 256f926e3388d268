/*
 * Starts the agent binary in a forked child, with standard input and output on /dev/null and
 * standard error in a file of its working directory. Wait polls waitpid without blocking and keeps
 * the first status it reaps. Later calls, and Running through Wait(0), return that kept value
 * without reaping again. Errors rereads the whole file on each call, and WaitForError polls it
 * every 20 ms until the text appears or time runs out.
 */
#include "support/agent_process.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testing_support {

AgentProcess::AgentProcess(const std::string& dir, const std::vector<std::string>& environment,
                           int uid, const std::string& binary)
    : errorFile_(dir + "/agent.stderr") {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Exit codes 120 (chdir), 122 (dropping to uid) and 121 (exec) mark where the child's start
    // failed; Wait then reports them like any exit status.
    if (chdir(dir.c_str()) != 0) _exit(120);
    int fd = open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 2);
      close(fd);
    }
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    // The group id is set to the same number as the user id, and before setuid, because after
    // setuid the process can no longer change its group.
    if (uid >= 0 && (setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) _exit(122);
    for (const auto& variable : environment) putenv(const_cast<char*>(variable.c_str()));
    execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    _exit(121);
  }
}

AgentProcess::~AgentProcess() {
  if (!Running()) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
}

std::optional<int> AgentProcess::Wait(int ms) {
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  while (!status_) {
    int status;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A signal maps above 128, e.g. the destructor's SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (g_get_monotonic_time() >= end) break;
    g_usleep(10000);
  }
  return status_;
}

bool AgentProcess::Running() {
  return !Wait(0).has_value();
}

std::string AgentProcess::Errors() const {
  std::ifstream in(errorFile_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool AgentProcess::WaitForError(const std::string& text, int ms) const {
  const gint64 end = g_get_monotonic_time() + gint64(ms) * 1000;
  do {
    if (Errors().find(text) != std::string::npos) return true;
    g_usleep(20000);
  } while (g_get_monotonic_time() < end);
  return false;
}

}  // namespace testing_support
