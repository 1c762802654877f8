// Calls through the application's real command table on a window-less host,
// as the page's invoke would make them, waiting for the answer. Every suite
// that drives commands without a window uses these, so an answer is read
// the same way everywhere: a value, an error, or JSON text a body wrote
// itself (read back here into the value it stands for).
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ferngrove/shell/headless.hpp"
#include "ferngrove/shell/plugins.hpp"
#include "lib.hpp"

namespace command_call {

namespace shell = ferngrove::shell;
namespace json = ferngrove::support::json;
using shell::Json;

struct Answer {
  bool known = false;            // the table holds the name
  bool ok = false;               // resolved, not rejected
  Json value;                    // what resolved or rejected the call
  std::string body;              // the answer's JSON text, byte for byte as the page gets it
  bool answered_inline = false;  // before handle_invoke returned
  std::thread::id thread;        // the thread that answered

  // The error or value when it is a string, else its JSON.
  std::string text() const { return value.is_string() ? value.as_string() : json::write(value); }
  // A string member of an object answer; empty when there is none.
  std::string get(const char* key) const {
    const Json* v = value.find(key);
    return v && v->is_string() ? v->as_string() : "";
  }
};

// Hands the request to `dispatch` (which returns whether it knows the
// command, and then answers the resolver once) and waits for the answer.
template <class Dispatch>
Answer call_with(shell::InvokeRequest req, Dispatch&& dispatch) {
  auto done = std::make_shared<std::promise<std::pair<shell::Outcome, std::thread::id>>>();
  auto fut = done->get_future();
  auto resolver = std::make_shared<shell::Resolver>(req.command, [done](shell::Outcome o) {
    done->set_value({std::move(o), std::this_thread::get_id()});
  });
  Answer a;
  a.known = dispatch(std::move(req), resolver);
  if (!a.known) return a;
  a.answered_inline = resolver->answered();
  resolver.reset();
  auto [outcome, thread] = fut.get();
  a.ok = outcome.ok;
  a.thread = thread;
  a.body = outcome.text();
  if (outcome.written) {
    auto parsed = json::parse(a.body);
    EXPECT_TRUE(parsed.ok()) << "written answer is not JSON: " << a.body;
    if (parsed.ok()) a.value = std::move(parsed).value();
  } else {
    a.value = std::move(outcome.value);
  }
  return a;
}

inline Answer call(shell::AppHandle& app, shell::InvokeRequest req) {
  return call_with(std::move(req), [&app](shell::InvokeRequest&& r, const shell::ResolverPtr& resolver) {
    return ferngrove_lib::handle_invoke(app, std::move(r), resolver);
  });
}

inline Answer call(shell::AppHandle& app, std::string command, shell::InvokeBody body, std::string window = "main",
                   shell::Headers headers = {}) {
  return call(app, shell::InvokeRequest{std::move(command), std::move(body), std::move(headers), window, window});
}

// args: the JSON argument object as text.
inline Answer call(shell::AppHandle& app, std::string command, std::string_view args, std::string window = "main") {
  auto v = json::parse(args);
  EXPECT_TRUE(v.ok()) << "test arguments are not JSON: " << args;
  return call(app, std::move(command), shell::InvokeBody{v.ok() ? std::move(v).value() : Json()}, std::move(window));
}

// One command of one plug-in instance, "plugin:{name}|{command}", called
// from `window` with the JSON arguments.
inline Answer call_plugin(shell::AppHandle& app, const shell::Plugin& plugin, std::string_view command,
                          std::string_view args, std::string window = "main") {
  auto v = json::parse(args);
  EXPECT_TRUE(v.ok()) << "test arguments are not JSON: " << args;
  shell::InvokeRequest req{"plugin:" + plugin.name + "|" + std::string(command),
                           shell::InvokeBody{v.ok() ? std::move(v).value() : Json()}, {}, window, window};
  return call_with(std::move(req), [&](shell::InvokeRequest&& r, const shell::ResolverPtr& resolver) {
    return plugin.commands && plugin.commands(app, command, r, resolver);
  });
}

struct Sent {
  std::string target, event, payload;
};

// A headless host with the application's plug-ins and managed states, whose
// windows are only names; the events sent to them are kept for the test.
struct CommandHost {
  using Answer = command_call::Answer;

  explicit CommandHost(std::string identifier = "test.ferngrove.host",
                       std::set<std::string> windows = {"main", "w-1", "w-2"}) {
    ferngrove_lib::register_plugins(builder);
    ferngrove_lib::manage_states(builder);
    host = std::make_unique<shell::HeadlessHost>(
        std::move(identifier), builder.states(), std::move(windows),
        [this](std::string_view t, std::string_view e, const std::string& p) {
          std::lock_guard lock(mu);
          sent.push_back({std::string(t), std::string(e), p});
        });
  }

  Answer call(std::string command, shell::InvokeBody body, std::string window = "main", shell::Headers headers = {}) {
    return command_call::call(*host, std::move(command), std::move(body), std::move(window), std::move(headers));
  }
  Answer call(std::string command, std::string_view args, std::string window = "main") {
    return command_call::call(*host, std::move(command), args, std::move(window));
  }
  Answer call_bytes(std::string command, std::vector<uint8_t> bytes) {
    return call(std::move(command), shell::InvokeBody{std::move(bytes)});
  }

  std::vector<Sent> take_sent() {
    std::lock_guard lock(mu);
    return std::exchange(sent, {});
  }

  shell::Builder builder;
  std::unique_ptr<shell::HeadlessHost> host;
  std::mutex mu;
  std::vector<Sent> sent;
};

}  // namespace command_call
