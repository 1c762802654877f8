// A plain HTTP/1.1 server on 127.0.0.1 (a free port) for the fetch plug-in's
// tests: each path has a handler that writes the raw response itself, so a
// test can stall, stream, redirect or set cookies; every request is recorded.
// One connection per request (the responses say "Connection: close").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.hpp"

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

// A connection of the server: write(), wait_closed(), end().
using Connection = loopback::Stream;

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

  uint16_t port() const { return server_.port(); }
  std::string url(const std::string& path) const;
  void on(const std::string& path, Handler h);
  std::vector<SeenRequest> seen() const;
  int connections() const { return server_.connections(); }

 private:
  void serve(Connection& c);

  mutable std::mutex mu_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
  loopback::Server server_;  // last: it stops before what its handlers use goes
};

}  // namespace http_test
