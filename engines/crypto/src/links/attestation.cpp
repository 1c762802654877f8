// Signature attestations: a statement of who signed which content when, with
// the marks placed on its pages, signed with Ed25519 over the statement's
// canonical JSON. Failures carry a leading code word ("attestation_...").
#include <sodium.h>

#include "links.hpp"

namespace fg::links {

using crypto::framed;
using crypto::view;

namespace {

// The error texts in checkStatement spell out both limits as 64 and 256, so they have to change
// together with these constants.
constexpr size_t kMaxMarks = 64;
constexpr size_t kFieldMax = 256;

// verifyAttestation splits this text again at the first ": ", so a code must not contain that pair
// of characters; the message may.
Err fail(std::string_view code, std::string_view message) {
  return Err{std::string(code) + ": " + std::string(message)};
}

// Upper-case digits are refused, so a content hash has just one spelling in the signed bytes.
bool isLowerHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Refuses extra fields but does not notice missing ones; callers check those themselves. It looks
// at one level only, and o must already be known to be an object.
Result<wasm::Status> onlyKeys(const Value& o, std::initializer_list<std::string_view> keys, std::string_view code,
                              std::string_view where) {
  for (const auto& [k, v] : o.as_object()) {
    (void)v;
    bool known = false;
    for (auto want : keys) known = known || std::string_view(k) == want;
    if (!known) return fail(code, std::string(where) + " has an unknown field " + std::string(k));
  }
  return wasm::okStatus();
}

Result<wasm::Status> wholeField(const Value* v, std::string_view name, std::string_view badCode, bool positive) {
  if (!v || !v->is_number()) return fail(badCode, std::string(name) + " must be a number");
  if (!json::isSafeInteger(*v)) return fail("attestation_non_integer", std::string(name) + " must be a whole number");
  if (v->as_double() < 0 || (positive && v->as_double() == 0))
    return fail(badCode, std::string(name) + (positive ? " must be above 0" : " must not be negative"));
  return wasm::okStatus();
}

// The index only serves the message, as in "marks[2].width must be above 0". Page, x and y may be
// 0; width and height must be at least 1.
Result<wasm::Status> checkMark(const Value& m, size_t i) {
  std::string where = "marks[" + std::to_string(i) + "]";
  if (!m.is_object()) return fail("attestation_invalid_mark", where + " must be an object");
  FG_WASM_CHECK(onlyKeys(m, {"page", "x", "y", "width", "height", "kind"}, "attestation_invalid_mark", where));
  for (auto [name, positive] : {std::pair{"page", false}, std::pair{"x", false}, std::pair{"y", false}, std::pair{"width", true}, std::pair{"height", true}}) {
    FG_WASM_CHECK(wholeField(m.find(name), where + "." + name, "attestation_invalid_mark", positive));
  }
  const Value* kind = m.find("kind");
  if (!kind || !kind->is_string() || (kind->as_string() != "typed" && kind->as_string() != "drawn"))
    return fail("attestation_invalid_mark", where + ".kind must be \"typed\" or \"drawn\"");
  return wasm::okStatus();
}

// Needs signer to be an object. It serves both as a check and as the decoder, so the key that is
// validated is the same one that is later compared and used.
Result<Bytes> signerKey(const Value& signer) {
  const Value* pk = signer.find("publicKey");
  if (!pk || !pk->is_string()) return fail("attestation_invalid_field", "signer.publicKey must be a text");
  auto k = crypto::fromBase64(pk->as_string());
  if (!k.ok() || k.value().size() != crypto_sign_PUBLICKEYBYTES)
    return fail("attestation_invalid_field", "signer.publicKey must be 32 bytes in base64");
  return std::move(k.value());
}

// Each container is checked to be an object or a list before its content is read, as onlyKeys and
// find rely on that. The first problem found decides the error.
Result<wasm::Status> checkStatement(const Value& s) {
  if (!s.is_object()) return fail("attestation_invalid_field", "statement must be an object");
  FG_WASM_CHECK(onlyKeys(s, {"kind", "fileId", "contentSha256", "signedAt", "signer", "marks"},
                         "attestation_invalid_field", "statement"));
  const Value* kind = s.find("kind");
  if (!kind || !kind->is_string() || kind->as_string() != "signature")
    return fail("attestation_invalid_field", "kind must be \"signature\"");
  const Value* file = s.find("fileId");
  if (!file || !file->is_string() || file->as_string().empty() || file->as_string().size() > kFieldMax)
    return fail("attestation_invalid_field", "fileId must be a text of 1 to 256 bytes");
  const Value* content = s.find("contentSha256");
  if (!content || !content->is_string() || !isLowerHex64(content->as_string()))
    return fail("attestation_invalid_field", "contentSha256 must be 64 lowercase hexadecimal digits");
  FG_WASM_CHECK(wholeField(s.find("signedAt"), "signedAt", "attestation_invalid_field", false));
  const Value* signer = s.find("signer");
  if (!signer || !signer->is_object()) return fail("attestation_invalid_field", "signer must be an object");
  FG_WASM_CHECK(onlyKeys(*signer, {"name", "publicKey"}, "attestation_invalid_field", "signer"));
  const Value* name = signer->find("name");
  if (!name || !name->is_string() || name->as_string().empty() || name->as_string().size() > kFieldMax)
    return fail("attestation_invalid_field", "signer.name must be a text of 1 to 256 bytes");
  // Only the outcome matters here and the decoded key is dropped. verifyAttestation counts on this
  // check when it later takes the key without testing for an error.
  FG_WASM_CHECK(signerKey(*signer));
  const Value* marks = s.find("marks");
  if (!marks || !marks->is_array() || marks->as_array().empty() || marks->as_array().size() > kMaxMarks)
    return fail("attestation_invalid_field", "marks must be a list of 1 to 64 marks");
  for (size_t i = 0; i < marks->as_array().size(); ++i) {
    FG_WASM_CHECK(checkMark(marks->as_array()[i], i));
  }
  return wasm::okStatus();
}

// Signing and verifying both build their bytes here, so a change to the framing makes existing
// attestations fail to verify.
Bytes signedBytes(View canonical) { return framed({view(kLabelAttestation), canonical}); }

// Signing, verifying and the canonical export share this path, so a statement that cannot be
// verified for its shape cannot be signed either.
Result<Text> statementCanonical(const Value& s) {
  FG_WASM_CHECK(checkStatement(s));
  return canonicalJson(s);
}

}  // namespace

// Fills in a missing kind and signer.publicKey, then validates and signs the completed statement.
// The defaults have to come first, since checkStatement requires both fields.
Result<Text> attestSignature(std::string_view input, View signingSecret) {
  // Must come before the key is split below: libsodium keeps the 32-byte seed first and the
  // 32-byte public key after it.
  if (signingSecret.size() != crypto_sign_SECRETKEYBYTES)
    return fail("attestation_invalid_field", "signing secret key must be 64 bytes");
  auto parsed = parseJson(input);
  if (!parsed.ok()) return fail("attestation_malformed", parsed.error());
  Value s = std::move(parsed.value());
  if (!s.is_object()) return fail("attestation_malformed", "the statement must be an object");
  // The public half must be the one the seed gives, or the attestation
  // would name a key that did not sign it.
  crypto::KeyPair own = crypto::ed25519FromSeed(signingSecret.first(32));
  if (sodium_memcmp(own.publicKey.data(), signingSecret.data() + 32, 32) != 0)
    return fail("attestation_key_mismatch", "the secret key's public half does not match its seed");
  Text ownKey = crypto::toBase64(own.publicKey);
  if (!s.find("kind")) s.set("kind", Value(std::string_view("signature")));
  Value* signer = json::findMutable(s, "signer");
  // A signer that is missing or not an object is passed over here and reported by checkStatement.
  if (signer && signer->is_object()) {
    const Value* named = signer->find("publicKey");
    if (named) {
      auto k = signerKey(*signer);
      // Only a well-formed key that differs is a mismatch. A malformed one falls through, and
      // statementCanonical reports it as attestation_invalid_field.
      if (k.ok() && sodium_memcmp(k.value().data(), own.publicKey.data(), 32) != 0)
        return fail("attestation_key_mismatch", "signer.publicKey is not the signing key's");
    } else {
      signer->set("publicKey", Value(std::string_view(ownKey)));
    }
  }
  FG_WASM_TRY(canonical, statementCanonical(s));
  FG_WASM_TRY(sig, crypto::ed25519Sign(signedBytes(view(canonical)), signingSecret));
  // Hashes the canonical JSON alone, without the label that the signature covers.
  Text digest = toHex(crypto::sha256(view(canonical)));

  // Joined by hand so that the signed canonical text goes in byte for byte. The result below
  // carries it twice, once as a string and once as a nested object.
  Text attestation = "{\"signature\":\"";
  attestation += crypto::toBase64(sig);
  attestation += "\",\"statement\":";
  attestation += canonical;
  attestation += ",\"v\":1}";
  wasm::JsonWriter w;
  w.begin().field("attestationJson", attestation).field("statementSha256", digest).key("attestation").raw(attestation).end();
  return w.text();
}

// Adds no defaults, unlike attestSignature: kind and signer.publicKey must already be in the
// statement.
Result<Text> attestationStatementCanonicalJson(std::string_view statement) {
  auto parsed = parseJson(statement);
  if (!parsed.ok()) return fail("attestation_malformed", parsed.error());
  return statementCanonical(parsed.value());
}

// Reports every failure as JSON with valid false, a code and a message. The checks run from shape
// to version, statement, key, content and signature, and the first that fails gives the code, so a
// wrong key is named before the signature is tried.
Text verifyAttestation(std::string_view text, std::optional<std::string_view> contentSha256,
                       std::optional<View> publicKey) {
  // Takes only errors in the form that fail builds. For "attestation_key_mismatch: the ..." colon
  // is 24, so the code is the first 24 characters and the message starts at 26.
  auto answer = [&](const Result<wasm::Status>& r) {
    wasm::JsonWriter w;
    const std::string& e = r.error();
    size_t colon = e.find(": ");
    w.begin().key("valid").raw("false").field("code", e.substr(0, colon)).field("message", e.substr(colon + 2)).end();
    return w.text();
  };
  auto parsed = parseJson(text);
  if (!parsed.ok()) return answer(fail("attestation_malformed", parsed.error()));
  const Value& a = parsed.value();
  if (!a.is_object() || !a.find("statement") || !a.find("signature") || !a.find("signature")->is_string())
    return answer(fail("attestation_malformed", "an attestation holds a statement and a signature"));
  if (!onlyKeys(a, {"v", "statement", "signature"}, "attestation_malformed", "the attestation").ok())
    return answer(fail("attestation_malformed", "the attestation has unknown fields"));
  const Value* v = a.find("v");
  if (!v || !v->is_number() || v->as_double() != 1) return answer(fail("attestation_unsupported_version", "only version 1 is known"));
  const Value& s = *a.find("statement");
  auto canonical = statementCanonical(s);
  if (!canonical.ok()) return answer(Err{canonical.error()});
  // Cannot fail here, because statementCanonical has already run signerKey on the same signer.
  Bytes key = signerKey(*s.find("signer")).value();
  // The sizes are compared first because sodium_memcmp reads key.size() bytes from both sides.
  // Without publicKey, a valid answer shows only that the key named in the statement signed it,
  // not whose key that is.
  if (publicKey && (publicKey->size() != key.size() || sodium_memcmp(publicKey->data(), key.data(), key.size()) != 0))
    return answer(fail("attestation_key_mismatch", "the attestation was signed by another key"));
  if (contentSha256) {
    // The statement holds lower-case digits only, so the caller's hash is lowered first: "AB"
    // matches "ab".
    Text want(contentSha256->begin(), contentSha256->end());
    for (char& c : want)
      if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
    if (std::string_view(want) != s.find("contentSha256")->as_string())
      return answer(fail("attestation_content_mismatch", "the attestation is for other content"));
  }
  auto sig = crypto::fromBase64(a.find("signature")->as_string());
  if (!sig.ok() || sig.value().size() != crypto_sign_BYTES)
    return answer(fail("attestation_malformed", "the signature must be 64 bytes in base64"));
  // Checks the canonical form rebuilt from the parsed statement, so spacing in the received text
  // does not matter.
  if (!crypto::ed25519Verify(signedBytes(view(canonical.value())), sig.value(), key))
    return answer(fail("attestation_bad_signature", "the signature does not match the statement"));
  wasm::JsonWriter w;
  // Returns the canonical statement that the signature was checked against, not the text as
  // received.
  w.begin().key("valid").raw("true").key("verified").raw(canonical.value()).end();
  return w.text();
}

}  // namespace fg::links
