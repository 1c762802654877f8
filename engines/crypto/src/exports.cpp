// The crypto engine's operations as the glue calls them. Each takes its
// texts and byte arrays as (pointer, length) pairs, and answers with a
// reference to its result or to an Error (see boundary.hpp). Sealed values
// and boxes arrive already taken apart into their members by the glue.
#include <sodium.h>

#include <algorithm>

#include "export_helpers.hpp"
#include "primitives.hpp"

using namespace fg::crypto;
using fg::wasm::Arg;
using fg::wasm::Ref;
using namespace fg::crypto::exports;

namespace {

// Copies the opened bytes into a text unchanged, with no check here that they are valid UTF-8. An
// error passes through with its message.
Result<Text> asText(Result<Bytes>&& r) {
  if (!r.ok()) return Err{r.error()};
  return Text(r.value().begin(), r.value().end());
}

// The caller supplies the name used in the message, so one check serves keys of different roles.
Result<fg::wasm::Status> needKey(View key, const char* what) {
  if (key.size() != kKeyBytes) return Err{std::string(what) + " must be 32 bytes"};
  return fg::wasm::okStatus();
}

// A sealed value's members as the glue passes them.
struct SealedIn {
  int32_t v;
  Arg nonce, ciphertext;
};
// Checks the version before decoding anything. The nonce must have its exact length, while the
// ciphertext needs at least a tag: a sealed empty plaintext is exactly kTagBytes long and is
// accepted.
Result<Sealed> decodeSealed(const SealedIn& in) {
  if (in.v != 1) return Err{"unsupported sealed value version " + std::to_string(in.v)};
  auto n = fromBase64(in.nonce.text());
  auto c = fromBase64(in.ciphertext.text());
  if (!n.ok() || !c.ok() || n.value().size() != kNonceBytes || c.value().size() < kTagBytes)
    return Err{"invalid sealed value"};
  return Sealed{std::move(n.value()), std::move(c.value())};
}

// The associated data is authenticated but not written into the JSON, so whoever opens the value
// must supply the same bytes again through openWith.
Result<Text> sealWith(View plaintext, View key, View ad) {
  FG_WASM_CHECK(needKey(key, "key"));
  return sealedValueJson(seal(plaintext, key, ad));
}

// The counterpart of sealWith. The key length and the sealed members are both checked before open
// sees them, and a different ad from the one used in sealing makes it fail.
Result<Bytes> openWith(const SealedIn& in, View key, View ad) {
  FG_WASM_CHECK(needKey(key, "key"));
  FG_WASM_TRY(s, decodeSealed(in));
  return open(s.nonce, s.ciphertext, key, ad);
}

// Sealed boxes: an ephemeral X25519 key and a salt for HKDF; the device
// channel mixes in the sender's static key as well, which is what
// authenticates the sender.
struct BoxIn {
  // v is the version of the box and pv that of the payload nested in it; openBox accepts only 1
  // for both.
  int32_t v;
  Arg epk, salt;
  int32_t pv;
  Arg nonce, ciphertext;
};
// The sealed payload is an object inside the box with its own version. The two closing end calls
// finish the payload first, then the box.
Text boxJson(View epk, View salt, const Sealed& s) {
  fg::wasm::JsonWriter w;
  w.begin().field("v", int64_t(1)).field("epk", toBase64(epk)).field("salt", toBase64(salt));
  w.key("payload").begin().field("v", int64_t(1)).field("nonce", toBase64(s.nonce));
  w.field("ciphertext", toBase64(s.ciphertext)).end().end();
  return w.text();
}

// Makes a new ephemeral key pair and salt for each box. An empty senderSecret selects the
// anonymous form, keyed by the ephemeral exchange alone; otherwise a second exchange with the
// sender's static key is added to the key material.
Result<Text> sealBox(View plaintext, View senderSecret, View recipientPublic, std::string_view label, View ad) {
  if (recipientPublic.size() != kKeyBytes) return Err{"recipient public key must be 32 bytes"};
  KeyPair eph = x25519KeyPair();
  Bytes salt = randomBytes(kBoxSaltBytes);
  FG_WASM_TRY(dh1, x25519(eph.secretKey, recipientPublic));
  // The anonymous form uses the 32 bytes of dh1. With a sender it becomes dh1 followed by dh2, 64
  // bytes, and openBox must join them in the same order.
  Bytes ikm = dh1;
  Bytes senderPublic;
  if (!senderSecret.empty()) {
    FG_WASM_TRY(dh2, x25519(senderSecret, recipientPublic));
    FG_WASM_TRY(spk, x25519Base(senderSecret));
    ikm = concat({dh1, dh2});
    senderPublic = std::move(spk);
  }
  // The info ties the key to the label and the public keys in the order ephemeral, sender,
  // recipient. An anonymous box leaves the sender empty here and in openBox, so both sides build
  // the same info.
  Bytes key = hkdfSha256(ikm, salt, framed({view(label), eph.publicKey, senderPublic, recipientPublic}), kKeyBytes);
  return boxJson(eph.publicKey, salt, seal(plaintext, key, ad));
}

// Rebuilds sealBox's key from the other side: the recipient's secret with the ephemeral public key
// gives the same point as the ephemeral secret with the recipient's public key. Whether
// senderPublic is empty must match how the box was sealed, or the keys differ and opening fails.
Result<Bytes> openBox(const BoxIn& in, View secret, View senderPublic, std::string_view label, View ad) {
  if (in.v != 1 || in.pv != 1) return Err{"unsupported sealed box version"};
  if (secret.size() != kKeyBytes) return Err{"secret key must be 32 bytes"};
  auto epk = fromBase64(in.epk.text());
  auto salt = fromBase64(in.salt.text());
  if (!epk.ok() || !salt.ok() || epk.value().size() != kKeyBytes || salt.value().size() != kBoxSaltBytes)
    return Err{"invalid sealed box"};
  // The payload version was already compared with 1 above, so the constant 1 is passed on.
  FG_WASM_TRY(s, decodeSealed(SealedIn{1, in.nonce, in.ciphertext}));
  // The recipient's public key is part of the info but not of the box, so it is computed from the
  // secret.
  FG_WASM_TRY(rpk, x25519Base(secret));
  FG_WASM_TRY(dh1, x25519(secret, epk.value()));
  Bytes ikm = dh1;
  if (!senderPublic.empty()) {
    FG_WASM_TRY(dh2, x25519(secret, senderPublic));
    ikm = concat({dh1, dh2});
  }
  Bytes key = hkdfSha256(ikm, salt.value(), framed({view(label), epk.value(), senderPublic, rpk}), kKeyBytes);
  return open(s.nonce, s.ciphertext, key, ad);
}

// The first two keys are one's own secret and the other side's public key; the last two go by
// role, sender then recipient, whichever side is calling. Both sides therefore reach the same key,
// while swapping the roles gives another. The label takes the place of the salt.
Result<Bytes> pairwiseKey(View secret, View peerPublic, View senderPublic, View recipientPublic,
                          std::string_view label) {
  FG_WASM_TRY(dh, x25519(secret, peerPublic));
  return hkdfSha256(dh, view(label), framed({senderPublic, recipientPublic}), kKeyBytes);
}

Text fingerprint(View publicKey) {
  // The label goes in front of the key, so the result differs from a plain SHA-256 of the key.
  Bytes d = sha256(concat({view(kLabelFingerprint), publicKey}));
  // The first 16 bytes of the digest make 32 hex digits. sodium_bin2hex also writes a terminating
  // zero, hence 33 characters here and the cut to 32 afterwards.
  Text hex(33, '\0');
  sodium_bin2hex(hex.data(), hex.size(), d.data(), 16);
  hex.resize(32);
  return hex;
}

// Both members come from the same entropy, so the words alone are enough for recoveryKeyFromWords
// to produce the same key again.
Text recoveryJson(View entropy) {
  fg::wasm::JsonWriter w;
  w.begin().field("words", entropyToWords(entropy)).field("key", toBase64(recoveryWrappingKey(entropy))).end();
  return w.text();
}

Text edPairFromSeed(View seed) {
  KeyPair kp = ed25519FromSeed(seed);
  return keyPairJson(kp);
}

// The three values are bound to the message in this order and are not stored in the box, so
// sealing and opening must pass them alike.
Bytes deviceAd(Arg a, Arg b, Arg c) {
  return framed({view(kDomainDeviceKeyExchange), a.bytes(), b.bytes(), c.bytes()});
}

}  // namespace

