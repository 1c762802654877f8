#include "ferngrove/shell/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "ferngrove/shell/paths.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/url.hpp"

namespace ferngrove::shell {

namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kOk = "ok\n";
constexpr std::string_view kRefused = "refused\n";
// A second process that connects and never finishes writing is let go.
constexpr unsigned kConnectionSeconds = 5;
// Connections in flight at once; further ones are closed at accept.
constexpr size_t kMaxConnections = 16;

std::string errno_text() { return std::strerror(errno); }

// A folder only this user can enter: ours, a folder (links are not
// followed when follow is false) and without group or other permissions.
bool private_folder(const std::filesystem::path& p, bool follow) {
  struct stat st {};
  if ((follow ? stat(p.c_str(), &st) : lstat(p.c_str(), &st)) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

uid_t peer_uid(int fd, bool* ok) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  *ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred;
  return cred.uid;
}

bool socket_address(const std::filesystem::path& p, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (p.native().size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, p.c_str(), p.native().size());
  return true;
}

enum class Handover { Delivered, Refused, NoServer, Failed };

// One attempt to hand the payload to the process behind the socket.
Handover hand_over(const std::filesystem::path& socket_path, const std::string& payload, Clock::time_point deadline,
                   std::string* why) {
  sockaddr_un addr;
  socket_address(socket_path, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = "single instance: cannot create a socket: " + errno_text();
    return Handover::Failed;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return Handover::NoServer;
    *why = "single instance: cannot reach " + socket_path.string() + ": " + errno_text();
    return Handover::Failed;
  }
  bool ok = false;
  if (peer_uid(fd, &ok) != geteuid() || !ok) {
    *why = "single instance: " + socket_path.string() + " is served by another user";
    return Handover::Failed;
  }
  for (size_t sent = 0; sent < payload.size();) {
    ssize_t n = send(fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Handover::NoServer;  // it went away mid-write
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[64];
  while (reply.size() < kRefused.size()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      *why = "single instance: the running instance did not answer on " + socket_path.string();
      return Handover::Failed;
    }
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  if (reply == kOk) return Handover::Delivered;
  if (reply == kRefused) return Handover::Refused;
  // Closed without an answer: the first process ended before it served us.
  return Handover::NoServer;
}

support::Result<int> listen_on(const std::filesystem::path& socket_path) {
  sockaddr_un addr;
  socket_address(socket_path, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return support::err("single instance: cannot create a socket: " + errno_text());
  // The lock is ours: whatever lies at the path was left by a process that
  // has ended.
  unlink(socket_path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    std::string why = "single instance: cannot listen on " + socket_path.string() + ": " + errno_text();
    close(fd);
    return support::err(why);
  }
  return fd;
}

}  // namespace

std::vector<std::string> process_arguments() {
  auto args = process_command_line();
  if (!args.empty()) args.erase(args.begin());
  return args;
}

support::Result<std::filesystem::path> instance_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && private_folder(runtime, true)) return std::filesystem::path(runtime);
  std::filesystem::path fallback = std::filesystem::path(g_get_tmp_dir()) / ("ferngrove-" + std::to_string(geteuid()));
  if (mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST)
    return support::err("single instance: cannot create " + fallback.string() + ": " + errno_text());
  if (!private_folder(fallback, false))
    return support::err("single instance: " + fallback.string() + " is not a private folder of this user");
  return fallback;
}

support::Result<std::vector<std::string>> parse_forwarded_links(std::string_view payload) {
  if (payload.size() > kMaxForwardedBytes) return support::err("single instance: the links exceed 64 KiB");
  auto parsed = json::parse(payload);
  if (!parsed.ok() || !parsed->is_array()) return support::err("single instance: the payload is not a list of links");
  std::vector<std::string> links;
  for (const json::Value& e : parsed->as_array()) {
    if (!e.is_string()) return support::err("single instance: the payload is not a list of links");
    auto url = support::url::parse(e.as_string());
    if (!url.ok() || url->scheme() != "ferngrove")
      return support::err("single instance: '" + e.as_string() + "' is not a ferngrove: link");
    links.push_back(e.as_string());
  }
  return links;
}

// ---------------------------------------------------------------------------

struct InstanceServer::Connection {
  InstanceServer* server = nullptr;
  int fd = -1;
  std::string received;
  guint watch = 0;
  guint timer = 0;
};

InstanceServer::InstanceServer(int listen_fd, int lock_fd, std::filesystem::path socket_path, ForwardHandler handler)
    : listen_fd_(listen_fd), lock_fd_(lock_fd), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {}

InstanceServer::~InstanceServer() {
  if (watch_) g_source_remove(watch_);
  for (auto& c : open_) {
    if (c->watch) g_source_remove(c->watch);
    if (c->timer) g_source_remove(c->timer);
    close(c->fd);
  }
  close(listen_fd_);
  // The socket goes before the lock: once the lock is free a new first
  // process may bind the same path, and that socket must stay.
  unlink(socket_path_.c_str());
  close(lock_fd_);
}

void InstanceServer::serve(AppHandle& app) {
  app_ = &app;
  if (watch_) return;
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceServer::on_listen), this);
}

