#include "ferngrove/shell/invoke.hpp"

namespace ferngrove::shell {

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const Header& h : headers)
    if (h.name == name) return &h.value;
  return nullptr;
}

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void Resolver::answer(Outcome o) {
  bool expected = false;
  if (!done_.compare_exchange_strong(expected, true)) return;
  if (sink_) {
    auto sink = std::move(sink_);
    sink(std::move(o));
  }
}

Resolver::~Resolver() {
  if (!done_.load()) answer({false, Json(command_ + ": the call ended without an answer")});
}

}  // namespace ferngrove::shell