FG_EXPORT("fg_init") int32_t fg_init() { return init() ? 1 : 0; }

FG_EXPORT("constants") Ref op_constants() {
  fg::wasm::JsonWriter w;
  w.begin()
      .field("DEFAULT_KDF_MEMORY", int64_t(kDefaultKdfMemory))
      .field("DEFAULT_KDF_ITERATIONS", int64_t(kDefaultKdfIterations))
      .field("DEFAULT_KDF_PARALLELISM", int64_t(kDefaultKdfParallelism))
      .field("MAX_RATCHET_CATCH_UP", int64_t(kMaxRatchetCatchUp))
      .field("DOMAIN_MESSAGING", kDomainMessaging)
      .field("DOMAIN_BROADCAST", kDomainBroadcast)
      .field("DOMAIN_COLLAB_GROUP", kDomainCollabGroup)
      .field("DOMAIN_INDEX_RECORD", kDomainIndexRecord)
      .field("DOMAIN_RECOVERY_KEY", kDomainRecoveryKey)
      .field("DOMAIN_DEVICE_KEY_EXCHANGE", kDomainDeviceKeyExchange)
      .field("VAULT_PROOF_VERSION", kVaultProofVersion)
      .end();
  return fg::wasm::jsonRef(w.text());
}

FG_EXPORT("version") Ref op_version() { return fg::wasm::textRef("1.0.0"); }

