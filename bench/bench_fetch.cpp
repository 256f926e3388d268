// Download of one body from a loopback server: FetchToFile against libcurl,
// for a 1 MiB and a 64 MiB body. Both paths end with the same file write, so
// the comparison is the HTTP client; a second pair leaves the file out.
// Prints the times and the ratio ours / libcurl (the goal: at most 1, and
// time linear in the body size).
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "Unit1.h"
#include "platform/filewrite.h"
#include "platform/httpsend.h"
#include "support/script_server.h"

namespace {

using testing_support::Close;
using testing_support::Script;
using testing_support::ScriptServer;
using testing_support::Send;
using testing_support::Stream;

// Answers every connection from now on with a body of size bytes, the
// alphabet over and over, streamed rather than held.
void ServeBody(ScriptServer& server, std::size_t size) {
  const std::string head =
      "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
      std::to_string(size) + "\r\n\r\n";
  server.SetHandler([head, size](const std::string&) {
    return Script{Send(head), Stream("abcdefghijklmnopqrstuvwxyz", size), Close()};
  });
}

ScriptServer* server = nullptr;
std::string outputFile;

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* to) {
  static_cast<std::string*>(to)->append(data, size * count);
  return size * count;
}

// One libcurl transfer into memory, a new handle per call as FetchToFile
// makes a new client per call.
bool CurlGet(const std::string& url, std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return false;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");  // loopback only, whatever the environment says
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const bool ok = curl_easy_perform(curl) == CURLE_OK;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return ok && status >= 100 && status <= 299;
}

// Sets the answer for a run and names the URL to fetch.
std::string Prepare(benchmark::State& state) {
  const std::size_t size = std::size_t(state.range(0));
  ServeBody(*server, size);
  return server->Url("/stat/index.php?kelvane&size=" + std::to_string(size));
}

void CountBytes(benchmark::State& state) {
  state.SetBytesProcessed(std::int64_t(state.iterations()) * state.range(0));
}

void BM_FetchToFile(benchmark::State& state) {
  const std::string url = Prepare(state);
  for (auto _ : state) {
    if (!FetchToFile(url, outputFile)) state.SkipWithError("FetchToFile failed");
  }
  CountBytes(state);
}

void BM_CurlToFile(benchmark::State& state) {
  const std::string url = Prepare(state);
  for (auto _ : state) {
    std::string body;
    if (!CurlGet(url, body) || !platform::ReplaceFileContents(outputFile, body))
      state.SkipWithError("libcurl transfer failed");
  }
  CountBytes(state);
}

void BM_HTTPMethod(benchmark::State& state) {
  const std::string url = Prepare(state);
  for (auto _ : state) {
    platform::THTTPSend http;
    if (!http.HTTPMethod("GET", url)) state.SkipWithError("HTTPMethod failed");
    benchmark::DoNotOptimize(http.Document.data());
  }
  CountBytes(state);
}

void BM_CurlToMemory(benchmark::State& state) {
  const std::string url = Prepare(state);
  for (auto _ : state) {
    std::string body;
    if (!CurlGet(url, body)) state.SkipWithError("libcurl transfer failed");
    benchmark::DoNotOptimize(body.data());
  }
  CountBytes(state);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_FetchToFile)->Apply(Sizes);
BENCHMARK(BM_CurlToFile)->Apply(Sizes);
BENCHMARK(BM_HTTPMethod)->Apply(Sizes);
BENCHMARK(BM_CurlToMemory)->Apply(Sizes);

// Keeps the mean real time per run name, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const std::pair<const char*, const char*> pairs[] = {{"BM_FetchToFile", "BM_CurlToFile"},
                                                         {"BM_HTTPMethod", "BM_CurlToMemory"}};
    std::printf("\nours / libcurl (real time, below 1 is faster):\n");
    for (const auto& [ours, curl] : pairs) {
      for (const char* size : {"1048576", "67108864"}) {
        const auto a = times_.find(std::string(ours) + "/" + size + "/real_time");
        const auto b = times_.find(std::string(curl) + "/" + size + "/real_time");
        if (a == times_.end() || b == times_.end()) continue;
        std::printf("  %-15s vs %-16s %9s bytes: %9.2f ms vs %9.2f ms  ratio %.2f\n", ours, curl,
                    size, a->second, b->second, a->second / b->second);
      }
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Where the benchmark stores the body; removed at the end.
  char dir[] = "/tmp/kelvane-bench-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  outputFile = std::string(dir) + "/pondrel.ini";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int status = 0;
  {
    ScriptServer body;
    server = &body;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 1;
    } else {
      RatioReporter reporter;
      benchmark::RunSpecifiedBenchmarks(&reporter);
      reporter.PrintRatios();
    }
    benchmark::Shutdown();
    server = nullptr;
  }
  curl_global_cleanup();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return status;
}
