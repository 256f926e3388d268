// The cost of one refresh when the server sends a data file at its size
// bound, beside an ordinary refresh: how long the window is blocked, the peak
// resident size during the refresh and the resident size afterwards.
//
//   refresh_bound [--json FILE]            every case, each in a process of its own
//   refresh_bound --case NAME              one case, its figures as one JSON line
//
// The agent's window runs in this process, shown on the display, with the
// tab of the file under test in front so that its drawing counts; a loopback
// server thread answers the three requests (the demo's files, one of them
// replaced). Blocked is the time from the click on the refresh button until
// the main loop has nothing left to do: the downloads, the loads, the
// display and the drawing that follows.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "bound_files.h"
#include "platform/application.h"
#include "platform/events.h"

namespace {

using bench::AccountWithLongName;
using bench::Demo;
using bench::ReadFile;

// ---- the files at the bound, in the shapes that cost the window most
// (pondrel.ini's are in bound_files.h)

std::string Pad(std::string text, std::size_t size, char fill) {
  text.resize(size, fill);
  return text;
}

// payments.xml: cell entries cycling over the grid up to the bound.
std::string PaymentsManyEntries() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<CONFIG>\n<grid version=\"3\">\n"
      "<saveoptions content=\"True\"/>\n<content>\n<cells cellcount=\"2147483647\">\n";
  const std::string tail = "</cells>\n</content>\n</grid>\n</CONFIG>\n";
  for (int k = 1;; ++k) {
    const std::string entry = "<cell" + std::to_string(k) + " column=\"" + std::to_string(k % 4) +
                              "\" row=\"" + std::to_string(1 + (k / 4) % 99) + "\" text=\"2026-" +
                              std::to_string(1 + k % 12) + "-01 " + std::to_string(k) + ".00\"/>\n";
    if (xml.size() + entry.size() + tail.size() > kMaxPaymentsBytes) break;
    xml += entry;
  }
  return xml + tail;
}

// payments.xml: the bound filled by one cell's text.
std::string PaymentsOneLongCell() {
  const std::string head =
      "<CONFIG><grid version=\"3\"><saveoptions content=\"True\"/><content><cells "
      "cellcount=\"1\"><cell1 column=\"1\" row=\"1\" text=\"";
  const std::string tail = "\"/></cells></content></grid></CONFIG>\n";
  std::string text(kMaxPaymentsBytes - head.size() - tail.size(), 'p');
  for (std::size_t i = 7; i < text.size(); i += 8) text[i] = ' ';
  return head + text + tail;
}

// payments.xml: one entity expanded into every cell as far as the parser
// lets a file grow.
std::string PaymentsExpanded() {
  std::string xml = "<!DOCTYPE CONFIG [<!ENTITY e \"" + std::string(1000, 'e') +
                    "\">]>\n<CONFIG><grid version=\"3\"><saveoptions content=\"True\"/>"
                    "<content><cells cellcount=\"396\">";
  for (int k = 1; k <= 396; ++k) {
    xml += "<cell" + std::to_string(k) + " column=\"" + std::to_string(k % 4) + "\" row=\"" +
           std::to_string(1 + k / 4) + "\" text=\"";
    for (int r = 0; r < 9; ++r) xml += "&e;";
    xml += "\"/>";
  }
  return xml + "</cells></content></grid></CONFIG>\n";
}

// messages.dat: lines of 80 characters, one line of words, one unbroken run.
std::string MessagesShortLines() {
  std::string text;
  while (text.size() + 81 <= kMaxMessagesBytes) text += std::string(80, 'm') + "\n";
  return Pad(text, kMaxMessagesBytes, 'm');
}
std::string MessagesOneLineOfWords() {
  std::string text(kMaxMessagesBytes, 'w');
  for (std::size_t i = 7; i < text.size(); i += 8) text[i] = ' ';
  return text;
}
std::string MessagesOneRun() {
  return std::string(kMaxMessagesBytes, 'r');
}

struct Case {
  const char* name;
  const char* file;  // the file at its bound, or none
  int tab;           // page in front during the refresh
  std::function<std::string()> bytes;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"ordinary", nullptr, 0, nullptr},
      {"pondrel.ini, one long value of words", "pondrel.ini", 0,
       [] { return AccountWithLongName(true); }},
      {"pondrel.ini, one long unbroken value", "pondrel.ini", 0,
       [] { return AccountWithLongName(false); }},
      {"payments.xml, entries up to the bound", "payments.xml", 2, PaymentsManyEntries},
      {"payments.xml, one cell of the whole bound", "payments.xml", 2, PaymentsOneLongCell},
      {"payments.xml, an entity in every cell", "payments.xml", 2, PaymentsExpanded},
      {"messages.dat, lines of 80 characters", "messages.dat", 3, MessagesShortLines},
      {"messages.dat, one line of words", "messages.dat", 3, MessagesOneLineOfWords},
      {"messages.dat, one unbroken run", "messages.dat", 3, MessagesOneRun},
  };
  return cases;
}

// ---- a loopback server for the three requests

