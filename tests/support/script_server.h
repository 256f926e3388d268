#pragma once
// A loopback TCP server for tests, scripted byte for byte per connection.
//
// It listens on 127.0.0.1 (or ::1) on a port the system picks and serves every
// connection in a thread of its own: it first reads the client's request (up
// to the empty line that ends an HTTP header block, or the client's close),
// then plays that connection's script. Everything each connection received is
// recorded with the times it was accepted and ended.
//
//   ScriptServer server;
//   server.Enqueue(HttpAnswer(200, "hello"));           // first connection
//   server.Enqueue({Send("HTTP/1.0 200 OK\r\n"), Close()});  // second one
//   server.SetHandler([](const std::string& request) {  // all later ones
//     return RequestTarget(request) == "/a?kelvane" ? HttpAnswer(200, "x") : HttpAnswer(404, "");
//   });
//   ... client connects to server.Url("/a?kelvane") ...
//   server.WaitForConnections(1);
//   EXPECT_EQ(server.Requests()[0], "GET /a?kelvane HTTP/1.0\r\n...");
//
// For answers too large to script byte for byte, Stream(unit, bytes) sends
// unit over and over, bytes in all, without holding them, and notes how much
// of it went out before the client went away:
//
//   server.SetHandler([](const std::string&) {
//     return Script{Send("HTTP/1.0 200 OK\r\nX-Padding: "), Stream("a", 100 << 20), Close()};
//   });
//   ... server.Connections()[0].streamed ...
//
// The destructor ends stalls and waits, closes every connection and joins the
// threads, so a server on the test's stack cleans up after the test.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {

// One step of a scripted answer.
struct Action {
  enum class Kind { Send, Stream, Wait, Close, Reset, Stall };
  Kind kind = Kind::Close;
  std::string bytes;        // Send; the unit of Stream
  std::uint64_t count = 0;  // Stream: the bytes sent in all
  int ms = 0;               // Wait
};
using Script = std::vector<Action>;

Action Send(std::string bytes);
// Sends unit repeated, count bytes in all (the last unit may be cut short);
// the send stops when the client closes or resets the connection.
Action Stream(std::string unit, std::uint64_t count);
// Pauses the script; the server's destructor cuts the pause short.
Action Wait(int ms);
// Orderly close: the server ends its sending side, then reads and records what
// the client still sends until the client closes. A script without a Close or
// Reset ends with one.
Action Close();
// Abortive close: the connection is reset (SO_LINGER 0).
Action Reset();
// Holds the connection open and silent until ReleaseStalls() or the end of
// the server; after ReleaseStalls() the script goes on.
Action Stall();

// A whole answer: "HTTP/1.0 <status> <reason>", the extra header lines (each
// ended by CR LF), a Content-Length line, the empty line and the body, then an
// orderly close.
Script HttpAnswer(int status, std::string_view body, std::string_view extraHeaders = "");

// The first line of a request without its line end, and the target in it.
std::string RequestLine(std::string_view request);
std::string RequestTarget(std::string_view request);

class ScriptServer {
 public:
  enum class Family { IPv4, IPv6 };
  using Clock = std::chrono::steady_clock;
  // Chooses the answer from the request bytes read before the script starts.
  using Handler = std::function<Script(const std::string& request)>;

  struct Connection {
    std::string received;  // every byte the client sent, in order
    Clock::time_point accepted;
    Clock::time_point ended;  // the server closed its side; valid when done
    bool done = false;
    bool clientClosed = false;   // the client closed its side before the server
    bool clientReset = false;    // ... and it did so by resetting the connection
    std::uint64_t streamed = 0;  // bytes of Stream actions that went out
  };

  explicit ScriptServer(Family family = Family::IPv4);
  ~ScriptServer();
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Whether a server of that family can listen here (IPv6 may be missing).
  static bool Available(Family family);

  std::uint16_t Port() const { return port_; }
  // "127.0.0.1:<port>" or "[::1]:<port>".
  std::string HostPort() const;
  // "http://" + HostPort() + target.
  std::string Url(std::string_view target = "/") const;

  // The script of the next connection that has none yet, in accept order.
  void Enqueue(Script script);
  // Answers the connections that find the queue empty. Without a handler they
  // are closed at once.
  void SetHandler(Handler handler);
  // Closes the listener: later connections are refused. The port stays the
  // server's. Returns once closed.
  void Refuse();
  // Lets every stalled connection go on with its script; stalls reached
  // later pass at once (so releasing never races with a stall's start).
  void ReleaseStalls();

  std::vector<Connection> Connections() const;
  // The bytes each connection received, in accept order.
  std::vector<std::string> Requests() const;
  std::size_t ConnectionCount() const;
  // Waits until at least count connections were accepted and are done.
  bool WaitForConnections(std::size_t count,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void AcceptLoop();
  void Serve(std::size_t index, int fd, bool scripted, Script script);
  bool ReadRequest(std::size_t index, int fd);
  void Drain(std::size_t index, int fd);
  void Record(std::size_t index, const char* bytes, std::size_t count);
  bool Sleep(int ms);  // false when the server is ending
  bool StallUntilReleased();
  bool SendStream(std::size_t index, int fd, const Action& action);
  void JoinFinished();

  Family family_;
  int listener_ = -1;
  int wake_ = -1;        // eventfd: readable for good once the server ends
  int refuseWake_ = -1;  // eventfd: tells the acceptor to close the listener
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool ending_ = false;
  bool refuse_ = false;
  bool refused_ = false;
  bool stallsReleased_ = false;
  std::deque<Script> queue_;
  Handler handler_;
  std::vector<Connection> connections_;
  std::vector<int> open_;  // sockets of connections still being served
  struct Worker {
    std::size_t index;  // of its connection
    std::thread thread;
  };
  std::vector<Worker> workers_;
  std::thread acceptor_;
};

}  // namespace testing_support
