// The media player's HTTP door on the loopback interface. WebKitGTK's
// player (GStreamer) loads only http, https and blob URLs: a custom scheme is
// refused before any request is made, and a blob holds the whole video in
// memory. So the videos the page serves through its tokens are also reached
// at "http://127.0.0.1:<port>/<token>", answered by the same page protocol.
// The server runs on a thread and main context of its own; each request
// becomes a SchemeRequest with a responder, answered from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ferngrove/shell/scheme.hpp"
#include "ferngrove/support/result.hpp"

namespace ferngrove_lib {

namespace shell = ferngrove::shell;

class MediaLoopback {
 public:
  // Called on the server's thread with the request (method upper-cased,
  // path as sent, headers lower-cased; no webview label) once the Host
  // header has been checked; it answers through the responder, now or later.
  using Handler = std::function<void(shell::SchemeRequest, shell::ResponderPtr)>;

  // Listens on 127.0.0.1 at a port the system picks.
  static ferngrove::support::Result<std::unique_ptr<MediaLoopback>> start(Handler handler);
  ~MediaLoopback();
  MediaLoopback(const MediaLoopback&) = delete;
  MediaLoopback& operator=(const MediaLoopback&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string base() const;

  struct Impl;

 private:
  explicit MediaLoopback(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ferngrove_lib
