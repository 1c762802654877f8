#include "loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace loopback {

namespace {

SSL* ssl_of(void* p) { return static_cast<SSL*>(p); }

}  // namespace

bool Stream::write(std::string_view data) {
  while (!data.empty()) {
    // Capped at 1 MiB so the length fits the int SSL_write takes; 2.5 MiB needs at least three
    // passes, and a short write just leaves more for the next.
    const size_t n = std::min<size_t>(data.size(), 1 << 20);
    const ssize_t wrote = ssl_ ? SSL_write(ssl_of(ssl_), data.data(), static_cast<int>(n))
                               : ::send(fd_, data.data(), n, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    data.remove_prefix(static_cast<size_t>(wrote));
  }
  return true;
}

size_t Stream::receive(char* buf, size_t n) {
  if (fd_ < 0) return 0;
  const ssize_t got = ssl_ ? SSL_read(ssl_of(ssl_), buf, static_cast<int>(std::min<size_t>(n, 1 << 20)))
                           : ::recv(fd_, buf, n, 0);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

size_t Stream::read_some(char* buf, size_t n) {
  if (buf_.empty()) return receive(buf, n);
  const size_t k = std::min(n, buf_.size());
  buf_.copy(buf, k);
  buf_.erase(0, k);
  return k;
}

std::optional<std::string> Stream::read_line() {
  for (;;) {
    // With "ab\r\ncd" buffered this returns "ab" and keeps "cd" for the next read. Text with no
    // line feed before the stream ends stays in the buffer and gives no line.
    const size_t lf = buf_.find('\n');
    if (lf != std::string::npos) {
      std::string line = buf_.substr(0, lf);
      buf_.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char chunk[4096];
    const size_t n = receive(chunk, sizeof chunk);
    if (n == 0) return std::nullopt;
    buf_.append(chunk, n);
  }
}

bool Stream::read_until(std::string& data, std::string_view delimiter, size_t limit) {
  char chunk[16384];
  while (data.find(delimiter) == std::string::npos) {
    // Checked before each read, so data can pass the limit by up to one chunk less a byte. Bytes
    // after the delimiter stay in data.
    if (data.size() >= limit) return false;
    const size_t n = read_some(chunk, sizeof chunk);
    if (n == 0) return false;
    data.append(chunk, n);
  }
  return true;
}

bool Stream::wait_closed(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char c;
  // Readable means either data or an end, and the result of a one-byte read tells them apart.
  return ::recv(fd_, &c, 1, MSG_DONTWAIT) <= 0;
}

void Stream::end() {
  if (ssl_) SSL_shutdown(ssl_of(ssl_));
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
  close();
}

void Stream::close() {
  if (ssl_) {
    SSL_free(ssl_of(ssl_));
    // Cleared, like fd_ below, so that the destructor's close() after an end() does nothing.
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
  }
}

Server::Server(Options options, Handler handler) : options_(std::move(options)), handler_(std::move(handler)) {
  // A client that gives up mid-answer must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (options_.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, options_.tls->cert_chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options_.tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
      if (ctx) SSL_CTX_free(ctx);
      throw std::runtime_error("loopback server: cannot load the TLS certificate and key");
    }
    ctx_ = ctx;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    // The destructor does not run when a constructor throws, so both resources are released here.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
    throw std::runtime_error("loopback server: cannot listen on 127.0.0.1");
  }
  // Binding to port 0 let the system choose; the actual port is read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the loop uses the listener, context and options set above.
  acceptor_ = std::thread([this] { accept_loop(); });
}

Server::~Server() {
  stop_ = true;
  // The acceptor goes first, so workers_ can no longer grow while it is walked; the context
  // outlives every worker.
  acceptor_.join();
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void Server::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Wakes at least every 50 ms to look at stop_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    if (options_.send_buffer > 0)
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options_.send_buffer, sizeof options_.send_buffer);
    timeval tv{options_.timeout_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void Server::serve(int fd) {
  SSL* ssl = nullptr;
  if (ctx_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // Done on the worker, so a slow handshake does not delay other clients. On failure the handler
    // never runs, though the connection was counted.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  Stream stream(fd, ssl);
  handler_(stream);
}

}  // namespace loopback
