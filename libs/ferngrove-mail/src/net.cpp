/*
 * Opens the TCP connection to the mail server and wraps it in a TLS stream. connect_tcp resolves
 * the host and hands back a blocking socket with its time-outs set; tls_stream takes that socket
 * and puts it behind an OpenSSL BIO of our own, whose callbacks sock_read and sock_write wait in
 * wait_for and then call recv or send. SockData is the state shared between those callbacks and
 * TlsStream: the callbacks record errno and a missed deadline there, and TlsStream::failure reads
 * them to choose the error kind. The handshake runs inside the first read or write, so a deadline
 * has to be set before that.
 */
#include "net.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace ferngrove::mail::detail {

using support::Err;
using support::Result;
using support::Unit;

namespace {

std::string os_error(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

// EAGAIN is what a blocking recv or send gives once SO_RCVTIMEO or SO_SNDTIMEO runs out; ETIMEDOUT
// also comes from connect_one and wait_for, which set it themselves.
bool timed_out(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT || e == EINPROGRESS; }

// 1500 ms becomes tv_sec 1 and tv_usec 500000. Zero gives an all-zero timeval, which the socket
// time-out options take as no time-out.
timeval to_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Connects one address within the time-out; returns the socket or the errno.
Result<int, int> connect_one(const addrinfo* ai, std::chrono::milliseconds timeout) {
  // Non-blocking at first, so that connect returns at once and the wait can be bounded by poll.
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return Err{errno};
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    // errno is saved first, because close may overwrite it.
    int e = errno;
    ::close(fd);
    return Err{e};
  }
  // A non-zero rc here can only be EINPROGRESS; an immediate success skips the wait.
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    while (n < 0 && errno == EINTR);
    if (n == 0) {
      ::close(fd);
      return Err{ETIMEDOUT};
    }
    // A writable socket only says that the attempt has ended. SO_ERROR tells whether it succeeded:
    // a refused connection also wakes poll.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
      int e = n < 0 ? errno : (soerr ? soerr : errno);
      ::close(fd);
      return Err{e};
    }
  }
  // Back to blocking mode: the socket's time-out options have an effect only on blocking calls,
  // and sock_read and sock_write count on them.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

// Tries the resolved addresses in the order given and keeps the first that connects. The connect
// time-out holds for each address, so two silent ones at 10 s each take 20 s. When all fail, the
// error of the last one is reported.
Result<int> connect_tcp(const std::string& host, uint16_t port, std::chrono::milliseconds connect_timeout,
                        std::chrono::milliseconds io_timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    // With EAI_SYSTEM the cause is in errno; gai_strerror covers the other codes.
    std::string why = gai == EAI_SYSTEM ? os_error(errno) : std::string(::gai_strerror(gai));
    return Err{"Could not find mail server " + host + ": " + why};
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, ::freeaddrinfo);
  if (!list) return Err{"Could not find mail server " + host + "."};

  int last = 0;
  int fd = -1;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    auto r = connect_one(ai, connect_timeout);
    if (r.ok()) {
      fd = *r;
      break;
    }
    last = r.error();
  }
  std::string where = host + ":" + std::to_string(port);
  if (fd < 0) {
    if (timed_out(last)) return Err{"Timed out connecting to " + where + "."};
    return Err{"Could not connect to " + where + ": " + os_error(last)};
  }
  timeval tv = to_timeval(io_timeout);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    int e = errno;
    ::close(fd);
    return Err{os_error(e)};
  }
  return fd;
}

bool valid_server_name(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  if (::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1)
    return true;
  std::string_view name = host;
  // One trailing dot marks a fully qualified name and is left out of the length limit.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  bool last_all_digits = true;
  size_t start = 0;
  // start may equal the size, so that an empty last label is seen: "a.." loses one dot, and the
  // label after the other is empty and refused.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? name.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    last_all_digits = true;
    for (char c : label) {
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != '-' && c != '_') return false;
      if (c < '0' || c > '9') last_all_digits = false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !last_all_digits;
}

