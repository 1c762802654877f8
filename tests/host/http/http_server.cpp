/*
 * Serves the tests' HTTP requests, one per connection. A connection is read up to the blank line,
 * its head is parsed, the body is completed by Content-Length, and the request is recorded before
 * the handler for its path writes the raw answer; a path without a handler gets a 404. Handlers
 * and records are shared with the test's own calls, so both are reached under `mu_`.
 */
#include "http_server.hpp"

#include "ferngrove/support/ascii.hpp"

namespace http_test {

std::string response(int status, const std::string& reason, const std::vector<std::string>& headers,
                     const std::string& body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nConnection: close\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return out;
}

LoopbackServer::LoopbackServer(int send_buffer)
    : server_({.tls = std::nullopt, .send_buffer = send_buffer, .timeout_seconds = 10},
              [this](Connection& c) { serve(c); }) {}

LoopbackServer::~LoopbackServer() = default;

std::string LoopbackServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

void LoopbackServer::on(const std::string& path, Handler h) {
  std::lock_guard lock(mu_);
  handlers_[path] = std::move(h);
}

std::vector<SeenRequest> LoopbackServer::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

namespace {

// The request line and headers; repeated header names are joined with ", ".
SeenRequest parse_head(const std::string& head) {
  SeenRequest req;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
  req.method = first.substr(0, sp1);
  req.path = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // `pos` sits on the line break before each header, hence the step of two; when no further break
  // is found, the last line runs to the end and the loop stops.
  for (size_t pos = line_end; pos != std::string::npos && pos < head.size();) {
    size_t start = pos + 2, end = head.find("\r\n", start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = ferngrove::support::ascii::lower(line.substr(0, colon));
      size_t v = line.find_first_not_of(' ', colon + 1);
      std::string value = v == std::string::npos ? "" : line.substr(v);
      auto [it, fresh] = req.headers.emplace(name, value);
      if (!fresh) it->second += ", " + value;
    }
    pos = end;
  }
  return req;
}

}  // namespace

void LoopbackServer::serve(Connection& c) {
  std::string data;
  if (!c.read_until(data, "\r\n\r\n")) return;
  const size_t head_end = data.find("\r\n\r\n");
  SeenRequest req = parse_head(data.substr(0, head_end));
  // Reading up to the blank line may already have brought in part of the body.
  req.body = data.substr(head_end + 4);
  size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
  char buf[16384];
  while (req.body.size() < length) {
    size_t n = c.read_some(buf, sizeof buf);
    if (n == 0) break;
    req.body.append(buf, n);
  }
  // The handler is copied out and run after the lock is released, because it may block for seconds
  // while the test calls `seen()` or `on()`.
  Handler h;
  {
    std::lock_guard lock(mu_);
    seen_.push_back(req);
    // The query is cut off for the lookup, but the recorded path keeps it.
    std::string path = req.path.substr(0, req.path.find('?'));
    auto it = handlers_.find(path);
    if (it != handlers_.end()) h = it->second;
  }
  if (h)
    h(req, c);
  else
    c.write(response(404, "Not Found", {}, "not found"));
  c.end();
}

}  // namespace http_test
