// fg-invoke [--bytes] [--header NAME=VALUE]... CMD PAYLOAD [CMD PAYLOAD]...
// fg-invoke -
// fg-invoke --list
//
// Dispatches commands through the application's command table as the
// window `main` would call them, with the real managed states and plug-ins,
// but without a window. A plug-in command ("plugin:http|fetch") goes through
// the build's access check first and carries the scope of its grant, as the
// page's call does.
//
// CMD PAYLOAD...: PAYLOAD is the JSON argument object, or with --bytes the
// raw body. Several pairs run one after the other in this one run, sharing
// its states (a database opened by the first is open for the next). Events
// a command sends are printed as they are sent, one line each:
//   event <window label or *> <event name> <payload JSON>
// then each result JSON on standard output; the first error (the text
// itself, or an error object as JSON) goes to standard error and ends the
// run (exit 1). All results: exit 0.
//
// -: one "CMD JSON" per line of standard input (JSON may be left out for
// {}; empty lines and lines starting with '#' are skipped), run one after
// the other in this one process, so that what a command keeps (an open
// database, a plug-in's request) is there for the next. Each answer is one
// line on standard output, "ok <JSON>" or "error <text or JSON>", after the
// events the command sent. Exit 1 when any line failed.
//
// --list: every command of the table with the argument keys it reads, then
// the plug-in commands the window `main` may call, with their argument keys
// where the plug-in lists them.
//
// FG_TEST_MAIL_CA=<PEM file>: mail trusts these roots instead of the
// compiled-in ones (src/test_seams.hpp), for loopback IMAP servers in tests.
//
// Usage errors exit 2.
#include <glib.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "ferngrove/context/access_rules.hpp"
#include "ferngrove/shell/headless.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "ferngrove/support/ascii.hpp"
#include "lib.hpp"
#include "test_seams.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;

std::mutex g_out;

int usage() {
  std::fprintf(stderr,
               "usage: fg-invoke [--bytes] [--header NAME=VALUE]... CMD PAYLOAD [CMD PAYLOAD]...\n"
               "       fg-invoke -        (one CMD JSON per line of standard input)\n"
               "       fg-invoke --list\n");
  return 2;
}

