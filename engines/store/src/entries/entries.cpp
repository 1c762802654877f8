/*
 * Reads and rewrites two kinds of JSON container of named values: a keychain, whose entries are
 * sealed, and a store, whose entries stay in the clear until a key is set. Each call parses the
 * whole text, works on that copy and, when something changed, returns the complete new text for
 * the caller to save. An empty optional from a write or removal means there is nothing to save;
 * from a read it means the name is absent. Sealing ties a value to its label and name, and an
 * encrypted store's key is verified before its entries are opened or written.
 */
#include "entries.hpp"

#include <sodium.h>

#include "encoding.hpp"
#include "payload.hpp"
#include "workspace_common.hpp"

namespace fg::store::entries {
namespace {

using wasm::Bytes;

// The labels are authenticated with every sealed value, so changing one makes the entries already
// sealed under it unreadable.
constexpr std::string_view kKeychainLabel = "ferngrove-v2-keychain-entry-v1";
constexpr std::string_view kStoreLabel = "ferngrove-v2-store-entry-v1";
constexpr std::string_view kStoreCheckLabel = "ferngrove-v2-store-key-check-v1";
constexpr size_t kMaxName = 256;
constexpr size_t kMaxValue = 1 << 20;

struct Kind {
  std::string_view label;
  std::string_view code;  // failure code prefix
};
constexpr Kind kKeychain{kKeychainLabel, "v2_keychain"};
constexpr Kind kStore{kStoreLabel, "v2_store"};

// Joins the container's prefix and the rule: kStore with "invalid_key" gives
// "v2_store_invalid_key".
Err fail(const Kind& k, std::string_view rule, std::string_view detail = {}) {
  return code(std::string(k.code) + "_" + std::string(rule), detail);
}

// The associated data of a sealed value: label, a zero byte, name. A ciphertext copied to another
// name or another kind of container therefore fails to open. The labels hold no zero byte, so the
// first one marks where the name begins.
Bytes ad(std::string_view label, std::string_view name) {
  Bytes a(label.begin(), label.end());
  a.push_back(0);
  a.insert(a.end(), name.begin(), name.end());
  return a;
}

// The key's length is not checked here, so callers run checkKey or verify first. A fresh random
// nonce is drawn on each call, so sealing the same value twice gives different text and sealed
// entries can't be compared without opening them.
Value sealValue(std::string_view label, std::string_view name, std::string_view value, View key) {
  Bytes nonce(payload::kNonceBytes), ct(value.size() + payload::kTagBytes);
  randombytes_buf(nonce.data(), nonce.size());
  Bytes a = ad(label, name);
  crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), nullptr, reinterpret_cast<const uint8_t*>(value.data()),
                                             value.size(), a.data(), a.size(), nullptr, nonce.data(), key.data());
  Value e = Value::object();
  e.set("nonce", Value(toBase64(nonce.data(), nonce.size())));
  e.set("ciphertext", Value(toBase64(ct.data(), ct.size())));
  return e;
}

Result<std::string> openValue(const Kind& k, std::string_view label, std::string_view name, const Value& e, View key) {
  const Value* n = json::getString(e, "nonce");
  const Value* c = json::getString(e, "ciphertext");
  auto nonce = n ? fromBase64(n->as_string()) : std::nullopt;
  auto ct = c ? fromBase64(c->as_string()) : std::nullopt;
  // The sizes are checked before use: the decryption reads a full nonce, and a ciphertext shorter
  // than its tag would make the subtraction below wrap around. A ciphertext of exactly the tag's
  // size is valid and holds an empty value.
  if (!nonce || !ct || nonce->size() != payload::kNonceBytes || ct->size() < payload::kTagBytes)
    return fail(k, "entry_unreadable", std::string(name));
  Bytes a = ad(label, name);
  Bytes plain(ct->size() - payload::kTagBytes);
  // A wrong key, altered bytes and a moved entry all fail here, with the same code as malformed
  // text; the detail carries the name, not the cause.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, ct->data(), ct->size(), a.data(),
                                                 a.size(), nonce->data(), key.data()) != 0)
    return fail(k, "entry_unreadable", std::string(name));
  std::string out(plain.begin(), plain.end());
  // The working buffer is wiped; the returned string is a second clear copy, left to the caller.
  wasm::wipe(plain.data(), plain.size());
  return out;
}

struct Container {
  Value keyCheck;  // null: entries in the clear (stores only)
  Value entries = Value::object();
};

