// A later start's side of single-instance forwarding (single_instance.hpp
// has the wire form and the first process's side). Nothing here needs GLib,
// GTK or WebKit: the launcher hands links over with it before the full
// program is loaded, and claim_single_instance takes the same steps, so both
// find the same folder, check the peer the same way and speak the same
// protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ferngrove/support/result.hpp"

namespace ferngrove::shell {

// Largest payload a second process may hand over.
inline constexpr size_t kMaxForwardedBytes = 64 * 1024;

// How long a later start waits for the running instance to take its links.
inline constexpr std::chrono::milliseconds kAnswerTimeout{10000};

// The launcher sits beside the full program, under these names.
inline constexpr std::string_view kProgramName = "ferngrove";
inline constexpr std::string_view kLauncherName = "ferngrove-launch";

inline constexpr std::string_view kDeepLinkScheme = "ferngrove";

// Whether an argument is meant as a "ferngrove:" URL (by its scheme alone).
bool is_deep_link(std::string_view arg);

// The arguments (program name excluded) that are "ferngrove:" URLs, in order.
// A link that is not well-formed UTF-8 cannot travel as JSON text to the
// page or to the running instance, and one such link must not cost the
// others: it is left out and, when unreadable is given, put there.
std::vector<std::string> deep_link_arguments(const std::vector<std::string>& args,
                                             std::vector<std::string>* unreadable = nullptr);

// The folder that holds "<identifier>.sock" and "<identifier>.lock" (made
// when it is the fallback), or an error when the candidate is not a private
// folder of this user.
support::Result<std::filesystem::path> instance_dir();

// The lock file of an identifier, open, and the socket path beside it. The
// descriptor closes with the object (and with it any lock it holds).
class InstanceLock {
 public:
  InstanceLock(int fd, std::filesystem::path lock_path, std::filesystem::path socket_path)
      : fd_(fd), lock_path_(std::move(lock_path)), socket_path_(std::move(socket_path)) {}
  InstanceLock(InstanceLock&& o) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

  int fd() const { return fd_; }
  // Hands the descriptor over; the object no longer closes it.
  int release();
  const std::filesystem::path& lock_path() const { return lock_path_; }
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  int fd_;
  std::filesystem::path lock_path_, socket_path_;
};

// The lock of identifier in dir (instance_dir() when empty). An error says
// why this process cannot take part in single-instance forwarding at all;
// the caller then runs alone.
support::Result<InstanceLock> open_instance_lock(const std::string& identifier, const std::filesystem::path& dir);

// What became of one start's links.
// Locked: no instance runs; this process now holds the lock.
// Alone: the lock cannot be taken for another reason than a holder (why).
// Delivered: the running instance took the links.
// Failed: an instance holds the lock but did not take them (why).
struct Forwarding {
  enum class Outcome { Locked, Alone, Delivered, Failed };
  Outcome outcome = Outcome::Alone;
  std::string why;
};

// Takes the lock, or hands the links to the process that holds it. While the
// holder does not listen yet (it is starting, or just ended) it asks again
// every 20 ms until the deadline; a holder that takes the links without a
// known answer is asked once more, then the start fails.
Forwarding forward_or_lock(const InstanceLock& lock, const std::vector<std::string>& links,
                           std::chrono::steady_clock::time_point deadline);

}  // namespace ferngrove::shell
