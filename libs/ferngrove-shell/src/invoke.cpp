/*
 * Carries a call's answer to whoever waits for it: a Resolver passes an Outcome to its sink at
 * most once, and the Outcome becomes reply text behind a prefix. Text that is already written is
 * reused; otherwise the JSON value is serialized.
 */
#include "ferngrove/shell/invoke.hpp"

#include "ferngrove/support/utf8.hpp"

namespace ferngrove::shell {

// The first of several equal names wins. The pointer aims into the list and dies with it.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

std::string Outcome::text(std::string_view prefix) const {
  std::string out;
  if (!written) {
    out.reserve(prefix.size() + support::json::written_size(value));
    out += prefix;
    support::json::write_to(out, value);
    return out;
  }
  out.reserve(prefix.size() + written->size());
  out += prefix;
  out += written->view();
  return out;
}

ReplyText Outcome::take_text(std::string_view prefix) {
  ReplyText reply;
  if (written) {
    // Flag and view are read before written moves into owner_, which then keeps the viewed bytes
    // alive.
    const bool known = written->known_utf8();
    reply.view_ = written->prefixed(prefix);
    // The prefix is ASCII text of the caller's.
    reply.known_utf8_ = known && support::utf8::valid(prefix);
    reply.owner_ = std::move(written);
    return reply;
  }
  // Held on the heap so that view_ stays valid when the reply itself is moved.
  auto out = std::make_shared<std::string>(text(prefix));
  reply.view_ = *out;
  reply.owner_ = std::move(out);
  return reply;
}

void Resolver::answer(Outcome o) {
  bool expected = false;
  // The exchange lets one caller through even when threads race; later answers are dropped.
  if (!done_.compare_exchange_strong(expected, true)) return;
  if (sink_) {
    auto sink = std::move(sink_);
    sink(std::move(o));
  }
}

Resolver::~Resolver() {
  // A handler that drops its resolver unanswered still produces a failed reply.
  if (!done_.load()) answer({false, Json(command_ + ": the call ended without an answer"), nullptr});
}

}  // namespace ferngrove::shell