int InstanceServer::on_listen(int, unsigned, void* self) {
  static_cast<InstanceServer*>(self)->accept_one();
  return G_SOURCE_CONTINUE;
}

void InstanceServer::accept_one() {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  bool ok = false;
  if (peer_uid(fd, &ok) != geteuid() || !ok || open_.size() >= kMaxConnections) {
    close(fd);  // another user's process gets no answer at all
    return;
  }
  auto c = std::make_unique<Connection>();
  c->server = this;
  c->fd = fd;
  c->watch = g_unix_fd_add(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int, GIOCondition, gpointer p) -> gboolean {
        auto* c = static_cast<Connection*>(p);
        char buf[8192];
        for (;;) {
          ssize_t n = recv(c->fd, buf, sizeof buf, 0);
          if (n > 0) {
            c->received.append(buf, static_cast<size_t>(n));
            if (c->received.size() > kMaxForwardedBytes) break;  // refused whole
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
          break;  // end of the payload (or a broken connection)
        }
        c->watch = 0;
        c->server->finish(c, true);
        return G_SOURCE_REMOVE;
      },
      c.get());
  c->timer = g_timeout_add_seconds(
      kConnectionSeconds,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Connection*>(p);
        c->timer = 0;
        c->server->finish(c, false);
        return G_SOURCE_REMOVE;
      },
      c.get());
  open_.push_back(std::move(c));
}

void InstanceServer::finish(Connection* c, bool deliver) {
  if (c->watch) g_source_remove(c->watch);
  if (c->timer) g_source_remove(c->timer);
  if (deliver) {
    auto links = parse_forwarded_links(c->received);
    if (links.ok() && handler_ && app_) handler_(*app_, std::move(links).value());
    std::string_view reply = links.ok() ? kOk : kRefused;
    (void)send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  close(c->fd);
  std::erase_if(open_, [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
}

// ---------------------------------------------------------------------------

support::Result<InstanceClaim> claim_single_instance(const std::string& identifier,
                                                     const std::vector<std::string>& links, ForwardHandler handler,
                                                     const InstanceOptions& options) {
  auto alone = [](std::string why) {
    InstanceClaim c;
    c.role = InstanceClaim::Role::Alone;
    c.why = std::move(why);
    return c;
  };
  std::filesystem::path dir = options.dir;
  if (dir.empty()) {
    auto found = instance_dir();
    if (!found.ok()) return alone(found.error());
    dir = std::move(found).value();
  }
  std::filesystem::path socket_path = dir / (identifier + ".sock");
  sockaddr_un probe;
  if (!socket_address(socket_path, &probe))
    return alone("single instance: the socket path " + socket_path.string() + " is too long");
  std::filesystem::path lock_path = dir / (identifier + ".lock");
  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return alone("single instance: cannot open " + lock_path.string() + ": " + errno_text());

  json::Value list = json::Value::array();
  for (const auto& l : links) list.push(json::Value(l));
  const std::string payload = json::write(list);
  const auto deadline = Clock::now() + options.answer_timeout;
  for (;;) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto fd = listen_on(socket_path);
      if (!fd.ok()) {
        close(lock_fd);
        return alone(fd.error());
      }
      InstanceClaim c;
      c.role = InstanceClaim::Role::First;
      c.server = std::make_unique<InstanceServer>(*fd, lock_fd, std::move(socket_path), std::move(handler));
      return c;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = "single instance: cannot lock " + lock_path.string() + ": " + errno_text();
      close(lock_fd);
      return alone(why);
    }
    if (payload.size() > kMaxForwardedBytes) {
      close(lock_fd);
      return support::err("single instance: the links exceed 64 KiB");
    }
    std::string why;
    Handover h = hand_over(socket_path, payload, deadline, &why);
    if (h == Handover::NoServer && Clock::now() < deadline) {
      // The first process holds the lock but is not listening yet, or it
      // just ended: ask again shortly.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    close(lock_fd);
    switch (h) {
      case Handover::Delivered: {
        InstanceClaim c;
        c.role = InstanceClaim::Role::HandedOver;
        return c;
      }
      case Handover::Refused:
        return support::err("single instance: the running instance refused the links");
      case Handover::NoServer:
        return support::err("single instance: the running instance does not answer on " + socket_path.string());
      case Handover::Failed:
        break;
    }
    return support::err(why);
  }
}

}  // namespace ferngrove::shell
