/*
 * A loopback HTTP test server whose acceptor thread accepts connections and starts one worker
 * thread for each. A worker reads the request header block, or stops waiting after 5 s. It then
 * plays a script of actions, taken from the queue in accept order or, when the queue is empty,
 * from the handler. A Connection entry records what the client sent and how the connection ended.
 * One mutex guards all shared state, a condition variable announces changes, and the eventfd wake_
 * ends every poll once the server is destroyed. Refuse swaps the listener for a bound socket that
 * does not listen.
 */
#include "support/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testing_support {
namespace {

// How long the server waits for a request's end before it plays the script
// anyway (a client that sends something other than an HTTP header block).
constexpr int kRequestWaitMs = 5000;

// Adding 1 to the eventfd counter makes it readable. wake_ is never read, so once signalled it
// stays readable for every poll that watches it.
void Signal(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(eventFd, &one, sizeof one);
}

bool HasRequestEnd(const std::string& bytes) {
  // Bare LF line endings count too, so "GET / HTTP/1.0\n\n" is a complete request.
  return bytes.find("\r\n\r\n") != std::string::npos || bytes.find("\n\n") != std::string::npos;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in the
    // test process. A partial send only shortens the view, and the loop goes on.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(std::size_t(sent));
  }
  return true;
}

// A socket bound to the loopback address of a family at *port, 0 for one the
// system picks (then *port is set to it); listening unless told otherwise.
// SO_REUSEADDR on every socket lets a socket that refuses take over the port
// of a closed listener whose connections still wait in TIME_WAIT; it never
// lets two sockets share a port the system picks.
int Bind(ScriptServer::Family family, std::uint16_t* port, bool listen = true) {
  const bool v6 = family == ScriptServer::Family::IPv6;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length;
  if (v6) {
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(*port);
    length = sizeof(sockaddr_in6);
  } else {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(*port);
    length = sizeof(sockaddr_in);
  }
  // getsockname reads back the port the system chose when *port was 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (listen && ::listen(fd, 64) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                   : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

const char* Reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      // Any other code, e.g. 418, gets the reason "Status".
      return "Status";
  }
}

}  // namespace

// Action is filled as {kind, bytes, count, ms}, and each helper sets only the field its kind uses.
Action Send(std::string bytes) {
  return {Action::Kind::Send, std::move(bytes), 0, 0};
}
Action Stream(std::string unit, std::uint64_t count) {
  return {Action::Kind::Stream, std::move(unit), count, 0};
}
Action Wait(int ms) {
  return {Action::Kind::Wait, {}, 0, ms};
}
Action Close() {
  return {Action::Kind::Close, {}, 0, 0};
}
Action Reset() {
  return {Action::Kind::Reset, {}, 0, 0};
}
Action Stall() {
  return {Action::Kind::Stall, {}, 0, 0};
}

Script HttpAnswer(int status, std::string_view body, std::string_view extraHeaders) {
  // e.g. HttpAnswer(200, "hi", "") sends "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi" and then
  // closes; each extra header line must end in CRLF itself.
  std::string answer = "HTTP/1.0 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  answer += extraHeaders;
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  answer += body;
  return {Send(std::move(answer)), Close()};
}

std::string RequestLine(std::string_view request) {
  // With no line end, find_first_of gives npos and the whole request is taken.
  return std::string(request.substr(0, request.find_first_of("\r\n")));
}

std::string RequestTarget(std::string_view request) {
  const std::string line = RequestLine(request);
  // The target may hold blanks: it runs from the first blank to the last.
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  // e.g. "GET /a b HTTP/1.1" gives "/a b", while "GET /" has a single blank and gives "".
  if (first == std::string::npos || last == first) return {};
  return line.substr(first + 1, last - first - 1);
}

ScriptServer::ScriptServer(Family family) : family_(family) {
  // Port 0 lets the system pick a free port, which Bind writes into port_.
  listener_ = Bind(family, &port_);
  if (listener_ < 0) throw std::runtime_error("script server: cannot listen on loopback");
  wake_ = ::eventfd(0, EFD_CLOEXEC);
  // AcceptLoop reads refuseWake_ after each poll that reports it, which empties it again; wake_ is
  // only ever signalled.
  refuseWake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0 || refuseWake_ < 0) throw std::runtime_error("script server: no eventfd");
  // The thread starts last, once every descriptor it polls exists.
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptServer::~ScriptServer() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    // Wakes workers blocked in send or poll on their sockets.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // ending_ is already set, so the acceptor returns; ReadRequest and Drain in the workers watch
  // wake_ as well.
  Signal(wake_);
  // The acceptor is joined first because only it adds to workers_, so the list is final before the
  // workers are joined.
  acceptor_.join();
  for (Worker& worker : workers_) worker.thread.join();
  if (listener_ >= 0) ::close(listener_);
  ::close(wake_);
  ::close(refuseWake_);
}

