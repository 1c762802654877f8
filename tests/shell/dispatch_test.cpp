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
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/command_call.hpp"
#include "../support/loopback_server.hpp"
#include "ferngrove/shell/headless.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "lib.hpp"
#include "windows.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;

// The dispatch cases' own host: their data folder is named for it.
struct Harness : command_call::CommandHost {
  // Two windows exist, so a case can call as w-1 as well as main. The identifier is also the last
  // part of the path get_data_dir must return.
  Harness() : CommandHost("test.ferngrove.dispatch", {"main", "w-1"}) {}
};

// Names whose table row must say Runs::EventLoop. A command that moves to a worker has to move to
// kTasks as well, and the sizes checked below change with it.
const std::set<std::string> kEventLoop = {
    "get_data_dir", "deep_links_listen",
    "biometric_available", "has_biometric_key", "save_biometric_key", "load_biometric_key", "clear_biometric_key",
    "speech_delete_model", "speech_cancel_download", "speech_engine_info", "speech_list_downloaded",
    "speech_model_present", "speech_unload", "voice_live_available", "voice_live_start", "voice_live_stop",
    "voice_live_cancel", "voice_speaker_available", "voice_speaker_send"};
// Names whose table row must not say EventLoop. No name may stand in both sets, or the count of 50
// would no longer prove that the table covers them.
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
  // A set drops a repeated name silently, so the sizes are checked first. As 19 + 31 = 50, a table
  // of 50 different names, each found in its set, leaves no listed name out.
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
  // Near misses: wrong case, a space or newline at an end, one letter too many or too few, and the
  // empty name. A lookup that compared only a prefix or ignored case would accept some of them.
  for (std::string name : {"Biometric_available", "biometric_available ", " biometric_available",
                           "biometric_availablee", "biometric_availabl", "", "scaffold_sql_retire_unreadablex",
                           "get_data_dir\n", "aaaaaaaaaaaaaaaaaaaaaaaa", "speech_list_downloaded_x",
                           "scaffold_sql_open_owned_", "scaffold_sql_retire_unreadabl"}) {
    EXPECT_FALSE(h.call(name, "{}").known) << '"' << name << '"';
    // The name is repeated as given, so the empty one yields two spaces between "Command" and
    // "not".
    EXPECT_EQ(shell::command_not_found(name), "Command " + name + " not found");
  }
}

TEST(CommandTable, EventLoopCommandsAnswerInsideTheHandlerTasksOnAWorker) {
  Harness h;
  // Inline means the answer was there before the handler returned, hence the caller's own thread
  // id.
  auto el = h.call("biometric_available", "{}");
  EXPECT_TRUE(el.answered_inline);
  EXPECT_EQ(el.thread, std::this_thread::get_id());
  // The route has the wrong type on purpose: the command fails without opening a window, yet even
  // that refusal must come from another thread.
  auto task = h.call("window_open", R"({"route":5})");
  EXPECT_NE(task.thread, std::this_thread::get_id());
  EXPECT_FALSE(task.ok);
}

// The error is a std::string because some rows build their text at run time with the json helpers.
struct ArgCase {
  const char* command;
  const char* args;
  std::string error;
};

TEST(CommandTable, ArgumentErrorsNameTheKeyAndTheCommand) {
  // A null value counts as a wrong type, not as a missing key. Where two things are wrong the
  // first key read wins: {"value":7} reports the absent key, not the bad value. An array payload
  // such as [1] has no named keys, so its key is reported as missing.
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
    // An unknown command would give no answer to compare, so the test stops here instead of going
    // on.
    ASSERT_TRUE(a.known) << c.command;
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.text(), c.error) << c.command << " " << c.args;
  }
}