FG_EXPORT("toBase64") Ref op_toBase64(IN(b)) { return fg::wasm::textRef(toBase64(ARG(b).bytes())); }
FG_EXPORT("fromBase64") Ref op_fromBase64(IN(t)) { return bytesOut(fromBase64(ARG(t).text())); }
FG_EXPORT("sha256") Ref op_sha256(IN(b)) { return fg::wasm::bytesRef(sha256(ARG(b).bytes())); }

FG_EXPORT("encrypt") Ref op_encrypt(IN(pt), IN(key)) { return jsonOut(sealWith(ARG(pt).bytes(), ARG(key).bytes(), {})); }
FG_EXPORT("decrypt") Ref op_decrypt(int32_t v, IN(n), IN(c), IN(key)) {
  return textOut(asText(openWith({v, ARG(n), ARG(c)}, ARG(key).bytes(), {})));
}

// Blobs are nonce || ciphertext || tag: 40 bytes over the plaintext.
FG_EXPORT("encryptBlob") Ref op_encryptBlob(IN(pt), IN(key)) {
  // This path calls seal directly and not through sealWith, so it has to check the key length
  // itself.
  if (ARG(key).bytes().size() != kKeyBytes) return fg::wasm::errorRef("key must be 32 bytes");
  Sealed s = seal(ARG(pt).bytes(), ARG(key).bytes(), {});
  // The nonce goes first because decryptBlob and decryptBlobs split the blob at kNonceBytes.
  return fg::wasm::bytesRef(concat({s.nonce, s.ciphertext}));
}
FG_EXPORT("decryptBlob") Ref op_decryptBlob(IN(blob), IN(key)) {
  View b = ARG(blob).bytes();
  if (ARG(key).bytes().size() != kKeyBytes) return fg::wasm::errorRef("key must be 32 bytes");
  // Must come before the split below, since first and subspan are undefined past the end of the
  // view. A blob of exactly nonce and tag is an empty plaintext and passes.
  if (b.size() < kNonceBytes + kTagBytes) return fg::wasm::errorRef("invalid sealed blob");
  return bytesOut(open(b.first(kNonceBytes), b.subspan(kNonceBytes), ARG(key).bytes(), {}));
}
// Many blobs under one key in one call, as a live document's catch-up
// brings thousands of small ones: the input is each blob's length (4 bytes,
// big-endian) then the blob; the answer each blob's outcome (1 opened, 0
// refused), the plaintext's length and, when opened, the plaintext. A blob
// that does not open is answered as refused and the others still open, so
// the caller decides what a refused one means.
FG_EXPORT("decryptBlobs") Ref op_decryptBlobs(IN(packed), IN(key)) {
  View in = ARG(packed).bytes();
  View k = ARG(key).bytes();
  if (k.size() != kKeyBytes) return fg::wasm::errorRef("key must be 32 bytes");
  const auto be32 = [](const uint8_t* p) {
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  };
  // The plaintexts together are smaller than the blobs, and each answer
  // adds 5 bytes where its blob had 4 and at least 40 more: the input's
  // size bounds the answer.
  size_t count = 0;
  // The first pass only checks the framing and counts the blobs. A list cut short is refused as a
  // whole before anything is decrypted, and the second pass can read lengths without checking
  // again.
  for (size_t at = 0; at < in.size(); ++count) {
    if (in.size() - at < 4) return fg::wasm::errorRef("invalid blob list");
    const size_t n = be32(in.data() + at);
    // Compares by subtraction because at + 4 + n could wrap with a 32-bit size_t. The check above
    // ensures at least 4 bytes remain, so the left side cannot go below zero.
    if (in.size() - at - 4 < n) return fg::wasm::errorRef("invalid blob list");
    at += 4 + n;
  }
  // One blob of 45 bytes is 49 bytes of input and gets 50 bytes of room; its answer is a 5-byte
  // head and 5 bytes of plaintext, 10 in all. A blob too short to open still has room for its
  // head.
  Bytes out(in.size() + count);
  size_t w = 0;
  for (size_t at = 0; at < in.size();) {
    const size_t n = be32(in.data() + at);
    View blob = in.subspan(at + 4, n);
    at += 4 + n;
    // The head is filled in after decryption, when outcome and length are known. The pointer stays
    // valid because out is not resized inside the loop.
    uint8_t* head = out.data() + w;
    w += 5;
    unsigned long long m = 0;
    // The length test must come first: for a shorter blob n - kNonceBytes would wrap to a huge
    // length. No associated data is passed, matching encryptBlob.
    const bool ok = n >= kNonceBytes + kTagBytes &&
                    crypto_aead_xchacha20poly1305_ietf_decrypt(out.data() + w, &m, nullptr, blob.data() + kNonceBytes,
                                                               n - kNonceBytes, nullptr, 0, blob.data(), k.data()) == 0;
    if (!ok) {
      // With a length of zero the head says so and w stays just behind it, so the next answer
      // starts there.
      m = 0;
      // Nothing of a refused blob's attempt stays in the answer.
      sodium_memzero(out.data() + w, n >= kNonceBytes + kTagBytes ? n - kNonceBytes - kTagBytes : 0);
    }
    head[0] = ok ? 1 : 0;
    head[1] = uint8_t(m >> 24);
    head[2] = uint8_t(m >> 16);
    head[3] = uint8_t(m >> 8);
    head[4] = uint8_t(m);
    w += size_t(m);
  }
  // Cuts off the room that nonces, tags and refused blobs left unused.
  out.resize(w);
  return fg::wasm::bytesRef(out);
}

