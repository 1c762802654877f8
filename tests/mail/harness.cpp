/*
 * Sets up both kinds of peer for the mail tests: a real Dovecot, driven by shell commands, and an
 * IMAP conversation answered from memory. The Dovecot constructor writes certificates, Maildir and
 * password file first, then the configuration, and returns once the port accepts a connection.
 * What it makes lives in one temporary folder, which is removed only after the server has been
 * signalled. On the scripted side, connection threads share the mailbox and the list of received
 * lines; a command is recorded, offered to the mailbox's hook, and otherwise gets the standard
 * answer.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mailtest {

// With a status pointer, a failed command is reported through it and does not throw; without one,
// any nonzero status throws with the output in the message. The status is the raw value from
// pclose, so an exit code of 1 arrives as 256. The redirection is put at the end of the text, so
// in a chain it applies to the last command.
std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) throw std::runtime_error("popen failed: " + command);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  else if (rc != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

// A missing file gives an empty string, not an error. The Dovecot destructor and alive() rely on
// that, since the pid file or the /proc entry may not exist.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The stream closes on return, so the text is in the file before a following shell command opens
// it.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// The zeroed sin_port makes the kernel choose an unused port, and getsockname reads it back. The
// socket is closed before returning, so the number is not reserved and a caller must cope with
// losing it.
uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/fgmail-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  // mkdtemp creates the folder for its owner alone; mode 0755 lets the dovecot user reach its home
  // folder inside.
  path = tmpl;
  ::chmod(path.c_str(), 0755);
}
TempDir::~TempDir() {
  // Passing a status keeps a failing rm from throwing, because an exception that leaves a
  // destructor ends the program.
  int status = 0;
  run("rm -rf '" + path + "'", &status);
}

// -nodes leaves the key unencrypted, so signing later needs no passphrase. The folder must exist
// beforehand and stay in place, as issue() reads ca.key and ca.crt from it.
TestCa::TestCa(const std::string& d) : dir(d) {
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir + "/ca.key -out " + dir +
      "/ca.crt -days 2 -subj '/CN=Ferngrove Test CA'");
  ca_pem = read_file(dir + "/ca.crt");
}

// Makes a key and a signing request, then has the CA sign it. File names derive from name and from
// whether san is empty, so "localhost" with and without san gives two separate pairs, while
// repeating the same kind overwrites the earlier files.
std::pair<std::string, std::string> TestCa::issue(const std::string& name, const std::string& san) {
  // An empty san gives a certificate that names its server only in the CN.
  std::string base = dir + "/" + name + (san.empty() ? "-cn-only" : "");
  // The extensions are given at signing time through this file, not through the request.
  write_file(base + ".ext", san.empty() ? "basicConstraints=CA:FALSE\n" : "subjectAltName=" + san + "\n");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + base + ".key -out " + base +
      ".csr -subj '/CN=" + name + "'");
  run("openssl x509 -req -in " + base + ".csr -CA " + dir + "/ca.crt -CAkey " + dir + "/ca.key -CAcreateserial -out " +
      base + ".crt -days 2 -extfile " + base + ".ext");
  ::chmod((base + ".key").c_str(), 0644);
  return {base + ".crt", base + ".key"};
}

// Parses the PEM text anew on each call and turns a parse error into an exception, so a test never
// goes on without its roots.
ferngrove::mail::TrustRoots TestCa::roots() const {
  auto r = ferngrove::mail::TrustRoots::from_pem(ca_pem);
  if (!r.ok()) throw std::runtime_error(r.error());
  return *r;
}

// ------------------------------------------------------------------ Dovecot

Dovecot::Dovecot(std::optional<std::pair<uint32_t, uint32_t>> seed) {
  const std::string& t = tmp_.path;
  ca_ = std::make_unique<TestCa>(t);
  auto [crt, key] = ca_->issue("localhost", "DNS:localhost,IP:127.0.0.1");
  // cur, new and tmp are the subfolders a Maildir consists of. They must exist before the seed
  // below, because write_file creates no folders.
  run("mkdir -p " + t + "/run " + t + "/state " + t + "/home/" + kUser + "/Maildir/cur " + t + "/home/" + kUser +
      "/Maildir/new " + t + "/home/" + kUser + "/Maildir/tmp");
  // passwd-file: user:{PLAIN}password; the password has a space, quotes and
  // a backslash so LOGIN's quoting is exercised.
  write_file(t + "/passwd", std::string(kUser) + ":{PLAIN}" + kPassword + "\n");
  // The uidlist header carries the UID validity after V and the next UID after N. A seed of {77,
  // 10} writes "3 V77 N10", so the first message saved gets UID 10.
  if (seed)
    write_file(t + "/home/" + kUser + "/Maildir/dovecot-uidlist",
               "3 V" + std::to_string(seed->first) + " N" + std::to_string(seed->second) + "\n");
  // The userdb below opens mail as dovecot, so home changes owner only after the last file in it
  // has been written.
  run("chown -R dovecot:dovecot " + t + "/home && chmod 644 " + t + "/passwd");
  conf_ = t + "/dovecot.conf";
  // Each attempt takes a new port, since another process may grab one before Dovecot binds it.
  // After a successful start the port is probed up to 100 times, 20 ms apart, so about two seconds
  // pass before the next attempt.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    // Port 0 turns the plain imap listener off, leaving imaps on the chosen port. %u expands to
    // the full user name and so matches the home folder made above. first_valid_uid = 0 admits the
    // low user id of a system account such as dovecot.
    write_file(conf_, "base_dir = " + t + "/run\n" + "state_dir = " + t + "/state\n" + "log_path = " + t +
                          "/dovecot.log\n"
                          "protocols = imap\nlisten = 127.0.0.1\nssl = required\n"
                          "ssl_cert = <" + crt + "\nssl_key = <" + key +
                          "\nssl_dh = </usr/share/dovecot/dh.pem\n"
                          "auth_failure_delay = 0\ndisable_plaintext_auth = no\nfirst_valid_uid = 0\n"
                          "mail_location = maildir:" + t + "/home/%u/Maildir\n"
                          "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " + t +
                          "/passwd\n}\n"
                          "userdb {\n  driver = static\n  args = uid=dovecot gid=dovecot home=" + t +
                          "/home/%u\n}\n"
                          "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
                          "  inet_listener imaps {\n    port = " + std::to_string(port_) +
                          "\n    ssl = yes\n  }\n}\n"
                          "service anvil {\n  chroot =\n}\n");
    // The master daemonizes; its output must not hold our pipe open.
    int status = ::system(("dovecot -c " + conf_ + " </dev/null >>" + t + "/start.log 2>&1").c_str());
    if (status == 0) {
      for (int i = 0; i < 100; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      // The status argument keeps a failed stop from throwing, which would end the remaining
      // attempts.
      run("dovecot -c " + conf_ + " stop </dev/null >/dev/null", &status);
    }
  }
  // When a constructor throws, ~Dovecot does not run but tmp_ is still destroyed along with the
  // log, so the log's text travels in the message.
  throw std::runtime_error("dovecot did not start: " + read_file(t + "/dovecot.log"));
}

namespace {
// Our parent-less daemon is reaped late by the machine's init, so a zombie
// counts as gone.
bool alive(pid_t pid) {
  // Signal 0 delivers nothing; it only tests whether the process exists and may be signalled.
  if (::kill(pid, 0) != 0) return false;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The line looks like "123 (dovecot) S 1", with the state letter two characters after the
  // closing parenthesis. The search runs from the end because the name itself may contain
  // parentheses.
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}
}  // namespace

Dovecot::~Dovecot() {
  std::string pid_text = read_file(tmp_.path + "/run/master.pid");
  // An absent pid file reads as empty and becomes 0. The check below must stop there, because kill
  // with 0 or a negative number addresses whole process groups.
  pid_t pid = static_cast<pid_t>(std::atoi(pid_text.c_str()));
  if (pid <= 0) return;
  // The master runs in a process group of its own (it daemonizes with
  // setsid); ending that group ends exactly this test's Dovecot. A graceful
  // stop waits seconds for its children, which a throw-away server need not.
  pid_t group = ::getpgid(pid) == pid ? pid : 0;
  ::kill(group ? -group : pid, SIGTERM);
  // SIGTERM gets about 200 ms, then SIGKILL follows with up to two seconds for the process to
  // vanish. This waiting comes before tmp_ is destroyed and its folder deleted.
  for (int i = 0; i < 10 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (alive(pid)) ::kill(group ? -group : pid, SIGKILL);
  for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

ferngrove::mail::MailAccountRequest Dovecot::account(const std::string& host) const {
  return {host, port_, kUser, kPassword};
}

// args reaches the shell as written, so callers can use redirections and must do their own
// quoting. A failing doveadm throws.
std::string Dovecot::doveadm(const std::string& args) const { return run("doveadm -c " + conf_ + " " + args); }

// The message travels through a file and standard input, so its bytes never meet shell quoting.
void Dovecot::save(const std::string& message) {
  std::string path = tmp_.path + "/msg.eml";
  write_file(path, message);
  doveadm(std::string("save -u ") + kUser + " -m INBOX < " + path);
}

void Dovecot::expunge(const std::string& uids) {
  doveadm(std::string("expunge -u ") + kUser + " mailbox INBOX uid " + uids);
}

// The single quotes keep the backslash of a flag such as \Seen from being consumed by the shell.
void Dovecot::add_flag(const std::string& uids, const std::string& flag) {
  doveadm(std::string("flags add -u ") + kUser + " '" + flag + "' mailbox INBOX uid " + uids);
}

std::string Dovecot::flags() const { return doveadm(std::string("fetch -u ") + kUser + " 'uid flags' mailbox INBOX all"); }

std::string Dovecot::log() const { return read_file(tmp_.path + "/dovecot.log"); }

void Dovecot::kick() { doveadm(std::string("kick ") + kUser); }

// ------------------------------------------------------------ scripted server

namespace {

loopback::Server::Options script_options(const std::optional<std::pair<std::string, std::string>>& tls) {
  loopback::Server::Options o;
  if (tls) o.tls = loopback::TlsFiles{tls->first, tls->second};
  return o;
}

}  // namespace

ScriptServer::ScriptServer(std::optional<std::pair<std::string, std::string>> tls, Handler handler)
    : server_(script_options(tls), std::move(handler)) {}

// Returns a copy taken under the lock, so a test can walk it while connection threads go on
// recording.
std::vector<std::string> ScriptServer::lines() const {
  std::lock_guard l(mu_);
  return lines_;
}

void ScriptServer::record(const std::string& line) {
  std::lock_guard l(mu_);
  lines_.push_back(line);
}

namespace {

// Changes ASCII letters only and keeps the length, so offsets found in the result also fit the
// original text.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// Tests n against a set of numbers and ranges. For "20,10:12" and n = 11, the item 20 fails, then
// 10 to 12 matches. Range ends may come in either order; an item that is not a number, "*"
// included, makes stoul throw.
bool in_set(const std::string& set, uint32_t n) {
  std::stringstream ss(set);
  std::string item;
  while (std::getline(ss, item, ',')) {
    size_t colon = item.find(':');
    uint32_t a = static_cast<uint32_t>(std::stoul(item.substr(0, colon)));
    uint32_t b = colon == std::string::npos ? a : static_cast<uint32_t>(std::stoul(item.substr(colon + 1)));
    if (a > b) std::swap(a, b);
    if (n >= a && n <= b) return true;
  }
  return false;
}

// An IMAP literal states its byte count first, so "abc" becomes {3}, a line break and abc, and the
// content may hold quotes or line breaks.
std::string literal(const std::string& s) { return "{" + std::to_string(s.size()) + "}\r\n" + s; }

// Items are recognised by substring and answered in a fixed order, whatever order was asked; the
// UID is included even when not requested.
std::string fetch_response(uint32_t seq, const FakeMessage& m, const std::string& items, bool whole) {
  std::string out = "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(m.uid);
  std::string up = upper(items);
  if (up.find("FLAGS") != std::string::npos) out += " FLAGS (" + m.flags + ")";
  if (up.find("INTERNALDATE") != std::string::npos) out += " INTERNALDATE \"01-Feb-2024 10:00:00 +0000\"";
  if (up.find("RFC822.SIZE") != std::string::npos)
    out += " RFC822.SIZE " + std::to_string(m.header.size() + m.body.size());
  if (up.find("BODY.PEEK[HEADER]") != std::string::npos) out += " BODY[HEADER] " + literal(m.header);
  size_t t = up.find("BODY.PEEK[TEXT]<0.");
  if (t != std::string::npos) {
    // The searched text is 18 characters long, so for "<0.12288>" stoul starts at 12288 and stops
    // at ">". substr shortens nothing when the body is smaller than the window.
    size_t n = std::stoul(up.substr(t + 18));
    out += " BODY[TEXT]<0> " + literal(whole ? m.body : m.body.substr(0, n));
  }
  return out + ")\r\n";
}

}  // namespace

// Handler threads read box without a lock, so a test may change it only while no command is being
// served. No login or selected mailbox is required before a command.
void serve_imap(Conn& c, FakeMailbox& box, ScriptServer& server) {
  if (!c.write("* OK [CAPABILITY IMAP4rev1] scripted ready\r\n")) return;
  while (auto line = c.read_line()) {
    // Recording comes before the hook, so commands that a hook answers or drops are counted too.
    server.record(*line);
    size_t sp = line->find(' ');
    if (sp == std::string::npos) continue;
    std::string tag = line->substr(0, sp);
    std::string cmd = line->substr(sp + 1);
    // A hook that returns false may already have written something; the standard answer then
    // follows it.
    if (box.hook && box.hook(c, tag, cmd)) continue;
    std::string up = upper(cmd);
    if (up.starts_with("LOGIN ")) {
      c.write(tag + " OK logged in\r\n");
    } else if (up.starts_with("EXAMINE ")) {
      c.write("* " + std::to_string(box.messages.size()) + " EXISTS\r\n* OK [UIDVALIDITY " +
             std::to_string(box.uid_validity) + "] ok\r\n" + tag + " OK [READ-ONLY] done\r\n");
    } else if (up.starts_with("FETCH ") || up.starts_with("UID FETCH ")) {
      bool by_uid = up.starts_with("UID ");
      // 10 and 6 are the lengths of "UID FETCH " and "FETCH ".
      std::string rest = cmd.substr(by_uid ? 10 : 6);
      std::string set = rest.substr(0, rest.find(' '));
      std::string items = rest.substr(set.size() + 1);
      std::string out;
      std::vector<std::string> parts;
      for (size_t i = 0; i < box.messages.size(); ++i) {
        // Sequence numbers are positions counted from 1. With UIDs 10, 11, 12 and 20, "FETCH 4"
        // and "UID FETCH 20" both pick the last message, and both answers carry sequence number 4.
        uint32_t key = by_uid ? box.messages[i].uid : static_cast<uint32_t>(i + 1);
        if (in_set(set, key)) parts.push_back(fetch_response(static_cast<uint32_t>(i + 1), box.messages[i], items, box.ignore_partial));
      }
      if (box.reverse_fetch) std::reverse(parts.begin(), parts.end());
      for (auto& p : parts) out += p;
      c.write(out + tag + " OK fetched\r\n");
    } else if (up.starts_with("UID SEARCH UID ")) {
      std::string set = cmd.substr(15);
      std::string out = "* SEARCH";
      for (auto& m : box.messages)
        if (in_set(set, m.uid)) out += " " + std::to_string(m.uid);
      c.write(out + "\r\n" + tag + " OK searched\r\n");
    } else if (up == "LOGOUT") {
      c.write("* BYE bye\r\n" + tag + " OK logged out\r\n");
      return;
    } else {
      // An unknown command still gets a tagged reply, so the client is not left waiting.
      c.write(tag + " BAD unknown\r\n");
    }
  }
}

}  // namespace mailtest