namespace {

// A socket BIO that never raises SIGPIPE (send with MSG_NOSIGNAL) and keeps
// the last errno, so a time-out can be told from other failures. Before
// each call it waits no longer than the request's deadline allows.
struct SockData {
  // Borrowed: sock_destroy frees this struct but leaves the descriptor to TlsStream::close.
  int fd = -1;
  // TlsStream sets this to 0 before each TLS call, so a non-zero value belongs to the call just
  // made.
  int last_errno = 0;
  std::chrono::milliseconds io_timeout{0};
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Stays set until set_deadline is called again.
  bool deadline_hit = false;
};

// False (and the deadline marked hit) when the deadline passes before the
// socket is ready; a wait that the socket's own time-out would end first is
// left to it.
bool wait_for(SockData* d, short events) {
  if (!d->deadline) return true;
  // Rounded up, so 0.4 ms left counts as 1 ms and not as a deadline already passed.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*d->deadline - std::chrono::steady_clock::now());
  // With 5000 ms left and an I/O time-out of 3000 ms, recv or send gives up first, so no poll is
  // needed.
  if (left.count() > 0 && left >= d->io_timeout) return true;
  int n = 0;
  if (left.count() > 0) {
    pollfd p{d->fd, events, 0};
    do n = ::poll(&p, 1, static_cast<int>(left.count()));
    while (n < 0 && errno == EINTR);
  }
  // A failed poll (n below 0) also returns true: the send or recv that follows then reports the
  // error itself.
  if (n != 0) return true;
  d->deadline_hit = true;
  d->last_errno = ETIMEDOUT;
  return false;
}

// Returns -1 without setting a retry flag, so OpenSSL treats a time-out as a failed system call
// and failure() finds the cause in last_errno.
int sock_write(BIO* b, const char* data, int len) {
  auto* d = static_cast<SockData*>(BIO_get_data(b));
  if (!wait_for(d, POLLOUT)) return -1;
  ssize_t n;
  do n = ::send(d->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  if (n < 0) d->last_errno = errno;
  return static_cast<int>(n);
}

int sock_read(BIO* b, char* data, int len) {
  auto* d = static_cast<SockData*>(BIO_get_data(b));
  if (!wait_for(d, POLLIN)) return -1;
  ssize_t n;
  do n = ::recv(d->fd, data, static_cast<size_t>(len), 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) d->last_errno = errno;
  // Lets BIO_CTRL_EOF in sock_ctrl answer yes, by which OpenSSL tells a closed connection from a
  // failed read.
  if (n == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
  return static_cast<int>(n);
}

long sock_ctrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    // Nothing is buffered here, but flush must report success: OpenSSL flushes during the
    // handshake and takes 0 as a failure.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return BIO_test_flags(b, BIO_FLAGS_IN_EOF) ? 1 : 0;
    default: return 0;
  }
}

int sock_destroy(BIO* b) {
  delete static_cast<SockData*>(BIO_get_data(b));
  BIO_set_data(b, nullptr);
  return 1;
}

BIO_METHOD* sock_method() {
  // Built once and kept for the life of the process, since each call of BIO_get_new_index uses up
  // a type number.
  static BIO_METHOD* m = [] {
    BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ferngrove mail socket");
    BIO_meth_set_write(meth, sock_write);
    BIO_meth_set_read(meth, sock_read);
    BIO_meth_set_ctrl(meth, sock_ctrl);
    BIO_meth_set_destroy(meth, sock_destroy);
    return meth;
  }();
  return m;
}

// Empties this thread's error queue and keeps the reason of the oldest entry, which is nearest to
// the cause.
std::string openssl_error_text() {
  unsigned long e = ERR_get_error();
  std::string text;
  while (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    if (text.empty()) text = reason ? reason : "unknown TLS failure";
    e = ERR_get_error();
  }
  return text.empty() ? "unknown TLS failure" : text;
}

// Owns the context, the SSL object and the socket. data_ lives as long as the BIO inside ssl_, so
// it must not be touched after SSL_free.
class TlsStream final : public Stream {
 public:
  TlsStream(SSL_CTX* ctx, SSL* ssl, int fd, SockData* data) : ctx_(ctx), ssl_(ssl), fd_(fd), data_(data) {}
  ~TlsStream() override {
    close();
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
  }

  // A result of 0 means the end of the stream, or that close() was called before.
  ImapResult<size_t> read(char* buf, size_t len) override {
    if (fd_ < 0) return size_t{0};
    FG_TRY(Unit u, handshake());
    (void)u;
    size_t got = 0;
    // SSL_get_error looks at the thread's error queue, so an entry left by an earlier call would
    // be taken for this one's failure.
    ERR_clear_error();
    data_->last_errno = 0;
    int rc = SSL_read_ex(ssl_, buf, len, &got);
    if (rc == 1) return got;
    return failure(SSL_get_error(ssl_, rc), true);
  }

  ImapResult<Unit> write_all(std::string_view bytes) override {
    if (fd_ < 0) return Err{ImapError::of(ImapErrorKind::ConnectionLost)};
    FG_TRY(Unit u, handshake());
    (void)u;
    while (!bytes.empty()) {
      size_t put = 0;
      ERR_clear_error();
      data_->last_errno = 0;
      int rc = SSL_write_ex(ssl_, bytes.data(), bytes.size(), &put);
      if (rc != 1) {
        auto f = failure(SSL_get_error(ssl_, rc), false);
        // failure() gives 0 for an ended stream. That is a normal end for a reader, but here bytes
        // remain unsent, so it becomes ConnectionLost.
        if (f.ok()) return Err{ImapError::of(ImapErrorKind::ConnectionLost)};
        return Err{std::move(f).error()};
      }
      bytes.remove_prefix(put);
    }
    return Unit{};
  }

  void set_deadline(std::chrono::steady_clock::time_point deadline) override {
    data_->deadline = deadline;
    data_->deadline_hit = false;
  }