// Binding and closing a socket shows whether this host has a loopback of that family, e.g. IPv6
// may be turned off.
bool ScriptServer::Available(Family family) {
  std::uint16_t port = 0;
  const int fd = Bind(family, &port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::string ScriptServer::HostPort() const {
  const std::string host = family_ == Family::IPv6 ? "[::1]" : "127.0.0.1";
  return host + ":" + std::to_string(port_);
}

std::string ScriptServer::Url(std::string_view target) const {
  return "http://" + HostPort() + std::string(target);
}

void ScriptServer::Enqueue(Script script) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(script));
}

void ScriptServer::SetHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void ScriptServer::Refuse() {
  std::unique_lock lock(mutex_);
  refuse_ = true;
  Signal(refuseWake_);
  // Blocks until the acceptor has swapped the listener, so a connection attempt made after Refuse
  // returns is refused. It returns early if the server is ending, and at once on a second call,
  // since refused_ stays true.
  changed_.wait(lock, [this] { return refused_ || ending_; });
}

void ScriptServer::ReleaseStalls() {
  {
    std::lock_guard lock(mutex_);
    // stallsReleased_ is never reset, so any Stall action reached later returns at once.
    stallsReleased_ = true;
  }
  changed_.notify_all();
}

std::vector<ScriptServer::Connection> ScriptServer::Connections() const {
  std::lock_guard lock(mutex_);
  // Copies under the lock, so the caller gets a consistent snapshot while workers carry on.
  return connections_;
}

std::vector<std::string> ScriptServer::Requests() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> requests;
  for (const Connection& c : connections_) requests.push_back(c.received);
  return requests;
}

std::size_t ScriptServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

bool ScriptServer::WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts only connections whose worker has finished, which Serve announces at its end; e.g.
  // WaitForConnections(2, t) waits until two workers have closed their sockets.
  return changed_.wait_for(lock, timeout, [&] {
    return std::size_t(std::count_if(connections_.begin(), connections_.end(),
                                     [](const Connection& c) { return c.done; })) >= count;
  });
}

void ScriptServer::AcceptLoop() {
  for (;;) {
    // wake_ comes first, so the server's end wins over a refusal or a new connection seen in the
    // same poll.
    pollfd fds[3] = {{wake_, POLLIN, 0}, {refuseWake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    bool listening;
    {
      std::lock_guard lock(mutex_);
      listening = !refused_;
    }
    // While refusing, the socket that no longer listens is left out of the poll.
    if (::poll(fds, listening ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) return;
    if (fds[1].revents) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t got = ::read(refuseWake_, &count, sizeof count);
      std::lock_guard lock(mutex_);
      // Checking refused_ makes an extra signal harmless.
      if (refuse_ && !refused_) {
        ::close(listener_);
        // The port stays taken, bound but not listening: connections to it
        // are refused, and no other server, of this test or of one running
        // beside it, is given the port while this one is to refuse.
        std::uint16_t port = port_;
        listener_ = Bind(family_, &port, false);
        refused_ = true;
      }
      changed_.notify_all();
      continue;
    }
    if (!listening || !fds[2].revents) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The time is taken before JoinFinished, which may block while joining threads, so accepted
    // records the accept itself.
    const Clock::time_point accepted = Clock::now();
    // Called before this loop takes the lock: JoinFinished joins outside the mutex, and a
    // finishing worker needs the mutex in its last steps.
    JoinFinished();
    std::lock_guard lock(mutex_);
    // Checked under the lock, so no worker starts after the destructor has shut down the sockets
    // in open_.
    if (ending_) {
      ::close(fd);
      return;
    }
    // connections_ only grows, so this index stays valid for the worker's whole life.
    const std::size_t index = connections_.size();
    Connection record;
    record.accepted = accepted;
    connections_.push_back(record);
    open_.push_back(fd);
    // Scripts from the queue go to connections in accept order.
    const bool scripted = !queue_.empty();
    Script script;
    if (scripted) {
      script = std::move(queue_.front());
      queue_.pop_front();
    }
    workers_.push_back(
        {index, std::thread([this, index, fd, scripted, script = std::move(script)]() mutable {
           Serve(index, fd, scripted, std::move(script));
         })});
  }
}

void ScriptServer::Serve(std::size_t index, int fd, bool scripted, Script script) {
  // false only on a poll error or the server's end; then nothing is played and nothing is drained.
  bool playing = ReadRequest(index, fd);
  if (playing && !scripted) {
    Handler handler;
    std::string request;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
      request = connections_[index].received;
    }
    try {
      // The handler is copied under the lock, so SetHandler during a call does not change it. With
      // no handler, or one that throws, the connection closes with nothing sent.
      script = handler ? handler(request) : Script{Close()};
    } catch (...) {
      script = {Close()};
    }
  }
  bool reset = false;
  // drain stays true only while the last action left the socket usable; a failed send or a wait
  // cut short by the server's end skips the drain.
  bool drain = playing;
  // e.g. {Send(a), Wait(100), Close()} sends a, sleeps 100 ms and stops; no action after Close or
  // Reset is ever played.
  for (std::size_t i = 0; playing && i < script.size(); ++i) {
    const Action& action = script[i];
    switch (action.kind) {
      case Action::Kind::Send:
        playing = SendAll(fd, action.bytes);
        drain = playing;
        break;
      case Action::Kind::Stream:
        playing = drain = SendStream(index, fd, action);
        break;
      case Action::Kind::Wait:
        // Sleep and StallUntilReleased give false when the server ends, which stops the script.
        playing = drain = Sleep(action.ms);
        break;
      case Action::Kind::Stall:
        playing = drain = StallUntilReleased();
        break;
      case Action::Kind::Reset:
        reset = true;
        [[fallthrough]];
      case Action::Kind::Close:
        playing = false;
        break;
    }
  }
  if (reset) {
    // SO_LINGER with a zero timeout makes the close below send RST instead of FIN, so the client
    // sees a reset; no drain happens.
    const linger abortive{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  } else if (drain) {
    ::shutdown(fd, SHUT_WR);
    Drain(index, fd);
  }
  std::lock_guard lock(mutex_);
  // The acceptor put fd in open_ before starting this thread. Removing it and closing it under one
  // lock means the destructor never shuts down a number that is already closed or reused.
  open_.erase(std::find(open_.begin(), open_.end(), fd));
  ::close(fd);
  // done is set last; WaitForConnections and JoinFinished rely on it meaning the worker is about
  // to return.
  connections_[index].ended = Clock::now();
  connections_[index].done = true;
  changed_.notify_all();
}

bool ScriptServer::ReadRequest(std::size_t index, int fd) {
  // e.g. a client that sends "HELLO" and no blank line gets its script played after 5 s, with only
  // those bytes recorded.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kRequestWaitMs);
  std::string seen;
  char buffer[4096];
  while (!HasRequestEnd(seen)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, int(left)) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The server is ending, so the script is not played.
    if (fds[1].revents) return false;
    if (!fds[0].revents) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // The client closed (or reset) without a complete request: play the
      // script all the same; sends may fail, which ends it.
      const bool reset = got < 0 && errno == ECONNRESET;
      std::lock_guard lock(mutex_);
      // Here an orderly close sets clientClosed, and a reset sets only clientReset.
      connections_[index].clientClosed = got == 0;
      connections_[index].clientReset = reset;
      return true;
    }
    seen.append(buffer, std::size_t(got));
    // Each chunk is recorded at once, so Requests shows a partial request too.
    Record(index, buffer, std::size_t(got));
  }
  return true;
}