class Server {
 public:
  explicit Server(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      std::perror("server");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }
  void Set(const std::string& query, std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[query] = std::move(body);
  }

 private:
  std::string Body(const std::string& query, bool& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = bodies_.find(query);
    found = it != bodies_.end();
    return found ? it->second : std::string();
  }

  void Serve() {
    while (!stop_) {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, std::size_t(got));
      }
      const std::size_t query = request.find('?');
      const std::string target =
          query == std::string::npos
              ? ""
              : request.substr(query + 1, request.find(' ', query) - query - 1);
      bool found = false;
      const std::string body = Body(target, found);
      std::string answer = std::string(found ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 Not Found") +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t put =
            ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += std::size_t(put);
      }
      ::shutdown(client, SHUT_WR);
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
      ::close(client);
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- measuring

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

void Drain() {
  while (gtk_events_pending()) gtk_main_iteration();
}

int RunCase(const Case& c) {
  char dir[] = "/tmp/kelvane-bench-refresh-XXXXXX";
  if (!::mkdtemp(dir) || ::chdir(dir) != 0) return 1;
  std::map<std::string, std::string> bodies = {{"kelvane", Demo("pondrel.ini")},
                                               {"kelvane&payments", Demo("payments.xml")},
                                               {"kelvane&messages", Demo("messages.dat")}};
  Server server(bodies);
  std::string config = Demo("kelvane.ini");
  const std::size_t url = config.find("\nurl") + 1;
  config.replace(url, config.find('\n', url) - url,
                 "url = http://127.0.0.1:" + std::to_string(server.Port()) + "/stat/index.php");
  std::ofstream("kelvane.ini") << config;

  int argc = 1;
  char name[] = "kelvane";
  char* args[] = {name, nullptr};
  char** argv = args;
  platform::TApplication application(argc, argv);
  std::vector<std::string> failures;
  platform::SetFailureHandler([&](const std::exception& e) { failures.push_back(e.what()); });
  application.CreateForm(kelform);
  kelform->Show();
  gtk_notebook_set_current_page(GTK_NOTEBOOK(kelform->PageControl1.Widget()), c.tab);
  Drain();

  std::string atBound;
  if (c.file) {
    atBound = c.bytes();
    const std::string file = c.file;
    server.Set(file == "pondrel.ini"    ? "kelvane"
               : file == "payments.xml" ? "kelvane&payments"
                                        : "kelvane&messages",
               atBound);
  }

  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  const long before = StatusKiB("VmRSS:");
  failures.clear();
  const auto start = std::chrono::steady_clock::now();
  gtk_button_clicked(GTK_BUTTON(kelform->refreshbutt.Widget()));
  const auto handled = std::chrono::steady_clock::now();
  Drain();
  const auto idle = std::chrono::steady_clock::now();
  const long peak = StatusKiB("VmHWM:");
  const long after = StatusKiB("VmRSS:");
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };

  std::string stored;
  if (c.file) stored = ReadFile(c.file);
  std::printf(
      "{\"case\": \"%s\", \"bytes\": %zu, \"stored\": %s, \"failures\": %zu, \"handler_ms\": %.1f, "
      "\"blocked_ms\": %.1f, \"rss_before_kib\": %ld, \"peak_rss_kib\": %ld, "
      "\"rss_after_kib\": %ld}\n",
      c.name, atBound.size(), c.file ? (stored == atBound ? "true" : "false") : "true",
      failures.size(), ms(handled - start), ms(idle - start), before, peak, after);
  for (const std::string& f : failures) std::fprintf(stderr, "%s: %s\n", c.name, f.c_str());
  std::fflush(stdout);
  for (const char* f : {"kelvane.ini", "pondrel.ini", "payments.xml", "messages.dat"})
    std::remove(f);
  ::chdir("/");
  ::rmdir(dir);
  std::_Exit(0);  // the window and the servers go with the process
}

}  // namespace

int main(int argc, char** argv) {
  std::string only, json;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--case") only = argv[i + 1];
    if (std::string(argv[i]) == "--json") json = argv[i + 1];
  }
  if (!only.empty()) {
    for (const Case& c : Cases())
      if (c.name == only) return RunCase(c);
    std::fprintf(stderr, "no case %s\n", only.c_str());
    return 2;
  }
  // Each case in a fresh process, so no case inherits another's memory.
  std::string lines;
  for (const Case& c : Cases()) {
    int out[2];
    if (::pipe(out) != 0) return 1;
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl("/proc/self/exe", argv[0], "--case", c.name, nullptr);
      std::_Exit(127);
    }
    ::close(out[1]);
    std::string line;
    char buffer[4096];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
      line.append(buffer, std::size_t(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "case %s failed\n", c.name);
      return 1;
    }
    std::fputs(line.c_str(), stdout);
    lines += line;
  }
  if (!json.empty())
    std::ofstream(json) << "[" << [&] {
      std::string joined;
      for (std::size_t from = 0, nl; (nl = lines.find('\n', from)) != std::string::npos;
           from = nl + 1)
        joined += (joined.empty() ? "" : ",\n") + lines.substr(from, nl - from);
      return joined;
    }() << "]\n";
  return 0;
}
