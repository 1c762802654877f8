// Single-instance forwarding without a display: the real program and its
// launcher started a second time hand their links to a first instance
// served in this process, malformed or foreign handovers are dropped, a
// launcher that finds no instance becomes the full program, and what a dead
// first process left behind does not stop a new one. Also the process
// plug-in's restart.
#include <glib.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <thread>

#include "../harness.hpp"
#include "ferngrove/context/settings.hpp"
#include "ferngrove/shell/plugin_deep_link.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/shell/single_instance.hpp"
#include "windows.hpp"
#include "../../support/loop_thread.hpp"

namespace {

using namespace host_test;
namespace fs = std::filesystem;
using Role = shell::InstanceClaim::Role;

const std::string kIdentifier(ferngrove::context::settings::kIdentifier);

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/fg-instance-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

struct ProgramRun {
  int status = -1;
  std::string out, err;
};

// The two ways the program is started: the full program, and the launcher
// that hands links over before loading it.
constexpr const char* kStarts[] = {FG_APP, FG_LAUNCHER};

// program (the full one unless given), with the runtime folder given and
// no display.
ProgramRun run_program(const fs::path& runtime, const std::vector<std::string>& args, const char* program = FG_APP) {
  TempDir home;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_DATA_HOME", (home.path / "data").c_str(), TRUE);
  env = g_environ_setenv(env, "XDG_CACHE_HOME", (home.path / "cache").c_str(), TRUE);
  ProgramRun r;
  gchar* out = nullptr;
  gchar* err = nullptr;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, cargv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &r.status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  g_strfreev(env);
  if (out) r.out = out;
  if (err) r.err = err;
  g_free(out);
  g_free(err);
  r.status = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  return r;
}

// A raw client: sends bytes to the socket and returns the whole answer.
std::string raw_handover(const fs::path& socket_path, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "no connection";
  }
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[64];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
  close(fd);
  return reply;
}

// A first instance served in this process through the application's own
// handler, on the headless host of the command-table tests.
struct FirstInstance {
  explicit FirstInstance(const fs::path& dir) {
    EXPECT_TRUE(ferngrove_lib::setup(*h.host).ok());  // subscribes to the deep-link plug-in
    shell::InstanceOptions options;
    options.dir = dir;
    auto claim = shell::claim_single_instance(kIdentifier, {}, ferngrove_lib::second_instance, options);
    EXPECT_TRUE(claim.ok() && claim->role == Role::First) << (claim.ok() ? claim->why : claim.error());
    if (claim.ok()) server = std::move(claim->server);
    if (server) server->serve(*h.host);
  }
  std::vector<std::string> pending() { return h.host->state<ferngrove_lib::WindowRouting>().snapshot().pending_urls; }

  Harness h;
  std::unique_ptr<shell::InstanceServer> server;
};