void ScriptServer::Drain(std::size_t index, int fd) {
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const bool reset = got < 0 && errno == ECONNRESET;
      std::lock_guard lock(mutex_);
      // Unlike in ReadRequest, a reset here also counts as closed.
      connections_[index].clientClosed = got == 0 || reset;
      connections_[index].clientReset = reset;
      return;
    }
    Record(index, buffer, std::size_t(got));
  }
}

void ScriptServer::Record(std::size_t index, const char* bytes, std::size_t count) {
  std::lock_guard lock(mutex_);
  connections_[index].received.append(bytes, count);
}

bool ScriptServer::SendStream(std::size_t index, int fd, const Action& action) {
  // An empty unit sends nothing, whatever the count.
  if (action.bytes.empty()) return true;
  // Whole units in a block of at least 64 KiB, so the repetition runs on
  // unbroken across blocks.
  std::string block;
  while (block.size() < std::size_t{64} * 1024) block += action.bytes;
  for (std::uint64_t sent = 0; sent < action.count;) {
    // The block holds whole units, so each full block keeps the pattern running; only the last may
    // stop mid-unit. e.g. unit "ab" with count 5 sends "ababa".
    const std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), action.count - sent));
    if (!SendAll(fd, std::string_view(block).substr(0, n))) return false;
    sent += n;
    std::lock_guard lock(mutex_);
    // Updated after each block, so a test can watch the stream's progress.
    connections_[index].streamed = sent;
  }
  return true;
}

// Joins the threads of connections that are done, so a server that takes
// many connections (a benchmark's) does not keep a thread for each.
void ScriptServer::JoinFinished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    // stable_partition keeps running workers first and in order. Finished threads are moved to a
    // local list and joined after the lock is released.
    const auto done = std::stable_partition(workers_.begin(), workers_.end(), [&](const Worker& w) {
      return !connections_[w.index].done;
    });
    for (auto it = done; it != workers_.end(); ++it) finished.push_back(std::move(it->thread));
    workers_.erase(done, workers_.end());
  }
  for (std::thread& thread : finished) thread.join();
}

bool ScriptServer::Sleep(int ms) {
  std::unique_lock lock(mutex_);
  // wait_for with a predicate returns true when ending_ became true, so Sleep gives true only when
  // the full time passed.
  return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ending_; });
}

bool ScriptServer::StallUntilReleased() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ending_ || stallsReleased_; });
  // false when the wait ended because the server is ending, not because stalls were released.
  return !ending_;
}

}  // namespace testing_support