FG_EXPORT("generateSalt") Ref op_generateSalt() { return fg::wasm::bytesRef(randomBytes(kSaltBytes)); }
FG_EXPORT("deriveAccountKey") Ref op_deriveAccountKey(IN(pw), IN(salt), uint32_t m, uint32_t t, uint32_t p) {
  return bytesOut(argon2id(ARG(pw).text(), ARG(salt).bytes(), m, t, p));
}
FG_EXPORT("generateVaultKey") Ref op_generateVaultKey() { return fg::wasm::bytesRef(randomBytes(kKeyBytes)); }
FG_EXPORT("wrapVaultKey") Ref op_wrapVaultKey(IN(vk), IN(ak)) {
  if (ARG(vk).bytes().size() != kKeyBytes) return fg::wasm::errorRef("vault key must be 32 bytes");
  // The label is bound as associated data, and unwrapVaultKey has to pass the same one. The
  // account key's length is checked inside sealWith.
  return jsonOut(sealWith(ARG(vk).bytes(), ARG(ak).bytes(), view(kLabelVaultKey)));
}
FG_EXPORT("unwrapVaultKey") Ref op_unwrapVaultKey(int32_t v, IN(n), IN(c), IN(ak)) {
  return bytesOut(openWith({v, ARG(n), ARG(c)}, ARG(ak).bytes(), view(kLabelVaultKey)));
}

