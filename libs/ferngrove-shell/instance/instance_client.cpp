/*
 * Decides whether a starting process becomes the first instance or gives its links to one already
 * running. Callers open the lock file with open_instance_lock, then pass it to forward_or_lock,
 * which alternates between trying the lock and sending the links as JSON over the Unix socket
 * beside it. The lock decides who is first; the socket only carries the message, so a leftover
 * socket file proves nothing. One deadline bounds the retries and the wait for a reply.
 */
#include "ferngrove/shell/instance_client.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "ferngrove/support/ascii.hpp"
#include "ferngrove/support/fd.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/utf8.hpp"
#include "instance_socket.hpp"

namespace ferngrove::shell {

namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kOk = "ok\n";
constexpr std::string_view kRefused = "refused\n";

// A folder only this user can enter: ours, a folder (links are not
// followed when follow is false) and without group or other permissions.
bool private_folder(const std::filesystem::path& p, bool follow) {
  struct stat st {};
  if ((follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st)) != 0) return false;
  // Any group or other bit disqualifies the folder: 0700 & 077 is 0 and passes, 0750 & 077 is 050
  // and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// The temporary folder as GLib names it (g_get_tmp_dir), so that a launcher
// and the full program agree on the fallback.
std::filesystem::path temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

// NoAnswer: the peer took the links but closed without "ok" or "refused",
// or answered something else; asking again at once would only repeat that.
enum class Handover { Delivered, Refused, NoServer, NoAnswer, Failed };

// One attempt to hand the payload to the process behind the socket.
Handover hand_over(const std::filesystem::path& socket_path, const std::string& payload, Clock::time_point deadline,
                   std::string* why) {
  sockaddr_un addr;
  // The result can be ignored because open_instance_lock has already refused a path that does not
  // fit.
  instance_socket::address(socket_path, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "single instance: cannot create a socket: " + instance_socket::errno_text();
    return Handover::Failed;
  }
  const support::UniqueFd closer(fd);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // No socket file yet, or a file nobody listens on: both may pass soon, so the caller retries
    // instead of failing.
    if (errno == ENOENT || errno == ECONNREFUSED) return Handover::NoServer;
    *why = "single instance: cannot reach " + socket_path.string() + ": " + instance_socket::errno_text();
    return Handover::Failed;
  }
  // Checked before the first byte is sent, so that another user's process never sees the links.
  if (!instance_socket::peer_is_us(fd)) {
    *why = "single instance: " + socket_path.string() + " is served by another user";
    return Handover::Failed;
  }
  for (size_t sent = 0; sent < payload.size();) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would end this
    // process. A send may take only part of the payload, hence the loop.
    ssize_t n = send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Handover::NoServer;  // it went away mid-write
    sent += static_cast<size_t>(n);
  }
  // The payload carries no length, so closing the write side is what tells the peer that the array
  // is complete. The read side stays open for the reply.
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[64];
  // "refused\n" is 8 bytes and ends the loop by itself; "ok\n" is only 3, so a delivered reply is
  // recognised once the peer closes its end.
  while (reply.size() < kRefused.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      *why = "single instance: the running instance did not answer on " + socket_path.string();
      return Handover::Failed;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A timeout goes back to the top, where the remaining time is worked out anew and the deadline
    // failure is reported.
    if (r <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  if (reply == kOk) return Handover::Delivered;
  if (reply == kRefused) return Handover::Refused;
  // Closed without an answer (the first process may have ended before it
  // served us) or an answer of another protocol.
  *why = reply.empty() ? "single instance: the running instance closed " + socket_path.string() + " without an answer"
                       : "single instance: the running instance gave an answer this program does not understand";
  return Handover::NoAnswer;
}

}  // namespace

namespace instance_socket {

std::string errno_text() { return std::strerror(errno); }

bool address(const std::filesystem::path& p, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Equality is refused too, to leave room for the terminating zero that the memset put there:
  // with Linux's 108-byte sun_path, 107 bytes fit and 108 do not.
  if (p.native().size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, p.c_str(), p.native().size());
  return true;
}

bool peer_is_us(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  // The kernel supplies these credentials for the connected socket, so the peer cannot claim
  // another user id in its data.
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred && cred.uid == geteuid();
}

std::string_view ok_reply() { return kOk; }
std::string_view refused_reply() { return kRefused; }

}  // namespace instance_socket

bool is_deep_link(std::string_view arg) {
  // The colon is part of the prefix, so a longer scheme that merely begins with the same letters
  // does not match.
  return support::ascii::istarts_with(arg, std::string(kDeepLinkScheme) + ":");
}

