// The command table's side of one call, shared by every command family.
//
// How a family plugs in
// ---------------------
// Each family file (windows, media_range, printing, session_secret,
// biometric, scaffold, projects, mail, speech, speaker, voice) defines
//
//     std::span<const Command> <family>_commands();
//
// returning its rows: the exact command name, where it runs
// (Runs::EventLoop: synchronously inside the handler on the event-loop
// thread; Runs::Task: on a worker thread of the task pool), who may call it
// (Caller::Page: the front end's pages, whose allow-list is made from these
// rows; Caller::Tools: only fg-invoke and tests, which dispatch past the
// page's access check), the body and the argument keys it reads.
// lib.cpp only concatenates the families' rows; adding, moving or rewiring a
// command means editing its family file alone.
//
// A body is `Reply body(Invocation& inv)`. It reads its arguments with
// inv.arg / inv.optional_arg (or the string and value shorthands) in the
// order of the command table, each with a typed reader of
// ferngrove/support/json.hpp, and returns as soon as one fails: FG_TRY
// turns the argument error text into the rejection. Parameters the shell
// supplies come from the invocation itself: inv.app() (application handle:
// data directory, events, windows, pools), inv.window_label() and
// inv.webview_label() (the caller), inv.state<T>("field") (a managed state
// by type), inv.body() and inv.headers() (raw-bytes calls).
//
// The reply is the JSON value that resolves the page's call, or JSON text
// the body wrote itself (Reply::written, for large answers written straight
// from their source), or the error value that rejects it: a text for every
// family except projects, which rejects with an object. Bodies never touch GTK or WebKit directly; window
// operations and events go through inv.app(), which marshals to the event
// loop. A task body that does blocking I/O (mail, transcription) moves it
// to the blocking pool with inv.blocking(fn), which waits for fn and turns
// an exception thrown by it into an error text.
//
// A managed state is registered in start-up (lib.cpp) from the type that
// the family header declares; the family owns the type.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ferngrove/shell/host.hpp"
#include "ferngrove/shell/invoke.hpp"
#include "ferngrove/support/command_args.hpp"
#include "ferngrove/support/json.hpp"
#include "ferngrove/support/result.hpp"
#include "ferngrove/support/text_buffer.hpp"

namespace ferngrove_lib {

namespace json = ferngrove::support::json;
namespace shell = ferngrove::shell;
namespace command_args = ferngrove::support::command_args;
using Json = json::Value;
using ferngrove::support::Err;
using ferngrove::support::Result;
using ferngrove::support::Status;

enum class Runs { EventLoop, Task };

// Scripts of the outside origins the page's policy allows run in the page
// itself, so a command no page needs is Caller::Tools and never offered.
enum class Caller { Page, Tools };

// JSON text a body wrote itself, in the buffer the reply hands on.
using WrittenJson = std::shared_ptr<ferngrove::support::TextBuffer>;

// What a body answers: a value or written JSON text that resolves the call,
// or the value that rejects it (a JSON string for a text).
class Reply {
 public:
  Reply(Json value) : answer_(std::move(value)) {}
  template <class E>
    requires std::is_constructible_v<Json, E>
  Reply(ferngrove::support::Err<E> e) : answer_(Rejected{Json(std::move(e.error))}) {}
  // Resolves with the text, which the body has written as JSON.
  static Reply written(ferngrove::support::TextBuffer text) {
    return Reply(std::make_shared<ferngrove::support::TextBuffer>(std::move(text)));
  }
  static Reply written(std::string_view text) { return written(ferngrove::support::TextBuffer(text)); }

  bool ok() const { return !std::holds_alternative<Rejected>(answer_); }
  // The rejection; only when !ok().
  const Json& error() const { return std::get<Rejected>(answer_).value; }
  // Hands the answer to the call's resolver.
  void deliver(shell::Resolver& resolver) &&;

 private:
  struct Rejected {
    Json value;
  };
  explicit Reply(WrittenJson text) : answer_(std::move(text)) {}
  std::variant<Json, WrittenJson, Rejected> answer_;
};

class Invocation {
 public:
  Invocation(shell::AppHandle& app, shell::InvokeRequest request)
      : app_(app), req_(std::move(request)) {}

  const std::string& command() const { return req_.command; }
  const shell::InvokeBody& body() const { return req_.body; }
  const shell::Headers& headers() const { return req_.headers; }
  const std::string* header(std::string_view name) const { return shell::find_header(req_.headers, name); }
  const std::string& window_label() const { return req_.window_label; }
  const std::string& webview_label() const { return req_.webview_label; }
  shell::AppHandle& app() { return app_; }

  // The managed state of type T, or "state not managed for field `{field}`
  // on command `{command}`. You must call `.manage()` before using this
  // command".
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view field) {
    auto p = app_.states().try_get<T>();
    if (!p) return Err{state_not_managed(field)};
    return p;
  }

  // A required argument read with read(const Json&) -> Result<T>.
  template <class T, class F>
  Result<T> arg(std::string_view key, F&& read) {
    FG_TRY(const Json* v, lookup(key));
    if (v == nullptr)
      return Err{command_args::invalid(key, req_.command, command_args::missing_key(req_.command, key))};
    return wrap<T>(key, read(*v));
  }
  // An optional argument: absent or null is nullopt.
  template <class T, class F>
  Result<std::optional<T>> optional_arg(std::string_view key, F&& read) {
    FG_TRY(const Json* v, lookup(key));
    if (v == nullptr || v->is_null()) return std::optional<T>{};
    FG_TRY(T value, wrap<T>(key, read(*v)));
    return std::optional<T>{std::move(value)};
  }
  Result<std::string> string_arg(std::string_view key) { return arg<std::string>(key, json::read_string); }
  Result<std::optional<std::string>> optional_string_arg(std::string_view key) {
    return optional_arg<std::string>(key, json::read_string);
  }
  // Any JSON value, as it came (for readers that take the whole tree).
  Result<Json> value_arg(std::string_view key) {
    return arg<Json>(key, [](const Json& v) -> Result<Json> { return v; });
  }

  // Runs fn() on the blocking pool and waits for it. An exception escaping
  // fn becomes its what() text.
  template <class F>
  auto blocking(F&& fn) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<T()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    app_.blocking().submit([task] { (*task)(); });
    try {
      return fut.get();
    } catch (const std::exception& e) {
      return Err{std::string(e.what())};
    } catch (...) {
      return Err{std::string("unknown failure")};
    }
  }

 private:
  // The member for key; nullptr when absent. Fails for a bytes payload.
  Result<const Json*> lookup(std::string_view key) const;
  std::string state_not_managed(std::string_view field) const;
  template <class T, class R>
  Result<T> wrap(std::string_view key, R&& r) const {
    if (!r.ok()) return Err{command_args::invalid(key, req_.command, r.error())};
    return std::move(r).value();
  }

  shell::AppHandle& app_;
  shell::InvokeRequest req_;
};

struct Command {
  std::string_view name;
  Runs runs;
  Caller caller;
  Reply (*body)(Invocation&);
  // The argument keys in the order the body reads them, for people and
  // tools (fg-invoke --list): "key?" is optional, "<bytes>" a raw-bytes
  // body and "name:" a request header. Empty when it reads none.
  std::string_view args = {};
};

// Shared answers.
// "{command}: not available in this build": a command whose subsystem has
// not been wired into this build yet.
Reply not_available(Invocation& inv);
// The flag of a platform service this host does not have: reads nothing,
// answers false (biometric_available, voice_live_available).
Reply answer_false(Invocation& inv);

}  // namespace ferngrove_lib
