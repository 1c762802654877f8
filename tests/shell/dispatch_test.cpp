// The command table without a window: names, where each command runs, the
// argument-reading texts, the bodies this build answers for real, start-up's
// states and handlers, and fg-invoke end to end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ferngrove/shell/headless.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "lib.hpp"
#include "windows.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;

struct Sent {
  std::string target, event, payload;
};

struct Harness {
  Harness() {
    ferngrove_lib::register_plugins(builder);
    ferngrove_lib::manage_states(builder);
    host = std::make_unique<shell::HeadlessHost>(
        "test.ferngrove.dispatch", builder.states(), std::set<std::string>{"main", "w-1"},
        [this](std::string_view t, std::string_view e, const std::string& p) {
          std::lock_guard lock(mu);
          sent.push_back({std::string(t), std::string(e), p});
        });
  }

  struct Answer {
    bool known = false;
    bool answered_inline = false;  // before handle_invoke returned
    std::thread::id thread;
    shell::Outcome outcome;
    std::string text() const { return outcome.value.is_string() ? outcome.value.as_string() : json::write(outcome.value); }
  };

  Answer call(std::string command, shell::InvokeBody body, std::string window = "main") {
    shell::InvokeRequest req{std::move(command), std::move(body), {}, window, window};
    auto done = std::make_shared<std::promise<std::pair<shell::Outcome, std::thread::id>>>();
    auto fut = done->get_future();
    auto r = std::make_shared<shell::Resolver>(req.command, [done](shell::Outcome o) {
      done->set_value({std::move(o), std::this_thread::get_id()});
    });
    Answer a;
    a.known = ferngrove_lib::handle_invoke(*host, std::move(req), r);
    if (!a.known) return a;
    a.answered_inline = r->answered();
    r.reset();
    auto [o, t] = fut.get();
    a.outcome = std::move(o);
    a.thread = t;
    return a;
  }
  Answer call(std::string command, std::string_view args_json, std::string window = "main") {
    auto v = json::parse(args_json);
    EXPECT_TRUE(v.ok()) << args_json;
    return call(std::move(command), shell::InvokeBody{std::move(v).value()}, std::move(window));
  }
  Answer call_bytes(std::string command, std::vector<uint8_t> bytes) {
    return call(std::move(command), shell::InvokeBody{std::move(bytes)});
  }

  shell::Builder builder;
  std::unique_ptr<shell::HeadlessHost> host;
  std::mutex mu;
  std::vector<Sent> sent;
};

const std::set<std::string> kEventLoop = {
    "get_data_dir", "deep_links_listen",
    "biometric_available", "has_biometric_key", "save_biometric_key", "load_biometric_key", "clear_biometric_key",
    "speech_delete_model", "speech_cancel_download", "speech_engine_info", "speech_list_downloaded",
    "speech_model_present", "speech_unload", "voice_live_available", "voice_live_start", "voice_live_stop",
    "voice_live_cancel", "voice_speaker_available", "voice_speaker_send"};
const std::set<std::string> kTasks = {
    "window_open", "media_range_open", "media_range_close", "media_range_reset", "media_range_respond",
    "print_document", "scaffold_sql_open", "scaffold_sql_open_owned", "scaffold_sql_close", "scaffold_sql_delete",
    "scaffold_sql_run", "scaffold_sql_query", "scaffold_sql_exec", "scaffold_sql_inspect",
    "scaffold_sql_retire_unreadable", "projects_root", "projects_list", "projects_plan", "projects_create",
    "projects_discard_new", "projects_inspect", "projects_reveal", "projects_read", "mail_list_inbox",
    "mail_get_message", "mail_disconnect", "speech_transcribe", "speech_download_model",
    // They wait for the keyring, perhaps for an unlock prompt.
    "session_secret_set", "session_secret_get", "session_secret_remove"};

TEST(CommandTable, HoldsTheFiftyNamesEachWhereItRuns) {
  ASSERT_EQ(kEventLoop.size(), 19u);
  ASSERT_EQ(kTasks.size(), 31u);
  const auto& table = ferngrove_lib::command_table();
  ASSERT_EQ(table.size(), 50u);
  std::set<std::string> seen;
  for (const auto& c : table) {
    std::string name(c.name);
    EXPECT_TRUE(seen.insert(name).second) << "twice: " << name;
    if (c.runs == ferngrove_lib::Runs::EventLoop)
      EXPECT_TRUE(kEventLoop.count(name)) << name << " should run as a task";
    else
      EXPECT_TRUE(kTasks.count(name)) << name << " should run on the event loop";
  }
}

