// The access rules of this build: which commands pass from which windows
// (the plug-ins' and the application's own that the front end sends), and
// what scope the shell's check hands over with a call.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app_context.hpp"
#include "ferngrove/context/access_rules.hpp"
#include "lib.hpp"

namespace {

namespace context = ferngrove::context;

TEST(AccessRules, GrantsTheDefaultSetsToMainAndFurtherWindows) {
  const auto a = context::resolve_access_authority(ferngrove_lib::page_commands());
  EXPECT_EQ(a.allowed_commands.size(), 119u + ferngrove_lib::page_commands().size());
  EXPECT_TRUE(a.denied_commands.empty());
  EXPECT_EQ(a.command_scopes.size(), 5u);
  EXPECT_TRUE(a.application_manifest_present);
  struct Case {
    std::string command, window;
    bool allowed;
  } cases[] = {
      {"plugin:window|set_focus", "main", true},   {"plugin:window|set_focus", "w-7", true},
      {"plugin:window|set_focus", "w-", true},     {"plugin:window|set_focus", "settings", false},
      {"plugin:window|set_focus", "xw-1", false},  {"plugin:window|set_size", "main", false},
      {"plugin:window|close", "main", false},      {"plugin:shell|execute", "main", false},
      {"plugin:shell|open", "w-1", true},          {"plugin:deep-link|get_current", "main", false},
      {"plugin:deep-link|register", "w-1", false}, {"plugin:http|fetch", "main", true},
      {"plugin:updater|install", "main", true},    {"plugin:process|exit", "mainx", false},
      // The application's own commands: those the front end sends, from
      // its windows only; those it never sends from none.
      {"window_open", "main", true},               {"window_open", "w-3", true},
      {"window_open", "settings", false},          {"media_range_respond", "w-1", true},
      {"scaffold_sql_open_owned", "main", true},   {"scaffold_sql_open", "main", false},
      {"get_data_dir", "main", false},             {"projects_list", "w-1", false},
      {"projects_read", "main", true},             {"Window_open", "main", false},
  };
  for (const auto& c : cases) {
    auto d = context::check_access(a, c.command, c.window, c.window, /*local=*/true);
    EXPECT_EQ(d.ok(), c.allowed) << c.command << " from " << c.window;
    if (!d.ok()) {
      EXPECT_EQ(d.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
  // A page of another origin gets no command at all.
  for (const auto& [command, grants] : a.allowed_commands)
    EXPECT_FALSE(context::check_access(a, command, "main", "main", false).ok()) << command;
  auto fetch = context::check_access(a, "plugin:http|fetch", "main", "main", true);
  ASSERT_TRUE(fetch.ok());
  ASSERT_NE(fetch->scope, nullptr);
  ASSERT_EQ(fetch->scope->allow.size(), 6u);
  EXPECT_EQ(ferngrove::support::json::write(fetch->scope->allow[5]), R"({"url":"http://localhost:*/**"})");
  EXPECT_EQ(context::check_access(a, "plugin:window|title", "main", "main", true)->scope, nullptr);
}

// The check the application runs with: each fetch command gets its grant's
// scope (the same object on every call), other commands none, and a refusal
// keeps its text.
TEST(AccessRules, TheApplicationsCheckHandsOverTheGrantsScope) {
  auto app = ferngrove_lib::build_app_context();
  ASSERT_TRUE(app.ok()) << app.error();
  const auto authority = context::resolve_access_authority(ferngrove_lib::page_commands());
  for (auto [command, id] : std::vector<std::pair<std::string, uint64_t>>{{"fetch", 1},
                                                                          {"fetch_cancel", 2},
                                                                          {"fetch_send", 3},
                                                                          {"fetch_read_body", 4},
                                                                          {"fetch_cancel_body", 5}}) {
    auto grant = app->access("plugin:http|" + command, "w-2", "w-2");
    ASSERT_TRUE(grant.ok()) << command;
    ASSERT_NE(grant->scope, nullptr) << command;
    const auto& expected = authority.command_scopes.at(id);
    ASSERT_EQ(grant->scope->allow.size(), expected.allow.size()) << command;
    for (size_t i = 0; i < expected.allow.size(); ++i)
      EXPECT_EQ(ferngrove::support::json::write(grant->scope->allow[i]),
                ferngrove::support::json::write(expected.allow[i]));
    EXPECT_TRUE(grant->scope->deny.empty());
    EXPECT_EQ(app->access("plugin:http|" + command, "main", "main")->scope, grant->scope);
  }
  EXPECT_EQ(app->access("plugin:window|set_focus", "main", "main")->scope, nullptr);
  EXPECT_EQ(app->access("window_open", "main", "main")->scope, nullptr);
  auto refused = app->access("plugin:http|fetch", "settings", "settings");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Command plugin:http|fetch not allowed by ACL");
}

// The application's grants are the rows flagged for pages: each of them
// passes, every other row is refused as an unknown name would be, and no
// grant names a command the table lacks.
TEST(AccessRules, PagesGetExactlyTheCommandsFlaggedForThem) {
  const auto a = context::resolve_access_authority(ferngrove_lib::page_commands());
  std::set<std::string> tools_only;
  for (const auto& c : ferngrove_lib::command_table()) {
    auto d = context::check_access(a, c.name, "w-1", "w-1", true);
    EXPECT_EQ(d.ok(), c.caller == ferngrove_lib::Caller::Page) << c.name;
    if (c.caller == ferngrove_lib::Caller::Tools) {
      tools_only.insert(std::string(c.name));
      if (!d.ok()) {
        EXPECT_EQ(d.error(), "Command " + std::string(c.name) + " not allowed by ACL");
      }
    }
  }
  // The front end never sends these; a change here is a command offered to
  // (or taken from) every script the page runs.
  EXPECT_EQ(tools_only, (std::set<std::string>{"get_data_dir", "projects_list", "scaffold_sql_open"}));
  for (const auto& [key, grants] : a.allowed_commands) {
    if (key.rfind("plugin:", 0) != 0) {
      const auto* row = ferngrove_lib::find_command(key);
      ASSERT_NE(row, nullptr) << key;
      EXPECT_EQ(row->caller, ferngrove_lib::Caller::Page) << key;
    }
  }
  // Without page commands the application's own are all refused.
  const auto none = context::resolve_access_authority({});
  EXPECT_FALSE(context::check_access(none, "window_open", "main", "main", true).ok());
  EXPECT_TRUE(context::check_access(none, "plugin:window|title", "main", "main", true).ok());
}

TEST(AccessRules, WindowPatternsGlobOverLabels) {
  EXPECT_TRUE(context::label_matches("main", "main"));
  EXPECT_FALSE(context::label_matches("main", "main2"));
  EXPECT_TRUE(context::label_matches("w-*", "w-"));
  EXPECT_TRUE(context::label_matches("w-*", "w-123"));
  EXPECT_FALSE(context::label_matches("w-*", "W-1"));
  EXPECT_TRUE(context::label_matches("*a*b", "xxaxxab"));
  EXPECT_FALSE(context::label_matches("*a*b", "xxaxxa"));
}

}  // namespace
