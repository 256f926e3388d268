// Starting a GUI program and following it from outside, through the X server:
// when its first window is mapped, closing that window as a window manager's
// close button does, and what the process cost once it has ended. Nothing is
// loaded into the program, so what is measured is the program as shipped.
#pragma once

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// A child process started in a working directory of its own. Its standard
// output goes nowhere, its standard error to `log` (appended; nowhere when
// empty). Still running at destruction, it is killed and reaped.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& dir, const std::string& log);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // Readable once the process has ended.
  int PidFd() const { return pidfd_; }
  // Taken just before the fork.
  Clock::time_point Started() const { return started_; }
  // The high-water mark of the resident set of the running image, in KiB
  // (VmHWM); 0 when it cannot be read.
  long PeakRssKiB() const;

  struct End {
    int status = 0;          // as from wait4
    bool killed = false;     // it did not end within the time given
    struct rusage usage {};  // ru_maxrss: peak resident set in KiB
  };
  // Waits up to `timeout` for the process to end, then kills it.
  End Wait(Clock::duration timeout);

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  Clock::time_point started_;
};

// A window of a watched program, and when its first MapNotify was read.
struct Mapped {
  Window window = 0;
  Clock::time_point at;
};

// One connection to $DISPLAY that hears of every window created on the root.
// Windows of the window manager's own, override-redirect windows (popups,
// menus, balloons) and windows embedded through XEmbed (tray icons) are never
// taken for a program's window.
class Desktop {
 public:
  Desktop();  // throws std::runtime_error without a display
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The first map of a window of `child` titled `title`; nothing when the
  // process ends first or `timeout` passes.
  std::optional<Mapped> WaitForMap(const Child& child, const std::string& title,
                                   Clock::duration timeout);
  // Sends WM_DELETE_WINDOW, as the close button of the frame does.
  void RequestClose(Window window);

 private:
  bool IsProgramWindow(Window window, pid_t pid, const std::string& title);
  bool Property(Window window, Atom name, Atom type, std::vector<unsigned char>& value,
                int& format);
  std::string Title(Window window);

  Display* display_ = nullptr;
  Window root_ = 0;
  Atom netWmPid_, xembedInfo_, netWmName_, utf8String_, wmProtocols_, wmDeleteWindow_;
  std::set<Window> watched_;
};

// The options of a program, each of the form --name VALUE. Text and Number
// say where an option's value goes, Parse reads the command line into them.
// A mistake (an unknown option, one without a value, a number that is not
// one) ends the program as Fail does: the message and the usage on standard
// error, exit status 2.
class OptionParser {
 public:
  // usage: the options as the usage line shows them, after the program name.
  OptionParser(std::string program, std::string usage);
  OptionParser& Text(const std::string& name, std::string& value);
  OptionParser& Number(const std::string& name, int& value);
  void Parse(int argc, char** argv) const;
  [[noreturn]] void Fail(const std::string& message) const;

 private:
  std::string program_;
  std::string usage_;
  std::map<std::string, std::string*> texts_;
  std::map<std::string, int*> numbers_;
};

// The median of a few figures (the mean of the middle two for an even count).
double Median(std::vector<double> values);
// The q-quantile (0 the least, 1 the greatest), interpolated between ranks.
double Quantile(std::vector<double> values, double q);

}  // namespace bench