// Absent or empty text is an empty container, which is how the first write begins. Every entry is
// checked to be an object here, so later code can look up its fields directly.
Result<Container> parseContainer(const Kind& k, std::optional<std::string_view> text) {
  Container c;
  if (!text || text->empty()) return c;
  auto v = json::parse(*text);
  if (!v.ok()) return fail(k, "invalid_body", v.error());
  Reader r(v.value(), k.code == kKeychain.code ? "V2KeychainBody" : "V2StoreContent", {"v", "keyCheck", "entries"});
  int64_t version = r.integer("v", 0);
  const Value* entries = r.object("entries", true);
  // Must come before the loop, which dereferences entries without a null check.
  FG_WASM_CHECK(r.status());
  if (version != 1) return fail(k, "requires_newer_app", "unknown container version");
  for (const auto& [name, e] : entries->as_object())
    if (!e.is_object()) return fail(k, "invalid_body", "entry " + name + " is not an object");
  c.entries = *entries;
  if (const Value* kc = r.raw("keyCheck")) c.keyCheck = *kc;
  return c;
}

std::string writeContainer(const Container& c) {
  Value v = Value::object();
  v.set("v", Value(int64_t(1)));
  // Left out when null, so a store in the clear reads back as one.
  if (!c.keyCheck.is_null()) v.set("keyCheck", c.keyCheck);
  v.set("entries", c.entries);
  return json::canonical(v).value();
}

Status checkName(const Kind& k, std::string_view name) {
  // Counts bytes, not characters: 256 pass, 257 are refused, and a name in a non-Latin script
  // reaches the limit sooner.
  if (name.empty() || name.size() > kMaxName) return fail(k, "name_invalid", "1 to 256 bytes");
  return wasm::okStatus();
}

Status checkKey(const Kind& k, View key) {
  if (key.size() != payload::kKeyBytes) return fail(k, "invalid_key", "the key must be 32 bytes");
  return wasm::okStatus();
}

Result<Value> readMetadata(const Kind& k, const Value& metadata) {
  // No metadata becomes an empty object, so writing null over an entry stored with {} counts as
  // unchanged.
  if (metadata.is_null()) return Value::object();
  if (!metadata.is_object()) return fail(k, "metadata_invalid", "metadata is an object");
  return metadata;
}

std::string canonicalOrEmpty(const Value& v) {
  auto c = json::canonical(v);
  return c.ok() ? c.value() : std::string();
}

// Whether the stored entry already holds this value and metadata.
Result<bool> sameEntry(const Kind& k, std::string_view label, std::string_view name, const Value* e,
                       std::string_view value, const Value& metadata, View key, bool sealed) {
  if (!e) return false;
  const Value* m = json::get(*e, "metadata");
  // Metadata is compared first, as canonical text so that the order of keys doesn't matter; a
  // difference here spares the decryption.
  if (!m || canonicalOrEmpty(*m) != canonicalOrEmpty(metadata)) return false;
  if (!sealed) {
    const Value* v = json::getString(*e, "value");
    return v && v->as_string() == value;
  }
  auto current = openValue(k, label, name, *e, key);
  // An entry that can't be opened counts as different, so a write replaces it instead of failing.
  if (!current.ok()) return false;
  bool same = current.value() == value;
  wasm::wipe(current.value().data(), current.value().size());
  return same;
}

// Metadata and the time are added beside the value and stay readable even when the value is
// sealed.
Value entryWith(Value sealedOrClear, const Value& metadata, std::string_view now) {
  sealedOrClear.set("metadata", metadata);
  sealedOrClear.set("updatedAt", Value(now));
  return sealedOrClear;
}

// Needs no key, since entries are dropped by name without being opened. An unknown name, or an
// absent body, gives an empty optional and so no rewrite.
Result<std::optional<std::string>> removeFrom(const Kind& k, std::optional<std::string_view> text,
                                              std::string_view name) {
  FG_WASM_TRY(c, parseContainer(k, text));
  FG_WASM_CHECK(checkName(k, name));
  if (!c.entries.find(name)) return std::optional<std::string>();
  Value kept = Value::object();
  for (const auto& [key, e] : c.entries.as_object())
    if (key != name) kept.set(key, e);
  c.entries = std::move(kept);
  return std::optional<std::string>(writeContainer(c));
}

// The store's key check: a sealed known text, so a wrong key is told apart
// from a damaged entry.
constexpr std::string_view kCheckText = "ferngrove-store-key";