TEST(CommandTable, MatchesOnlyTheExactName) {
  Harness h;
  for (std::string name : {"Biometric_available", "biometric_available ", " biometric_available",
                           "biometric_availablee", "biometric_availabl", "", "scaffold_sql_retire_unreadablex",
                           "get_data_dir\n", "aaaaaaaaaaaaaaaaaaaaaaaa", "speech_list_downloaded_x",
                           "scaffold_sql_open_owned_", "scaffold_sql_retire_unreadabl"}) {
    EXPECT_FALSE(h.call(name, "{}").known) << '"' << name << '"';
    EXPECT_EQ(shell::command_not_found(name), "Command " + name + " not found");
  }
}

TEST(CommandTable, EventLoopCommandsAnswerInsideTheHandlerTasksOnAWorker) {
  Harness h;
  auto el = h.call("biometric_available", "{}");
  EXPECT_TRUE(el.answered_inline);
  EXPECT_EQ(el.thread, std::this_thread::get_id());
  auto task = h.call("window_open", R"({"route":5})");
  EXPECT_NE(task.thread, std::this_thread::get_id());
  EXPECT_FALSE(task.outcome.ok);
}

struct ArgCase {
  const char* command;
  const char* args;
  std::string error;
};

TEST(CommandTable, ArgumentErrorsNameTheKeyAndTheCommand) {
  const std::vector<ArgCase> cases = {
      {"window_open", R"({"route":5})",
       "invalid args `route` for command `window_open`: invalid type: integer `5`, expected a string"},
      {"has_biometric_key", "{}",
       "invalid args `accountId` for command `has_biometric_key`: command has_biometric_key missing required key accountId"},
      {"save_biometric_key", "{}",
       "invalid args `keyB64` for command `save_biometric_key`: command save_biometric_key missing required key keyB64"},
      // Both keys are read before the key text is checked.
      {"save_biometric_key", R"({"keyB64":"!!"})",
       "invalid args `accountId` for command `save_biometric_key`: command save_biometric_key missing required key accountId"},
      {"session_secret_set", R"({"key":"k","value":null})",
       "invalid args `value` for command `session_secret_set`: invalid type: null, expected a string"},
      {"session_secret_set", R"({"value":7})",
       "invalid args `key` for command `session_secret_set`: command session_secret_set missing required key key"},
      {"scaffold_sql_inspect", R"({"databases":"a"})",
       "invalid args `databases` for command `scaffold_sql_inspect`: " + json::invalid_type(Json("a"), "a sequence")},
      {"voice_live_stop", R"({"session":-1})",
       "invalid args `session` for command `voice_live_stop`: " + json::read_u64(Json(-1)).error()},
      {"load_biometric_key", R"([1])",
       "invalid args `accountId` for command `load_biometric_key`: command load_biometric_key missing required key accountId"},
  };
  Harness h;
  for (const auto& c : cases) {
    auto a = h.call(c.command, c.args);
    ASSERT_TRUE(a.known) << c.command;
    EXPECT_FALSE(a.outcome.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.text(), c.error) << c.command << " " << c.args;
  }
}

TEST(CommandTable, ABytesPayloadHasNoKeys) {
  Harness h;
  auto a = h.call_bytes("session_secret_get", {1, 2, 3});
  EXPECT_EQ(a.text(),
            "invalid args `key` for command `session_secret_get`: command session_secret_get expected a value for key "
            "key but the IPC call used a bytes payload");
  auto scaffold = h.call_bytes("scaffold_sql_open", {});
  EXPECT_EQ(scaffold.text(),
            "invalid args `db` for command `scaffold_sql_open`: command scaffold_sql_open expected a value for key db "
            "but the IPC call used a bytes payload");
  // A command that reads no key does not mind the payload.
  auto flag = h.call_bytes("biometric_available", {9});
  EXPECT_TRUE(flag.outcome.ok);
  EXPECT_EQ(json::write(flag.outcome.value), "false");
}

