// Real peers for the mail tests: a test CA made with openssl, a Dovecot
// started as root on a free loopback port with implicit TLS, and a small
// scripted IMAP server for what Dovecot will not do.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ferngrove/mail/session.hpp"
#include "loopback_server.hpp"

namespace mailtest {

std::string run(const std::string& command, int* status = nullptr);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);
uint16_t free_port();

// A temp folder removed on destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

// A CA and server certificates signed by it (EC P-256).
struct TestCa {
  explicit TestCa(const std::string& dir);
  // Certificate and key paths for a server with these subjectAltNames
  // ("DNS:localhost,IP:127.0.0.1"); with none, `name` stands only in the CN.
  std::pair<std::string, std::string> issue(const std::string& name, const std::string& san);
  std::string dir;
  std::string ca_pem;
  ferngrove::mail::TrustRoots roots() const;
};

// A clock the test moves by hand.
class FakeClock : public ferngrove::mail::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return t_.load(); }
  void advance(std::chrono::seconds s) { t_.store(t_.load() + s); }

 private:
  std::atomic<std::chrono::steady_clock::time_point> t_{std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
};

class Dovecot {
 public:
  static constexpr const char* kUser = "user@example.test";
  static constexpr const char* kPassword = "app pass \"quoted\" \\ word";

  // uid_validity / first_uid seed the Maildir's uidlist before any save.
  explicit Dovecot(std::optional<std::pair<uint32_t, uint32_t>> seed = std::nullopt);
  ~Dovecot();

  uint16_t port() const { return port_; }
  const TestCa& ca() const { return *ca_; }
  ferngrove::mail::MailAccountRequest account(const std::string& host = "localhost") const;

  void save(const std::string& message);
  void expunge(const std::string& uids);
  void add_flag(const std::string& uids, const std::string& flag);
  // "uid flags" lines, as doveadm prints them.
  std::string flags() const;
  void kick();
  std::string log() const;
  std::string doveadm(const std::string& args) const;

 private:
  TempDir tmp_;
  std::unique_ptr<TestCa> ca_;
  std::string conf_;
  uint16_t port_ = 0;
};

// One accepted connection of the scripted server: write(), read_line(),
// close().
using Conn = loopback::Stream;

// The scripted peer on the shared loopback server; each connection runs the
// handler on a thread of its own.
class ScriptServer {
 public:
  using Handler = std::function<void(Conn&)>;
  // tls: certificate and key paths; empty for plain TCP.
  ScriptServer(std::optional<std::pair<std::string, std::string>> tls, Handler handler);
  uint16_t port() const { return server_.port(); }
  int connections() const { return server_.connections(); }
  // Every command line received, across connections (in arrival order).
  std::vector<std::string> lines() const;
  void record(const std::string& line);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
  loopback::Server server_;  // last: it stops before what its handlers use goes
};

// An in-memory mailbox spoken over the scripted server, with hooks to
// misbehave. A hook sees (connection, tag, command) and returns true when
// it answered.
struct FakeMessage {
  uint32_t uid;
  std::string header;
  std::string body;
  std::string flags;  // e.g. "\\Seen"
};
struct FakeMailbox {
  std::vector<FakeMessage> messages;
  uint32_t uid_validity = 77;
  std::function<bool(Conn&, const std::string&, const std::string&)> hook;
  bool reverse_fetch = false;  // answer FETCH highest first
  bool ignore_partial = false;  // send whole bodies whatever window was asked for
};
void serve_imap(Conn& c, FakeMailbox& box, ScriptServer& server);

}  // namespace mailtest