int list_commands() {
  for (const auto& c : ferngrove_lib::command_table()) {
    std::string line(c.name);
    if (!c.args.empty()) line.append(" ").append(c.args);
    std::printf("%s\n", line.c_str());
  }
  // The grants name commands of areas no plug-in here serves yet; only
  // those a registered plug-in answers are listed.
  shell::Builder builder;
  ferngrove_lib::register_plugins(builder);
  std::map<std::string, const shell::Plugin*, std::less<>> served;
  for (const auto& p : builder.plugins()) served.emplace("plugin:" + p.name + "|", &p);
  const auto authority = ferngrove::context::resolve_access_authority(ferngrove_lib::page_commands());
  for (const auto& [name, grants] : authority.allowed_commands) {
    (void)grants;
    const size_t bar = name.find('|') + 1;
    auto plugin = served.find(name.substr(0, bar));
    if (plugin == served.end() || !ferngrove::context::check_access(authority, name, "main", "main", true).ok())
      continue;
    std::string line = name;
    for (const auto& c : plugin->second->listed)
      if (c.name == name.substr(bar) && !c.args.empty()) line.append(" ").append(c.args);
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

// The process's one headless window `main`, with what start-up gives it.
class Session {
 public:
  explicit Session(ferngrove_lib::AppContext context) : context_(std::move(context)) {
    ferngrove_lib::register_plugins(builder_);
    ferngrove_lib::manage_states(builder_, ferngrove_lib::test_seams_from_environment());
    host_ = std::make_unique<shell::HeadlessHost>(
        context_.identifier, builder_.states(), std::set<std::string>{"main"},
        [](std::string_view target, std::string_view event, const std::string& payload) {
          std::lock_guard lock(g_out);
          std::printf("event %.*s %.*s %s\n", static_cast<int>(target.empty() ? 1 : target.size()),
                      target.empty() ? "*" : target.data(), static_cast<int>(event.size()), event.data(),
                      payload.c_str());
          std::fflush(stdout);
        });
    loop_ = g_main_loop_new(nullptr, FALSE);
  }
  ~Session() { g_main_loop_unref(loop_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  ferngrove::support::Status<> setup() { return ferngrove_lib::setup(*host_); }

  // Runs one call to its answer; the main loop turns meanwhile, as plug-ins
  // and tasks answer through it.
  shell::Outcome call(shell::InvokeRequest request) {
    request.window_label = "main";
    request.webview_label = "main";
    std::optional<shell::Outcome> outcome;
    const std::string command = request.command;
    auto resolver = std::make_shared<shell::Resolver>(command, [&](shell::Outcome o) {
      shell::AppHandle::run_on_main([&, o = std::move(o)]() mutable {
        outcome = std::move(o);
        g_main_loop_quit(loop_);
      });
    });
    dispatch(std::move(request), resolver);
    resolver.reset();
    while (!outcome) g_main_loop_run(loop_);
    return std::move(*outcome);
  }

 private:
  // As the shell dispatches a page's call: the access check, then a
  // plug-in or the command table.
  void dispatch(shell::InvokeRequest request, const shell::ResolverPtr& resolver) {
    const std::string command = request.command;
    if (command.starts_with("plugin:")) {
      auto allowed = context_.access(command, request.window_label, request.webview_label);
      if (!allowed.ok()) return resolver->reject(shell::Json(allowed.error()));
      request.scope = std::move(allowed->scope);
      if (!shell::call_plugin(builder_.plugins(), *host_, request, resolver))
        resolver->reject(shell::Json(shell::command_not_found(command)));
      return;
    }
    if (!ferngrove_lib::handle_invoke(*host_, std::move(request), resolver))
      resolver->reject(shell::Json(shell::command_not_found(command)));
  }

  ferngrove_lib::AppContext context_;
  shell::Builder builder_;
  std::unique_ptr<shell::HeadlessHost> host_;
  GMainLoop* loop_ = nullptr;
};

std::string error_text(const shell::Outcome& o) {
  return o.value.is_string() ? o.value.as_string() : json::write(o.value);
}

// The answer's JSON text behind `prefix` and a line break, from where the
// command wrote it (a large answer is not copied once more to be printed).
void print_answer(shell::Outcome& o, std::string_view prefix) {
  const shell::ReplyText text = o.take_text(prefix);
  std::fwrite(text.view().data(), 1, text.view().size(), stdout);
  std::fputc('\n', stdout);
}

// One "CMD JSON" line; false when it could not be read.
bool run_line(Session& session, const std::string& line) {
  const size_t space = line.find(' ');
  shell::InvokeRequest request;
  request.command = line.substr(0, space);
  const std::string args = space == std::string::npos ? "{}" : line.substr(space + 1);
  auto parsed = json::parse(args);
  if (!parsed.ok()) {
    std::lock_guard lock(g_out);
    std::printf("error fg-invoke: the arguments of %s are not JSON: %s\n", request.command.c_str(),
                parsed.error().c_str());
    std::fflush(stdout);
    return false;
  }
  request.body.content = std::move(parsed).value();
  shell::Outcome o = session.call(std::move(request));
  std::lock_guard lock(g_out);
  if (o.ok)
    print_answer(o, "ok ");
  else
    std::printf("error %s\n", error_text(o).c_str());
  std::fflush(stdout);
  return o.ok;
}

int run_lines(Session& session) {
  bool all_ok = true;
  for (std::string line; std::getline(std::cin, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    all_ok = run_line(session, line) && all_ok;
  }
  return all_ok ? 0 : 1;
}

// The pairs of the command line; the first error ends the run.
int run_pairs(Session& session, std::vector<shell::InvokeRequest> requests) {
  for (auto& request : requests) {
    shell::Outcome o = session.call(std::move(request));
    std::lock_guard lock(g_out);
    if (!o.ok) {
      std::fprintf(stderr, "%s\n", error_text(o).c_str());
      return 1;
    }
    print_answer(o, "");
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool bytes = false;
  shell::Headers headers;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") {
      return argc == 2 ? list_commands() : usage();
    } else if (a == "--bytes") {
      bytes = true;
    } else if (a == "--header" && i + 1 < argc) {
      std::string h = argv[++i];
      auto eq = h.find('=');
      if (eq == std::string::npos) return usage();
      headers.push_back({ferngrove::support::ascii::lower(h.substr(0, eq)), h.substr(eq + 1)});
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      break;
    }
  }
  const bool lines = argc - i == 1 && std::string_view(argv[i]) == "-";
  if (lines && (bytes || !headers.empty())) return usage();
  if (!lines && (argc - i < 2 || (argc - i) % 2 != 0)) return usage();

  std::vector<shell::InvokeRequest> requests;
  for (; !lines && i < argc; i += 2) {
    shell::InvokeRequest request;
    request.command = argv[i];
    request.headers = headers;
    std::string payload = argv[i + 1];
    if (bytes) {
      request.body.content = std::vector<uint8_t>(payload.begin(), payload.end());
    } else {
      auto parsed = json::parse(payload);
      if (!parsed.ok()) {
        std::fprintf(stderr, "fg-invoke: the payload is not JSON: %s\n", parsed.error().c_str());
        return 2;
      }
      request.body.content = std::move(parsed).value();
    }
    requests.push_back(std::move(request));
  }

  auto context = ferngrove_lib::build_app_context();
  if (!context.ok()) {
    std::fprintf(stderr, "fg-invoke: %s\n", context.error().c_str());
    return 2;
  }
  Session session(std::move(context).value());
  if (auto st = session.setup(); !st.ok()) {
    std::fprintf(stderr, "fg-invoke: setup failed: %s\n", st.error().c_str());
    return 2;
  }
  return lines ? run_lines(session) : run_pairs(session, std::move(requests));
}
