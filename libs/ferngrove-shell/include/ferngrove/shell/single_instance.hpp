// One running application per user and identifier. The first process
// listens on a Unix socket; a later start hands the "ferngrove:" links of its
// command line to it and exits, and the first raises them as its own.
//
// The socket and its lock file live in a folder only the user can enter:
// $XDG_RUNTIME_DIR when it is the user's own and closed to others, else
// "ferngrove-<uid>" in the temporary folder, made with mode 0700. The lock
// (flock) is held by the first process for its whole life, so a socket left
// behind by a process that died never stops a new one from starting.
//
// Wire form: the second process writes one JSON array of link texts and
// shuts its side down; the first answers "ok\n" once the links are raised,
// or "refused\n" for anything that is not such an array within the size
// cap. Connections from another user are closed unanswered.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/instance_client.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

// The arguments of this process, program name excluded.
std::vector<std::string> process_arguments();

// A forwarded payload's links: a JSON array whose every element is a text
// that parses as an absolute URL of the scheme "ferngrove". Anything else is
// an error and none of its links count.
support::Result<std::vector<std::string>> parse_forwarded_links(std::string_view payload);

// Called on the event-loop thread with the links a second process handed
// over (possibly none: it was started without links).
using ForwardHandler = std::function<void(AppHandle&, std::vector<std::string> links)>;

class InstanceServer {
 public:
  InstanceServer(int listen_fd, int lock_fd, std::filesystem::path socket_path, ForwardHandler handler);
  // Stops listening, removes the socket, then lets the lock go.
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // Starts answering second processes on the default main context.
  void serve(AppHandle& app);
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  struct Connection;
  static int on_listen(int fd, unsigned condition, void* self);
  void accept_one();
  void finish(Connection* c, bool deliver);

  int listen_fd_;
  int lock_fd_;
  std::filesystem::path socket_path_;
  ForwardHandler handler_;
  AppHandle* app_ = nullptr;
  unsigned watch_ = 0;
  std::vector<std::unique_ptr<Connection>> open_;
};

struct InstanceOptions {
  std::filesystem::path dir;  // empty: instance_dir()
  std::chrono::milliseconds answer_timeout = kAnswerTimeout;
};

// First: this process is the first instance and serves later ones.
// HandedOver: the links went to the running instance; the caller exits 0.
// Alone: no private folder or socket could be had (why says which); the
// caller runs without single-instance forwarding.
// An error: an instance runs (it holds the lock) but did not take the links.
struct InstanceClaim {
  enum class Role { First, HandedOver, Alone };
  Role role = Role::Alone;
  std::unique_ptr<InstanceServer> server;  // First only
  std::string why;                         // Alone only
};
support::Result<InstanceClaim> claim_single_instance(const std::string& identifier,
                                                     const std::vector<std::string>& links, ForwardHandler handler,
                                                     const InstanceOptions& options = {});

}  // namespace ferngrove::shell
