/*
 * Passes one answer to a sink that works once: respond takes it out under the lock and calls it
 * outside, and destruction without an answer sends a 500.
 */
#include "ferngrove/shell/scheme.hpp"

namespace ferngrove::shell {

void SchemeResponder::respond(ServedAsset answer) {
  Sink sink;
  {
    std::lock_guard lock(mu_);
    sink = std::move(sink_);
    sink_ = nullptr;
  }
  if (sink) sink(std::move(answer));
}

bool SchemeResponder::responded() const {
  std::lock_guard lock(mu_);
  return !sink_;
}

SchemeResponder::~SchemeResponder() {
  if (!responded()) respond(ServedAsset{500, "text/plain", {{"cache-control", "no-store"}}, {}});
}

}  // namespace ferngrove::shell
