// The one loopback server of the tests: listens on 127.0.0.1 on a free
// port, plain TCP or TLS, and hands each accepted connection to a handler on
// a thread of its own. The protocol (HTTP, IMAP, a scripted peer) is the
// handler's; what every such server needs — the listener, the accept loop,
// the TLS handshake, reads and writes, a clean stop — is here once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace loopback {

// PEM files: the server's certificate chain and its private key.
struct TlsFiles {
  std::string cert_chain, key;
};

// One accepted connection.
class Stream {
 public:
  Stream(int fd, void* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream() { close(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // All of `data`; false once the peer has gone.
  bool write(std::string_view data);
  // Up to `n` bytes (what was buffered by read_line first); 0 at the end of
  // the stream, on a failure or a time-out.
  size_t read_some(char* buf, size_t n);
  // One line without its CR LF; none at the end of the stream.
  std::optional<std::string> read_line();
  // Reads until `data` holds `delimiter` (or `limit` bytes, or the stream
  // ends); whether the delimiter came.
  bool read_until(std::string& data, std::string_view delimiter, size_t limit = 1 << 20);
  // Waits until the peer closes its side; false when the time-out passed
  // first.
  bool wait_closed(int timeout_ms);
  // A clean end: TLS close_notify, then the write side's FIN, then close.
  void end();
  // An abrupt end: no close_notify, both directions shut.
  void close();
  int fd() const { return fd_; }

 private:
  size_t receive(char* buf, size_t n);

  int fd_;
  void* ssl_;  // SSL, none for plain TCP
  std::string buf_;
};

class Server {
 public:
  using Handler = std::function<void(Stream&)>;
  struct Options {
    std::optional<TlsFiles> tls;  // none: plain TCP
    int send_buffer = 0;          // SO_SNDBUF of each connection; 0 keeps the system's
    int timeout_seconds = 5;      // each connection's receive and send time-out
  };
  Server(Options options, Handler handler);
  // Stops accepting and waits for every connection's handler.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Options options_;
  Handler handler_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mu_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace loopback
