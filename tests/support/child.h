#pragma once
// Part of a test in a child process of its own: to give up root's power over
// permissions, or to set a limit or mount a file system that must not outlast
// the test. The test's other threads (a loopback server's) stay in this
// process and go on serving the child.

#include <functional>
#include <optional>
#include <string>

namespace testing_support {

enum class ChildUser {
  kSame,  // the test's own user
  // The user nobody when the tests run as root, who passes every permission
  // check; else the test's own user.
  kUnprivileged,
};

// Runs body in a forked child as user. Returns what body returned (by custom
// "" when all was well, else what went wrong), or how the child ended when it
// did not return: by a signal, or by an exit of its own. nullopt when root's
// privileges cannot be dropped here.
std::optional<std::string> RunInChild(const std::function<std::string()>& body,
                                      ChildUser user = ChildUser::kSame);

}  // namespace testing_support