struct BodyCase {
  const char* command;
  std::string args;
  bool ok;
  std::string answer;  // JSON of the value, or the error text
};

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(CommandTable, PlatformServicesAnswerAsThisHostCan) {
  const std::string na = "biometric authentication not available";
  const std::string key_text = "session secret key must be 1..=128 bytes";
  const std::string two_byte_64 = repeat("\xC3\xA9", 64);  // 128 bytes, 64 characters
  const std::string two_byte_65 = repeat("\xC3\xA9", 65);
  const std::vector<BodyCase> cases = {
      {"biometric_available", R"({"unknown":1})", true, "false"},
      {"voice_live_available", R"({"x":[1]})", true, "false"},
      {"voice_speaker_available", "{}", true, "false"},
      {"has_biometric_key", R"({"accountId":""})", true, "false"},
      {"clear_biometric_key", R"({"accountId":"a"})", true, "null"},
      {"load_biometric_key", R"({"accountId":""})", false, na},
      {"session_secret_get", R"({"key":"k"})", true, "null"},
      {"session_secret_get", R"({"key":""})", false, key_text},
      {"session_secret_remove", R"({"key":"k"})", false, na},
      {"session_secret_remove", R"({"key":")" + repeat("k", 129) + R"("})", false, key_text},
      {"session_secret_set", R"({"key":")" + repeat("k", 129) + R"(","value":""})", false, key_text},
      {"session_secret_set", R"({"key":"k","value":")" + repeat("v", 4097) + R"("})", false,
       "session secret value must be 1..=4096 bytes"},
      {"session_secret_set", R"({"key":"k","value":""})", false, "session secret value must be 1..=4096 bytes"},
      {"session_secret_set", R"({"key":")" + two_byte_64 + R"(","value":")" + repeat("v", 4096) + R"("})", false, na},
      {"session_secret_set", R"({"key":")" + two_byte_65 + R"(","value":"v"})", false, key_text},
      {"save_biometric_key", R"({"keyB64":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","accountId":"a"})", false, na},
      {"save_biometric_key", R"({"keyB64":"AAAAAAAAAAAAAAAAAAAAAA==","accountId":"a"})", false,
       "invalid key: expected 32 bytes, got 16"},
      {"save_biometric_key", R"({"keyB64":"AAAA*AAA","accountId":"a"})", false,
       "invalid key: invalid base64: Invalid symbol 42, offset 4."},
  };
  Harness h;
  for (const auto& c : cases) {
    auto a = h.call(c.command, c.args);
    ASSERT_TRUE(a.known) << c.command;
    EXPECT_EQ(a.outcome.ok, c.ok) << c.command << " " << c.args.substr(0, 80);
    EXPECT_EQ(c.ok ? json::write(a.outcome.value) : a.text(), c.answer) << c.command << " " << c.args.substr(0, 80);
  }
}

TEST(CommandTable, GetDataDirFollowsTheIdentifier) {
  Harness h;
  setenv("XDG_DATA_HOME", "/tmp/fg-data-\xFFx", 1);
  auto a = h.call("get_data_dir", "{}");
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(a.outcome.ok);
  EXPECT_EQ(a.outcome.value.as_string(), "/tmp/fg-data-\xEF\xBF\xBDx/test.ferngrove.dispatch");
}

TEST(StartUp, RegistersTheFiveStatesInOrder) {
  Harness h;
  EXPECT_EQ(h.builder.states()->names(),
            (std::vector<std::string>{"ferngrove::shell::DeepLinkState", "ferngrove_lib::SpeechState",
                                      "ferngrove_lib::ScaffoldSqlState", "ferngrove_lib::WindowRouting",
                                      "ferngrove_lib::MailState", "ferngrove_lib::MediaRangeState"}));
  std::vector<std::string> plugins;
  for (const auto& p : h.builder.plugins()) plugins.push_back(p.name);
  EXPECT_EQ(plugins, (std::vector<std::string>{"shell", "updater", "process", "deep-link", "http", "notification"}));
}

