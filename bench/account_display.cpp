// The cost of one account display (ShowAccountData) in the agent's window,
// with pondrel.ini at its size bound in the shapes that cost the window most,
// beside the demo's own file: the time from the call until the main loop has
// nothing left to do, the drawing of the subscriber tab included.
//
//   account_display [--runs 21] [--json FILE]
//
// The window runs in this process, shown on the display with the subscriber
// tab in front; a loopback server answers every download with 404, so the
// files on disk are the ones shown. Each timed display follows an untimed one
// of other values, so that every label really changes; the figures are the
// median and the slowest of the runs.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Unit1.h"
#include "bound_files.h"
#include "launch.h"
#include "platform/application.h"
#include "platform/events.h"
#include "support/script_server.h"

namespace {

using bench::AccountWithLongName;
using bench::Demo;

// pondrel.ini: every value the window shows as text grown alike, words of
// seven letters, up to the bound. The balance and the traffic stay numbers.
std::string AccountAllValuesLong() {
  const std::string numbers[] = {"cash", "traffd", "traffu"};
  std::string ini = Demo("pondrel.ini");
  const std::size_t end = ini.find("\n[CONF]");
  std::vector<std::size_t> starts;  // of the values to grow
  for (std::size_t line = ini.find('\n') + 1; line < end; line = ini.find('\n', line) + 1) {
    const std::size_t eq = ini.find('=', line);
    const std::string key = ini.substr(line, eq - line);
    if (std::find(std::begin(numbers), std::end(numbers), key) == std::end(numbers))
      starts.push_back(eq + 1);
  }
  const std::size_t each = (kMaxAccountBytes - ini.size()) / starts.size();
  std::string words(each, 'v');
  for (std::size_t i = 7; i < words.size(); i += 8) words[i] = ' ';
  for (auto at = starts.rbegin(); at != starts.rend(); ++at) ini.insert(*at, words);
  return ini;
}

// pondrel.ini: the demo's data after sections of keys the window never reads,
// up to the bound.
std::string AccountAfterOtherKeys() {
  const std::string demo = Demo("pondrel.ini");
  std::string other;
  for (int section = 0;; ++section) {
    std::string block = "[OTHER" + std::to_string(section) + "]\n";
    for (int key = 0; key < 50; ++key)
      block += "key" + std::to_string(key) + "=value " + std::to_string(key) + "\n";
    if (other.size() + block.size() + demo.size() > kMaxAccountBytes) break;
    other += block;
  }
  return other + demo;
}

struct Case {
  const char* name;
  std::function<std::string()> bytes;
};

const Case kCases[] = {
    {"the demo's pondrel.ini", [] { return Demo("pondrel.ini"); }},
    {"one long value of words", [] { return AccountWithLongName(true); }},
    {"one long unbroken value", [] { return AccountWithLongName(false); }},
    {"every text value long", AccountAllValuesLong},
    {"after other sections", AccountAfterOtherKeys},
};

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration();
}

void Write(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  std::string json;
  bench::OptionParser options("account_display", "[--runs N] [--json FILE]");
  options.Number("--runs", runs).Text("--json", json).Parse(argc, argv);
  if (runs < 1) options.Fail("--runs must be at least 1");

  char dir[] = "/tmp/kelvane-bench-display-XXXXXX";
  if (!::mkdtemp(dir) || ::chdir(dir) != 0) return 1;
  testing_support::ScriptServer server;
  server.SetHandler(
      [](const std::string&) { return testing_support::HttpAnswer(404, "not here"); });
  std::string config = Demo("kelvane.ini");
  const std::size_t url = config.find("\nurl") + 1;
  config.replace(url, config.find('\n', url) - url, "url = " + server.Url("/stat/index.php"));
  Write("kelvane.ini", config);
  Write("payments.xml", Demo("payments.xml"));
  Write("messages.dat", Demo("messages.dat"));
  // Other values than any case's, shown before each timed display.
  std::string other = Demo("pondrel.ini");
  other.replace(other.find("realname=") + 9, 5, "Marta");
  Write("pondrel.ini", other);

  int one = 1;
  char name[] = "kelvane";
  char* args[] = {name, nullptr};
  char** argvp = args;
  platform::TApplication application(one, argvp);
  std::vector<std::string> failures;
  platform::SetFailureHandler([&](const std::exception& e) { failures.push_back(e.what()); });
  application.CreateForm(kelform);
  kelform->Show();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(kelform->PageControl1.Widget()), 0);
  Drain();

  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::string lines;
  for (const Case& c : kCases) {
    const std::string bytes = c.bytes();
    std::vector<double> times;
    // One more run than counted: the first display of new text warms the
    // font caches.
    for (int run = 0; run <= runs; ++run) {
      Write("pondrel.ini", other);
      ShowAccountData();
      Drain();
      Write("pondrel.ini", bytes);
      const auto start = std::chrono::steady_clock::now();
      ShowAccountData();
      Drain();
      const auto idle = std::chrono::steady_clock::now();
      if (run > 0) times.push_back(ms(idle - start));
    }
    char line[512];
    std::snprintf(line, sizeof line,
                  "{\"case\": \"%s\", \"bytes\": %zu, \"runs\": %d, \"median_ms\": %.2f, "
                  "\"max_ms\": %.2f, \"failures\": %zu}",
                  c.name, bytes.size(), runs, bench::Median(times), bench::Quantile(times, 1),
                  failures.size());
    std::printf("%s\n", line);
    std::fflush(stdout);
    lines += (lines.empty() ? "" : ",\n") + std::string(line);
    for (const std::string& f : failures) std::fprintf(stderr, "%s: %s\n", c.name, f.c_str());
    failures.clear();
  }
  if (!json.empty()) std::ofstream(json) << "[" << lines << "]\n";

  for (const char* f : {"kelvane.ini", "pondrel.ini", "payments.xml", "messages.dat"})
    std::remove(f);
  ::chdir("/");
  ::rmdir(dir);
  std::_Exit(0);  // the window and the server go with the process
}
