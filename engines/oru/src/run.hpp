// One action in progress, as a coroutine: the action's code reads straight
// through, and every `co_await host(...)` becomes a step the glue carries
// out ("call this method of this page service with these arguments") before
// it resumes the run with what the call answered. Each run keeps its state
// in its own frame, so any number can be suspended at once and the engine
// stays callable in between; nothing about a suspended call lives anywhere
// else.
#pragma once

#include <coroutine>
#include <optional>
#include <string>
#include <utility>

#include "json.hpp"

namespace fg::oru {

using json::Value;

struct HostCall {
  std::string service;
  std::string method;
  Value args;  // array
};

// What a host call answered: a value, or the message of the error the
// page's promise was rejected with.
struct Outcome {
  bool ok = false;
  Value value;
  std::string error;
};

class Run {
 public:
  struct promise_type {
    std::optional<HostCall> pending;
    Outcome incoming;
    std::optional<Value> result;
    Run get_return_object() { return Run(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(Value v) { result = std::move(v); }
    void unhandled_exception() {}
  };
  using Handle = std::coroutine_handle<promise_type>;

  Run() = default;
  explicit Run(Handle h) : h_(h) {}
  Run(Run&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Run& operator=(Run&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() { reset(); }

  // Runs to the next host call or to the end.
  void resume() {
    h_.promise().pending.reset();
    h_.resume();
  }
  void feed(Outcome o) { h_.promise().incoming = std::move(o); }
  bool done() const { return h_.done(); }
  const std::optional<HostCall>& pending() const { return h_.promise().pending; }
  const Value& result() const { return *h_.promise().result; }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  Handle h_;
};

// `co_await host("tasks", "list", args)` inside a Run.
struct HostAwait {
  HostCall call;
  Run::Handle h;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Run::Handle handle) {
    h = handle;
    handle.promise().pending = std::move(call);
  }
  Outcome await_resume() { return std::move(h.promise().incoming); }
};

inline HostAwait host(std::string service, std::string method, Value args) {
  return HostAwait{HostCall{std::move(service), std::move(method), std::move(args)}, {}};
}

}  // namespace fg::oru