TEST(CommandTable, ABytesPayloadHasNoKeys) {
  Harness h;
  // The text differs from the one for a missing key, so a caller can tell a wrong payload kind
  // from a forgotten argument.
  auto a = h.call_bytes("session_secret_get", {1, 2, 3});
  EXPECT_EQ(a.text(),
            "invalid args `key` for command `session_secret_get`: command session_secret_get expected a value for key "
            "key but the IPC call used a bytes payload");
  // Zero bytes are still a bytes payload; they are not treated as an empty object.
  auto scaffold = h.call_bytes("scaffold_sql_open", {});
  EXPECT_EQ(scaffold.text(),
            "invalid args `db` for command `scaffold_sql_open`: command scaffold_sql_open expected a value for key db "
            "but the IPC call used a bytes payload");
  // A command that reads no key does not mind the payload.
  auto flag = h.call_bytes("biometric_available", {9});
  EXPECT_TRUE(flag.ok);
  EXPECT_EQ(json::write(flag.value), "false");
}

// When ok is true, answer is compared with the value written as JSON; when false, with the plain
// error text. args is a std::string because long payloads are put together with repeat.
struct BodyCase {
  const char* command;
  std::string args;
  bool ok;
  std::string answer;  // JSON of the value, or the error text
};

// Joins n copies of s; the count is in copies, so a two-byte character repeated 64 times is 128
// bytes. Zero copies give an empty string.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

TEST(CommandTable, PlatformServicesAnswerAsThisHostCan) {
  // For the secret and key commands this text also shows that the arguments passed their checks,
  // since bad ones are refused with a text of their own first.
  const std::string na = "biometric authentication not available";
  const std::string key_text = "session secret key must be 1..=128 bytes";
  const std::string two_byte_64 = repeat("\xC3\xA9", 64);  // 128 bytes, 64 characters
  // 130 bytes but only 65 characters: it is refused only if the limit of 128 counts bytes.
  const std::string two_byte_65 = repeat("\xC3\xA9", 65);
  // The limits are tried on both sides: a value of 4096 bytes gets as far as the platform refusal,
  // one of 4097 does not. A key of 129 bytes with an empty value reports the key, so the key is
  // checked first. On this host reading or clearing answers null or false where storing fails. In
  // the base64 row, 42 is the code of '*', and offset 4 counts from zero.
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
    // The arguments are cut to 80 characters in the message because some rows are over 4000 bytes
    // long.
    EXPECT_EQ(a.ok, c.ok) << c.command << " " << c.args.substr(0, 80);
    // The expected outcome picks the form to compare, JSON for a value and plain text for an
    // error.
    EXPECT_EQ(c.ok ? json::write(a.value) : a.text(), c.answer) << c.command << " " << c.args.substr(0, 80);
  }
}

TEST(CommandTable, GetDataDirFollowsTheIdentifier) {
  Harness h;
  // The byte FF is never valid in UTF-8, so the answer must carry the replacement character EF BF
  // BD in its place. The variable is set after the harness is built, which shows that the folder
  // is worked out when the command runs.
  setenv("XDG_DATA_HOME", "/tmp/fg-data-\xFFx", 1);
  auto a = h.call("get_data_dir", "{}");
  // The environment belongs to the whole process, so it is cleared before an assertion can leave
  // the test early.
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.as_string(), "/tmp/fg-data-\xEF\xBF\xBDx/test.ferngrove.dispatch");
}

TEST(StartUp, RegistersTheFiveStatesInOrder) {
  Harness h;
  // Comparing whole vectors makes the order part of the check, so a new state must be added here
  // at its place in the registration order.
  EXPECT_EQ(h.builder.states()->names(),
            (std::vector<std::string>{"ferngrove::shell::DeepLinkState", "ferngrove_lib::SpeechState",
                                      "ferngrove_lib::ScaffoldSqlState", "ferngrove_lib::WindowRouting",
                                      "ferngrove_lib::MailState", "ferngrove_lib::MediaRangeState"}));
  std::vector<std::string> plugins;
  // Only the names are collected, in the order the builder holds them; a plug-in that moves fails
  // the comparison as well as one that is gone.
  for (const auto& p : h.builder.plugins()) plugins.push_back(p.name);
  EXPECT_EQ(plugins, (std::vector<std::string>{"shell", "updater", "process", "deep-link", "http", "notification"}));
}

