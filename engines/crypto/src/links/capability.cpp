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
Result<Json> normalise(Json s) {
  if (!s.isObject()) return bad("not an object");
  for (const auto& [k, v] : s.object) {
    (void)v;
    if (k != "v" && k != "scopeId" && k != "version" && k != "issuedAt" && k != "expiresAt" && k != "capabilities" &&
        k != "roles")
      return bad("unknown field " + std::string(k));
  }
  const Json* v = s.get("v");
  if (!v || !v->isNumber() || v->number != 1) return bad("unsupported version");
  const Json* scope = s.get("scopeId");
  if (!scope || !scope->isString() || scope->string.empty() || scope->string.size() > 256)
    return bad("scopeId must be a text of 1 to 256 bytes");
  for (const char* k : {"version", "issuedAt", "expiresAt"}) {
    const Json* n = s.get(k);
    if (!n || !n->isSafeInteger() || n->number < 0) return bad(std::string(k) + " must be a whole number");
  }
  if (s.get("version")->number < 1) return bad("version must be at least 1");
  if (s.get("expiresAt")->number <= s.get("issuedAt")->number) return bad("expiresAt must follow issuedAt");
  const Json* caps = s.get("capabilities");
  if (!caps || !caps->isObject()) return bad("capabilities must be an object");
  for (const auto& [name, def] : caps->object) {
    const Json* ck = def.isObject() ? def.get("carriesKey") : nullptr;
    if (!goodName(name) || !ck || !ck->isBool() || def.object.size() != 1)
      return bad("capability " + std::string(name) + " must be {carriesKey: boolean}");
  }
  Json* roles = const_cast<Json*>(s.get("roles"));
  if (!roles || !roles->isObject()) return bad("roles must be an object");
  for (auto& [role, list] : roles->object) {
    if (!goodName(role) || !list.isArray()) return bad("role " + std::string(role) + " must list capabilities");
    for (const Json& c : list.array)
      if (!c.isString() || !caps->get(c.string))
        return bad("role " + std::string(role) + " names an unknown capability");
    std::sort(list.array.begin(), list.array.end(), [](const Json& a, const Json& b) { return a.string < b.string; });
    for (size_t i = 1; i < list.array.size(); ++i)
      if (list.array[i].string == list.array[i - 1].string)
        return bad("role " + std::string(role) + " lists a capability twice");
  }
  return s;
}

// A schema, or the schema inside a signed one.
Result<Json> schemaOf(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return bad(parsed.error());
  Json j = std::move(parsed.value());
  if (j.isObject() && !j.get("v") && j.get("schema")) {
    Json inner = std::move(const_cast<Json&>(*j.get("schema")));
    return normalise(std::move(inner));
  }
  return normalise(std::move(j));
}

Bytes signedBytes(View canonical) { return framed({view(kLabelCapabilitySchema), canonical}); }

bool holds(const Json& schema, std::string_view role, std::string_view cap) {
  const Json* list = schema.get("roles")->get(role);
  if (!list) return false;
  for (const Json& c : list->array)
    if (c.string == cap) return true;
  return false;
}

bool carriesKey(const Json& schema, std::string_view cap) {
  const Json* def = schema.get("capabilities")->get(cap);
  return def && def->get("carriesKey")->boolean;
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
  if (!parsed.ok() || !parsed.value().isObject()) return false;
  const Json& env = parsed.value();
  const Json* sig = env.get("signature");
  const Json* pk = env.get("signerPublicKey");
  const Json* schema = env.get("schema");
  if (!sig || !sig->isString() || !pk || !pk->isString() || !schema || env.object.size() != 3) return false;
  auto s = normalise(*schema);
  if (!s.ok()) return false;
  auto canonical = canonicalJson(s.value());
  auto sigBytes = crypto::fromBase64(sig->string);
  auto key = crypto::fromBase64(pk->string);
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
  if (next.get("scopeId")->string != prev.get("scopeId")->string) return false;
  double a = next.get("version")->number, b = prev.get("version")->number;
  if (a != b) return a > b;
  FG_WASM_TRY(ca, canonicalJson(next));
  FG_WASM_TRY(cb, canonicalJson(prev));
  return ca == cb;
}

Result<Text> capabilitySchemaCapabilitiesFor(std::string_view schema, std::string_view role) {
  FG_WASM_TRY(s, schemaOf(schema));
  const Json* list = s.get("roles")->get(role);
  return canonicalJson(list ? *list : Json::arr());
}

Result<bool> capabilitySchemaIsFresh(std::string_view schema, double nowMs) {
  FG_WASM_TRY(s, schemaOf(schema));
  FG_WASM_TRY(now, wholeNumber(nowMs, "now"));
  return int64_t(s.get("issuedAt")->number) <= now + kClockSkewMs && now < int64_t(s.get("expiresAt")->number);
}

// Rotation is needed when some role loses a capability that carried the
// key: its members still hold the old key.
Result<bool> capabilitySchemaRevocationRequiresRotation(std::string_view previous, std::string_view next) {
  FG_WASM_TRY(a, schemaOf(previous));
  FG_WASM_TRY(b, schemaOf(next));
  for (const auto& [role, list] : a.get("roles")->object)
    for (const Json& c : list.array)
      if (carriesKey(a, c.string) && !(holds(b, role, c.string) && carriesKey(b, c.string))) return true;
  return false;
}

Result<bool> capabilityCarriesKey(std::string_view schema, std::string_view capability) {
  FG_WASM_TRY(s, schemaOf(schema));
  return carriesKey(s, capability);
}

}  // namespace fg::links