std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args,
                                             std::vector<std::string>* unreadable) {
  std::vector<std::string> urls;
  for (const auto& a : args) {
    if (!is_deep_link(a)) continue;
    // Links travel as JSON text, which must be valid UTF-8. Others go to the caller's list when it
    // gave one and are otherwise dropped.
    if (support::utf8::valid(a))
      urls.push_back(a);
    else if (unreadable)
      unreadable->push_back(a);
  }
  return urls;
}

support::Result<std::filesystem::path> instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && private_folder(runtime, true)) return std::filesystem::path(runtime);
  std::filesystem::path fallback = temporary_folder() / ("ferngrove-" + std::to_string(geteuid()));
  // An existing folder is accepted here only provisionally: the temporary folder is shared, so the
  // check below, which does not follow links, decides whether it is ours. For user 1000 without
  // TMPDIR the path is /tmp/ferngrove-1000.
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
    return support::err("single instance: cannot create " + fallback.string() + ": " + instance_socket::errno_text());
  if (!private_folder(fallback, false))
    return support::err("single instance: " + fallback.string() + " is not a private folder of this user");
  return fallback;
}

// Taking the descriptor through release() leaves -1 in the source, so its destructor does not
// close the lock file under the new owner.
InstanceLock::InstanceLock(InstanceLock&& o) noexcept
    : fd_(o.release()), lock_path_(std::move(o.lock_path_)), socket_path_(std::move(o.socket_path_)) {}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

// Hands ownership of the descriptor to the caller, who must keep it open for as long as the lock
// is to be held.
int InstanceLock::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

support::Result<InstanceLock> open_instance_lock(const std::string& identifier, const std::filesystem::path& given) {
  std::filesystem::path dir = given;
  if (dir.empty()) {
    auto found = instance_dir();
    if (!found.ok()) return support::err(found.error());
    dir = std::move(found).value();
  }
  std::filesystem::path socket_path = dir / (identifier + ".sock");
  sockaddr_un probe;
  if (!instance_socket::address(socket_path, &probe))
    return support::err("single instance: the socket path " + socket_path.string() + " is too long");
  std::filesystem::path lock_path = dir / (identifier + ".lock");
  // Opens or creates the file without locking it. O_CLOEXEC matters because a flock belongs to the
  // open file description: a program started from here that inherited it could keep the lock after
  // this process ended.
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return support::err("single instance: cannot open " + lock_path.string() + ": " + instance_socket::errno_text());
  return InstanceLock(fd, std::move(lock_path), std::move(socket_path));
}

Forwarding forward_or_lock(const InstanceLock& lock, const std::vector<std::string>& links,
                           Clock::time_point deadline) {
  json::Value list = json::Value::array();
  for (const auto& l : links) list.push(json::Value(l));
  const std::string payload = json::write(list);
  int unanswered = 0;
  for (;;) {
    // Tried again on every pass, so if the first process ends while we wait, this one takes its
    // place. The lock then stays with the caller's InstanceLock.
    if (flock(lock.fd(), LOCK_EX | LOCK_NB) == 0) return {Forwarding::Outcome::Locked, {}};
    if (errno != EWOULDBLOCK && errno != EINTR)
      return {Forwarding::Outcome::Alone,
              "single instance: cannot lock " + lock.lock_path().string() + ": " + instance_socket::errno_text()};
    // Checked only after the lock attempt, since a process that becomes first sends nothing and
    // has no size limit to meet.
    if (payload.size() > kMaxForwardedBytes)
      return {Forwarding::Outcome::Failed, "single instance: the links exceed 64 KiB"};
    std::string why;
    Handover h = hand_over(lock.socket_path(), payload, deadline, &why);
    // The first NoAnswer makes the count 1 and retries; the second makes it 2 and falls through to
    // the failure below.
    if (h == Handover::NoAnswer && ++unanswered < 2 && Clock::now() < deadline) {
      // Once more, in case the first process was ending as we reached it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    if (h == Handover::NoServer && Clock::now() < deadline) {
      // The first process holds the lock but is not listening yet, or it
      // just ended: ask again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    switch (h) {
      case Handover::Delivered:
        return {Forwarding::Outcome::Delivered, {}};
      case Handover::Refused:
        return {Forwarding::Outcome::Failed, "single instance: the running instance refused the links"};
      case Handover::NoServer:
        // Needs its own message because hand_over leaves `why` empty for NoServer.
        return {Forwarding::Outcome::Failed,
                "single instance: the running instance does not answer on " + lock.socket_path().string()};
      case Handover::NoAnswer:
      case Handover::Failed:
        break;
    }
    return {Forwarding::Outcome::Failed, why};
  }
}

}  // namespace ferngrove::shell
