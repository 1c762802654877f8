/*
 * Builds the record a device publishes about itself, reads such records back, and wraps messages
 * between devices in a versioned JSON envelope. Building is strict and refuses the whole input on
 * one bad part, while reading is lenient and drops or nulls a bad key or capability so the rest
 * stays usable. Both send capabilities through the same normalising helper, so a rule changed
 * there affects new and stored records alike. Nothing is kept between calls; the caller supplies
 * the time.
 */
#include "devices/devices.hpp"

#include <set>
#include <string>

#include "workspace_common.hpp"

namespace fg::store::devices {
namespace {

// The one capability kind whose content is checked and rebuilt; other kinds pass through as they
// came.
constexpr std::string_view kInference = "oruInference";
constexpr size_t kMaxKind = 64;
constexpr size_t kMaxName = 200;

// Shared by capability kinds, provider names and envelope kinds. Only ASCII passes, so the byte
// length is also the character count; empty text fails.
bool kindChars(std::string_view s) {
  if (s.empty() || s.size() > kMaxKind) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-'))
      return false;
  return true;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  // Text of nothing but whitespace ends here, before npos could reach the arithmetic below. For "
  // a b " b is 2 and e is 4, so 3 characters are kept.
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx), so "é", two bytes, counts as
// 1. Limits on names thus do not depend on the script; the encoding itself is not validated.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Checks the form only and decodes nothing. The URL variant of base64, with - and _, is refused.
bool base64Key(std::string_view s) {
  // 32 bytes: 43 characters and one "=".
  if (s.size() != 44 || s[43] != '=') return false;
  for (size_t i = 0; i < 43; ++i) {
    char c = s[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/')) return false;
  }
  return true;
}

Result<Value> provider(const Value& v) {
  Reader r(v, "V2DeviceInferenceProvider", {"provider", "models"});
  std::string name = trimmed(r.text("provider"));
  const Value* models = r.raw("models");
  FG_WASM_CHECK(r.status());
  if (!kindChars(name)) return code("v2_device_record_invalid", "a provider name");
  if (!models || !models->is_array()) return code("v2_device_record_invalid", "models as a list");
  std::set<std::string> seen;
  Value list = Value::array();
  for (const Value& m : models->as_array()) {
    // Entries that are not text are skipped, while a bad provider name or a models value that is
    // not a list fails the provider.
    if (!m.is_string()) continue;
    std::string t = trimmed(m.as_string());
    // The insert comes last, so only usable names enter the set. " m1 " and "m1" are the same
    // after trimming, and the first keeps its place.
    if (t.empty() || codePoints(t) > kMaxModelName || !seen.insert(t).second) continue;
    list.push(Value(t));
    // Counts kept models, not entries looked at; whatever follows the last one that fits is
    // dropped silently.
    if (list.as_array().size() == kMaxModels) break;
  }
  Value out = Value::object();
  out.set("provider", Value(name));
  out.set("models", std::move(list));
  return out;
}

Result<Value> capability(const Value& v) {
  if (!v.is_object()) return code("v2_device_record_invalid", "capabilities as records");
  const Value* kind = json::getString(v, "kind");
  if (!kind || !kindChars(kind->as_string())) return code("v2_device_record_invalid", "a capability kind");
  // An unknown kind is returned whole, so capabilities this code does not understand survive a
  // build or a read.
  if (kind->as_string() != kInference) return v;
  Reader r(v, "V2DeviceCapability", {"kind", "providers"});
  const Value* providers = r.raw("providers");
  FG_WASM_CHECK(r.status());
  Value out = Value::object();
  out.set("kind", Value(kInference));
  Value list = Value::array();
  std::set<std::string> names;
  if (providers && providers->is_array()) {
    for (const Value& p : providers->as_array()) {
      auto one = provider(p);
      if (!one.ok()) return Err{one.error()};
      // Must stay before the name is recorded: with {p, []} followed by {p, [m]}, the empty entry
      // leaves the name free and the second is kept.
      if (one.value().find("models")->as_array().empty()) continue;
      // The first provider of a name wins; model lists of duplicates are not merged.
      if (!names.insert(one.value().find("provider")->as_string()).second) continue;
      list.push(std::move(one.value()));
    }
  } else if (providers) {
    return code("v2_device_record_invalid", "providers as a list");
  }
  out.set("providers", std::move(list));
  return out;
}

}  // namespace

// Fields are read first and judged after the Reader's status is known, so no check runs on a value
// that failed to read. The id limit is in bytes, the name limit in code points after trimming.
Result<Value> build(std::string_view deviceId, const Value& input) {
  if (deviceId.empty() || deviceId.size() > 128) return code("v2_device_record_invalid", "a device id");
  Reader r(input, "V2DeviceRecord",
           {"name", "platform", "channelPublicKey", "capabilities", "appVersion", "lastSeenAt", "now"});
  std::string name = trimmed(r.text("name"));
  std::string platform = r.text("platform", "");
  auto key = r.nullableText("channelPublicKey");
  const Value* caps = r.raw("capabilities");
  std::string version = r.text("appVersion", "");
  auto seen = r.nullableText("lastSeenAt");
  std::string now = r.text("now");
  FG_WASM_CHECK(r.status());
  if (name.empty() || codePoints(name) > kMaxName) return code("v2_device_record_invalid", "a device name");
  // A device may have no channel key, but a malformed one fails the build.
  if (key && !base64Key(*key)) return code("v2_device_record_invalid", "a channel key of 32 bytes in base64");
  Value list = Value::array();
  if (caps) {
    if (!caps->is_array()) return code("v2_device_record_invalid", "capabilities as a list");
    for (const Value& c : caps->as_array()) {
      auto one = capability(c);
      if (!one.ok()) return Err{one.error()};
      list.push(std::move(one.value()));
    }
  }
  Value out = Value::object();
  out.set("id", Value(deviceId));
  out.set("deviceId", Value(deviceId));
  out.set("name", Value(name));
  out.set("platform", Value(platform));
  out.set("channelPublicKey", textOrNull(key));
  out.set("capabilities", std::move(list));
  out.set("appVersion", Value(version));
  // Without a lastSeenAt the device counts as seen at the moment of building.
  out.set("lastSeenAt", Value(seen.value_or(now)));
  out.set("updatedAt", Value(now));
  return out;
}

// A null or deleted record answers null as a success, so callers must tell "no device" from an
// error. Only a missing id or name, or a value that is no object, is an error.
Result<Value> read(const Value& record) {
  if (record.is_null()) return Value();
  if (!record.is_object()) return code("v2_device_record_invalid", "a record");
  if (workspace::isDeleted(record)) return Value();
  const Value* id = json::getString(record, "deviceId");
  if (!id) id = json::getString(record, "id");
  const Value* name = json::getString(record, "name");
  if (!id || id->as_string().empty() || !name) return code("v2_device_record_invalid", "a device id and name");
  Value out = Value::object();
  out.set("deviceId", *id);
  out.set("name", *name);
  out.set("platform", Value(std::string(workspace::textField(record, "platform"))));
  const Value* key = json::getString(record, "channelPublicKey");
  // A malformed key reads as null, so the device still shows up, only without a channel key.
  out.set("channelPublicKey", key && base64Key(key->as_string()) ? *key : Value());
  // A record written by a newer device may carry what this one cannot
  // read; it keeps what it can.
  Value caps = Value::array();
  if (const Value* c = json::get(record, "capabilities"); c && c->is_array())
    for (const Value& one : c->as_array())
      if (auto cap = capability(one); cap.ok()) caps.push(std::move(cap.value()));
  out.set("capabilities", std::move(caps));
  out.set("appVersion", Value(std::string(workspace::textField(record, "appVersion"))));
  const Value* seen = json::getString(record, "lastSeenAt");
  // Unlike build, a missing time stays null here and is not filled in.
  out.set("lastSeenAt", seen ? *seen : Value());
  out.set("updatedAt", Value(std::string(workspace::textField(record, "updatedAt"))));
  return out;
}

Result<std::string> encodeEnvelope(const Value& envelope) {
  Reader r(envelope, "V2DeviceEnvelope", {"kind", "body"});
  std::string kind = r.text("kind");
  const Value* body = r.raw("body");
  FG_WASM_CHECK(r.status());
  if (!kindChars(kind)) return code("v2_device_envelope_invalid", "a kind of letters, digits and . _ -");
  if (!body || !body->is_object()) return code("v2_device_envelope_invalid", "a body object");
  Value out = Value::object();
  out.set("v", Value(int64_t(1)));
  out.set("kind", Value(kind));
  out.set("body", *body);
  return json::stringify(out);
}

// Counterpart of encodeEnvelope: the version is checked before kind and body, since another
// version may lay them out differently. It is left out of the answer, as are any extra fields.
Result<Value> decodeEnvelope(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed.ok()) return code("v2_device_envelope_invalid", parsed.error());
  const Value& v = parsed.value();
  const Value* version = json::get(v, "v");
  if (!version || json::safeInteger(*version) != 1) return code("v2_device_envelope_invalid", "version 1");
  const Value* kind = json::getString(v, "kind");
  const Value* body = json::get(v, "body");
  if (!kind || !kindChars(kind->as_string())) return code("v2_device_envelope_invalid", "a kind");
  if (!body || !body->is_object()) return code("v2_device_envelope_invalid", "a body object");
  Value out = Value::object();
  out.set("kind", *kind);
  out.set("body", *body);
  return out;
}

}  // namespace fg::store::devices
