// Start-up time and peak memory of the agent next to a bare GTK2 window.
//
//   startup --agent PATH --agent-dir DIR --bare PATH [--runs 15] [--warmup 1]
//           [--settle-ms 500] [--json FILE] [--log FILE]
//
// Each run forks and executes the program and times it from the fork to the
// first MapNotify of its window, heard on the root window of $DISPLAY. After
// --settle-ms (time to paint) the window is closed with WM_DELETE_WINDOW and
// the peak resident set is taken from wait4. The agent runs in --agent-dir,
// which holds its kelvane.ini pointing at a server that is up already, so its
// time covers the downloads, the grid load and the first display. The two
// programs take turns, each going first in every other run; the warm-up runs
// are not counted. Prints every run, the medians and their ratios.
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launch.h"

namespace {

struct Program {
  const char* name;
  std::string path;
  std::string dir;
  std::string title;
  std::vector<double> mapMs;
  std::vector<double> rssMiB;
  std::vector<double> cpuMs;
};

struct Options {
  Program bare{"bare window", "", "", "Bare window", {}, {}, {}};
  Program agent{"agent", "", "", "Kelvane", {}, {}, {}};
  int runs = 15;
  int warmup = 1;
  int settleMs = 500;
  std::string json;
  std::string log;
};

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr,
               "startup: %s\n"
               "usage: startup --agent PATH --agent-dir DIR --bare PATH [--runs N] [--warmup N]\n"
               "               [--settle-ms MS] [--json FILE] [--log FILE]\n",
               message);
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) Usage(("no value for " + arg).c_str());
    const char* value = argv[++i];
    if (arg == "--agent")
      o.agent.path = value;
    else if (arg == "--agent-dir")
      o.agent.dir = value;
    else if (arg == "--bare")
      o.bare.path = value;
    else if (arg == "--runs")
      o.runs = std::atoi(value);
    else if (arg == "--warmup")
      o.warmup = std::atoi(value);
    else if (arg == "--settle-ms")
      o.settleMs = std::atoi(value);
    else if (arg == "--json")
      o.json = value;
    else if (arg == "--log")
      o.log = value;
    else
      Usage(("unknown option " + arg).c_str());
  }
  if (o.agent.path.empty() || o.agent.dir.empty() || o.bare.path.empty())
    Usage("--agent, --agent-dir and --bare are needed");
  if (o.runs < 1) Usage("--runs must be at least 1");
  return o;
}

struct Sample {
  double mapMs = 0;
  double rssMiB = 0;  // wait4's ru_maxrss
  double hwmMiB = 0;  // VmHWM just before the window was closed
  double cpuMs = 0;   // user and system time of the whole life, from wait4
};

Sample RunOnce(bench::Desktop& desktop, const Program& program, const Options& o) {
  bench::Child child({program.path}, program.dir, o.log);
  const auto mapped = desktop.WaitForMap(child, program.title, std::chrono::seconds(30));
  if (!mapped)
    throw std::runtime_error(std::string(program.name) + ": no window titled \"" + program.title +
                             "\" was mapped (see --log)");
  Sample s;
  s.mapMs = std::chrono::duration<double, std::milli>(mapped->at - child.Started()).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(o.settleMs));
  s.hwmMiB = double(child.PeakRssKiB()) / 1024;
  desktop.RequestClose(mapped->window);
  const bench::Child::End end = child.Wait(std::chrono::seconds(10));
  if (end.killed)
    std::fprintf(stderr, "startup: %s did not end after WM_DELETE_WINDOW; killed\n", program.name);
  else if (!WIFEXITED(end.status) || WEXITSTATUS(end.status) != 0)
    std::fprintf(stderr, "startup: %s ended with status %d\n", program.name, end.status);
  s.rssMiB = double(end.usage.ru_maxrss) / 1024;
  auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
  s.cpuMs = ms(end.usage.ru_utime) + ms(end.usage.ru_stime);
  return s;
}

void WriteJson(const Options& o, const std::string& path) {
  std::ofstream out(path);
  auto list = [&](const std::vector<double>& v) {
    std::string s = "[";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + "]";
  };
  auto program = [&](const Program& p) {
    return std::string("{\"map_ms\": ") + list(p.mapMs) +
           ", \"median_map_ms\": " + std::to_string(bench::Median(p.mapMs)) +
           ", \"peak_rss_mib\": " + list(p.rssMiB) +
           ", \"median_peak_rss_mib\": " + std::to_string(bench::Median(p.rssMiB)) +
           ", \"cpu_ms\": " + list(p.cpuMs) +
           ", \"median_cpu_ms\": " + std::to_string(bench::Median(p.cpuMs)) + "}";
  };
  out << "{\"runs\": " << o.runs << ", \"warmup\": " << o.warmup
      << ", \"settle_ms\": " << o.settleMs << ",\n \"bare\": " << program(o.bare)
      << ",\n \"agent\": " << program(o.agent) << "}\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  try {
    bench::Desktop desktop;
    std::printf("%-6s %-12s %10s %10s %10s %10s\n", "run", "program", "start→map", "peak RSS",
                "VmHWM", "CPU time");
    for (int run = 0; run < o.warmup + o.runs; ++run) {
      const bool counted = run >= o.warmup;
      Program* order[2] = {&o.bare, &o.agent};
      if (run % 2) std::swap(order[0], order[1]);
      for (Program* p : order) {
        const Sample s = RunOnce(desktop, *p, o);
        std::printf("%-6s %-12s %7.1f ms %6.1f MiB %6.1f MiB %7.1f ms\n",
                    counted ? std::to_string(run - o.warmup + 1).c_str() : "warmup", p->name,
                    s.mapMs, s.rssMiB, s.hwmMiB, s.cpuMs);
        std::fflush(stdout);
        if (!counted) continue;
        p->mapMs.push_back(s.mapMs);
        p->rssMiB.push_back(s.rssMiB);
        p->cpuMs.push_back(s.cpuMs);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "startup: %s\n", e.what());
    return 1;
  }

  // The launcher's own peak, which a forked child inherits until its exec:
  // below the programs' peaks, it does not show in theirs.
  struct rusage self {};
  getrusage(RUSAGE_SELF, &self);
  const double map = bench::Median(o.agent.mapMs) / bench::Median(o.bare.mapMs);
  const double rss = bench::Median(o.agent.rssMiB) / bench::Median(o.bare.rssMiB);
  std::printf("\nmedians of %d runs (launcher's own peak %.1f MiB):\n", o.runs,
              double(self.ru_maxrss) / 1024);
  std::printf("  start→map  agent %7.1f ms   bare window %7.1f ms   ratio %.2f\n",
              bench::Median(o.agent.mapMs), bench::Median(o.bare.mapMs), map);
  std::printf("  peak RSS   agent %7.1f MiB  bare window %7.1f MiB  ratio %.2f\n",
              bench::Median(o.agent.rssMiB), bench::Median(o.bare.rssMiB), rss);
  std::printf("  CPU time   agent %7.1f ms   bare window %7.1f ms   ratio %.2f (whole life)\n",
              bench::Median(o.agent.cpuMs), bench::Median(o.bare.cpuMs),
              bench::Median(o.agent.cpuMs) / bench::Median(o.bare.cpuMs));
  if (!o.json.empty()) WriteJson(o, o.json);
  return 0;
}
