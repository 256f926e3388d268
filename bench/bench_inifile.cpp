// The INI reader against a plain read of the same file: on an account data
// file of the real size (one subscriber, 525 bytes) and on files at the
// 256 KiB bound, in layouts that are ordinary and in the two that cost the
// reader most: the most entries before the keys looked up, and the most
// sections. Both report bytes per second, so the cost of taking the file
// apart shows as the ratio of the two.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/inifile.h"

namespace {

// The twenty keys of USERINFO as the billing server sends them, for the
// subscriber numbered n.
std::string UserInfo(int n) {
  const std::string id = std::to_string(n);
  return "fulladdress=г. Новосибирск, ул. Лесная, д. " + id + ", кв. 17\n" +
         "realname=Иванов Пётр Сергеевич\n" + "cash=-" + id + ".50\n" + "password=s3cr3t" + id +
         "\n" + "login=user" + id + "\n" + "credit=100.00\n" + "creditexpire=2024-05-31\n" +
         "contract=Д-" + id + "/2023\n" + "tariff=Домашний 100\n" + "tariffnm=\"Домашний 200\"\n" +
         "payid=" + id + "\n" + "email=user" + id + "@example.net\n" + "phone=+7 383 200-00-00\n" +
         "mobile=+7 913 000-00-00\n" + "ip=10.0.0." + std::to_string(n % 250) + "\n" +
         "traffd=1234567\n" + "traffu=234567\n" + "traffd_conv=1.18 MB\n" + "traffu_conv=229 KB\n" +
         "trafftotal_conv=1.40 MB\n";
}

enum Layout : int64_t {
  // One subscriber after another, each with its USERINFO and CONF sections;
  // the reads find the first ones. At the real size, one subscriber: the
  // file as the server sends it.
  kManySections = 0,
  // One USERINFO section whose twenty keys come after the file's bulk of
  // other entries, then CONF: every entry of the big section is passed.
  kOneSection = 1,
  // As kOneSection, with the shortest entries there are ("k1=" and on): the
  // most entries a lookup passes before it finds its key.
  kShortLines = 2,
  // Headers of empty sections, with USERINFO and CONF last: the most sections
  // a lookup passes before it finds its own.
  kShortSections = 3,
};

// The file of that layout, at most size bytes long; for size 0, one
// subscriber.
std::string AccountData(std::size_t size, Layout layout) {
  std::string out;
  out.reserve(size + 4096);
  if (layout == kManySections) {
    for (int n = 0;; ++n) {
      const std::string subscriber = "[USERINFO]\n" + UserInfo(n) + "; end of subscriber " +
                                     std::to_string(n) + "\n\n[CONF]\ncurrency=руб.\n\n";
      if (n > 0 && out.size() + subscriber.size() > size) return out;
      out += subscriber;
    }
  }
  if (layout != kShortSections) out += "[USERINFO]\n";
  const std::string tail =
      (layout == kShortSections ? "[USERINFO]\n" : "") + UserInfo(1) + "\n[CONF]\ncurrency=руб.\n";
  for (int n = 0;; ++n) {
    const std::string id = std::to_string(n);
    std::string line;
    if (layout == kShortSections)
      line.append("[s").append(id).append("]\n");
    else if (layout == kShortLines)
      line.append("k").append(id).append("=\n");
    else
      line.append("history").append(id).append(" = платёж ").append(id).append(".00 ; ok\n");
    if (out.size() + line.size() + tail.size() > size) break;
    out += line;
  }
  return out + tail;
}

// The generated files, made once per size and layout in a directory removed
// at exit.
class Files {
 public:
  ~Files() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string& For(std::size_t size, Layout layout) {
    const auto id = std::make_pair(size, layout);
    auto found = paths_.find(id);
    if (found != paths_.end()) return found->second;
    if (dir_.empty()) {
      char tmpl[] = "/tmp/kelvane-bench-XXXXXX";
      if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary directory");
      dir_ = tmpl;
    }
    const std::string path =
        dir_ + "/pondrel-" + std::to_string(size) + "-" + std::to_string(layout) + ".ini";
    const std::string bytes = AccountData(size, layout);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return paths_[id] = path;
  }
  static std::size_t SizeOf(const std::string& path) { return std::filesystem::file_size(path); }

 private:
  std::string dir_;
  std::map<std::pair<std::size_t, Layout>, std::string> paths_;
};
Files files;

// The whole file into memory, as the reader does before it parses.
std::string PlainRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat st;
  ::fstat(fd, &st);
  std::string bytes(std::size_t(st.st_size) + 1, '\0');
  std::size_t used = 0;
  for (ssize_t got; (got = ::read(fd, bytes.data() + used, bytes.size() - used)) > 0;)
    used += std::size_t(got);
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

// The files of one benchmark run: its size and layout come from its arguments.
const std::string& FileOf(benchmark::State& state) {
  const auto layout = Layout(state.range(1));
  static constexpr const char* kLabels[] = {"many sections", "one big section", "short lines",
                                            "short sections"};
  state.SetLabel(state.range(0) == 0 ? "real file" : kLabels[layout]);
  return files.For(std::size_t(state.range(0)), layout);
}

void BM_PlainRead(benchmark::State& state) {
  const std::string& path = FileOf(state);
  for (auto _ : state) {
    std::string bytes = PlainRead(path);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Files::SizeOf(path)));
}

// The twenty USERINFO keys the account display reads, and the currency.
template <class Reader>
void ReadAccountKeys(const Reader& ini) {
  static constexpr const char* kKeys[] = {
      "fulladdress", "realname",     "cash",        "password",    "login",
      "credit",      "creditexpire", "contract",    "tariff",      "tariffnm",
      "payid",       "email",        "phone",       "mobile",      "ip",
      "traffd",      "traffu",       "traffd_conv", "traffu_conv", "trafftotal_conv"};
  for (const char* key : kKeys) {
    std::string value = ini.ReadString("USERINFO", key, "-");
    benchmark::DoNotOptimize(value.data());
  }
  std::string currency = ini.ReadString("CONF", "currency", "-");
  benchmark::DoNotOptimize(currency.data());
}

// What the account display does with pondrel.ini: create a reader and read
// its keys.
void BM_IniFile(benchmark::State& state) {
  const std::string& path = FileOf(state);
  for (auto _ : state) ReadAccountKeys(platform::TIniFile(path));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Files::SizeOf(path)));
}

// The same from bytes already in memory: the parse and the lookups alone,
// without the system calls of reading the file.
void BM_IniContent(benchmark::State& state) {
  const std::string bytes = PlainRead(FileOf(state));
  for (auto _ : state) ReadAccountKeys(platform::IniContent::Parse(bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// The real file, and each layout at pondrel.ini's bound (kMaxAccountBytes).
void Sizes(benchmark::internal::Benchmark* b) {
  constexpr int64_t kKiB = 1 << 10;
  b->Args({0, kManySections});
  for (int64_t layout : {kManySections, kOneSection, kShortLines, kShortSections})
    b->Args({256 * kKiB, layout});
  b->ArgNames({"bytes", "layout"})->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_PlainRead)->Apply(Sizes);
BENCHMARK(BM_IniFile)->Apply(Sizes);
BENCHMARK(BM_IniContent)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
