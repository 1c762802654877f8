// A headless host with the application's states, and calls through the
// real command table.
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ferngrove/shell/headless.hpp"
#include "lib.hpp"

namespace host_test {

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
        "test.ferngrove.host", builder.states(), std::set<std::string>{"main", "w-1", "w-2"},
        [this](std::string_view t, std::string_view e, const std::string& p) {
          std::lock_guard lock(mu);
          sent.push_back({std::string(t), std::string(e), p});
        });
  }

  // The answer's text: the error or value as a string, else its JSON.
  struct Answer {
    bool ok = false;
    Json value;
    std::string text() const { return value.is_string() ? value.as_string() : json::write(value); }
  };

  Answer call(std::string command, shell::InvokeBody body, std::string window = "main", shell::Headers headers = {}) {
    shell::InvokeRequest req{std::move(command), std::move(body), std::move(headers), window, window};
    auto done = std::make_shared<std::promise<shell::Outcome>>();
    auto fut = done->get_future();
    auto r = std::make_shared<shell::Resolver>(req.command, [done](shell::Outcome o) { done->set_value(std::move(o)); });
    if (!ferngrove_lib::handle_invoke(*host, std::move(req), r)) return {false, Json("unknown command")};
    r.reset();
    shell::Outcome o = fut.get();
    return {o.ok, std::move(o.value)};
  }
  Answer call(std::string command, std::string_view args, std::string window = "main") {
    auto v = json::parse(args);
    return call(std::move(command), shell::InvokeBody{v.ok() ? std::move(v).value() : Json("bad test json")},
                std::move(window));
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

}  // namespace host_test
