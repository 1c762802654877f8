// One call of the page into the native side, as the transport hands it to
// the application's invoke handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ferngrove/support/json.hpp"
#include "ferngrove/support/text_buffer.hpp"

namespace ferngrove::shell {

using Json = support::json::Value;

// Request headers of a call, names lower-cased, in the order the page gave.
struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;
// The first header of that (lower-case) name, or nullptr.
const std::string* find_header(const Headers& headers, std::string_view name);

// A JSON argument object, or the raw bytes the page passed as an ArrayBuffer.
struct InvokeBody {
  std::variant<Json, std::vector<uint8_t>> content = Json::object();
  bool is_bytes() const { return content.index() == 1; }
  const Json& json() const { return std::get<0>(content); }
  const std::vector<uint8_t>& bytes() const { return std::get<1>(content); }
};

// The scope the access rules attach to a command's grant, handed to the
// plug-in with each call. The entries mean what the plug-in makes of them
// (the HTTP fetch plug-in: objects {"url": URL pattern}); a deny entry wins
// over every allow entry.
struct CommandScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct InvokeRequest {
  std::string command;
  InvokeBody body;
  Headers headers;
  std::string window_label;   // the calling window
  std::string webview_label;  // the calling webview (same as the window here)
  // Set by the access check when the command's grant carries a scope.
  std::shared_ptr<const CommandScope> scope = nullptr;
};

// What a reply hands on: a short prefix and the answer's JSON text,
// NUL-terminated after the view. Copies share the text.
class ReplyText {
 public:
  std::string_view view() const { return view_; }
  const char* c_str() const { return view_.data(); }
  // Whether the command's writer made the whole text well-formed UTF-8.
  bool known_utf8() const { return known_utf8_; }

 private:
  friend struct Outcome;
  std::shared_ptr<const void> owner_;
  std::string_view view_;
  bool known_utf8_ = false;
};

// The answer of one call: a JSON value that resolves the page's promise, or
// an error value (a text, or an object) that rejects it.
struct Outcome {
  bool ok = true;
  Json value;
  // Set instead of value when the command wrote its answer as JSON text
  // itself, into the buffer the reply hands on.
  std::shared_ptr<support::TextBuffer> written;
  // The answer's JSON text behind `prefix`, as a copy of its own.
  std::string text(std::string_view prefix = {}) const;
  // The reply's text: `prefix` (at most TextBuffer::kFrontRoom bytes) and
  // the answer's JSON. A written answer stays where it was written, the
  // prefix put in the room before it (the outcome lets go of it); a value is
  // written now, in one buffer.
  ReplyText take_text(std::string_view prefix);
};

// One-shot answer of a call, usable from any thread. The first resolve or
// reject wins; later ones are ignored. A resolver dropped without an answer
// rejects the call so that no page promise waits forever on a lost task.
class Resolver {
 public:
  using Sink = std::function<void(Outcome)>;
  explicit Resolver(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  void resolve(Json value) { answer({true, std::move(value), nullptr}); }
  // Resolves with JSON text written by the command itself.
  void resolve_written(std::shared_ptr<support::TextBuffer> text) { answer({true, Json(), std::move(text)}); }
  void reject(Json error) { answer({false, std::move(error), nullptr}); }
  void answer(Outcome o);
  bool answered() const { return done_.load(); }
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  Sink sink_;
  std::atomic<bool> done_{false};
};
using ResolverPtr = std::shared_ptr<Resolver>;

class AppHandle;
// Returns whether the name was recognised. For a recognised name the handler
// owns the resolver and answers it exactly once; for any other name the
// shell rejects the call with "Command {} not found".
using InvokeHandler = std::function<bool(AppHandle&, InvokeRequest&&, ResolverPtr)>;

std::string command_not_found(std::string_view name);

}  // namespace ferngrove::shell