// Expects a container whose keyCheck is set. The length is checked before openValue, which relies
// on it, and a check text that is damaged is reported as a mismatch just like a wrong key.
Status verify(const Container& c, View key) {
  FG_WASM_CHECK(checkKey(kStore, key));
  auto opened = openValue(kStore, kStoreCheckLabel, "", c.keyCheck, key);
  if (!opened.ok() || opened.value() != kCheckText) return code("v2_store_key_mismatch");
  return wasm::okStatus();
}

}  // namespace

Result<std::optional<std::string>> keychainRead(std::optional<std::string_view> body, std::string_view name, View key) {
  FG_WASM_CHECK(checkKey(kKeychain, key));
  FG_WASM_TRY(c, parseContainer(kKeychain, body));
  const Value* e = c.entries.find(name);
  if (!e) return std::optional<std::string>();
  FG_WASM_TRY(v, openValue(kKeychain, kKeychainLabel, name, *e, key));
  return std::optional<std::string>(std::move(v));
}

// An empty prefix matches every name. A single matching entry that fails to open fails the whole
// call, so the result is never a partial set.
Result<Value> keychainReadPrefix(std::optional<std::string_view> body, std::string_view prefix, View key) {
  FG_WASM_CHECK(checkKey(kKeychain, key));
  FG_WASM_TRY(c, parseContainer(kKeychain, body));
  Value out = Value::object();
  for (const auto& [name, e] : c.entries.as_object()) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    FG_WASM_TRY(v, openValue(kKeychain, kKeychainLabel, name, e, key));
    out.set(name, Value(std::move(v)));
  }
  return out;
}

// Gives nothing when the value and metadata are already stored, so updatedAt moves only on a real
// change. Without this test every repeated write would yield a new body, because of the fresh
// nonce.
Result<std::optional<std::string>> keychainWrite(std::optional<std::string_view> body, std::string_view name,
                                                 std::string_view value, const Value& metadata, View key,
                                                 std::string_view now) {
  FG_WASM_CHECK(checkKey(kKeychain, key));
  FG_WASM_CHECK(checkName(kKeychain, name));
  FG_WASM_TRY(meta, readMetadata(kKeychain, metadata));
  FG_WASM_TRY(c, parseContainer(kKeychain, body));
  // The limit is 1 << 20, or 1,048,576 bytes; a value of exactly that size is accepted.
  if (value.size() > kMaxValue) return fail(kKeychain, "value_too_large", "at most 1 MiB");
  FG_WASM_TRY(same, sameEntry(kKeychain, kKeychainLabel, name, c.entries.find(name), value, meta, key, true));
  if (same) return std::optional<std::string>();
  c.entries.set(name, entryWith(sealValue(kKeychainLabel, name, value, key), meta, now));
  return std::optional<std::string>(writeContainer(c));
}

Result<std::optional<std::string>> keychainRemove(std::optional<std::string_view> body, std::string_view name,
                                                  std::string_view) {
  return removeFrom(kKeychain, body, name);
}

Result<Value> keychainFileCatalog(const Value* existing, const Value& bodyRef, std::string_view now) {
  FG_WASM_TRY(ref, payload::readRef(bodyRef));
  if (ref.mediaType != "application/json") return code("v2_keychain_invalid_body", "the body is application/json");
  // An existing record is the starting point, so fields not set below survive an update.
  Value c = existing && !existing->is_null() ? *existing : workspace::baseRecord(kKeychainFileId, "ferngrove", now);
  if (workspace::idOf(c) != kKeychainFileId) return code("v2_keychain_changed", "not the keychain's file record");
  c.set("format", Value("store"));
  c.set("title", Value("Account keychain"));
  c.set("titleLocked", Value(true));
  // The assistant never reads the account's secrets.
  c.set("oruAccess", Value(false));
  c.set("oruExecute", Value(false));
  c.set("bodyRef", payload::refValue(ref));
  // Set on each call together with the title and format, so a record that was trashed, deleted or
  // renamed comes back as the live keychain file.
  c.set("trashedAt", Value());
  c.set("deleted", Value(false));
  c.set("updatedAt", Value(now));
  return c;
}

// Works without a key even on an encrypted store, as names are not sealed.
Result<Value> storeInspect(std::string_view content) {
  FG_WASM_TRY(c, parseContainer(kStore, content));
  Value names = Value::array();
  for (const auto& [name, e] : c.entries.as_object()) {
    (void)e;
    names.push(Value(name));
  }
  Value v = Value::object();
  v.set("encrypted", Value(!c.keyCheck.is_null()));
  v.set("entryCount", Value(uint64_t(c.entries.as_object().size())));
  v.set("names", std::move(names));
  return v;
}