// 16 random bytes are the whole secret; the words and the wrapping key are both computed from
// them.
FG_EXPORT("generateRecoveryKey") Ref op_generateRecoveryKey() { return fg::wasm::jsonRef(recoveryJson(randomBytes(16))); }
FG_EXPORT("recoveryKeyFromWords") Ref op_recoveryKeyFromWords(IN(words)) {
  auto e = wordsToEntropy(ARG(words).text());
  if (!e.ok()) return fg::wasm::errorRef(e.error());
  return fg::wasm::jsonRef(recoveryJson(e.value()));
}
FG_EXPORT("wrapVaultKeyWithRecovery") Ref op_wrapVaultKeyWithRecovery(IN(vk), IN(rk)) {
  if (ARG(vk).bytes().size() != kKeyBytes) return fg::wasm::errorRef("vault key must be 32 bytes");
  return jsonOut(sealWith(ARG(vk).bytes(), ARG(rk).bytes(), view(kLabelVaultKeyRecovery)));
}
FG_EXPORT("unwrapVaultKeyWithRecovery") Ref op_unwrapVaultKeyWithRecovery(int32_t v, IN(n), IN(c), IN(rk)) {
  return bytesOut(openWith({v, ARG(n), ARG(c)}, ARG(rk).bytes(), view(kLabelVaultKeyRecovery)));
}
FG_EXPORT("deriveVaultProofKeypair") Ref op_deriveVaultProofKeypair(IN(vk), IN(account)) {
  if (ARG(vk).bytes().size() != kKeyBytes) return fg::wasm::errorRef("vault key must be 32 bytes");
  // Nothing random enters, so the same vault key and account give the same pair each time. The
  // version text serves as the salt, so changing it changes every derived pair.
  Bytes seed = hkdfSha256(ARG(vk).bytes(), view(kVaultProofVersion), ARG(account).bytes(), 32);
  return fg::wasm::jsonRef(edPairFromSeed(seed));
}
FG_EXPORT("deriveProfileSigningKeypair") Ref op_deriveProfileSigningKeypair(IN(vk), IN(account), IN(profile)) {
  if (ARG(vk).bytes().size() != kKeyBytes) return fg::wasm::errorRef("vault key must be 32 bytes");
  // Account and profile both enter the info, so one vault key gives each profile of an account its
  // own signing pair.
  Bytes seed = hkdfSha256(ARG(vk).bytes(), view(kLabelProfileSigning),
                          framed({ARG(account).bytes(), ARG(profile).bytes()}), 32);
  return fg::wasm::jsonRef(edPairFromSeed(seed));
}

