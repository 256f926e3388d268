/*
 * Runs a program in a child process, follows its windows through the X server, reads command-line
 * options and sums up figures. Child forks and execs the program, keeps a pidfd for it, and Wait
 * turns that pidfd into a bounded wait that ends in a kill and a wait4 reap. Desktop listens for
 * top-level windows created on the root. WaitForMap checks each one by its _NET_WM_PID, the
 * absence of _XEMBED_INFO and its title, and RequestClose sends WM_DELETE_WINDOW to the window
 * found. Because the root is listened to only from the Desktop's construction, a window created
 * before then is never reported.
 */
#include "launch.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

// The wait is capped at one second, so poll loops wake at least that often to check the deadline.
// Examples: 2.5 s left gives 1000, 300 ms left gives 300, and a deadline already passed gives 0.
int PollMilliseconds(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<long long>(left, 0, 1000));
}

// Windows go away under us all the time (frames, other programs' windows):
// an error about one of them is not ours to report.
int IgnoreXError(Display*, XErrorEvent*) {
  // Returning instead of using Xlib's default handler, which ends the process, lets Xlib calls on
  // vanished windows simply fail.
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- Child

Child::Child(const std::vector<std::string>& argv, const std::string& dir, const std::string& log) {
  // execv needs a null-terminated array; the pointers stay valid because `argv` outlives the exec.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const char* errPath = log.empty() ? "/dev/null" : log.c_str();

  started_ = Clock::now();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    // A failed open leaves the inherited stream in place. The parent sees a failed chdir or exec
    // only as exit status 126 or 127.
    const int out = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errPath, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) ::dup2(out, STDOUT_FILENO);
    if (err >= 0) ::dup2(err, STDERR_FILENO);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  // If pidfd_open fails, the child is killed and reaped before the throw, because a throwing
  // constructor runs no destructor. The errno is saved first so that kill and waitpid cannot
  // overwrite it.
  pidfd_ = int(::syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) {
    const int saved = errno;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error(std::string("pidfd_open: ") + std::strerror(saved));
  }
}

Child::~Child() {
  // With a zero timeout, Wait polls once without waiting, kills the process if it is still
  // running, and reaps it.
  if (pid_ > 0) Wait(std::chrono::seconds(0));
  if (pidfd_ >= 0) ::close(pidfd_);
}

long Child::PeakRssKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

Child::End Child::Wait(Clock::duration timeout) {
  End end;
  if (pid_ <= 0) return end;
  pollfd fd{pidfd_, POLLIN, 0};
  const auto deadline = Clock::now() + timeout;
  // The loop repeats on a poll timeout slice or an interruption, and stops once the pidfd is
  // readable or the deadline has passed.
  while (::poll(&fd, 1, PollMilliseconds(deadline)) <= 0 && Clock::now() < deadline) {
  }
  if (!(fd.revents & POLLIN)) {
    ::kill(pid_, SIGKILL);
    end.killed = true;
  }
  // wait4 also fills `usage` and is retried when interrupted. Resetting pid_ makes later Waits and
  // the destructor return a default End.
  while (::wait4(pid_, &end.status, 0, &end.usage) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return end;
}

// ---------------------------------------------------------------- Desktop

Desktop::Desktop() {
  display_ = XOpenDisplay(nullptr);
  if (!display_) throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
  // The error handler is process-wide, so every Xlib error in the process is ignored from here on.
  XSetErrorHandler(&IgnoreXError);
  root_ = DefaultRootWindow(display_);
  netWmPid_ = XInternAtom(display_, "_NET_WM_PID", False);
  xembedInfo_ = XInternAtom(display_, "_XEMBED_INFO", False);
  netWmName_ = XInternAtom(display_, "_NET_WM_NAME", False);
  utf8String_ = XInternAtom(display_, "UTF8_STRING", False);
  wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
  wmDeleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  // SubstructureNotify on the root reports the creation and destruction of the root's children.
  // XSync makes the selection take effect before the constructor returns.
  XSelectInput(display_, root_, SubstructureNotifyMask);
  XSync(display_, False);
}

Desktop::~Desktop() {
  XCloseDisplay(display_);
}

bool Desktop::Property(Window window, Atom name, Atom type, std::vector<unsigned char>& value,
                       int& format) {
  Atom actualType = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length 1024 is counted in 32-bit units. An actual type of 0 (None) means the property does
  // not exist.
  if (XGetWindowProperty(display_, window, name, 0, 1024, False, type, &actualType, &format, &count,
                         &after, &data) != Success)
    return false;
  const bool found = actualType != 0 && data;
  if (found) {
    // Xlib hands 32-bit items out as longs.
    const std::size_t itemSize = format == 32 ? sizeof(long) : std::size_t(format / 8);
    value.assign(data, data + count * itemSize);
  }
  if (data) XFree(data);
  return found;
}

std::string Desktop::Title(Window window) {
  std::vector<unsigned char> value;
  int format = 0;
  // The UTF-8 _NET_WM_NAME is preferred and WM_NAME is the fallback; either must have 8-bit
  // format.
  if (Property(window, netWmName_, utf8String_, value, format) && format == 8)
    return std::string(value.begin(), value.end());
  if (Property(window, XA_WM_NAME, AnyPropertyType, value, format) && format == 8)
    return std::string(value.begin(), value.end());
  return {};
}

bool Desktop::IsProgramWindow(Window window, pid_t pid, const std::string& title) {
  std::vector<unsigned char> value;
  int format = 0;
  // The pid is read as one whole long, because 32-bit items arrive as longs.
  if (!Property(window, netWmPid_, XA_CARDINAL, value, format) || format != 32 ||
      value.size() < sizeof(long))
    return false;
  long owner = 0;
  std::memcpy(&owner, value.data(), sizeof owner);
  if (owner != pid) return false;
  // A window with any _XEMBED_INFO is a tray icon and is rejected.
  if (Property(window, xembedInfo_, AnyPropertyType, value, format)) return false;
  return Title(window) == title;
}

std::optional<Mapped> Desktop::WaitForMap(const Child& child, const std::string& title,
                                          Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  // The set is cleared so that windows watched by an earlier call are not matched again.
  watched_.clear();
  for (;;) {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      const auto at = Clock::now();
      Window candidate = 0;
      if (event.type == CreateNotify && event.xcreatewindow.parent == root_ &&
          !event.xcreatewindow.override_redirect) {
        // Its own MapNotify reaches us wherever the window manager moves it.
        const Window window = event.xcreatewindow.window;
        XSelectInput(display_, window, StructureNotifyMask);
        watched_.insert(window);
        // Mapped before we were listening: taken as mapped now.
        XWindowAttributes attributes;
        // For a window already destroyed, XGetWindowAttributes returns 0 and the ignored error
        // leaves the window out.
        if (XGetWindowAttributes(display_, window, &attributes) &&
            attributes.map_state != IsUnmapped)
          candidate = window;
      } else if (event.type == MapNotify && watched_.count(event.xmap.window)) {
        candidate = event.xmap.window;
      } else if (event.type == DestroyNotify) {
        watched_.erase(event.xdestroywindow.window);
      }
      // The time recorded is when the event was read, taken before the property checks.
      if (candidate && IsProgramWindow(candidate, child.Pid(), title)) return Mapped{candidate, at};
    }
    if (Clock::now() >= deadline) return std::nullopt;
    // poll wakes on X traffic or on the child's exit; the exit ends the wait with nothing.
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {child.PidFd(), POLLIN, 0}};
    ::poll(fds, 2, PollMilliseconds(deadline));
    if (fds[1].revents & POLLIN) return std::nullopt;
  }
}

