// Capability schemas: which capabilities each role of a scope holds, and
// which capabilities carry a key (holding them means holding the scope's
// key, so taking them away means rotating it). The owner signs the
// schema's canonical JSON with Ed25519; a signed schema is
// {schema, signature, signerPublicKey}.
#include <sodium.h>

#include <algorithm>

#include "links.hpp"

namespace fg::links {

using crypto::framed;
using crypto::view;

namespace {

Err bad(std::string_view what) { return Err{"invalid capability schema: " + std::string(what)}; }

bool goodName(std::string_view s) { return !s.empty() && s.size() <= 64; }

// Checks a schema and sorts its role lists (they are sets), so that the
// canonical bytes do not depend on the order a caller listed them in.
Result<Value> normalise(Value s) {
  if (!s.is_object()) return bad("not an object");
  for (const auto& [k, v] : s.as_object()) {
    (void)v;
    if (k != "v" && k != "scopeId" && k != "version" && k != "issuedAt" && k != "expiresAt" && k != "capabilities" &&
        k != "roles")
      return bad("unknown field " + std::string(k));
  }
  const Value* v = s.find("v");
  if (!v || !v->is_number() || v->as_double() != 1) return bad("unsupported version");
  const Value* scope = s.find("scopeId");
  if (!scope || !scope->is_string() || scope->as_string().empty() || scope->as_string().size() > 256)
    return bad("scopeId must be a text of 1 to 256 bytes");
  for (const char* k : {"version", "issuedAt", "expiresAt"}) {
    const Value* n = s.find(k);
    if (!n || !json::isSafeInteger(*n) || n->as_double() < 0) return bad(std::string(k) + " must be a whole number");
  }
  if (s.find("version")->as_double() < 1) return bad("version must be at least 1");
  if (s.find("expiresAt")->as_double() <= s.find("issuedAt")->as_double()) return bad("expiresAt must follow issuedAt");
  const Value* caps = s.find("capabilities");
  if (!caps || !caps->is_object()) return bad("capabilities must be an object");
  for (const auto& [name, def] : caps->as_object()) {
    const Value* ck = def.is_object() ? def.find("carriesKey") : nullptr;
    if (!goodName(name) || !ck || !ck->is_bool() || def.as_object().size() != 1)
      return bad("capability " + std::string(name) + " must be {carriesKey: boolean}");
  }
  Value* roles = json::findMutable(s, "roles");
  if (!roles || !roles->is_object()) return bad("roles must be an object");
  for (auto& [role, list] : roles->as_object()) {
    if (!goodName(role) || !list.is_array()) return bad("role " + std::string(role) + " must list capabilities");
    for (const Value& c : list.as_array())
      if (!c.is_string() || !caps->find(c.as_string()))
        return bad("role " + std::string(role) + " names an unknown capability");
    std::sort(list.as_array().begin(), list.as_array().end(), [](const Value& a, const Value& b) { return a.as_string() < b.as_string(); });
    for (size_t i = 1; i < list.as_array().size(); ++i)
      if (list.as_array()[i].as_string() == list.as_array()[i - 1].as_string())
        return bad("role " + std::string(role) + " lists a capability twice");
  }
  return s;
}

// A schema, or the schema inside a signed one.
Result<Value> schemaOf(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return bad(parsed.error());
  Value j = std::move(parsed.value());
  if (j.is_object() && !j.find("v") && j.find("schema")) {
    Value inner = *j.find("schema");
    return normalise(std::move(inner));
  }
  return normalise(std::move(j));
}

Bytes signedBytes(View canonical) { return framed({view(kLabelCapabilitySchema), canonical}); }

bool holds(const Value& schema, std::string_view role, std::string_view cap) {
  const Value* list = schema.find("roles")->find(role);
  if (!list) return false;
  for (const Value& c : list->as_array())
    if (c.as_string() == cap) return true;
  return false;
}

bool carriesKey(const Value& schema, std::string_view cap) {
  const Value* def = schema.find("capabilities")->find(cap);
  return def && def->find("carriesKey")->as_bool();
}

}  // namespace

Result<Text> capabilitySchemaSign(std::string_view schema, View signingSecret) {
  if (signingSecret.size() != crypto_sign_SECRETKEYBYTES) return Err{"signing secret key must be 64 bytes"};
  FG_WASM_TRY(s, schemaOf(schema));
  FG_WASM_TRY(canonical, canonicalJson(s));
  FG_WASM_TRY(sig, crypto::ed25519Sign(signedBytes(view(canonical)), signingSecret));
  wasm::JsonWriter w;
  w.begin()
      .key("schema").raw(canonical)
      .field("signature", crypto::toBase64(sig))
      .field("signerPublicKey", crypto::toBase64(signingSecret.subspan(32)))
      .end();
  return w.text();
}

bool capabilitySchemaVerify(std::string_view signedSchema, std::optional<View> trustedPublic) {
  auto parsed = parseJson(signedSchema);
  if (!parsed.ok() || !parsed.value().is_object()) return false;
  const Value& env = parsed.value();
  const Value* sig = env.find("signature");
  const Value* pk = env.find("signerPublicKey");
  const Value* schema = env.find("schema");
  if (!sig || !sig->is_string() || !pk || !pk->is_string() || !schema || env.as_object().size() != 3) return false;
  auto s = normalise(*schema);
  if (!s.ok()) return false;
  auto canonical = canonicalJson(s.value());
  auto sigBytes = crypto::fromBase64(sig->as_string());
  auto key = crypto::fromBase64(pk->as_string());
  if (!canonical.ok() || !sigBytes.ok() || !key.ok()) return false;
  if (trustedPublic && (trustedPublic->size() != key.value().size() ||
                        sodium_memcmp(trustedPublic->data(), key.value().data(), key.value().size()) != 0))
    return false;
  return crypto::ed25519Verify(signedBytes(view(canonical.value())), sigBytes.value(), key.value());
}

Result<Text> capabilitySchemaCanonicalBytes(std::string_view schema) {
  FG_WASM_TRY(s, schemaOf(schema));
  return canonicalJson(s);
}

Result<Text> capabilitySchemaCanonicalHash(std::string_view schema) {
  FG_WASM_TRY(c, capabilitySchemaCanonicalBytes(schema));
  return toHex(crypto::sha256(view(c)));
}

// A candidate replaces the current schema of the same scope only with a
// higher version; the same version is accepted only when it is the same
// schema, so nobody can swap a schema for another under one version.
Result<bool> capabilitySchemaAcceptOver(std::string_view candidate, std::optional<std::string_view> current) {
  FG_WASM_TRY(next, schemaOf(candidate));
  if (!current) return true;
  FG_WASM_TRY(prev, schemaOf(*current));
  if (next.find("scopeId")->as_string() != prev.find("scopeId")->as_string()) return false;
  double a = next.find("version")->as_double(), b = prev.find("version")->as_double();
  if (a != b) return a > b;
  FG_WASM_TRY(ca, canonicalJson(next));
  FG_WASM_TRY(cb, canonicalJson(prev));
  return ca == cb;
}

Result<Text> capabilitySchemaCapabilitiesFor(std::string_view schema, std::string_view role) {
  FG_WASM_TRY(s, schemaOf(schema));
  const Value* list = s.find("roles")->find(role);
  return canonicalJson(list ? *list : Value::array());
}

Result<bool> capabilitySchemaIsFresh(std::string_view schema, double nowMs) {
  FG_WASM_TRY(s, schemaOf(schema));
  FG_WASM_TRY(now, wholeNumber(nowMs, "now"));
  return int64_t(s.find("issuedAt")->as_double()) <= now + kClockSkewMs && now < int64_t(s.find("expiresAt")->as_double());
}

// Rotation is needed when some role loses a capability that carried the
// key: its members still hold the old key.
Result<bool> capabilitySchemaRevocationRequiresRotation(std::string_view previous, std::string_view next) {
  FG_WASM_TRY(a, schemaOf(previous));
  FG_WASM_TRY(b, schemaOf(next));
  for (const auto& [role, list] : a.find("roles")->as_object())
    for (const Value& c : list.as_array())
      if (carriesKey(a, c.as_string()) && !(holds(b, role, c.as_string()) && carriesKey(b, c.as_string()))) return true;
  return false;
}

Result<bool> capabilityCarriesKey(std::string_view schema, std::string_view capability) {
  FG_WASM_TRY(s, schemaOf(schema));
  return carriesKey(s, capability);
}

}  // namespace fg::links