Result<std::string> storeInitializeKey(std::string_view content, View key) {
  FG_WASM_CHECK(checkKey(kStore, key));
  FG_WASM_TRY(c, parseContainer(kStore, content));
  if (!c.keyCheck.is_null()) return code("v2_store_key_already_set");
  // Entries written in the clear before the key was set are sealed now, so
  // none stays readable without it.
  Value sealed = Value::object();
  for (const auto& [name, e] : c.entries.as_object()) {
    const Value* v = json::getString(e, "value");
    // One entry without a value stops the whole conversion. The sealed entries are gathered apart
    // from the parsed ones, and no text is returned unless all were converted.
    if (!v) return code("v2_store_invalid_body", "entry " + name + " has no value");
    const Value* m = json::get(e, "metadata");
    // The old updatedAt is kept, because sealing does not change the value.
    sealed.set(name, entryWith(sealValue(kStoreLabel, name, v->as_string(), key), m ? *m : Value::object(),
                               workspace::textField(e, "updatedAt")));
  }
  c.entries = std::move(sealed);
  // From here on the container counts as encrypted. The check has its own label and an empty name,
  // which checkName refuses for entries, so it can't be swapped with one.
  c.keyCheck = sealValue(kStoreCheckLabel, "", kCheckText, key);
  return writeContainer(c);
}

Status storeVerifyKey(std::string_view content, View key) {
  FG_WASM_TRY(c, parseContainer(kStore, content));
  if (c.keyCheck.is_null()) return code("v2_store_key_not_set");
  return verify(c, key);
}

Result<std::optional<std::string>> storeRead(std::string_view content, std::string_view name, View key) {
  FG_WASM_TRY(c, parseContainer(kStore, content));
  const Value* e = c.entries.find(name);
  bool sealed = !c.keyCheck.is_null();
  if (sealed) {
    if (key.empty()) return code("v2_store_key_required", "the store's entries are encrypted");
    // The key is verified before the missing name is reported, so a wrong key is an error even for
    // a name the store doesn't hold.
    FG_WASM_CHECK(verify(c, key));
  }
  if (!e) return std::optional<std::string>();
  if (!sealed) {
    const Value* v = json::getString(*e, "value");
    if (!v) return code("v2_store_invalid_body", "entry " + std::string(name) + " has no value");
    return std::optional<std::string>(v->as_string());
  }
  FG_WASM_TRY(v, openValue(kStore, kStoreLabel, name, *e, key));
  return std::optional<std::string>(std::move(v));
}

Result<std::optional<std::string>> storeWrite(std::string_view content, std::string_view name, std::string_view value,
                                              const Value& metadata, View key, std::string_view now) {
  FG_WASM_TRY(c, parseContainer(kStore, content));
  FG_WASM_CHECK(checkName(kStore, name));
  FG_WASM_TRY(meta, readMetadata(kStore, metadata));
  if (value.size() > kMaxValue) return fail(kStore, "value_too_large", "at most 1 MiB");
  bool sealed = !c.keyCheck.is_null();
  // An empty key would put the value in the clear inside an encrypted store.
  if (sealed && key.empty()) return code("v2_store_key_required", "the store's entries are encrypted");
  // A key given for a store in the clear is refused, so the caller doesn't believe the value was
  // encrypted. storeRead, in contrast, ignores such a key.
  if (!sealed && !key.empty()) return code("v2_store_key_not_set", "initialise the store's key first");
  if (sealed) {
    // Must precede sameEntry, which takes an entry it can't open for a changed one: with a wrong
    // key the value would be sealed under that key, leaving a store with entries under two keys.
    FG_WASM_CHECK(verify(c, key));
  }
  FG_WASM_TRY(same, sameEntry(kStore, kStoreLabel, name, c.entries.find(name), value, meta, key, sealed));
  if (same) return std::optional<std::string>();
  Value entry = Value::object();
  if (sealed) entry = sealValue(kStoreLabel, name, value, key);
  else entry.set("value", Value(value));
  c.entries.set(name, entryWith(std::move(entry), meta, now));
  return std::optional<std::string>(writeContainer(c));
}

// Removal asks for no key, even when the store is encrypted; the key check is carried over
// unchanged, so the store stays encrypted after its last entry is gone.
Result<std::optional<std::string>> storeRemove(std::string_view content, std::string_view name, std::string_view) {
  return removeFrom(kStore, content, name);
}

}  // namespace fg::store::entries
