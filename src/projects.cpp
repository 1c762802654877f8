#include "projects.hpp"

namespace ferngrove_lib {
namespace {

Reply unavailable(Invocation& inv) {
  Json e = Json::object();
  e.set("code", "projects_failed");
  e.set("message", inv.command() + ": not available in this build");
  return Err{std::move(e)};
}

Result<Json> any_list(const Json& v) {
  if (!v.is_array()) return Err{json::invalid_type(v, "a sequence")};
  return v;
}

Reply api_base_only(Invocation& inv) {
  FG_TRY(auto api_base, inv.string_arg("apiBase"));
  return unavailable(inv);
}

Reply plan(Invocation& inv) {
  FG_TRY(auto request, inv.value_arg("request"));
  return unavailable(inv);
}

Reply create(Invocation& inv) {
  FG_TRY(auto api_base, inv.string_arg("apiBase"));
  FG_TRY(auto request, inv.value_arg("request"));
  FG_TRY(auto created_at, inv.string_arg("createdAt"));
  FG_TRY(auto accounts, inv.arg<Json>("forgeAccounts", any_list));
  FG_TRY(auto forge, inv.optional_string_arg("forge"));
  return unavailable(inv);
}

Reply discard_new(Invocation& inv) {
  FG_TRY(auto api_base, inv.string_arg("apiBase"));
  FG_TRY(auto project_id, inv.string_arg("projectId"));
  FG_TRY(auto created_at, inv.string_arg("createdAt"));
  return unavailable(inv);
}

Reply inspect(Invocation& inv) {
  FG_TRY(auto api_base, inv.string_arg("apiBase"));
  FG_TRY(auto selector, inv.string_arg("selector"));
  return unavailable(inv);
}

Reply reveal(Invocation& inv) {
  FG_TRY(auto api_base, inv.string_arg("apiBase"));
  FG_TRY(auto target, inv.value_arg("target"));
  return unavailable(inv);
}

Reply read(Invocation& inv) {
  FG_TRY(auto api_base, inv.string_arg("apiBase"));
  FG_TRY(auto request, inv.value_arg("request"));
  return unavailable(inv);
}

constexpr Command kCommands[] = {
    {"projects_root", Runs::Task, api_base_only},
    {"projects_list", Runs::Task, api_base_only},
    {"projects_plan", Runs::Task, plan},
    {"projects_create", Runs::Task, create},
    {"projects_discard_new", Runs::Task, discard_new},
    {"projects_inspect", Runs::Task, inspect},
    {"projects_reveal", Runs::Task, reveal},
    {"projects_read", Runs::Task, read},
};

}  // namespace

std::span<const Command> projects_commands() { return kCommands; }

}  // namespace ferngrove_lib
