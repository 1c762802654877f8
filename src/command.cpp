/*
 * Holds the non-template parts of an invocation and its reply: finding an argument, wording the
 * missing-state error, handing the answer to the resolver, and two shared command bodies.
 */
#include "command.hpp"

namespace ferngrove_lib {

// A null result means an absent key, not a failure; arg() rejects it and optional_arg() turns it
// into nullopt.
Result<const Json*> Invocation::lookup(std::string_view key) const {
  if (req_.body.is_bytes())
    return Err{command_args::invalid(key, req_.command, command_args::bytes_payload(req_.command, key))};
  // A payload that is not an object has no keys.
  return req_.body.json().find(key);
}

std::string Invocation::state_not_managed(std::string_view field) const {
  return "state not managed for field `" + std::string(field) + "` on command `" + req_.command +
         "`. You must call `.manage()` before using this command";
}

// Callable on an rvalue only, since it moves the answer out.
void Reply::deliver(shell::Resolver& resolver) && {
  if (auto* value = std::get_if<Json>(&answer_)) return resolver.resolve(std::move(*value));
  if (auto* text = std::get_if<WrittenJson>(&answer_)) return resolver.resolve_written(std::move(*text));
  resolver.reject(std::move(std::get<Rejected>(answer_).value));
}

Reply not_available(Invocation& inv) { return Err{Json(inv.command() + ": not available in this build")}; }

Reply answer_false(Invocation&) { return Json(false); }

}  // namespace ferngrove_lib
