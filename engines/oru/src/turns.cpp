/*
 * Writes and checks the messages of a turn that runs on another device. buildRequest makes the
 * request text on the asking side, and validateRequest answers it on the serving side with either
 * the request or a coded refusal. Frames then pass through encodeFrame and decodeFrame, which
 * share fieldsFit, so both ends hold to one rule per frame type. streamOf names the stream a frame
 * belongs to. Nothing is kept between calls.
 */
#include "turns.hpp"

#include <algorithm>

namespace fg::oru::turns {
namespace {

using wasm::Err;

constexpr std::string_view kToolStatuses[] = {"started", "succeeded", "failed", "cancelled"};
constexpr std::string_view kDecisions[] = {"approved", "denied", "cancelled"};
// 1048576, compared with the text's size in bytes, not in characters.
constexpr size_t kMaxText = 1 << 20;

// `code` is for programs and `message` for people. Both are views, so they must refer to text that
// lives as long as the program, such as literals.
struct Rejection {
  std::string_view code, message;
};
constexpr Rejection kNotServing{"not_serving", "That device is not sharing this model."};
constexpr Rejection kModel{"model_unavailable", "That device cannot run this model right now."};
constexpr Rejection kUpdate{"requires_update", "Update Ferngrove on that device to continue this conversation there."};
constexpr Rejection kUnauthorized{"unauthorized", "Allow sharing with this provider on that device first."};
constexpr Rejection kInvalid{"invalid_request", "That device could not read the request."};

bool idChars(std::string_view s) {
  // The same rule as text::idChars, which turnSubject applies to request ids. The two must change
  // together, or an id accepted here could get no subject there.
  if (s.empty() || s.size() > 128) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool textIn(const Value& v, std::string_view key, size_t max = 256) {
  const Value* m = json::getString(v, key);
  // Present, text, not empty, and at most `max` bytes long.
  return m && !m->as_string().empty() && m->as_string().size() <= max;
}

bool oneOf(const Value* v, const std::string_view* begin, const std::string_view* end) {
  // A null `v` is simply no match, so callers can pass a lookup's result unchecked.
  return v && v->is_string() && std::find(begin, end, std::string_view(v->as_string())) != end;
}

bool count(const Value& v, std::string_view key) {
  const Value* m = json::get(v, key);
  auto n = m ? json::safeInteger(*m) : std::nullopt;
  // Zero is allowed, as seq and offset may start there; a missing member or one that safeInteger
  // refuses fails.
  return n && *n >= 0;
}

Value rejected(const Rejection& r) {
  // Has the same `ok` member as a success, so the asking side reads one shape for both answers.
  Value out = Value::object();
  out.set("ok", Value(false));
  out.set("code", Value(r.code));
  out.set("message", Value(r.message));
  return out;
}

// The fields each frame type carries besides its type.
bool fieldsFit(const Value& f, std::string_view type) {
  if (type == "delta" || type == "reasoning") {
    // The text must be there but may be empty, which textIn would refuse; splitText makes such a
    // frame from empty text.
    const Value* t = json::getString(f, "text");
    return count(f, "seq") && count(f, "offset") && t && t->as_string().size() <= kMaxText;
  }
  // `label` may be an empty text, while callId and action may not.
  if (type == "tool")
    return count(f, "seq") && textIn(f, "callId") && textIn(f, "action") && json::getString(f, "label") &&
           oneOf(json::get(f, "status"), std::begin(kToolStatuses), std::end(kToolStatuses));
  if (type == "approval") {
    const Value* r = json::get(f, "request");
    return count(f, "seq") && textIn(f, "approvalId") && r && r->is_object();
  }
  if (type == "error") return count(f, "seq") && textIn(f, "code") && json::getString(f, "message");
  if (type == "done") return count(f, "seq") && textIn(f, "lastEventId");
  if (type == "approval.response")
    return textIn(f, "approvalId") && oneOf(json::get(f, "decision"), std::begin(kDecisions), std::end(kDecisions));
  // A cancel needs nothing beyond its type. Like approval.response, it is not asked for a seq.
  if (type == "cancel") return true;
  // A type not listed above is refused, so a new frame type needs its branch here before it can be
  // sent or read. Members a branch does not mention are let through.
  return false;
}

}  // namespace

// Only "approval" differs from its stream's name. For other types the result views the argument's
// own text and must not outlive it.
std::string_view streamOf(std::string_view type) { return type == "approval" ? "approval.request" : type; }

Result<std::string> buildRequest(const Value& input) {
  if (!input.is_object()) return Err{"oruTurnBuildRequest: the input must be an object"};
  // A missing id becomes the empty text, which idChars refuses, so one error covers both cases.
  if (!idChars(json::getString(input, "requestId") ? json::getString(input, "requestId")->as_string() : ""))
    return Err{"oruTurnBuildRequest: invalid request id"};
  for (auto key : {"conversationId", "userEventId", "provider", "model"})
    if (!textIn(input, key)) return Err{std::string("oruTurnBuildRequest: missing ") + key};
  const Value* event = json::get(input, "userEvent");
  if (!event || !event->is_object()) return Err{"oruTurnBuildRequest: missing userEvent"};
  // Missing and null mean the same here: the request then carries an explicit null. Any type but
  // text is an error.
  const Value* base = json::get(input, "baseEventId");
  if (base && !base->is_null() && !base->is_string()) return Err{"oruTurnBuildRequest: baseEventId must be a text or null"};
  const Value* options = json::get(input, "options");
  const Value* catalog = json::get(input, "catalogVersion");
  Value out = Value::object();
  out.set("v", Value(kVersion));
  out.set("requestId", *json::get(input, "requestId"));
  out.set("conversationId", *json::get(input, "conversationId"));
  out.set("baseEventId", base ? *base : Value());
  out.set("userEventId", *json::get(input, "userEventId"));
  out.set("userEvent", *event);
  out.set("provider", *json::get(input, "provider"));
  out.set("model", *json::get(input, "model"));
  // Options of the wrong type are replaced with an empty object instead of failing the request.
  out.set("options", options && options->is_object() ? *options : Value::object());
  // Falls back on the request format's version when the caller gives no usable number.
  out.set("catalogVersion", catalog && json::safeInteger(*catalog) ? *catalog : Value(kVersion));
  out.set("visibleWorkspace", Value());
  return json::stringify(out);
}

Value validateRequest(std::string_view body, const Value& served, int64_t catalogVersion) {
  auto parsed = json::parse(body);
  // Refusals are ordinary values here, not errors, so the caller always has an answer to send
  // back.
  if (!parsed.ok() || !parsed.value().is_object()) return rejected(kInvalid);
  const Value& r = parsed.value();
  const Value* v = json::get(r, "v");
  auto version = v ? json::safeInteger(*v) : std::nullopt;
  if (!version) return rejected(kInvalid);
  // Tested before the other fields, so a request from a newer format, whose fields may have
  // changed, is told to update instead of being called invalid. An older version passes.
  if (*version > kVersion) return rejected(kUpdate);
  const Value* catalog = json::get(r, "catalogVersion");
  // A request without a usable catalogVersion is let through; only a higher one than this device
  // has asks for an update.
  if (auto c = catalog ? json::safeInteger(*catalog) : std::nullopt; c && *c > catalogVersion) return rejected(kUpdate);
  const Value* id = json::getString(r, "requestId");
  if (!id || !idChars(id->as_string())) return rejected(kInvalid);
  for (auto key : {"conversationId", "userEventId", "provider", "model"})
    if (!textIn(r, key)) return rejected(kInvalid);
  const Value* event = json::get(r, "userEvent");
  // The event must carry the id the request announces; a text id that differs is refused like a
  // missing one.
  if (!event || !event->is_object() || !json::getString(*event, "id") ||
      json::getString(*event, "id")->as_string() != json::getString(r, "userEventId")->as_string())
    return rejected(kInvalid);
  const Value* base = json::get(r, "baseEventId");
  if (base && !base->is_null() && !base->is_string()) return rejected(kInvalid);
  const Value* providers = json::get(served, "providers");
  // An empty list counts as sharing nothing, which is told apart from sharing other providers
  // only.
  if (!providers || !providers->is_array() || providers->as_array().empty()) return rejected(kNotServing);
  const std::string& provider = json::getString(r, "provider")->as_string();
  const std::string& model = json::getString(r, "model")->as_string();
  for (const Value& p : providers->as_array()) {
    const Value* name = json::getString(p, "provider");
    // The first entry with the provider's name decides; a later entry of the same name is not
    // looked at, even if it lists the model.
    if (!name || name->as_string() != provider) continue;
    const Value* models = json::get(p, "models");
    bool has = models && models->is_array() &&
               std::any_of(models->as_array().begin(), models->as_array().end(),
                           [&](const Value& m) { return m.is_string() && m.as_string() == model; });
    if (!has) return rejected(kModel);
    Value out = Value::object();
    out.set("ok", Value(true));
    // The request is handed back as it was parsed, members unknown to this code included.
    out.set("request", r);
    return out;
  }
  // Reached only when no entry names the provider. A known provider without the model has already
  // been answered with model_unavailable.
  return rejected(kUnauthorized);
}

Result<std::string> encodeFrame(const Value& frame) {
  const Value* type = json::getString(frame, "type");
  if (!type) return Err{"oruTurnEncodeFrame: a frame needs a type"};
  // Checked before writing, so the sender learns of a malformed frame itself instead of the
  // receiver.
  if (!fieldsFit(frame, type->as_string())) return Err{"oruTurnEncodeFrame: invalid " + type->as_string() + " frame"};
  return json::stringify(frame);
}

Result<Value> decodeFrame(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return Err{"oruTurnDecodeFrame: " + parsed.error()};
  const Value& f = parsed.value();
  const Value* type = json::getString(f, "type");
  if (!type) return Err{"oruTurnDecodeFrame: a frame needs a type"};
  if (!fieldsFit(f, type->as_string())) return Err{"oruTurnDecodeFrame: invalid " + type->as_string() + " frame"};
  // `f` refers into the local `parsed`, so the result has to hold its own copy.
  return f;
}

}  // namespace fg::oru::turns
