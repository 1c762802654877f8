/*
 * Tests the scaffold_sql_* commands from two sides. The first two tests start the FG_INVOKE
 * program as a child, with HOME in a fresh temporary folder, and compare its exit status and exact
 * output texts. The other two build a HeadlessHost in the test process and put in-memory databases
 * straight into the connection registry, each under a key made of window and database name. They
 * then drive on_window_event or handle_invoke, after the scope that filled the registry has ended.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "../support/child.hpp"
#include "ferngrove/shell/app.hpp"
#include "ferngrove/shell/headless.hpp"
#include "lib.hpp"
#include "scaffold.hpp"

namespace {

namespace fs = std::filesystem;

// Pass it by reference: a copy would hold the same path and remove the folder when the copy goes
// away.
struct TempHome {
  TempHome() : path(fg_test::make_temp_dir("fg-scaffold-e2e")) {}
  ~TempHome() {
    // With an error code a failed removal is not thrown; an exception leaving a destructor would
    // end the whole test run.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// fg-invoke CMD PAYLOAD with HOME in a temp folder and nothing else of ours.
fg_test::ChildOutcome invoke(const TempHome& home, const std::string& cmd, const std::string& payload) {
  // Command and payload are separate list elements, so the JSON needs no quoting here.
  return fg_test::run_child({FG_INVOKE, cmd, payload}, {"HOME=" + home.path.string()}, home.path);
}

// A well-formed lease id, so that an owned open gets past the "invalid runtime lease" check and
// reaches the key step.
const std::string kLease = "0f0e0d0c-0b0a-0908-0706-050403020100";

TEST(ScaffoldCommands, LinuxOpensFailWithTheKeychainRefusal) {
  TempHome home;
  auto plain = invoke(home, "scaffold_sql_open", R"({"db":"x"})");
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "scaffold: cannot persist db key: biometric authentication not available\n");
  // The walk throws if this folder is missing, so the refused open must still have created it.
  fs::path folder = home.path / ".local/share";
  bool found = false;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename() == "scaffold" && e.is_directory()) {
      found = true;
      EXPECT_TRUE(fs::is_empty(e.path()));  // nothing opened, nothing written
    }
  // Without this the test would pass with no scaffold folder at all, since the emptiness check
  // would never run.
  EXPECT_TRUE(found);

  auto owned = invoke(home, "scaffold_sql_open_owned", R"({"db":"fgv2.x","leaseId":")" + kLease + R"("})");
  EXPECT_EQ(owned.status, 1);
  EXPECT_EQ(owned.err, "scaffold: persistent key unavailable: biometric authentication not available\n");
}

TEST(ScaffoldCommands, ArgumentsAndTextsThroughTheTable) {
  TempHome home;
  // One of out and err is empty in each row; err also decides the expected exit status.
  struct Case {
    std::string cmd, payload, out, err;
  };
  // The second row is wrong in both name and lease, and the name is what gets reported, so the
  // name is checked first. Closing or deleting a database that is not open succeeds with null,
  // while querying one is an error.
  const Case cases[] = {
      {"scaffold_sql_open", R"({"db":"a..b"})", "", "scaffold: invalid database name 'a..b'\n"},
      {"scaffold_sql_open_owned", R"({"db":"plain","leaseId":"nope"})", "",
       "scaffold: an owned open is only for v2 databases, whose names begin with \"fgv2.\"\n"},
      {"scaffold_sql_open_owned", R"({"db":"fgv2.a","leaseId":"nope"})", "", "scaffold: invalid runtime lease\n"},
      {"scaffold_sql_query", R"({"db":"x","sql":"SELECT 1","params":[]})", "",
       "scaffold: database 'x' is not open \xE2\x80\x94 scaffold_sql_open first\n"},
      {"scaffold_sql_run", R"({"db":"x","sql":"SELECT 1"})", "",
       "invalid args `params` for command `scaffold_sql_run`: command scaffold_sql_run missing required key params\n"},
      {"scaffold_sql_close", R"({"db":"x","leaseId":null})", "null\n", ""},
      {"scaffold_sql_inspect", R"({"databases":["x","fgv2.y"]})",
       R"([{"database":"x","state":"absent"},{"database":"fgv2.y","state":"absent"}])"
       "\n",
       ""},
      {"scaffold_sql_retire_unreadable", R"({"databases":["ok","a b"]})", "", "scaffold: invalid database name 'a b'\n"},
      {"scaffold_sql_delete", R"({"db":"x"})", "null\n", ""},
  };
  // Each case is a new process, so only files in the shared home could carry over, never an open
  // connection.
  for (const auto& c : cases) {
    auto o = invoke(home, c.cmd, c.payload);
    EXPECT_EQ(o.out, c.out) << c.cmd << " " << c.payload;
    EXPECT_EQ(o.err, c.err) << c.cmd << " " << c.payload;
    EXPECT_EQ(o.status, c.err.empty() ? 0 : 1) << c.cmd;
  }
}

// A destroyed window and a replaced page both give up the window's
// connections: a page that is gone can never close them itself.
TEST(ScaffoldCommands, WindowClosesItsDatabasesWhenDestroyedOrItsPageIsReplaced) {
  namespace shell = ferngrove::shell;
  using K = shell::WindowEvent::Kind;
  // Builder and host are made anew for each kind, so the second round starts with an empty
  // registry.
  for (K kind : {K::Destroyed, K::PageReplaced}) {
    shell::Builder builder;
    ferngrove_lib::manage_states(builder);
    shell::HeadlessHost app("app.ferngrove.test", builder.states(), {"main", "w-1"},
                            [](std::string_view, std::string_view, const std::string&) {});
    auto& state = app.state<ferngrove_lib::ScaffoldSqlState>();
    {
      // On Linux without a keyring no open succeeds, so entries are put in by hand.
      auto registry = state.connections();
      ASSERT_TRUE(registry.ok());
      // Both windows use the name "notes", so only the window part of the key tells the entries
      // apart.
      for (const char* window : {"main", "w-1"}) {
        auto db = ferngrove::scaffold::sql::Db::open(":memory:", SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(db.ok());
        registry.value()->emplace(ferngrove::scaffold::connection_key(window, "notes"),
                                  std::make_shared<ferngrove::scaffold::ScaffoldConnection>(std::move(*db), std::nullopt));
      }
    }
    ferngrove_lib::on_window_event(app, "w-1", shell::WindowEvent{kind});
    auto registry = state.connections();
    ASSERT_TRUE(registry.ok());
    // The size alone would not show which window lost its entry; the count below settles that it
    // was w-1.
    EXPECT_EQ(registry.value()->size(), 1u) << static_cast<int>(kind);
    EXPECT_EQ(registry.value()->count(ferngrove::scaffold::connection_key("main", "notes")), 1u);
  }
}

// The query command answers with text written from the statement; the reply
// is that text behind its prefix, as a value reply would be, handed on
// where it was written.
TEST(ScaffoldCommands, QueryAnswersWithItsWrittenRows) {
  namespace shell = ferngrove::shell;
  shell::Builder builder;
  ferngrove_lib::manage_states(builder);
  shell::HeadlessHost app("app.ferngrove.test", builder.states(), {"main"},
                          [](std::string_view, std::string_view, const std::string&) {});
  {
    auto registry = app.state<ferngrove_lib::ScaffoldSqlState>().connections();
    ASSERT_TRUE(registry.ok());
    auto db = ferngrove::scaffold::sql::Db::open(":memory:", SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(db.ok());
    registry.value()->emplace(ferngrove::scaffold::connection_key("main", "notes"),
                              std::make_shared<ferngrove::scaffold::ScaffoldConnection>(std::move(*db), std::nullopt));
  }
  // Sends one query as window main and waits for its reply. The resolver's callback refers to the
  // local promise, so fut.get() must return before this call does.
  auto call = [&](const std::string& args) {
    auto parsed = ferngrove::support::json::parse(args);
    EXPECT_TRUE(parsed.ok()) << args;
    shell::InvokeRequest req{"scaffold_sql_query", shell::InvokeBody{std::move(parsed).value()}, {}, "main", "main"};
    std::promise<std::string> done;
    auto fut = done.get_future();
    auto r = std::make_shared<shell::Resolver>(req.command, [&done](shell::Outcome o) {
      // As the window's reply takes it: the written text in place, the
      // status byte before it, a NUL after it.
      const char* written = o.written ? o.written->view().data() : nullptr;
      // The copy has to be made before take_text, which hands the text on.
      std::string copy = o.text(o.ok ? "1" : "0");
      shell::ReplyText text = o.take_text(o.ok ? "1" : "0");
      EXPECT_EQ(text.view(), copy);
      EXPECT_EQ(text.c_str()[text.view().size()], '\0');
      if (written) {
        // The status byte takes the first place, so the unchanged rows begin one byte further on.
        EXPECT_EQ(text.view().data() + 1, written) << "the written answer was copied";
      }
      done.set_value(std::string(text.view()));
    });
    EXPECT_TRUE(ferngrove_lib::handle_invoke(app, std::move(req), r));
    r.reset();
    return fut.get();
  };
  // Parameter 7 fills ?1, and the columns b, a, c come back in name order a, b, c. The leading 1
  // marks success.
  EXPECT_EQ(call(R"({"db":"notes","sql":"SELECT ?1 AS b, 'x\"' AS a, 0.5 AS c","params":[7]})"),
            R"(1[{"a":"x\"","b":7,"c":0.5}])");
  EXPECT_EQ(call(R"({"db":"notes","sql":"SELECT 1 WHERE 0","params":[]})"), "1[]");
  // A failure starts with 0, and its message is a quoted JSON string.
  EXPECT_EQ(call(R"({"db":"notes","sql":"SELECT x'00' AS b","params":[]})"),
            R"(0"scaffold query: BLOB column 'b' is unsupported")");
}

}  // namespace
