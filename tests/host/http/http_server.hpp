// A plain HTTP/1.1 server on 127.0.0.1 (a free port) for the fetch plug-in's
// tests: each path has a handler that writes the raw response itself, so a
// test can stall, stream, redirect or set cookies; every request is recorded.
// One connection per request (the responses say "Connection: close").
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

struct SeenRequest {
  std::string method, path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // False once the peer has gone (reset or closed).
  bool write(std::string_view data);
  // Waits until the peer closes its side (or the time-out passes).
  bool wait_closed(int timeout_ms);

 private:
  int fd_;
};

// A whole response with a body and "Connection: close".
std::string response(int status, const std::string& reason, const std::vector<std::string>& headers,
                     const std::string& body);

class LoopbackServer {
 public:
  using Handler = std::function<void(const SeenRequest&, Connection&)>;
  // A small send buffer by default, so that what the client has not asked
  // for stays here rather than in the kernel; 0 keeps the system's.
  explicit LoopbackServer(int send_buffer = 32 * 1024);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  std::string url(const std::string& path) const;
  void on(const std::string& path, Handler h);
  std::vector<SeenRequest> seen() const;
  int connections() const { return connections_.load(); }

 private:
  void serve(int fd);
  int send_buffer_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace http_test
