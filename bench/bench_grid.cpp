// The grid file load next to expat's bare parse of the same bytes. The
// files declare the largest cellcount there is, so the numbers show the work
// follows the file and not cellcount; the ratio lines at the end compare the
// two at each size, and the load at 100,000 entries with the load at 10,000
// (linear would be 10).

#include <benchmark/benchmark.h>
#include <expat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "platform/gridfile.h"

namespace {

// A payments file of `entries` cell entries, cycling over the 4 x 99 cells
// of the payments grid, as the billing server writes it.
std::string PaymentsFile(int entries) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG>\n  <grid version=\"3\">\n"
      "    <saveoptions create=\"True\" position=\"True\" content=\"True\"/>\n"
      "    <content>\n      <cells cellcount=\"2147483647\">\n";
  for (int k = 1; k <= entries; ++k) {
    const int col = k % 4;
    const int row = 1 + (k / 4) % 99;
    std::string text;
    switch (col) {
      case 0:
        text = std::to_string(row);
        break;
      case 1:
        text = "2024-" + std::to_string(1 + k % 12) + "-" + std::to_string(1 + k % 28);
        break;
      case 2:
        text = std::to_string(100 + k % 900) + ".00";
        break;
      default:
        text = "-" + std::to_string(k % 500) + ".50 &amp; more";
        break;
    }
    xml += "        <cell" + std::to_string(k) + " column=\"" + std::to_string(col) + "\" row=\"" +
           std::to_string(row) + "\" text=\"" + text + "\"/>\n";
  }
  xml += "      </cells>\n    </content>\n  </grid>\n</CONFIG>\n";
  return xml;
}

const std::string& CachedFile(int entries) {
  static std::map<int, std::string> files;
  auto it = files.find(entries);
  if (it == files.end()) it = files.emplace(entries, PaymentsFile(entries)).first;
  return it->second;
}

void Describe(benchmark::State& state, const std::string& bytes) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
  state.SetComplexityN(state.range(0));
  state.counters["file_MB"] = double(bytes.size()) / 1e6;
}

void BM_ReadGridCells(benchmark::State& state) {
  const std::string& bytes = CachedFile(int(state.range(0)));
  for (auto _ : state) {
    auto cells = platform::ReadGridCells(bytes, "payments.xml", 4, 100);
    benchmark::DoNotOptimize(cells.data());
  }
  Describe(state, bytes);
}

// The floor: expat parses the same bytes with no handler at all.
void BM_ExpatParse(benchmark::State& state) {
  const std::string& bytes = CachedFile(int(state.range(0)));
  for (auto _ : state) {
    XML_Parser parser = XML_ParserCreate(nullptr);
    const XML_Status status = XML_Parse(parser, bytes.data(), int(bytes.size()), 1);
    benchmark::DoNotOptimize(status);
    XML_ParserFree(parser);
  }
  Describe(state, bytes);
}

// With the file shell: the existence check, the open and the read.
void BM_ReadGridFile(benchmark::State& state) {
  const std::string& bytes = CachedFile(int(state.range(0)));
  char path[] = "/tmp/kelvane-bench-grid-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot create a temporary file");
    return;
  }
  ::close(fd);
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  for (auto _ : state) {
    auto cells = platform::ReadGridFile(path, 4, 100);
    benchmark::DoNotOptimize(cells.data());
  }
  std::remove(path);
  Describe(state, bytes);
}

BENCHMARK(BM_ExpatParse)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReadGridCells)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_ReadGridFile)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Complexity(benchmark::oN);

// The console table, then one line per size: the grid load against the bare
// parse.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, as the library's own reporter does.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      times_[name.substr(slash + 1)][name.substr(0, slash)] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [entries, byName] : times_) {
      const auto bare = byName.find("BM_ExpatParse");
      if (bare == byName.end()) continue;
      for (const auto& [name, time] : byName) {
        if (name == bare->first) continue;
        std::printf("%s/%s: %.2f ms, bare expat parse %.2f ms, ratio %.2f\n", name.c_str(),
                    entries.c_str(), time, bare->second, time / bare->second);
      }
    }
    for (const auto& [name, small] : times_["10000"]) {
      const auto large = times_["100000"].find(name);
      if (large == times_["100000"].end()) continue;
      std::printf("%s: 100000 entries take %.2f times as long as 10000\n", name.c_str(),
                  large->second / small);
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