TEST(StartUpDeathTest, ASecondRegistrationOrAMissingStateStopsTheProcess) {
  EXPECT_EXIT(
      {
        Harness h;
        ferngrove_lib::manage_states(h.builder);
      },
      testing::ExitedWithCode(101), "state for type 'ferngrove_lib::SpeechState' is already being managed");
  struct Unregistered {};
  EXPECT_EXIT(
      {
        Harness h;
        h.host->state<Unregistered>();
      },
      testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for .*Unregistered");
}

TEST(StartUp, DevNamespaceOnlyForATrailingDotDev) {
  EXPECT_TRUE(ferngrove_lib::is_dev_namespace(".dev"));
  EXPECT_TRUE(ferngrove_lib::is_dev_namespace("app.ferngrove.dev"));
  for (auto id : {"dev", "app.ferngrove.Dev", "app.dev.desktop", "app.ferngrove.dev ", "app.ferngrovedev", ""})
    EXPECT_FALSE(ferngrove_lib::is_dev_namespace(id)) << id;
}

TEST(StartUp, WindowEventsUpdateTheRouting) {
  Harness h;
  auto& routing = h.host->state<ferngrove_lib::WindowRouting>();
  using K = shell::WindowEvent::Kind;
  for (auto label : {"w-2", "main", "w-1", "main"}) ferngrove_lib::on_window_event(*h.host, label, {K::Focused, true});
  ferngrove_lib::on_window_event(*h.host, "w-2", {K::Focused, false});
  EXPECT_EQ(routing.snapshot().focus_order, (std::vector<std::string>{"w-2", "w-1", "main"}));
  EXPECT_TRUE(h.call("deep_links_listen", "{}", "w-1").outcome.ok);
  ferngrove_lib::on_window_event(*h.host, "w-1", {K::Destroyed, false});
  EXPECT_EQ(routing.snapshot().focus_order, (std::vector<std::string>{"w-2", "main"}));
  EXPECT_TRUE(routing.snapshot().listeners.empty());
}

TEST(StartUp, DeepLinkPayloadsAreAllUrlsOrDropped) {
  Harness h;
  ASSERT_TRUE(ferngrove_lib::setup(*h.host).ok());
  auto& links = h.host->state<shell::DeepLinkState>();
  auto& routing = h.host->state<ferngrove_lib::WindowRouting>();
  for (auto bad : {"not json", R"({"a":1})", R"(["ferngrove://app/a", "no url"])", R"(["ferngrove://app/a", 5])", "\"x\""})
    links.raise(shell::DeepLinkState::kNewUrlEvent, bad);
  links.raise("some-other-event", R"(["ferngrove://app/ignored"])");
  EXPECT_TRUE(routing.snapshot().pending_urls.empty());
  links.raise(shell::DeepLinkState::kNewUrlEvent, R"(["FERNGROVE://app/a/../b", "ferngrove://app/c"])");
  EXPECT_EQ(routing.snapshot().pending_urls, (std::vector<std::string>{"ferngrove://app/b", "ferngrove://app/c"}));
  auto listened = h.call("deep_links_listen", "{}");
  EXPECT_EQ(json::write(listened.outcome.value), R"(["ferngrove://app/b","ferngrove://app/c"])");
  EXPECT_EQ(json::write(h.call("deep_links_listen", "{}").outcome.value), "[]");
  links.raise(shell::DeepLinkState::kNewUrlEvent, "[]");
  std::lock_guard lock(h.mu);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0].target, "main");
  EXPECT_EQ(h.sent[0].event, "fg://deep-link");
  EXPECT_EQ(h.sent[0].payload, "[]");
}

TEST(StartUp, OnlyTheNewWindowMenuItemActs) {
  Harness h;
  testing::internal::CaptureStderr();
  ferngrove_lib::on_menu_event(*h.host, "New-Window");
  ferngrove_lib::on_menu_event(*h.host, "about");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  ferngrove_lib::on_menu_event(*h.host, "new-window");
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
}

#ifdef FG_APP
// Without a display the event loop cannot start: one message, status 101.
TEST(StartUp, AnEventLoopThatCannotStartEndsTheProcess) {
  char dir[] = "/tmp/fg-app-test-XXXXXX";
  std::filesystem::path tmp = mkdtemp(dir);
  // A private runtime folder, so a running copy of the program cannot take
  // this start over as its second instance.
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" + tmp.string() +
                    " XDG_DATA_HOME=" + (tmp / "d").string() +
                    " XDG_CACHE_HOME=" + (tmp / "c").string() + " " + FG_APP + " 2>" + (tmp / "err").string();
  int status = std::system(cmd.c_str());
  std::ifstream f(tmp / "err");
  std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(tmp);
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_NE(err.find("error while running ferngrove: "), std::string::npos) << err;
}
#endif

#ifdef FG_INVOKE
struct ToolRun {
  int status = -1;
  std::string out, err;
};

ToolRun fg_invoke(const std::string& command, const std::string& payload) {
  char dir[] = "/tmp/fg-invoke-test-XXXXXX";
  std::filesystem::path tmp = mkdtemp(dir);
  auto quote = [](const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string cmd = "XDG_DATA_HOME=" + (tmp / "data").string() + " XDG_CACHE_HOME=" + (tmp / "cache").string() + " " +
                    FG_INVOKE + std::string(" ") + quote(command) + " " + quote(payload) + " 2>" +
                    (tmp / "err").string();
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = WEXITSTATUS(pclose(p));
  FILE* e = fopen((tmp / "err").c_str(), "r");
  while ((n = fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
  fclose(e);
  std::filesystem::remove_all(tmp);
  return r;
}

TEST(FgInvoke, AnswersThroughTheRealTable) {
  auto ok = fg_invoke("biometric_available", "{}");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "false\n");
  auto missing = fg_invoke("biometric_availabel", "{}");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Command biometric_availabel not found\n");
  auto bad = fg_invoke("save_biometric_key", R"({"keyB64":"abc$","accountId":"a"})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "invalid key: invalid base64: Invalid symbol 36, offset 3.\n");
  auto short_key = fg_invoke("save_biometric_key", R"({"keyB64":"AAAA","accountId":"a"})");
  EXPECT_EQ(short_key.err, "invalid key: expected 32 bytes, got 3\n");
  // A relative endpoint is refused: project errors print as objects.
  auto object = fg_invoke("projects_root", R"({"apiBase":"x"})");
  EXPECT_EQ(object.status, 1);
  EXPECT_EQ(object.err.substr(0, 9), "{\"code\":\"");
  EXPECT_EQ(fg_invoke("biometric_available", "{").status, 2);
}
#endif

}  // namespace