FG_EXPORT("generateMessagingKeyPair") Ref op_generateMessagingKeyPair() { return fg::wasm::jsonRef(keyPairJson(x25519KeyPair())); }
FG_EXPORT("getPublicKey") Ref op_getPublicKey(IN(sk)) { return bytesOut(x25519Base(ARG(sk).bytes())); }
FG_EXPORT("messagingFingerprint") Ref op_messagingFingerprint(IN(pk)) {
  if (ARG(pk).bytes().size() != kKeyBytes) return fg::wasm::errorRef("public key must be 32 bytes");
  return fg::wasm::textRef(fingerprint(ARG(pk).bytes()));
}
// Compares a fingerprint as a person may have typed it with the one computed from the key. A key
// of the wrong length answers false and not an error.
FG_EXPORT("verifyFingerprint") Ref op_verifyFingerprint(IN(pk), IN(fp)) {
  if (ARG(pk).bytes().size() != kKeyBytes) return fg::wasm::kFalse;
  Text want = fingerprint(ARG(pk).bytes());
  Text got;
  for (char c : ARG(fp).text()) {
    if (c == ' ') continue;
    // Spaces are skipped and A to F lowered to match sodium_bin2hex's output, so "AB 12" is
    // compared as "ab12". Other characters are kept and make the comparison fail.
    got += (c >= 'A' && c <= 'F') ? char(c - 'A' + 'a') : c;
  }
  // The sizes are compared first, as sodium_memcmp reads want.size() bytes from both texts.
  return fg::wasm::boolRef(got.size() == want.size() && sodium_memcmp(got.data(), want.data(), want.size()) == 0);
}
FG_EXPORT("serializeMessagingKeyPair") Ref op_serializeMessagingKeyPair(IN(pk), IN(sk)) {
  auto derived = x25519Base(ARG(sk).bytes());
  if (!derived.ok()) return fg::wasm::errorRef(derived.error());
  // The length test guards the comparison, which reads kKeyBytes from the caller's pointer. A pair
  // whose halves do not match is refused before it is written out.
  if (ARG(pk).bytes().size() != kKeyBytes || sodium_memcmp(derived.value().data(), ARG(pk).ptr, kKeyBytes) != 0)
    return fg::wasm::errorRef("public key does not belong to the secret key");
  fg::wasm::JsonWriter w;
  w.begin().field("v", int64_t(1)).field("publicKey", toBase64(ARG(pk).bytes())).field("secretKey", toBase64(ARG(sk).bytes())).end();
  return fg::wasm::textRef(w.text());
}
// Accepts only what serializeMessagingKeyPair would write: version 1 and a public key that follows
// from the secret one. All failures share one message, so the caller cannot tell which check
// failed.
FG_EXPORT("deserializeMessagingKeyPair") Ref op_deserializeMessagingKeyPair(int32_t v, IN(pk), IN(sk)) {
  auto p = fromBase64(ARG(pk).text());
  auto s = fromBase64(ARG(sk).text());
  if (v != 1 || !p.ok() || !s.ok()) return fg::wasm::errorRef("invalid messaging key pair");
  auto derived = x25519Base(s.value());
  if (!derived.ok() || p.value().size() != kKeyBytes || sodium_memcmp(derived.value().data(), p.value().data(), kKeyBytes) != 0)
    return fg::wasm::errorRef("invalid messaging key pair");
  return fg::wasm::jsonRef(keyPairJson(KeyPair{p.value(), s.value()}));
}
// Answers with the X25519 result itself, with no key derivation over it, unlike deriveSharedKey.
FG_EXPORT("deriveMessagingSecret") Ref op_deriveMessagingSecret(IN(sk), IN(pk)) {
  return bytesOut(x25519(ARG(sk).bytes(), ARG(pk).bytes()));
}
FG_EXPORT("deriveSharedKey") Ref op_deriveSharedKey(IN(sk), IN(pk), IN(context)) {
  auto own = x25519Base(ARG(sk).bytes());
  auto dh = x25519(ARG(sk).bytes(), ARG(pk).bytes());
  if (!own.ok()) return fg::wasm::errorRef(own.error());
  if (!dh.ok()) return fg::wasm::errorRef(dh.error());
  // Both sides must agree on the info, so the two public keys go in sorted.
  View a = own.value(), b = ARG(pk).bytes();
  // If one side's key starts with 02 and the other's with 01, both sides end up with the 01 key as
  // a and the 02 key as b. Without the swap each would put its own key first and derive a
  // different result.
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) std::swap(a, b);
  return fg::wasm::bytesRef(hkdfSha256(dh.value(), view(kLabelSharedKey), framed({ARG(context).bytes(), a, b}), kKeyBytes));
}
FG_EXPORT("generateMessageSalt") Ref op_generateMessageSalt() { return fg::wasm::bytesRef(randomBytes(kSaltBytes)); }

namespace {
// A chat's messages all go between the same two keys, and the two scalar
// multiplications (the own public key, the shared point) cost more than
// everything else in sealing or opening one. The last few pairs are kept,
// and wiped when they make room for another.
struct Pair {
  // own is the public key of secret, and shared the X25519 result of secret and peer. The arrays
  // hold meaningful bytes only while used is true.
  unsigned char secret[kKeyBytes], peer[kKeyBytes], own[kKeyBytes], shared[kKeyBytes];
  bool used = false;
};
// Static storage, so entries outlast a call and used starts out false in each. Secret keys and
// shared points stay here until their slot is taken again.
Pair pairs[16];
unsigned nextPair = 0;

// Looks the pair up by both keys and computes it on a miss. The pointer it returns leads into the
// table and holds only until that slot is reused, so a caller should finish with it before asking
// for further pairs.
Result<const Pair*> pairOf(View secret, View peer) {
  if (secret.size() != kKeyBytes || peer.size() != kKeyBytes) return Err{"keys must be 32 bytes"};
  for (const Pair& p : pairs)
    if (p.used && sodium_memcmp(p.secret, secret.data(), kKeyBytes) == 0 && sodium_memcmp(p.peer, peer.data(), kKeyBytes) == 0) return &p;
  FG_WASM_TRY(own, x25519Base(secret));
  FG_WASM_TRY(shared, x25519(secret, peer));
  // Slots are reused in turn: the 17th new pair takes the place of the first, however recently
  // that one was used. The slot is chosen only after both multiplications succeeded, so invalid
  // keys push nothing out.
  Pair& p = pairs[nextPair++ % (sizeof pairs / sizeof pairs[0])];
  // Clears the old keys and also the used flag, which is set again only once all four arrays are
  // filled.
  sodium_memzero(&p, sizeof p);
  std::copy(secret.begin(), secret.end(), p.secret);
  std::copy(peer.begin(), peer.end(), p.peer);
  std::copy(own.begin(), own.end(), p.own);
  std::copy(shared.begin(), shared.end(), p.shared);
  sodium_memzero(shared.data(), shared.size());
  p.used = true;
  return &p;
}

// The shared point is the same in both directions of a chat. The order of sender and recipient in
// the info is what gives each direction its own key.
Bytes messagingKey(const Pair& p, View senderPublic, View recipientPublic) {
  return hkdfSha256(View(p.shared, kKeyBytes), view(kDomainMessaging), framed({senderPublic, recipientPublic}), kKeyBytes);
}
}  // namespace

