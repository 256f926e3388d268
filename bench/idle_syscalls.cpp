// The system calls of an idle agent: started in a working directory whose
// kelvane.ini points at a running server, filled, left alone until its tray
// balloon has gone, then counted for a few seconds. Between its timers the
// agent should make none at all.
//
//   idle_syscalls --agent PATH --dir DIR [--seconds 10] [--quiet-ms 4000]
//                 [--tool auto|perf|strace] [--json FILE] [--log FILE]
//
// The count comes from `perf trace -s`, which reads the kernel's system-call
// tracepoints and leaves the process alone; without perf, from `strace -f -c`,
// whose attaching interrupts the call the agent sleeps in (that one restarted
// call shows in the count).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"

namespace {

struct Options {
  std::string agent;
  std::string dir;
  int seconds = 10;
  int quietMs = 4000;
  std::string tool = "auto";
  std::string json;
  std::string log;
};

Options Parse(int argc, char** argv) {
  Options o;
  bench::OptionParser options("idle_syscalls",
                              "--agent PATH --dir DIR [--seconds N] [--quiet-ms MS]\n"
                              "                     [--tool auto|perf|strace] [--json FILE]"
                              " [--log FILE]");
  options.Text("--agent", o.agent)
      .Text("--dir", o.dir)
      .Number("--seconds", o.seconds)
      .Number("--quiet-ms", o.quietMs)
      .Text("--tool", o.tool)
      .Text("--json", o.json)
      .Text("--log", o.log)
      .Parse(argc, argv);
  if (o.agent.empty() || o.dir.empty()) options.Fail("--agent and --dir are needed");
  if (o.tool != "auto" && o.tool != "perf" && o.tool != "strace") options.Fail("unknown --tool");
  return o;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

using Calls = std::map<std::string, long>;

// perf trace -s: a table per thread, "syscall calls errors ..." under a line
// of dashes, ended by an empty line.
Calls ParsePerfSummary(std::istream& in) {
  Calls calls;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    const auto w = Words(line);
    if (w.empty()) {
      inTable = false;
    } else if (w[0].find_first_not_of('-') == std::string::npos) {
      inTable = true;
    } else if (inTable && w.size() >= 2 && IsNumber(w[1])) {
      calls[w[0]] += std::atol(w[1].c_str());
    }
  }
  return calls;
}

// strace -c: "% time seconds usecs/call calls [errors] syscall" rows between
// two lines of dashes, then the total.
Calls ParseStraceSummary(std::istream& in) {
  Calls calls;
  int rules = 0;
  for (std::string line; std::getline(in, line);) {
    const auto w = Words(line);
    if (w.empty()) continue;
    if (w[0].find_first_not_of('-') == std::string::npos) {
      ++rules;
    } else if (rules == 1 && w.size() >= 5 && IsNumber(w[3])) {
      calls[w.back()] += std::atol(w[3].c_str());
    }
  }
  return calls;
}

// Runs the counting tool on `pid` for `seconds`; false when it could not.
bool Count(const std::string& tool, pid_t pid, int seconds, const std::string& log, Calls& calls) {
  char path[] = "/tmp/kelvane-idle-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return false;
  ::close(fd);
  const std::string p = std::to_string(pid), s = std::to_string(seconds);
  std::vector<std::string> argv;
  if (tool == "perf")
    argv = {"/usr/bin/env", "perf", "trace", "-s", "-o", path, "-p", p, "--", "sleep", s};
  else
    argv = {"/usr/bin/env", "timeout", "-s", "INT", s, "strace", "-f", "-c", "-o", path, "-p", p};
  bench::Child counter(argv, "", log);
  const bench::Child::End end = counter.Wait(std::chrono::seconds(seconds + 20));
  std::ifstream out(path);
  // timeout exits with 124 once it has stopped strace, which is the normal end.
  const bool ok =
      !end.killed && WIFEXITED(end.status) &&
      (WEXITSTATUS(end.status) == 0 || (tool == "strace" && WEXITSTATUS(end.status) == 124)) &&
      out.good();
  if (ok) calls = tool == "perf" ? ParsePerfSummary(out) : ParseStraceSummary(out);
  ::unlink(path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  Calls calls;
  std::string used;
  try {
    bench::Desktop desktop;
    bench::Child agent({o.agent}, o.dir, o.log);
    const auto mapped = desktop.WaitForMap(agent, "Kelvane", std::chrono::seconds(30));
    if (!mapped) throw std::runtime_error("the agent's window was not mapped (see --log)");
    std::this_thread::sleep_for(std::chrono::milliseconds(o.quietMs));

    const std::vector<std::string> tools = o.tool == "auto"
                                               ? std::vector<std::string>{"perf", "strace"}
                                               : std::vector<std::string>{o.tool};
    for (const std::string& tool : tools) {
      if (Count(tool, agent.Pid(), o.seconds, o.log, calls)) {
        used = tool == "perf" ? "perf trace" : "strace -f -c";
        break;
      }
    }
    desktop.RequestClose(mapped->window);
    agent.Wait(std::chrono::seconds(10));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "idle_syscalls: %s\n", e.what());
    return 1;
  }
  if (used.empty()) {
    std::fprintf(stderr, "idle_syscalls: neither perf trace nor strace could count\n");
    return 1;
  }

  long total = 0;
  for (const auto& [name, n] : calls) total += n;
  std::printf("system calls of the idle agent over %d s (%s): %ld\n", o.seconds, used.c_str(),
              total);
  for (const auto& [name, n] : calls) std::printf("  %-20s %ld\n", name.c_str(), n);
  if (!o.json.empty()) {
    std::ofstream out(o.json);
    out << "{\"seconds\": " << o.seconds << ", \"tool\": \"" << used << "\", \"total\": " << total
        << ", \"calls\": {";
    bool first = true;
    for (const auto& [name, n] : calls) {
      out << (first ? "" : ", ") << '"' << name << "\": " << n;
      first = false;
    }
    out << "}}\n";
  }
  return 0;
}
