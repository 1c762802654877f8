// The fgmedia scheme: the managed state, the scheme handler and the command
// rows.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>

#include "command.hpp"
#include "ferngrove/shell/scheme.hpp"

namespace ferngrove_lib {

struct MediaRangePending {
  std::string token;
  std::chrono::steady_clock::time_point deadline;
  shell::ResponderPtr responder;
};

struct MediaRangeState {
  std::mutex tokens_mu;
  std::unordered_map<std::string, std::string> tokens;  // token -> webview label
  std::mutex pending_mu;
  std::unordered_map<uint64_t, MediaRangePending> pending;
  std::atomic<uint64_t> next_id{0};
  std::once_flag reaper;

  static std::shared_ptr<MediaRangeState> create() { return std::make_shared<MediaRangeState>(); }
};

inline constexpr std::string_view kMediaScheme = "fgmedia";

// The asynchronous handler of the fgmedia scheme.
void handle_media_request(shell::AppHandle& app, shell::SchemeRequest request, shell::ResponderPtr responder);

std::span<const Command> media_range_commands();

}  // namespace ferngrove_lib