TEST(SingleInstance, ForwardedPayloadsMustBeListsOfOurLinks) {
  struct Case {
    std::string payload;
    bool ok;
  } cases[] = {
      {R"(["ferngrove://app/rooms/abcdefghijklmnop#k","FERNGROVE://app/auth?code=1"])", true},
      {"[]", true},
      {"not json", false},
      {R"({"links":["ferngrove://app/a"]})", false},
      {R"(["ferngrove://app/a",5])", false},
      {R"(["ferngrove://app/a","https://example.test/"])", false},
      {R"(["ferngrove://app/a","no url"])", false},
      {"[\"ferngrove://app/" + std::string(shell::kMaxForwardedBytes, 'a') + "\"]", false},
  };
  for (const auto& c : cases) {
    auto links = shell::parse_forwarded_links(c.payload);
    EXPECT_EQ(links.ok(), c.ok) << c.payload.substr(0, 80);
  }
  // The texts travel as they were given; the deep-link listener normalises.
  EXPECT_EQ(*shell::parse_forwarded_links(cases[0].payload),
            (std::vector<std::string>{"ferngrove://app/rooms/abcdefghijklmnop#k", "FERNGROVE://app/auth?code=1"}));
}

TEST(SingleInstance, RuntimeFolderMustBePrivate) {
  TempDir t;
  const char* before = std::getenv("XDG_RUNTIME_DIR");
  std::string saved = before ? before : "";
  setenv("XDG_RUNTIME_DIR", t.path.c_str(), 1);
  chmod(t.path.c_str(), 0700);
  EXPECT_EQ(*shell::instance_dir(), t.path);
  // Open to others: not used; the fallback is a private folder of ours.
  chmod(t.path.c_str(), 0755);
  auto fallback = shell::instance_dir();
  ASSERT_TRUE(fallback.ok()) << fallback.error();
  EXPECT_NE(*fallback, t.path);
  struct stat st {};
  ASSERT_EQ(lstat(fallback->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  if (before) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstance, SecondStartHandsItsLinksToTheFirstAndExits) {
  for (const char* program : kStarts) {
    SCOPED_TRACE(program);
    TempDir runtime;
    FirstInstance first(runtime.path);
    LoopThread loop;
    // Nobody listens yet: the links wait in the routing state.
    auto r = run_program(runtime.path,
                         {"ferngrove://app/rooms/abcdefghijklmnop#key", "ferngrove://app/auth?code=7"},
                         program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(first.pending(),
              (std::vector<std::string>{"ferngrove://app/rooms/abcdefghijklmnop#key", "ferngrove://app/auth?code=7"}));
    // Once main listens, a further start's link is sent to it at once.
    first.h.call("deep_links_listen", "{}");
    first.h.take_sent();
    r = run_program(runtime.path, {"ferngrove://app/connect?link=x"}, program);
    EXPECT_EQ(r.status, 0) << r.err;
    auto sent = first.h.take_sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "main");
    EXPECT_EQ(sent[0].event, "fg://deep-link");
    EXPECT_EQ(sent[0].payload, R"(["ferngrove://app/connect?link=x"])");
    // A start without links raises nothing.
    r = run_program(runtime.path, {}, program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(first.h.take_sent().empty());
  }
}

// A link that is not UTF-8 text cannot travel as JSON: it is named and left
// out, and the good links of the same start still reach the first.
TEST(SingleInstance, ALinkThatIsNotUtf8CostsOnlyItself) {
  for (const char* program : kStarts) {
    SCOPED_TRACE(program);
    TempDir runtime;
    FirstInstance first(runtime.path);
    LoopThread loop;
    auto r = run_program(runtime.path, {"ferngrove://app/good", "ferngrove://app/bad\xff", "ferngrove://app/also"},
                         program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ferngrove: left out a link that is not UTF-8 text: ferngrove://app/bad\xef\xbf\xbd\n");
    EXPECT_EQ(first.pending(), (std::vector<std::string>{"ferngrove://app/good", "ferngrove://app/also"}));
  }
}

// --help and --version answer and exit whether or not a first instance
// runs, and never hand anything over to one (nor fail for want of a display).
TEST(SingleInstance, HelpAndVersionAnswerWithOrWithoutAFirst) {
  const std::string version = "ferngrove " + std::string(ferngrove::context::settings::kVersion) + "\n";
  for (bool with_first : {false, true}) {
    SCOPED_TRACE(with_first ? "a first instance runs" : "alone");
    TempDir runtime;
    std::optional<FirstInstance> first;
    if (with_first) first.emplace(runtime.path);
    LoopThread loop;
    for (const auto& [args, program] : std::vector<std::pair<std::vector<std::string>, const char*>>{
             {{"--version"}, FG_APP},
             {{"ferngrove://app/rooms/abcdefghijklmnop", "--version"}, FG_APP},
             {{"--help"}, FG_APP},
             {{"-h"}, FG_APP},
             {{"ferngrove://app/rooms/abcdefghijklmnop", "--version"}, FG_LAUNCHER},
             {{"--help"}, FG_LAUNCHER}}) {
      SCOPED_TRACE(args.back() + " " + program);
      auto r = run_program(runtime.path, args, program);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      if (args.back() == "--version")
        EXPECT_EQ(r.out, version);
      else
        EXPECT_EQ(r.out.rfind("Usage: ferngrove [OPTION] [ferngrove:LINK...]\n", 0), 0u) << r.out;
    }
    if (first) {
      EXPECT_TRUE(first->pending().empty()) << "nothing was handed over";
      EXPECT_TRUE(first->h.take_sent().empty());
    }
  }
}

// An option the program does not know (or an argument that is no link)
// starts nothing: what is wrong and the usage go to standard error, with
// status 2, and nothing reaches a running instance.
TEST(SingleInstance, UnknownOptionsPrintUsageAndExitTwo) {
  TempDir runtime;
  FirstInstance first(runtime.path);
  LoopThread loop;
  for (const char* program : kStarts) {
    for (const auto& [args, says] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"--bogus"}, "ferngrove: unrecognised option '--bogus'\n"},
             {{"-V"}, "ferngrove: unrecognised option '-V'\n"},
             {{"ferngrove://app/rooms/abcdefghijklmnop", "--automation"}, "ferngrove: unrecognised option '--automation'\n"},
             {{"notes.md"}, "ferngrove: 'notes.md' is not a ferngrove: link\n"}}) {
      SCOPED_TRACE(args.back() + " " + program);
      auto r = run_program(runtime.path, args, program);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err.rfind(says + "Usage: ferngrove [OPTION] [ferngrove:LINK...]\n", 0), 0u) << r.err;
    }
  }
  EXPECT_TRUE(first.pending().empty()) << "nothing was handed over";
  EXPECT_TRUE(first.h.take_sent().empty());
}

TEST(SingleInstance, MalformedAndForeignHandoversAreDropped) {
  TempDir runtime;
  FirstInstance first(runtime.path);
  LoopThread loop;
  const fs::path socket_path = runtime.path / (kIdentifier + ".sock");
  for (std::string bad : {std::string("not json"), std::string(R"({"a":1})"), std::string(R"(["ferngrove://app/a",5])"),
                          std::string(R"(["ferngrove://app/a","https://example.test/"])"),
                          "[\"ferngrove://app/" + std::string(100 * 1024, 'a') + "\"]"})
    EXPECT_EQ(raw_handover(socket_path, bad), "refused\n") << bad.substr(0, 60);
  EXPECT_TRUE(first.pending().empty());
  // Another user reaching the socket gets no answer and delivers nothing.
  if (geteuid() == 0) {
    chmod(runtime.path.c_str(), 0711);
    chmod(socket_path.c_str(), 0777);
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
      _exit(raw_handover(socket_path, R"(["ferngrove://app/foreign"])") == "" ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
      std::cout << "no other user to connect as here: the foreign case is not run\n";
    else
      EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(first.pending().empty());
  }
  // The server still takes a good handover afterwards.
  EXPECT_EQ(raw_handover(socket_path, R"(["ferngrove://app/good"])"), "ok\n");
  EXPECT_EQ(first.pending(), std::vector<std::string>{"ferngrove://app/good"});
}

TEST(SingleInstance, WhatADeadFirstLeftBehindDoesNotBlockStartUp) {
  TempDir runtime;
  // A socket nobody listens on any more, and the lock file beside it.
  const fs::path socket_path = runtime.path / (kIdentifier + ".sock");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  std::ofstream(runtime.path / (kIdentifier + ".lock")) << "";
  ASSERT_TRUE(fs::exists(socket_path));
  // The program becomes the first instance and gets as far as the display
  // it does not have; so does the launcher, which starts it.
  for (const char* program : kStarts) {
    SCOPED_TRACE(program);
    auto r = run_program(runtime.path, {"ferngrove://app/a"}, program);
    EXPECT_EQ(r.status, 101) << r.err;
    EXPECT_NE(r.err.find("error while running ferngrove: failed to initialise gtk"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("single instance"), std::string::npos) << r.err;
  }
  // So does a first instance in this process, which then serves the path.
  FirstInstance first(runtime.path);
  LoopThread loop;
  EXPECT_EQ(raw_handover(socket_path, R"(["ferngrove://app/after"])"), "ok\n");
  EXPECT_EQ(first.pending(), std::vector<std::string>{"ferngrove://app/after"});
}

TEST(SingleInstance, AFirstThatHoldsTheLockButDoesNotAnswerIsAnError) {
  TempDir runtime;
  shell::InstanceOptions options;
  options.dir = runtime.path;
  auto first = shell::claim_single_instance(kIdentifier, {}, {}, options);
  ASSERT_TRUE(first.ok() && first->role == Role::First);
  // Never served: the second waits for its answer, then gives up.
  options.answer_timeout = std::chrono::milliseconds(300);
  auto second = shell::claim_single_instance(kIdentifier, {"ferngrove://app/a"}, {}, options);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "single instance: the running instance did not answer on " +
                                (runtime.path / (kIdentifier + ".sock")).string());
  // Once the first has gone, the next start is first again.
  first->server.reset();
  EXPECT_FALSE(fs::exists(runtime.path / (kIdentifier + ".sock")));
  auto third = shell::claim_single_instance(kIdentifier, {}, {}, options);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->role, Role::First);
}

// A first instance stood in by hand: it holds the lock of the runtime
// folder, listens on its socket (made by the user it runs as) and answers
// every handover with the reply given, or none.
struct FakeFirst {
  FakeFirst(const fs::path& dir, std::string reply, uid_t as = geteuid()) : socket_path(dir / (kIdentifier + ".sock")) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      int lock = open((dir / (kIdentifier + ".lock")).c_str(), O_RDWR | O_CREAT, 0600);
      if (lock < 0 || flock(lock, LOCK_EX) != 0) _exit(2);
      if (as != geteuid() && (setgid(as) != 0 || setuid(as) != 0)) _exit(3);
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, socket_path.c_str());
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) _exit(4);
      (void)!write(ready[1], "r", 1);
      for (;;) {
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::ofstream(dir / "connections", std::ios::app) << "c";
        char buf[256];
        while (recv(c, buf, sizeof buf, 0) > 0) {
        }
        (void)!send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(c);
      }
    }
    close(ready[1]);
    char r = 0;
    started = read(ready[0], &r, 1) == 1;
    close(ready[0]);
  }
  size_t connections() const {
    std::ifstream in(socket_path.parent_path() / "connections");
    return std::string(std::istreambuf_iterator<char>(in), {}).size();
  }
  ~FakeFirst() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    fs::remove(socket_path);
  }
  fs::path socket_path;
  pid_t pid = -1;
  bool started = false;
};

// While an instance holds the lock, a launcher whose links it does not take
// fails with the reason and never starts a second full program.
TEST(SingleInstance, LauncherReportsAFirstThatDoesNotTakeItsLinks) {
  TempDir runtime;
  chmod(runtime.path.c_str(), 0700);
  {
    FakeFirst first(runtime.path, "refused\n");
    ASSERT_TRUE(first.started);
    auto r = run_program(runtime.path, {"ferngrove://app/a"}, FG_LAUNCHER);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "single instance: the running instance refused the links\n");
  }
  // The peer is checked as the full program checks it: a socket served by
  // another user is not handed anything.
  if (geteuid() != 0) {
    std::cout << "no other user to serve as here: the foreign case is not run\n";
    return;
  }
  chmod(runtime.path.c_str(), 0777);
  FakeFirst foreign(runtime.path, "ok\n", 65534);
  chmod(runtime.path.c_str(), 0700);
  ASSERT_TRUE(foreign.started);
  const fs::path socket_path = runtime.path / (kIdentifier + ".sock");
  auto r = run_program(runtime.path, {"ferngrove://app/a"}, FG_LAUNCHER);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "single instance: " + socket_path.string() + " is served by another user\n");
}

// A first that takes the links but closes without an answer, or answers in
// another protocol, is asked once more and then reported: the links are not
// sent again and again until the deadline.
TEST(SingleInstance, AFirstWithoutAKnownAnswerIsAskedOnceMore) {
  for (const auto& [reply, says] : std::vector<std::pair<std::string, std::string>>{
           {"", "without an answer"}, {"what?\n", "gave an answer this program does not understand"}}) {
    SCOPED_TRACE(says);
    TempDir runtime;
    chmod(runtime.path.c_str(), 0700);
    FakeFirst first(runtime.path, reply);
    ASSERT_TRUE(first.started);
    auto r = run_program(runtime.path, {"ferngrove://app/a"}, FG_LAUNCHER);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_EQ(first.connections(), 2u);
  }
}

// A launcher beside the program is what the desktop entry names; without
// one (or with something else under its name) the program names itself.
TEST(DeepLinkRegistration, TheDesktopStartsTheLauncherBesideTheProgram) {
  TempDir t;
  const fs::path program = t.path / "ferngrove", launcher = t.path / "ferngrove-launch";
  std::ofstream(program) << "";
  EXPECT_EQ(shell::deep_link_handler_program(program), program) << "no launcher";
  std::ofstream(launcher) << "";
  fs::permissions(launcher, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(shell::deep_link_handler_program(program), program) << "not executable";
  fs::permissions(launcher, fs::perms::owner_all);
  EXPECT_EQ(shell::deep_link_handler_program(program), launcher);
  fs::remove(launcher);
  fs::create_directory(launcher);
  EXPECT_EQ(shell::deep_link_handler_program(program), program) << "a folder";
  // The built program has its launcher beside it.
  EXPECT_EQ(shell::deep_link_handler_program(FG_APP), fs::path(FG_LAUNCHER));
}

// ---------------------------------------------------------------------------
// plugin:process|restart: the program is started again in place, with the
// same arguments. The probe is this binary, started by the test with
// FG_RESTART_RECORD set (see main below).

int restart_probe(const char* record) {
  bool restarted = fs::exists(record);
  {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : cmdline)
      if (c == '\0') c = '|';
    std::ofstream(record, std::ios::app) << getpid() << " " << cmdline << "\n";
  }
  if (restarted) return 0;
  // An update renames a new program over this one before the restart.
  if (const char* update = std::getenv("FG_RESTART_UPDATE")) {
    std::error_code ec;
    fs::rename(update, fs::read_symlink("/proc/self/exe", ec));
    if (ec) return 5;
  }
  Harness h;
  auto plugin = shell::process_plugin();
  shell::InvokeRequest req{"plugin:process|restart", shell::InvokeBody{Json::object()}, {}, "main", "main"};
  bool answered = false;
  auto r = std::make_shared<shell::Resolver>(req.command, [&](shell::Outcome o) { answered = o.ok; });
  if (!plugin.commands(*h.host, "restart", req, r) || !answered) return 3;
  shell::finish_process();  // does not return
  return 4;
}

TEST(ProcessRestart, StartsTheProgramAgainWithTheSameArguments) {
  TempDir t;
  const fs::path record = t.path / "record";
  pid_t child = fork();
  if (child == 0) {
    setenv("FG_RESTART_RECORD", record.c_str(), 1);
    const char* argv[] = {"fg-probe", "ferngrove://app/x y", "", "--flag", nullptr};
    execv("/proc/self/exe", const_cast<char**>(argv));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(record);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  // The same process (started again in place) with the same arguments, the
  // empty one included.
  EXPECT_EQ(first, std::to_string(child) + " fg-probe|ferngrove://app/x y||--flag|");
  EXPECT_EQ(second, first);
}

// After an update replaced the program file, the restart starts the new
// file, not the deleted one the process was running.
TEST(ProcessRestart, StartsTheProgramNowAtItsPathAfterAnUpdate) {
  TempDir t;
  const fs::path record = t.path / "record", program = t.path / "program", update = t.path / "update";
  fs::copy_file("/proc/self/exe", program);
  {
    std::ofstream(update) << "#!/bin/sh\necho \"updated $*\" >> '" << record.string() << "'\n";
  }
  fs::permissions(update, fs::perms::owner_all);
  pid_t child = fork();
  if (child == 0) {
    setenv("FG_RESTART_RECORD", record.c_str(), 1);
    setenv("FG_RESTART_UPDATE", update.c_str(), 1);
    const char* argv[] = {"fg-probe", "--flag", nullptr};
    execv(program.c_str(), const_cast<char**>(argv));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(record);
  std::string first, second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(first, std::to_string(child) + " fg-probe|--flag|");
  EXPECT_EQ(second, "updated --flag");
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* record = std::getenv("FG_RESTART_RECORD")) return restart_probe(record);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