TEST(StartUpDeathTest, ASecondRegistrationOrAMissingStateStopsTheProcess) {
  // The block runs in a child process, because a duplicate ends the process with status 101. The
  // harness's builder already holds the states, so the second manage_states stops at SpeechState.
  EXPECT_EXIT(
      {
        Harness h;
        ferngrove_lib::manage_states(h.builder);
      },
      testing::ExitedWithCode(101), "state for type 'ferngrove_lib::SpeechState' is already being managed");
  // A type local to this test cannot have been registered elsewhere. The expected text is a
  // regular expression: the parentheses are escaped, and .* allows for whatever scope is printed
  // before the type's name.
  struct Unregistered {};
  EXPECT_EXIT(
      {
        Harness h;
        h.host->state<Unregistered>();
      },
      testing::ExitedWithCode(101), "state\\(\\) called before manage\\(\\) for .*Unregistered");
}

TEST(StartUp, DevNamespaceOnlyForATrailingDotDev) {
  // The suffix on its own is enough; nothing has to stand before the dot.
  EXPECT_TRUE(ferngrove_lib::is_dev_namespace(".dev"));
  EXPECT_TRUE(ferngrove_lib::is_dev_namespace("app.ferngrove.dev"));
  // The dot is required, case counts, and the suffix must be the very end: a .dev in the middle or
  // one followed by a space does not match.
  for (auto id : {"dev", "app.ferngrove.Dev", "app.dev.desktop", "app.ferngrove.dev ", "app.ferngrovedev", ""})
    EXPECT_FALSE(ferngrove_lib::is_dev_namespace(id)) << id;
}

TEST(StartUp, WindowEventsUpdateTheRouting) {
  Harness h;
  auto& routing = h.host->state<ferngrove_lib::WindowRouting>();
  using K = shell::WindowEvent::Kind;
  // The window focused last stands at the end, and a window focused again moves instead of
  // appearing twice: w-2, main, w-1, main gives w-2, w-1, main.
  for (auto label : {"w-2", "main", "w-1", "main"}) ferngrove_lib::on_window_event(*h.host, label, {K::Focused, true});
  // Losing focus leaves the order alone; only gaining it moves a window.
  ferngrove_lib::on_window_event(*h.host, "w-2", {K::Focused, false});
  EXPECT_EQ(routing.snapshot().focus_order, (std::vector<std::string>{"w-2", "w-1", "main"}));
  // This call makes w-1 a listener, so that its destruction below has something to remove from the
  // listeners as well as from the focus order.
  EXPECT_TRUE(h.call("deep_links_listen", "{}", "w-1").ok);
  ferngrove_lib::on_window_event(*h.host, "w-1", {K::Destroyed, false});
  EXPECT_EQ(routing.snapshot().focus_order, (std::vector<std::string>{"w-2", "main"}));
  EXPECT_TRUE(routing.snapshot().listeners.empty());
}