  // May be called repeatedly: fd_ of -1 keeps the destructor from closing a descriptor number that
  // may have been reused, and makes later reads return 0 and writes fail.
  void close() override {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_RDWR);
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  ImapResult<Unit> handshake() {
    if (connected_) return Unit{};
    ERR_clear_error();
    data_->last_errno = 0;
    int rc = SSL_connect(ssl_);
    if (rc == 1) {
      connected_ = true;
      return Unit{};
    }
    int code = SSL_get_error(ssl_, rc);
    // A missed deadline goes on to failure(), so that it is reported as such and not as a TLS
    // error.
    if (code == SSL_ERROR_SSL && !data_->deadline_hit) {
      long verify = SSL_get_verify_result(ssl_);
      std::string text = openssl_error_text();
      // The queue says only that verification failed; the verify result adds why, such as an
      // expired certificate.
      if (verify != X509_V_OK) text += ": " + std::string(X509_verify_cert_error_string(verify));
      return Err{ImapError::io_error(IoKind::InvalidData, text)};
    }
    auto f = failure(code, true);
    if (f.ok()) return Err{ImapError::of(ImapErrorKind::ConnectionLost)};
    return Err{std::move(f).error()};
  }

  // An error of one TLS call; a value of 0 means the stream ended.
  ImapResult<size_t> failure(int code, bool reading) {
    // Must come before the switch: wait_for also sets last_errno to ETIMEDOUT, which would
    // otherwise be reported as WouldBlock.
    if (data_->deadline_hit) {
      ERR_clear_error();
      return Err{ImapError::io_error(IoKind::Deadline, "the request's deadline passed")};
    }
    switch (code) {
      case SSL_ERROR_ZERO_RETURN: return size_t{0};
      case SSL_ERROR_SYSCALL: {
        ERR_clear_error();
        int e = data_->last_errno;
        if (e == 0) return size_t{0};  // the peer closed without close_notify
        if (timed_out(e)) return Err{ImapError::io_error(IoKind::WouldBlock, os_error(e))};
        return Err{ImapError::io_error(IoKind::Other, os_error(e))};
      }
      case SSL_ERROR_SSL: {
        // Peeked, not taken, so that openssl_error_text can still read the entry below.
        unsigned long e = ERR_peek_error();
        if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          return size_t{0};
        }
        return Err{ImapError::io_error(IoKind::InvalidData, openssl_error_text())};
      }
      case SSL_ERROR_WANT_READ:
      case SSL_ERROR_WANT_WRITE: {
        int e = data_->last_errno ? data_->last_errno : EAGAIN;
        return Err{ImapError::io_error(IoKind::WouldBlock, os_error(e))};
      }
      default:
        (void)reading;
        return Err{ImapError::io_error(IoKind::Other, openssl_error_text())};
    }
  }

  SSL_CTX* ctx_;
  SSL* ssl_;
  int fd_;
  SockData* data_;  // owned by the BIO
  bool connected_ = false;
};

}  // namespace

// Only prepares the connection and sends nothing. The socket belongs to this function from the
// start: each failure path closes it through fail, so the caller must not close it again.
Result<std::unique_ptr<Stream>> tls_stream(int fd, const std::string& server_name, const TrustRoots& roots,
                                           std::chrono::milliseconds io_timeout) {
  auto fail = [&](std::string text) -> Result<std::unique_ptr<Stream>> {
    ::close(fd);
    return Err{"TLS setup failed: " + text};
  };
  ERR_clear_error();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail(openssl_error_text());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_guard(ctx, SSL_CTX_free);
  if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
      !SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION))
    return fail(openssl_error_text());
  // Only the roots we were given: no default paths, no system store.
  SSL_CTX_set_cert_store(ctx, roots.new_store_ref());
  // Without this a TLS client completes the handshake even when the chain does not verify.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Has SSL_read carry on after records that hold no application data, such as TLS 1.3 session
  // tickets, instead of returning early.
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);

  SSL* ssl = SSL_new(ctx);
  if (!ssl) return fail(openssl_error_text());
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_guard(ssl, SSL_free);
  // A name is checked against subjectAltName only: a certificate that has
  // none is refused rather than matched on its common name, which public
  // CAs stopped relying on long ago and which no name constraint covers.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
  in6_addr a6;
  in_addr a4;
  bool is_ip = ::inet_pton(AF_INET, server_name.c_str(), &a4) == 1 ||
               ::inet_pton(AF_INET6, server_name.c_str(), &a6) == 1;
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // host names only. A name is used for both SNI and the host check.
  if (is_ip) {
    if (!X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str()))
      return fail(openssl_error_text());
  } else {
    if (!SSL_set_tlsext_host_name(ssl, server_name.c_str()) || !SSL_set1_host(ssl, server_name.c_str()))
      return fail(openssl_error_text());
  }
  BIO* bio = BIO_new(sock_method());
  if (!bio) return fail(openssl_error_text());
  auto* data = new SockData{fd, 0, io_timeout, std::nullopt, false};
  BIO_set_data(bio, data);
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  // The SSL object now owns the BIO, and through it data; one reference serves both directions.
  SSL_set_bio(ssl, bio, bio);
  SSL_set_connect_state(ssl);
  return std::unique_ptr<Stream>(new TlsStream(ctx_guard.release(), ssl_guard.release(), fd, data));
}

}  // namespace ferngrove::mail::detail
