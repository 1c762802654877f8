/*
 * Makes one process the first instance and lets later ones hand it their links over a Unix socket.
 * claim_single_instance opens a lock, then either forwards the links to the process already
 * running or, with the lock in hand, binds the socket and builds an InstanceServer. Nothing is
 * accepted until serve attaches the socket to the GLib main loop. From then on a connection is
 * read to its end, parsed as a JSON list, passed to the handler and answered with one reply. The
 * server owns the lock, the socket and the open connections until its destructor runs.
 */
#include "ferngrove/shell/single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "ferngrove/shell/paths.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/url.hpp"
#include "instance_socket.hpp"

namespace ferngrove::shell {

namespace json = support::json;
using Clock = std::chrono::steady_clock;

namespace {

// A second process that connects and never finishes writing is let go.
constexpr unsigned kConnectionSeconds = 5;
// Connections in flight at once; further ones are closed at accept.
constexpr size_t kMaxConnections = 16;

using instance_socket::errno_text;

support::Result<int> listen_on(const std::filesystem::path& socket_path) {
  sockaddr_un addr;
  instance_socket::address(socket_path, &addr);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return support::err("single instance: cannot create a socket: " + errno_text());
  // The lock is ours: whatever lies at the path was left by a process that
  // has ended.
  unlink(socket_path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    // The text is built before close, which could overwrite errno.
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

support::Result<std::vector<std::string>> parse_forwarded_links(std::string_view payload) {
  if (payload.size() > kMaxForwardedBytes) return support::err("single instance: the links exceed 64 KiB");
  auto parsed = json::parse(payload);
  if (!parsed.ok() || !parsed->is_array()) return support::err("single instance: the payload is not a list of links");
  std::vector<std::string> links;
  // All or nothing: one bad entry refuses the whole list, including the good links before it. An
  // empty array is a success with no links.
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
  // Both are GLib source ids, 0 when there is no source to remove. A callback zeroes its own id
  // before it calls finish, which then removes only the other one.
  guint watch = 0;
  guint timer = 0;
};

InstanceServer::InstanceServer(int listen_fd, int lock_fd, std::filesystem::path socket_path, ForwardHandler handler)
    : listen_fd_(listen_fd), lock_fd_(lock_fd), socket_path_(std::move(socket_path)), handler_(std::move(handler)) {}

InstanceServer::~InstanceServer() {
  // The sources hold raw pointers to the server and its connections, so they must be gone before
  // either is freed.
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
  // A second call changes the app that handlers receive but adds no second watch.
  if (watch_) return;
  watch_ = g_unix_fd_add(listen_fd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&InstanceServer::on_listen), this);
}

int InstanceServer::on_listen(int, unsigned, void* self) {
  static_cast<InstanceServer*>(self)->accept_one();
  return G_SOURCE_CONTINUE;
}

void InstanceServer::accept_one() {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // The listening socket does not block, so a peer that left before the accept gives an error here
  // instead of stalling the main loop.
  if (fd < 0) return;
  if (!instance_socket::peer_is_us(fd) || open_.size() >= kMaxConnections) {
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
        // Drains the socket. EAGAIN keeps the watch for later data; only the end of the stream
        // marks a payload as complete, so the sender must shut down its writing side to get a
        // reply.
        for (;;) {
          ssize_t n = recv(c->fd, buf, sizeof buf, 0);
          if (n > 0) {
            c->received.append(buf, static_cast<size_t>(n));
            // An overlong payload still goes to finish, where parse_forwarded_links rejects it by
            // its size and the sender gets the refused reply.
            if (c->received.size() > kMaxForwardedBytes) break;  // refused whole
            continue;
          }
          if (n < 0 && errno == EINTR) continue;
          if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
          break;  // end of the payload (or a broken connection)
        }
        c->watch = 0;
        // This frees c, so nothing may touch it afterwards. The id was zeroed because the return
        // value below removes this source.
        c->server->finish(c, true);
        return G_SOURCE_REMOVE;
      },
      c.get());
  c->timer = g_timeout_add_seconds(
      kConnectionSeconds,
      [](gpointer p) -> gboolean {
        auto* c = static_cast<Connection*>(p);
        c->timer = 0;
        // Time is up: the partial payload is dropped and the connection closes without a reply.
        c->server->finish(c, false);
        return G_SOURCE_REMOVE;
      },
      c.get());
  // Moving the unique_ptr leaves the Connection at its address, so the pointers given to the two
  // sources stay valid.
  open_.push_back(std::move(c));
}

void InstanceServer::finish(Connection* c, bool deliver) {
  if (c->watch) g_source_remove(c->watch);
  if (c->timer) g_source_remove(c->timer);
  if (deliver) {
    auto links = parse_forwarded_links(c->received);
    if (links.ok() && handler_ && app_) handler_(*app_, std::move(links).value());
    std::string_view reply = links.ok() ? instance_socket::ok_reply() : instance_socket::refused_reply();
    (void)send(c->fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  close(c->fd);
  std::erase_if(open_, [c](const std::unique_ptr<Connection>& p) { return p.get() == c; });
}

// ---------------------------------------------------------------------------

support::Result<InstanceClaim> claim_single_instance(const std::string& identifier,
                                                     const std::vector<std::string>& links, ForwardHandler handler,
                                                     const InstanceOptions& options) {
  auto lock = open_instance_lock(identifier, options.dir);
  if (!lock.ok()) {
    // Failing to open the lock is not an error of the call: the claim comes back without a server
    // and with the reason in why.
    InstanceClaim c;
    c.why = std::move(lock).error();
    return c;
  }
  // The timeout becomes a fixed point on the steady clock, which changes to the system time do not
  // move.
  Forwarding f = forward_or_lock(*lock, links, Clock::now() + options.answer_timeout);
  InstanceClaim c;
  switch (f.outcome) {
    case Forwarding::Outcome::Locked: {
      // Safe to unlink and bind only in this case, since listen_on removes whatever is at the
      // path.
      auto fd = listen_on(lock->socket_path());
      if (!fd.ok()) {
        c.why = fd.error();
        return c;
      }
      c.role = InstanceClaim::Role::First;
      std::filesystem::path socket_path = lock->socket_path();
      // The server takes over both descriptors and closes them in its destructor, so the lock
      // lasts as long as the server.
      c.server = std::make_unique<InstanceServer>(*fd, lock->release(), std::move(socket_path), std::move(handler));
      return c;
    }
    case Forwarding::Outcome::Alone:
      c.why = std::move(f.why);
      return c;
    case Forwarding::Outcome::Delivered:
      c.role = InstanceClaim::Role::HandedOver;
      return c;
    case Forwarding::Outcome::Failed:
      break;
  }
  // Failed is reported as an error, unlike Alone, which returns a claim that carries its reason.
  return support::err(std::move(f.why));
}

}  // namespace ferngrove::shell