TEST(StartUp, DeepLinkPayloadsAreAllUrlsOrDropped) {
  Harness h;
  // Setup has to come before the first raise, so that the handler passing URLs on to the routing
  // is in place.
  ASSERT_TRUE(ferngrove_lib::setup(*h.host).ok());
  auto& links = h.host->state<shell::DeepLinkState>();
  auto& routing = h.host->state<ferngrove_lib::WindowRouting>();
  // One bad entry drops the whole payload: the good URL beside "no url" or 5 must not be kept
  // either.
  for (auto bad : {"not json", R"({"a":1})", R"(["ferngrove://app/a", "no url"])", R"(["ferngrove://app/a", 5])", "\"x\""})
    links.raise(shell::DeepLinkState::kNewUrlEvent, bad);
  // The payload is valid here, so only the event name can be the reason it is ignored.
  links.raise("some-other-event", R"(["ferngrove://app/ignored"])");
  EXPECT_TRUE(routing.snapshot().pending_urls.empty());
  // URLs are stored in normal form: the scheme becomes lower case and a/../b becomes b.
  links.raise(shell::DeepLinkState::kNewUrlEvent, R"(["FERNGROVE://app/a/../b", "ferngrove://app/c"])");
  EXPECT_EQ(routing.snapshot().pending_urls, (std::vector<std::string>{"ferngrove://app/b", "ferngrove://app/c"}));
  // Listening hands over the URLs that were waiting and empties the queue, so the same call just
  // below returns an empty list.
  auto listened = h.call("deep_links_listen", "{}");
  EXPECT_EQ(json::write(listened.value), R"(["ferngrove://app/b","ferngrove://app/c"])");
  EXPECT_EQ(json::write(h.call("deep_links_listen", "{}").value), "[]");
  // An empty array holds no bad entry, so it is accepted. As main is listening by now, it is sent
  // as an event and not queued.
  links.raise(shell::DeepLinkState::kNewUrlEvent, "[]");
  // The list of sent events is shared with the host's sending side, so it is read under the
  // harness's mutex.
  std::lock_guard lock(h.mu);
  // Exactly one event: the earlier URLs went out as the command's answer and must not be sent a
  // second time.
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0].target, "main");
  EXPECT_EQ(h.sent[0].event, "fg://deep-link");
  EXPECT_EQ(h.sent[0].payload, "[]");
}

TEST(StartUp, OnlyTheNewWindowMenuItemActs) {
  Harness h;
  // Output on standard error is the sign that the handler acted. Each capture is ended before the
  // next begins, as gtest allows only one at a time.
  testing::internal::CaptureStderr();
  // Differs from the real item only in case, so ids must match exactly.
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
  // mkdtemp writes the final name into its argument, so this must be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/fg-app-test-XXXXXX";
  std::filesystem::path tmp = mkdtemp(dir);
  // A private runtime folder, so a running copy of the program cannot take
  // this start over as its second instance.
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR=" + tmp.string() +
                    " XDG_DATA_HOME=" + (tmp / "d").string() +
                    " XDG_CACHE_HOME=" + (tmp / "c").string() + " " + FG_APP + " 2>" + (tmp / "err").string();
  int status = std::system(cmd.c_str());
  // The message is read before the folder holding it is removed.
  std::ifstream f(tmp / "err");
  std::string err((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(tmp);
  // system returns a wait status, from which the exit code has to be taken out.
  EXPECT_EQ(WEXITSTATUS(status), 101);
  // Only the start of the message is fixed; what follows is the reason given for the failure.
  EXPECT_NE(err.find("error while running ferngrove: "), std::string::npos) << err;
}
#endif

#ifdef FG_INVOKE
// The status stays -1 until a run has finished, which no exit code of a child can equal.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so each
// one closes the word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// fg-invoke with the arguments (each quoted) and `input` on its standard
// input, in private data and cache folders.
ToolRun fg_invoke_with(const std::vector<std::string>& args, const std::string& input = "") {
  char dir[] = "/tmp/fg-invoke-test-XXXXXX";
  std::filesystem::path tmp = mkdtemp(dir);
  // The temporary stream is closed at the end of this statement, so the input is complete before
  // the shell opens the file.
  std::ofstream(tmp / "in") << input;
  std::string cmd = "XDG_DATA_HOME=" + (tmp / "data").string() + " XDG_CACHE_HOME=" + (tmp / "cache").string() + " " +
                    FG_INVOKE;
  // Quoting is needed for more than JSON: an unquoted plugin:http|fetch would be read by the shell
  // as a pipe.
  for (const auto& a : args) cmd += " " + quote(a);
  // popen gives a single pipe, used here for standard output, so input and errors go through
  // files.
  cmd += " <" + (tmp / "in").string() + " 2>" + (tmp / "err").string();
  ToolRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // pclose waits for the child, so the error file opened next is complete; both have to come
  // before the folder is removed.
  r.status = WEXITSTATUS(pclose(p));
  FILE* e = fopen((tmp / "err").c_str(), "r");
  while ((n = fread(buf, 1, sizeof buf, e)) > 0) r.err.append(buf, n);
  fclose(e);
  std::filesystem::remove_all(tmp);
  return r;
}

ToolRun fg_invoke(const std::string& command, const std::string& payload) {
  return fg_invoke_with({command, payload});
}

TEST(FgInvoke, AnswersThroughTheRealTable) {
  auto ok = fg_invoke("biometric_available", "{}");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "false\n");
  auto missing = fg_invoke("biometric_availabel", "{}");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Command biometric_availabel not found\n");
  // The bad symbol is '$', code 36, at offset 3 counted from zero.
  auto bad = fg_invoke("save_biometric_key", R"({"keyB64":"abc$","accountId":"a"})");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "invalid key: invalid base64: Invalid symbol 36, offset 3.\n");
  // Four base64 characters decode to three bytes, so the text is valid base64 and fails only on
  // its length.
  auto short_key = fg_invoke("save_biometric_key", R"({"keyB64":"AAAA","accountId":"a"})");
  EXPECT_EQ(short_key.err, "invalid key: expected 32 bytes, got 3\n");
  // A relative endpoint is refused: project errors print as objects.
  auto object = fg_invoke("projects_root", R"({"apiBase":"x"})");
  EXPECT_EQ(object.status, 1);
  EXPECT_EQ(object.err.substr(0, 1), "{");
  EXPECT_NE(object.err.find("\"code\":\"projects_invalid\""), std::string::npos) << object.err;
  // Status 2 means the arguments could not be used at all, here because they are not JSON; a
  // command that ran and refused gives 1.
  EXPECT_EQ(fg_invoke("biometric_available", "{").status, 2);
}

// A newline at the end adds no empty line, a last line without one still counts, and an empty text
// gives no lines. Empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Every row of the table with the keys it reads, then the plug-in commands
// the main window may call. A key list is held to its body: called with no
// arguments, a command that reads keys names the first one listed.
TEST(FgInvoke, ListsEveryCommandWithItsArgumentKeys) {
  auto listed = fg_invoke_with({"--list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto lines = lines_of(listed.out);
  const auto& table = ferngrove_lib::command_table();
  // More lines than rows makes lines[i] valid for every row and leaves at least one line for the
  // plug-ins.
  ASSERT_GT(lines.size(), table.size());
  Harness h;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& c = table[i];
    std::string want(c.name);
    if (!c.args.empty()) want += " " + std::string(c.args);
    EXPECT_EQ(lines[i], want);
    // A row without keys has no error to provoke, and a list that opens with '<' does not start
    // with a key name.
    if (c.args.empty() || c.args.front() == '<') continue;
    // Keys are separated by spaces, so "key value" gives "key"; with a single key no space is
    // found and the whole list is taken.
    const std::string first(c.args.substr(0, c.args.find(' ')));
    if (first.back() == '?') continue;  // an absent optional key is no error
    auto a = h.call(std::string(c.name), "{}");
    // Project commands reject with an object whose message carries the text.
    const std::string said = a.value.is_object() && a.value.find("message") ? a.value.find("message")->as_string()
                                                                          : a.text();
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(said.rfind("invalid args `" + first + "` for command `" + std::string(c.name) + "`: ", 0), 0u)
        << c.name << " answered " << a.text();
  }
  // Plug-in commands by name, with the argument keys where the plug-in
  // lists them; those too are held to the body.
  std::set<std::string> plugin;
  std::map<std::string, std::string> plugin_args;
  // The table's rows come first in the listing, so the plug-in lines start at the table's size.
  for (auto it = lines.begin() + static_cast<std::ptrdiff_t>(table.size()); it != lines.end(); ++it) {
    const size_t space = it->find(' ');
    // Without a space the position is npos and the whole line is the name; such a command gets no
    // entry in plugin_args and is not run below.
    plugin.insert(it->substr(0, space));
    if (space != std::string::npos) plugin_args[it->substr(0, space)] = it->substr(space + 1);
  }
  for (const char* name : {"plugin:http|fetch", "plugin:http|fetch_send", "plugin:http|fetch_read_body",
                           "plugin:notification|notify", "plugin:updater|check"})
    EXPECT_TRUE(plugin.count(name)) << name;
  EXPECT_EQ(plugin_args["plugin:http|fetch"], "url method? headers? redirect?");
  for (const char* name : {"plugin:http|fetch_send", "plugin:http|fetch_read_body", "plugin:http|fetch_cancel",
                           "plugin:http|fetch_cancel_body"})
    EXPECT_EQ(plugin_args[name], "rid") << name;
  // Optional keys are not skipped here, so a plug-in's key list must begin with a required one.
  // For http|fetch that is url, which the error then has to name.
  for (const auto& [name, args] : plugin_args) {
    const std::string first = args.substr(0, args.find(' '));
    auto run = fg_invoke_with({name, "{}"});
    EXPECT_NE(run.err.find("missing required key " + first), std::string::npos) << name << ": " << run.err;
  }
  for (const auto& p : plugin) EXPECT_EQ(p.rfind("plugin:", 0), 0u) << p;
  EXPECT_FALSE(plugin.count("plugin:window|title")) << "no plug-in serves the window area";
  for (const auto& p : plugin) EXPECT_EQ(p.find("deep-link"), std::string::npos) << "no grant of deep-link: " << p;
}

// One process, one command a line: what a command keeps is there for the
// next (a plug-in's request id), plug-in calls pass the access check with
// their grant's scope, and a failing line does not end the run.
TEST(FgInvoke, RunsOneCommandALineInOneProcess) {
  // Answers with a fixed five-byte body once the blank line ending the request's head has been
  // read. It must outlive the run below, whose fetch_send connects to it.
  loopback::Server server({}, [](loopback::Stream& s) {
    std::string head;
    if (!s.read_until(head, "\r\n\r\n")) return;
    s.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    s.end();
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/greeting";
  // The rid of 1 is written out because the first fetch in a new process gets that id. The
  // arguments of window_open lack their closing brace on purpose.
  const std::string input = "# a comment, then an empty line\n\n"
                            "biometric_available\n"
                            "plugin:http|fetch {\"method\":\"GET\",\"url\":\"" + url + "\"}\n"
                            "plugin:http|fetch_send {\"rid\":1}\n"
                            "plugin:deep-link|get_current {}\n"
                            "nonesuch {}\n"
                            "window_open {\"route\":5\n"
                            "plugin:http|fetch_cancel {\"rid\":1}\n";
  auto r = fg_invoke_with({"-"}, input);
  // One failing line is enough for status 1, even though the last line succeeds.
  EXPECT_EQ(r.status, 1) << "some lines failed";
  const auto lines = lines_of(r.out);
  // Seven commands give seven answers in the order of the input; the comment and the empty line
  // give none.
  ASSERT_EQ(lines.size(), 7u) << r.out << r.err;
  EXPECT_EQ(lines[0], "ok false");
  // A fetch answers only with its request id; status and URL come with the answer to fetch_send.
  EXPECT_EQ(lines[1], "ok 1");
  EXPECT_EQ(lines[2].rfind("ok {", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("\"status\":200"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\"url\":\"" + url + "\""), std::string::npos) << lines[2];
  // The access refusal has its own text, different from the one for an unknown command on the next
  // line.
  EXPECT_EQ(lines[3], "error Command plugin:deep-link|get_current not allowed by ACL");
  EXPECT_EQ(lines[4], "error Command nonesuch not found");
  EXPECT_EQ(lines[5].rfind("error fg-invoke: the arguments of window_open are not JSON: ", 0), 0u) << lines[5];
  // This line follows three failures and still gets its answer, which shows that the run went on.
  EXPECT_EQ(lines[6], "ok null");
  // A lone "-" is the only form that reads commands from standard input; with anything beside it
  // the call is a usage error.
  EXPECT_EQ(fg_invoke_with({"-", "extra"}).status, 2);
  EXPECT_EQ(fg_invoke_with({"--bytes", "-"}).status, 2);
}
#endif

}  // namespace
