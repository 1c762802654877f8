// Activity status: the state a person shows to the people who hold the
// status key, sealed under that key and bound to the person it is about,
// optionally signed with their signing key so readers can tell it is theirs.
// A status is good for kActivityTtlMs; after that it reads as "offline".
#include <sodium.h>

#include "links.hpp"

namespace fg::links {

using crypto::framed;
using crypto::view;

namespace {

// Matches whole lower-case words, so "Online" or an empty text is not a state. Sealing, opening
// and the write check all go through this list, and a state missing here is refused by each of
// them.
bool isState(std::string_view s) { return s == "online" || s == "away" || s == "busy" || s == "offline"; }

// Counts bytes, not characters, so a subject with multi-byte UTF-8 letters reaches the limit
// sooner.
Result<wasm::Status> checkSubject(std::string_view subject) {
  if (subject.empty() || subject.size() > 256) return Err{"activity status subject must be 1 to 256 bytes"};
  return wasm::okStatus();
}

// The body does not name its subject; it is bound here as associated data instead. A reader has to
// pass the same subject, or opening fails.
Bytes ad(std::string_view subject) { return framed({view(kLabelActivityStatus), view(subject)}); }

// Covers the subject even though the JSON body leaves it out. activityStatusOpen rebuilds these
// bytes from the opened fields, so the order of the parts and the decimal form of the times must
// stay equal on both sides.
Bytes signedBytes(std::string_view subject, std::string_view state, int64_t updated, int64_t expires) {
  Text u = decimal(updated), e = decimal(expires);
  return framed({view(kLabelActivityStatus), view(subject), view(state), view(u), view(e)});
}

}  // namespace

Text activityStatusConstants() {
  wasm::JsonWriter w;
  w.begin()
      .field("ttlMs", kActivityTtlMs)
      .field("refreshMs", kActivityRefreshMs)
      .field("idleAfterMs", kActivityIdleAfterMs)
      .field("readerRefreshMs", kActivityReaderRefreshMs)
      .end();
  return w.text();
}

// "online" turns into "away" once the person has been idle long enough; a
// state they chose themselves ("busy", "away", "offline") stays.
Result<Text> activityStatusCurrent(std::string_view chosen, double lastActiveAtMs, double nowMs) {
  if (!isState(chosen)) return Err{"unknown activity state"};
  FG_WASM_TRY(last, wholeNumber(lastActiveAtMs, "last activity time"));
  FG_WASM_TRY(now, wholeNumber(nowMs, "now"));
  // The threshold itself already counts as idle. A last activity time ahead of now gives a
  // negative difference, so the person stays online.
  if (chosen == "online" && now - last >= kActivityIdleAfterMs) return Text("away");
  return Text(chosen);
}

// The end of life is fixed here and travels in the body, so readers judge expiry by the sealed
// time and not by their own copy of the TTL.
Result<Text> activityStatusSeal(std::string_view state, View key, std::string_view subject, double nowMs,
                                std::optional<View> signingSecret) {
  if (!isState(state)) return Err{"unknown activity state"};
  if (key.size() != crypto::kKeyBytes) return Err{"key must be 32 bytes"};
  FG_WASM_CHECK(checkSubject(subject));
  FG_WASM_TRY(now, wholeNumber(nowMs, "now"));
  int64_t expires = now + kActivityTtlMs;
  Value body = Value::object();
  body.set("state", Value(std::string_view(state)));
  body.set("updatedAtMs", Value(double(now)));
  body.set("expiresAtMs", Value(double(expires)));
  if (signingSecret) {
    // Signed before sealing, so the signature sits inside the ciphertext and is seen only after
    // opening with the status key.
    FG_WASM_TRY(sig, crypto::ed25519Sign(signedBytes(subject, state, now, expires), *signingSecret));
    body.set("signature", Value(std::string_view(crypto::toBase64(sig))));
  }
  FG_WASM_TRY(plain, canonicalJson(body));
  return crypto::sealedValueJson(crypto::seal(view(plain), key, ad(subject)));
}

Result<Text> activityStatusOpen(std::string_view sealed, View key, std::string_view subject, double nowMs,
                                std::optional<View> signingPublic) {
  if (key.size() != crypto::kKeyBytes) return Err{"key must be 32 bytes"};
  FG_WASM_CHECK(checkSubject(subject));
  FG_WASM_TRY(now, wholeNumber(nowMs, "now"));
  auto outer = parseJson(sealed);
  // v is non-null only when the text parsed to an object, so the two lookups below never touch the
  // value of a failed parse.
  const Value* v = outer.ok() && outer.value().is_object() ? outer.value().find("v") : nullptr;
  const Value* n = v ? outer.value().find("nonce") : nullptr;
  const Value* c = v ? outer.value().find("ciphertext") : nullptr;
  if (!v || !v->is_number() || v->as_double() != 1 || !n || !n->is_string() || !c || !c->is_string())
    return Err{"invalid activity status"};
  auto nonce = crypto::fromBase64(n->as_string());
  auto ct = crypto::fromBase64(c->as_string());
  if (!nonce.ok() || !ct.ok()) return Err{"invalid activity status"};
  FG_WASM_TRY(plain, crypto::open(nonce.value(), ct.value(), key, ad(subject)));
  auto body = parseJson(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  if (!body.ok() || !body.value().is_object()) return Err{"invalid activity status"};
  const Value& b = body.value();
  const Value* state = b.find("state");
  const Value* updated = b.find("updatedAtMs");
  const Value* expires = b.find("expiresAtMs");
  const Value* sig = b.find("signature");
  // A signature may be absent, but one that is present must be a text. The whole-number checks
  // make the casts to int64_t below exact.
  if (!state || !state->is_string() || !isState(state->as_string()) || !updated || !json::isSafeInteger(*updated) || !expires ||
      !json::isSafeInteger(*expires) || (sig && !sig->is_string()))
    return Err{"invalid activity status"};

  // A missing or wrong signature does not fail the call: the status is still returned, with
  // verified false. It turns true only when the body has a signature, the caller gave a public key
  // and the two match.
  bool verified = false;
  if (sig && signingPublic) {
    auto raw = crypto::fromBase64(sig->as_string());
    verified = raw.ok() && crypto::ed25519Verify(signedBytes(subject, state->as_string(), int64_t(updated->as_double()),
                                                             int64_t(expires->as_double())),
                                                 raw.value(), *signingPublic);
  }
  // The end is exclusive: with expiresAtMs 5000, a reader at 4999 still sees the state and one at
  // 5000 sees "offline". sealedState keeps what was written either way.
  bool expired = now >= int64_t(expires->as_double());
  wasm::JsonWriter w;
  w.begin()
      .field("state", expired ? std::string_view("offline") : std::string_view(state->as_string()))
      .field("sealedState", state->as_string())
      .field("updatedAtMs", int64_t(updated->as_double()))
      .field("expiresAtMs", int64_t(expires->as_double()))
      .key("verified").raw(verified ? "true" : "false")
      .key("expired").raw(expired ? "true" : "false")
      .end();
  return w.text();
}

// A write is due when nothing was written yet, the state changed, or the
// last write is a refresh interval old.
Result<bool> activityStatusWriteDue(double lastWrittenAtMs, std::optional<std::string_view> lastState,
                                    std::string_view state, double nowMs) {
  if (!isState(state) || (lastState && !isState(*lastState))) return Err{"unknown activity state"};
  FG_WASM_TRY(now, wholeNumber(nowMs, "now"));
  // A negative time stands for "never written" and has to be caught before wholeNumber sees it.
  if (lastWrittenAtMs < 0 || !lastState) return true;
  FG_WASM_TRY(last, wholeNumber(lastWrittenAtMs, "last write time"));
  // A last write in the future means the clock went back; without the final test no refresh would
  // come due until the clock caught up.
  return *lastState != state || now - last >= kActivityRefreshMs || last > now;
}

}  // namespace fg::links
