// The fgmedia scheme: requests on "fgmedia://localhost/<token>" are parked
// and announced to the webview that registered the token; the page answers
// them with media_range_respond. The managed state, the scheme handler and
// the command rows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "command.hpp"
#include "ferngrove/shell/scheme.hpp"
#include "media_loopback.hpp"

namespace ferngrove_lib {

struct MediaRangePending {
  std::string token;
  std::chrono::steady_clock::time_point deadline;
  shell::ResponderPtr responder;
};

struct MediaRangeState {
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kTimeout{30};

  std::mutex tokens_mu;
  std::unordered_map<std::string, std::string> tokens;  // token -> webview label
  std::mutex pending_mu;
  std::unordered_map<uint64_t, MediaRangePending> pending;
  std::atomic<uint64_t> next_id{0};
  std::once_flag reaper;
  // The player's HTTP door, opened with the first token (none before a
  // video is opened); a failed start is tried again at the next open.
  std::mutex loopback_mu;
  std::unique_ptr<MediaLoopback> loopback;
  // The monotonic clock; tests put their own in before the first request.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  static std::shared_ptr<MediaRangeState> create() { return std::make_shared<MediaRangeState>(); }

  // Removes every parked request that pred selects and hands them back; the
  // caller answers them after the lock is gone.
  std::vector<MediaRangePending> take_pending(const std::function<bool(const MediaRangePending&)>& pred);
  // Answers 404 to every request parked for one of these tokens.
  void fail_waiting(const std::vector<std::string>& tokens);
  // Answers 504 to every request whose deadline has come.
  void reap_expired();
};

inline constexpr std::string_view kMediaScheme = "fgmedia";
inline constexpr std::string_view kMediaRequestEvent = "fgmedia:request";

// Exactly 32 bytes of lower-case hexadecimal.
bool valid_token(std::string_view token);
// The answers the server makes by itself: that status, "cache-control:
// no-store" and no body.
shell::ServedAsset plain(uint16_t status);

// Starts the "fgmedia-reaper" thread once per state: a sweep every second
// until the state is gone.
void ensure_reaper(shell::AppHandle& app);

// The asynchronous handler of the fgmedia scheme.
void handle_media_request(shell::AppHandle& app, shell::SchemeRequest request, shell::ResponderPtr responder);
// A request at the loopback door: the same rules, announced to the webview
// that owns the token (the address carries no webview of its own).
void handle_loopback_request(shell::AppHandle& app, shell::SchemeRequest request, shell::ResponderPtr responder);
// Opens the loopback door once and gives its base ("http://127.0.0.1:<port>"),
// or the reason it could not listen.
ferngrove::support::Result<std::string> media_loopback_base(shell::AppHandle& app, MediaRangeState& state);

std::span<const Command> media_range_commands();

}  // namespace ferngrove_lib
