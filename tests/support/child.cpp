/*
 * Forks, runs the body in the child and sends its returned text back through a pipe. The parent
 * reads that text to end of file and then reaps the child. The exit status decides whether the
 * text, a description of how the child ended, or nullopt is returned.
 */
#include "support/child.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace testing_support {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// The child's exit status when it could not drop root's privileges.
constexpr int kNotDropped = 100;

}  // namespace

std::optional<std::string> RunInChild(const std::function<std::string()>& body, ChildUser user) {
  int report[2];
  if (::pipe(report) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return "no child";
  }
  if (child == 0) {
    ::close(report[0]);
    // Supplementary groups are cleared and the group set before setuid, because once the process
    // runs as nobody it may change neither.
    if (user == ChildUser::kUnprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0))
      ::_exit(kNotDropped);
    const std::string problems = body();
    [[maybe_unused]] const ssize_t written = ::write(report[1], problems.data(), problems.size());
    ::_exit(0);
  }
  ::close(report[1]);
  std::string problems;
  char buffer[512];
  // read returns 0 only when every write end is closed: the child's closes as it exits, and the
  // parent closed its own copy just above.
  for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
    problems.append(buffer, std::size_t(got));
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status))
    return "the child was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
           strsignal(WTERMSIG(status)) + ")";
  // Exit status 100 is taken to mean the privilege drop failed, so the caller gets nullopt and can
  // skip the test.
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotDropped) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child exited with " + std::to_string(WEXITSTATUS(status));
  return problems;
}

}  // namespace testing_support