FG_EXPORT("sealMessage") Ref op_sealMessage(IN(pt), IN(ssk), IN(rpk), IN(spk)) {
  auto pair = pairOf(ARG(ssk).bytes(), ARG(rpk).bytes());
  if (!pair.ok()) return fg::wasm::errorRef(pair.error());
  // The recipient derives the key from the sender's public key, so a message sealed with one that
  // does not match the secret could not be opened. The cached own key makes this check cheap.
  if (ARG(spk).bytes().size() != kKeyBytes || sodium_memcmp(pair.value()->own, ARG(spk).ptr, kKeyBytes) != 0)
    return fg::wasm::errorRef("sender public key does not belong to the sender secret key");
  Bytes key = messagingKey(*pair.value(), ARG(spk).bytes(), ARG(rpk).bytes());
  return jsonOut(sealWith(ARG(pt).bytes(), key, framed({view(kDomainMessaging), ARG(spk).bytes(), ARG(rpk).bytes()})));
}
FG_EXPORT("openMessage") Ref op_openMessage(int32_t v, IN(n), IN(c), IN(sk), IN(spk)) {
  auto pair = pairOf(ARG(sk).bytes(), ARG(spk).bytes());
  if (!pair.ok()) return fg::wasm::errorRef(pair.error());
  // A view into the cached pair, not a copy. It stays valid because pairOf is not called again in
  // this operation.
  View own(pair.value()->own, kKeyBytes);
  // The roles are turned round here: the peer is the sender and the own key the recipient, which
  // gives the same order as in sealMessage.
  Bytes key = messagingKey(*pair.value(), ARG(spk).bytes(), own);
  return textOut(asText(openWith({v, ARG(n), ARG(c)}, key, framed({view(kDomainMessaging), ARG(spk).bytes(), own}))));
}

FG_EXPORT("wrapKeyForRecipient") Ref op_wrapKeyForRecipient(IN(k), IN(ssk), IN(rpk), IN(context)) {
  auto own = x25519Base(ARG(ssk).bytes());
  if (!own.ok()) return fg::wasm::errorRef(own.error());
  // The caller is the sender, so its own public key comes first in the info. The context does not
  // affect the key; it is bound below as associated data.
  auto key = pairwiseKey(ARG(ssk).bytes(), ARG(rpk).bytes(), own.value(), ARG(rpk).bytes(), kLabelKeyWrap);
  if (!key.ok()) return fg::wasm::errorRef(key.error());
  return jsonOut(sealWith(ARG(k).bytes(), key.value(), framed({view(kLabelKeyWrap), ARG(context).bytes()})));
}
FG_EXPORT("unwrapKeyFromSender") Ref op_unwrapKeyFromSender(int32_t v, IN(n), IN(c), IN(sk), IN(spk), IN(context)) {
  auto own = x25519Base(ARG(sk).bytes());
  if (!own.ok()) return fg::wasm::errorRef(own.error());
  // The sender's key serves twice, as the peer in the exchange and as the first key in the info,
  // matching wrapKeyForRecipient.
  auto key = pairwiseKey(ARG(sk).bytes(), ARG(spk).bytes(), ARG(spk).bytes(), own.value(), kLabelKeyWrap);
  if (!key.ok()) return fg::wasm::errorRef(key.error());
  return bytesOut(openWith({v, ARG(n), ARG(c)}, key.value(), framed({view(kLabelKeyWrap), ARG(context).bytes()})));
}
// Group, key id and epoch are authenticated but not part of the answer. Unwrapping with any of
// them changed fails, so a wrapped key cannot pass for one of another group or epoch.
FG_EXPORT("wrapScopeKey") Ref op_wrapScopeKey(IN(k), IN(group), IN(keyId), IN(epoch), IN(wk)) {
  return jsonOut(sealWith(ARG(k).bytes(), ARG(wk).bytes(),
                          framed({view(kDomainCollabGroup), ARG(group).bytes(), ARG(keyId).bytes(), ARG(epoch).bytes()})));
}
FG_EXPORT("unwrapScopeKey") Ref op_unwrapScopeKey(int32_t v, IN(n), IN(c), IN(group), IN(keyId), IN(epoch), IN(wk)) {
  return bytesOut(openWith({v, ARG(n), ARG(c)}, ARG(wk).bytes(),
                           framed({view(kDomainCollabGroup), ARG(group).bytes(), ARG(keyId).bytes(), ARG(epoch).bytes()})));
}