void Desktop::RequestClose(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = wmProtocols_;
  event.xclient.format = 32;
  // ICCCM puts the protocol atom in l[0] and a timestamp in l[1]. NoEventMask sends the message to
  // the client that created the window, and XFlush sends it at once.
  event.xclient.data.l[0] = long(wmDeleteWindow_);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

// ---------------------------------------------------------------- OptionParser

OptionParser::OptionParser(std::string program, std::string usage)
    : program_(std::move(program)), usage_(std::move(usage)) {}

OptionParser& OptionParser::Text(const std::string& name, std::string& value) {
  // Only a pointer is stored, so the target must outlive Parse; registering a name again replaces
  // its target.
  texts_[name] = &value;
  return *this;
}

OptionParser& OptionParser::Number(const std::string& name, int& value) {
  numbers_[name] = &value;
  return *this;
}

void OptionParser::Parse(int argc, char** argv) const {
  // Arguments are read in name-value pairs. A name registered as both text and number is treated
  // as text.
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    const auto text = texts_.find(name);
    const auto number = numbers_.find(name);
    if (text == texts_.end() && number == numbers_.end()) Fail("unknown option " + name);
    if (i + 1 >= argc) Fail("no value for " + name);
    const char* value = argv[i + 1];
    if (text != texts_.end()) {
      *text->second = value;
      continue;
    }
    char* end = nullptr;
    errno = 0;
    // errno is reset so that a stale value cannot fail a good number. Example: "12x" fails on the
    // trailing x, and "3000000000" fails as above INT_MAX.
    const long n = std::strtol(value, &end, 10);
    if (end == value || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX)
      Fail(name + " takes a whole number, not \"" + value + "\"");
    *number->second = int(n);
  }
}

void OptionParser::Fail(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\nusage: %s %s\n", program_.c_str(), message.c_str(),
               program_.c_str(), usage_.c_str());
  std::exit(2);
}

// ---------------------------------------------------------------- figures

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  // Example: {3,1,2,4} sorts to 1,2,3,4, giving mid 2 and (2+3)/2 = 2.5.
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Example: for 10,20,30,40,50 and q 0.9, at is 3.6, so the result is 40 + 0.6·10 = 46. For q 1,
  // at is 4 and the last value is returned.
  const double at = std::clamp(q, 0.0, 1.0) * double(values.size() - 1);
  const std::size_t below = std::size_t(at);
  if (below + 1 >= values.size()) return values.back();
  return values[below] + (at - double(below)) * (values[below + 1] - values[below]);
}

}  // namespace bench
