#include "command.hpp"

namespace ferngrove_lib {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(detail);
  return s;
}

Result<const Json*> Invocation::lookup(std::string_view key) const {
  if (req_.body.is_bytes()) {
    std::string detail = "command " + req_.command + " expected a value for key " + std::string(key) +
                         " but the IPC call used a bytes payload";
    return Err{invalid_args(key, req_.command, detail)};
  }
  // A payload that is not an object has no keys.
  return req_.body.json().find(key);
}

std::string Invocation::missing_key(std::string_view key) const {
  return "command " + req_.command + " missing required key " + std::string(key);
}

std::string Invocation::state_not_managed(std::string_view field) const {
  return "state not managed for field `" + std::string(field) + "` on command `" + req_.command +
         "`. You must call `.manage()` before using this command";
}

Reply not_available(Invocation& inv) { return Err{Json(inv.command() + ": not available in this build")}; }

Reply answer_false(Invocation&) { return Json(false); }

}  // namespace ferngrove_lib
