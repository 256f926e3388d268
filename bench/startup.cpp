// Start-up time and peak memory of the agent next to a bare GTK2 window and
// a plain program that builds a window like the agent's eagerly.
//
//   startup --agent PATH --agent-dir DIR --bare PATH [--eager PATH] [--candidate PATH]
//           [--runs 21] [--warmup 1] [--settle-ms 500] [--json FILE] [--log FILE]
//
// Each run forks and executes the program and times it from the fork to the
// first MapNotify of its window, heard on the root window of $DISPLAY. After
// --settle-ms (time to paint) the window is closed with WM_DELETE_WINDOW and
// the peak resident set is taken from wait4. The agent runs in --agent-dir,
// which holds its kelvane.ini pointing at a server that is up already, so its
// time covers the downloads, the grid load and the first display. The
// programs take turns, the first of a run moving on by one every run, so each
// goes first as often as the others; the warm-up runs are not counted.
// --candidate is another build of the agent, run in turn with the rest in the
// same directory, to weigh a change against the build before it. Prints every
// run, then per program the median with the quartiles and the extremes, and
// the ratios of the medians.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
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
  Program eager{"eager plain", "", "", "Eager window", {}, {}, {}};
  Program agent{"agent", "", "", "Kelvane", {}, {}, {}};
  Program candidate{"candidate", "", "", "Kelvane", {}, {}, {}};
  int runs = 21;
  int warmup = 1;
  int settleMs = 500;
  std::string json;
  std::string log;
};

Options Parse(int argc, char** argv) {
  Options o;
  bench::OptionParser options(
      "startup",
      "--agent PATH --agent-dir DIR --bare PATH [--eager PATH]\n"
      "               [--candidate PATH] [--runs N] [--warmup N] [--settle-ms MS] [--json FILE]\n"
      "               [--log FILE]");
  options.Text("--agent", o.agent.path)
      .Text("--agent-dir", o.agent.dir)
      .Text("--bare", o.bare.path)
      .Text("--eager", o.eager.path)
      .Text("--candidate", o.candidate.path)
      .Number("--runs", o.runs)
      .Number("--warmup", o.warmup)
      .Number("--settle-ms", o.settleMs)
      .Text("--json", o.json)
      .Text("--log", o.log)
      .Parse(argc, argv);
  o.candidate.dir = o.agent.dir;
  if (o.agent.path.empty() || o.agent.dir.empty() || o.bare.path.empty())
    options.Fail("--agent, --agent-dir and --bare are needed");
  if (o.runs < 1) options.Fail("--runs must be at least 1");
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
  // Per figure its runs, median and quartiles (q1, q3), minimum and maximum.
  auto figure = [&](const char* name, const std::vector<double>& v) {
    const std::string n = std::string("\"") + name;
    return n + "\": " + list(v) + ", \"median_" + name + "\": " + std::to_string(bench::Median(v)) +
           ", " + n + "_q1\": " + std::to_string(bench::Quantile(v, 0.25)) + ", " + n +
           "_q3\": " + std::to_string(bench::Quantile(v, 0.75)) + ", " + n +
           "_min\": " + std::to_string(bench::Quantile(v, 0)) + ", " + n +
           "_max\": " + std::to_string(bench::Quantile(v, 1));
  };
  auto program = [&](const Program& p) {
    return "{" + figure("map_ms", p.mapMs) + ",\n   " + figure("peak_rss_mib", p.rssMiB) +
           ",\n   " + figure("cpu_ms", p.cpuMs) + "}";
  };
  out << "{\"runs\": " << o.runs << ", \"warmup\": " << o.warmup
      << ", \"settle_ms\": " << o.settleMs << ",\n \"bare\": " << program(o.bare);
  if (!o.eager.path.empty()) out << ",\n \"eager\": " << program(o.eager);
  out << ",\n \"agent\": " << program(o.agent);
  if (!o.candidate.path.empty()) out << ",\n \"candidate\": " << program(o.candidate);
  out << "}\n";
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
      std::vector<Program*> programs = {&o.bare, &o.agent};
      if (!o.eager.path.empty()) programs.insert(programs.begin() + 1, &o.eager);
      if (!o.candidate.path.empty()) programs.push_back(&o.candidate);
      std::rotate(programs.begin(),
                  programs.begin() + std::ptrdiff_t(std::size_t(run) % programs.size()),
                  programs.end());
      for (Program* p : programs) {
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
  std::printf("\nmedians of %d runs [quartiles] (min-max); launcher's own peak %.1f MiB:\n", o.runs,
              double(self.ru_maxrss) / 1024);
  std::vector<const Program*> shown = {&o.bare};
  if (!o.eager.path.empty()) shown.push_back(&o.eager);
  shown.push_back(&o.agent);
  if (!o.candidate.path.empty()) shown.push_back(&o.candidate);
  auto spread = [](const std::vector<double>& v, const char* unit) {
    std::printf("  %7.1f %-3s [%.1f-%.1f] (%.1f-%.1f)", bench::Median(v), unit,
                bench::Quantile(v, 0.25), bench::Quantile(v, 0.75), bench::Quantile(v, 0),
                bench::Quantile(v, 1));
  };
  for (const Program* p : shown) {
    std::printf("  %-12s start→map", p->name);
    spread(p->mapMs, "ms");
    std::printf("  peak RSS");
    spread(p->rssMiB, "MiB");
    std::printf("  CPU %.1f ms\n", bench::Median(p->cpuMs));
  }
  auto ratio = [](const Program& a, const Program& b) {
    std::printf("  %s / %s: start→map %.2f, peak RSS %.2f, CPU time %.2f\n", a.name, b.name,
                bench::Median(a.mapMs) / bench::Median(b.mapMs),
                bench::Median(a.rssMiB) / bench::Median(b.rssMiB),
                bench::Median(a.cpuMs) / bench::Median(b.cpuMs));
  };
  ratio(o.agent, o.bare);
  if (!o.eager.path.empty()) {
    ratio(o.eager, o.bare);
    ratio(o.agent, o.eager);
  }
  if (!o.candidate.path.empty()) {
    ratio(o.candidate, o.bare);
    ratio(o.candidate, o.agent);
  }
  if (!o.json.empty()) WriteJson(o, o.json);
  return 0;
}