FG_EXPORT("generateDeviceChannelKeyPair") Ref op_generateDeviceChannelKeyPair() { return fg::wasm::jsonRef(keyPairJson(x25519KeyPair())); }
FG_EXPORT("deviceChannelPublicKey") Ref op_deviceChannelPublicKey(IN(sk)) { return bytesOut(x25519Base(ARG(sk).bytes())); }
FG_EXPORT("sealDeviceMessage") Ref op_sealDeviceMessage(IN(pt), IN(ssk), IN(rpk), IN(a), IN(b), IN(c)) {
  // sealBox takes an empty sender secret as a request for an anonymous box, so without this check
  // a missing key would give a box that does not authenticate its sender.
  if (ARG(ssk).bytes().size() != kKeyBytes) return fg::wasm::errorRef("sender secret key must be 32 bytes");
  return jsonOut(sealBox(ARG(pt).bytes(), ARG(ssk).bytes(), ARG(rpk).bytes(), kDomainDeviceKeyExchange, deviceAd(ARG(a), ARG(b), ARG(c))));
}
FG_EXPORT("openDeviceMessage") Ref op_openDeviceMessage(int32_t v, IN(epk), IN(salt), int32_t pv, IN(n), IN(ct), IN(sk),
                                                      IN(spk), IN(a), IN(b), IN(c)) {
  // As in sealing: an empty sender key would make openBox skip the second exchange and accept an
  // anonymous box under this label.
  if (ARG(spk).bytes().size() != kKeyBytes) return fg::wasm::errorRef("sender public key must be 32 bytes");
  return textOut(asText(openBox({v, ARG(epk), ARG(salt), pv, ARG(n), ARG(ct)}, ARG(sk).bytes(), ARG(spk).bytes(),
                                kDomainDeviceKeyExchange, deviceAd(ARG(a), ARG(b), ARG(c)))));
}

FG_EXPORT("generateDeviceKeyPair") Ref op_generateDeviceKeyPair() { return fg::wasm::jsonRef(keyPairJson(x25519KeyPair())); }
// The empty sender secret selects the anonymous form, so the recipient learns nothing about who
// sealed the clip. The label goes into both the key derivation and the associated data.
FG_EXPORT("sealClip") Ref op_sealClip(IN(pt), IN(rpk)) {
  return jsonOut(sealBox(ARG(pt).bytes(), {}, ARG(rpk).bytes(), kLabelClip, view(kLabelClip)));
}
FG_EXPORT("openClip") Ref op_openClip(int32_t v, IN(epk), IN(salt), int32_t pv, IN(n), IN(ct), IN(sk)) {
  // The empty sender key must stay in step with sealClip, as it decides which exchanges enter the
  // key.
  return textOut(asText(openBox({v, ARG(epk), ARG(salt), pv, ARG(n), ARG(ct)}, ARG(sk).bytes(), {}, kLabelClip, view(kLabelClip))));
}

FG_EXPORT("ed25519Sign") Ref op_ed25519Sign(IN(msg), IN(sk)) { return bytesOut(ed25519Sign(ARG(msg).bytes(), ARG(sk).bytes())); }
FG_EXPORT("ed25519Verify") Ref op_ed25519Verify(IN(msg), IN(sig), IN(pk)) {
  return fg::wasm::boolRef(ed25519Verify(ARG(msg).bytes(), ARG(sig).bytes(), ARG(pk).bytes()));
}
