// fg-invoke [--bytes] [--header NAME=VALUE]... CMD PAYLOAD [CMD PAYLOAD]...
//
// Dispatches commands through the application's command table as the
// window `main` would call them, with the real managed states, but without
// a window. PAYLOAD is the JSON argument object, or with --bytes the raw
// body. Several pairs run one after the other in this one run of the
// program, sharing its states (a database opened by the first is open for
// the next). Events a command sends are printed as they are sent, one line
// each:
//   event <window label or *> <event name> <payload JSON>
// then each result JSON on standard output; the first error (the text
// itself, or an error object as JSON) goes to standard error and ends the
// run (exit 1). All results: exit 0. Usage errors exit 2.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_context.hpp"
#include "ferngrove/shell/headless.hpp"
#include "lib.hpp"

namespace {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;

std::mutex g_out;

int usage() {
  std::fprintf(stderr, "usage: fg-invoke [--bytes] [--header NAME=VALUE]... CMD PAYLOAD\n");
  return 2;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Runs one command to its outcome and prints it; false for an error.
bool run_one(shell::HeadlessHost& host, shell::InvokeRequest request) {
  std::string command = request.command;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<shell::Outcome> outcome;
  auto resolver = std::make_shared<shell::Resolver>(command, [&](shell::Outcome o) {
    shell::AppHandle::run_on_main([&, o = std::move(o)]() mutable {
      outcome = std::move(o);
      g_main_loop_quit(loop);
    });
  });
  bool known = ferngrove_lib::handle_invoke(host, std::move(request), resolver);
  if (!known) resolver->reject(shell::Json(shell::command_not_found(command)));
  resolver.reset();
  if (!outcome) g_main_loop_run(loop);
  g_main_loop_unref(loop);

  std::lock_guard lock(g_out);
  if (outcome->ok) {
    std::printf("%s\n", outcome->text().c_str());
    std::fflush(stdout);
    return true;
  }
  const shell::Json& e = outcome->value;
  std::fprintf(stderr, "%s\n", e.is_string() ? e.as_string().c_str() : json::write(e).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool bytes = false;
  shell::Headers headers;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--bytes") {
      bytes = true;
    } else if (a == "--header" && i + 1 < argc) {
      std::string h = argv[++i];
      auto eq = h.find('=');
      if (eq == std::string::npos) return usage();
      headers.push_back({lower(h.substr(0, eq)), h.substr(eq + 1)});
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      break;
    }
  }
  if (argc - i < 2 || (argc - i) % 2 != 0) return usage();
  std::vector<shell::InvokeRequest> requests;
  for (; i < argc; i += 2) {
    std::string payload = argv[i + 1];
    shell::InvokeRequest request;
    request.command = argv[i];
    request.headers = headers;
    request.window_label = "main";
    request.webview_label = "main";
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
  shell::Builder builder;
  ferngrove_lib::register_plugins(builder);
  ferngrove_lib::manage_states(builder);
  shell::HeadlessHost host(context->identifier, builder.states(), {"main"},
                           [](std::string_view target, std::string_view event, const std::string& payload) {
                             std::lock_guard lock(g_out);
                             std::printf("event %.*s %.*s %s\n", static_cast<int>(target.empty() ? 1 : target.size()),
                                         target.empty() ? "*" : target.data(), static_cast<int>(event.size()),
                                         event.data(), payload.c_str());
                             std::fflush(stdout);
                           });
  if (auto st = ferngrove_lib::setup(host); !st.ok()) {
    std::fprintf(stderr, "fg-invoke: setup failed: %s\n", st.error().c_str());
    return 2;
  }

  for (auto& request : requests) {
    if (!run_one(host, std::move(request))) return 1;
  }
  return 0;
}
