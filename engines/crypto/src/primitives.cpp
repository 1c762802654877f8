/*
 * Wraps libsodium and its internal Argon2 entry behind byte views, owned buffers and Results. Key
 * agreement, key derivation, authenticated encryption, signatures and encodings are separate
 * building blocks that share no state here beyond libsodium's own. Functions returning a Result
 * check the sizes or parameters they depend on first, since the C calls read fixed lengths from
 * bare pointers; those returning plain values leave such sizes to the caller. init must succeed
 * before the rest is used, because random bytes and implementation selection depend on it.
 */
#include "primitives.hpp"

#include <sodium.h>

extern "C" {
#include <argon2.h>
}

namespace fg::crypto {

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, so repeated
// calls also succeed.
bool init() { return sodium_init() >= 0; }

Bytes randomBytes(size_t n) {
  Bytes out(n);
  randombytes_buf(out.data(), n);
  return out;
}

Bytes sha256(View data) {
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// RFC 5869 on libsodium's HMAC-SHA256 (1.0.18 has no HKDF of its own).
Bytes hkdfSha256(View ikm, View salt, View info, size_t length) {
  uint8_t zeros[crypto_auth_hmacsha256_BYTES] = {};
  // The RFC treats a missing salt as one hash length of zero bytes.
  View s = salt.empty() ? View(zeros, sizeof zeros) : salt;
  uint8_t prk[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state st;
  crypto_auth_hmacsha256_init(&st, s.data(), s.size());
  crypto_auth_hmacsha256_update(&st, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&st, prk);

  Bytes out;
  // Reserving the full length keeps push_back from reallocating and copying key bytes around.
  out.reserve(length);
  uint8_t t[crypto_auth_hmacsha256_BYTES];
  size_t tlen = 0;
  // The block counter is a single byte, so length must not exceed 255 * 32 = 8160 bytes. A length
  // of 40 takes two rounds, with 8 bytes used from the second.
  for (uint8_t counter = 1; out.size() < length; ++counter) {
    crypto_auth_hmacsha256_init(&st, prk, sizeof prk);
    // In the first round tlen is 0, so the uninitialised t is not read; later rounds chain the
    // previous block.
    crypto_auth_hmacsha256_update(&st, t, tlen);
    crypto_auth_hmacsha256_update(&st, info.data(), info.size());
    crypto_auth_hmacsha256_update(&st, &counter, 1);
    crypto_auth_hmacsha256_final(&st, t);
    tlen = sizeof t;
    for (size_t i = 0; i < tlen && out.size() < length; ++i) out.push_back(t[i]);
  }
  sodium_memzero(prk, sizeof prk);
  sodium_memzero(t, sizeof t);
  sodium_memzero(&st, sizeof st);
  return out;
}

// The key must be kKeyBytes long, as there is no Result to report another size. A fresh nonce is
// drawn per call and must be kept with the ciphertext. Five bytes of plaintext give 21 of
// ciphertext, tag included.
Sealed seal(View plaintext, View key, View ad) {
  Sealed s{randomBytes(kNonceBytes), Bytes(plaintext.size() + kTagBytes)};
  unsigned long long clen = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(s.ciphertext.data(), &clen, plaintext.data(), plaintext.size(),
                                             ad.data(), ad.size(), nullptr, s.nonce.data(), key.data());
  return s;
}

Result<Bytes> open(View nonce, View ciphertext, View key, View ad) {
  if (key.size() != kKeyBytes) return Err{"key must be 32 bytes"};
  // The lower bound also protects the subtraction below, which would wrap around for fewer than 16
  // bytes. Exactly 16 bytes is a valid sealed empty plaintext.
  if (nonce.size() != kNonceBytes || ciphertext.size() < kTagBytes) return Err{"invalid sealed value"};
  Bytes out(ciphertext.size() - kTagBytes);
  unsigned long long mlen = 0;
  // The tag covers the ciphertext and ad together, so ad must be byte for byte what seal was
  // given.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &mlen, nullptr, ciphertext.data(), ciphertext.size(),
                                                 ad.data(), ad.size(), nonce.data(), key.data()) != 0) {
    return Err{"decryption failed: wrong key or corrupted data"};
  }
  return out;
}

Text toBase64(View bytes) {
  Text out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<Bytes> fromBase64(std::string_view text) {
  // An upper bound on the decoded size, trimmed to len afterwards: 44 characters reserve 36 bytes
  // for a 32-byte key.
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  // With an end pointer supplied, libsodium reports where it stopped instead of refusing trailing
  // characters, hence the second condition.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Err{"invalid base64"};
  }
  out.resize(len);
  return out;
}

// Returns the raw shared curve value, which is not uniformly random and should go through a key
// derivation before use as a key.
Result<Bytes> x25519(View secretKey, View publicKey) {
  if (secretKey.size() != kKeyBytes) return Err{"secret key must be 32 bytes"};
  if (publicKey.size() != kKeyBytes) return Err{"public key must be 32 bytes"};
  Bytes out(crypto_scalarmult_BYTES);
  // Fails for low-order points, whose shared value is all zeros.
  if (crypto_scalarmult(out.data(), secretKey.data(), publicKey.data()) != 0) return Err{"invalid public key"};
  return out;
}

Result<Bytes> x25519Base(View secretKey) {
  if (secretKey.size() != kKeyBytes) return Err{"secret key must be 32 bytes"};
  Bytes out(crypto_scalarmult_BYTES);
  crypto_scalarmult_base(out.data(), secretKey.data());
  return out;
}

// Any 32 random bytes serve as a secret, because the multiplication clamps its own copy of the
// scalar.
KeyPair x25519KeyPair() {
  KeyPair kp{Bytes(kKeyBytes), randomBytes(kKeyBytes)};
  crypto_scalarmult_base(kp.publicKey.data(), kp.secretKey.data());
  return kp;
}

// The seed must be 32 bytes. The 64-byte secret key is the seed followed by the public key, the
// form ed25519Sign expects.
KeyPair ed25519FromSeed(View seed) {
  KeyPair kp{Bytes(crypto_sign_PUBLICKEYBYTES), Bytes(crypto_sign_SECRETKEYBYTES)};
  crypto_sign_seed_keypair(kp.publicKey.data(), kp.secretKey.data(), seed.data());
  return kp;
}

Result<Bytes> argon2id(std::string_view password, View salt, uint32_t memoryKiB, uint32_t iterations,
                       uint32_t parallelism) {
  // Both ends are allowed: 65536 KiB is 64 MiB and 262144 KiB is 256 MiB. The check comes before
  // any memory is requested.
  if (memoryKiB < kMinKdfMemory || memoryKiB > kMaxKdfMemory)
    return Err{"KDF memory must be between " + std::to_string(kMinKdfMemory) + " and " +
               std::to_string(kMaxKdfMemory) + " KiB"};
  if (iterations < kMinKdfIterations || iterations > kMaxKdfIterations)
    return Err{"KDF iterations must be between " + std::to_string(kMinKdfIterations) + " and " +
               std::to_string(kMaxKdfIterations)};
  if (parallelism < kMinKdfParallelism || parallelism > kMaxKdfParallelism)
    return Err{"KDF parallelism must be between " + std::to_string(kMinKdfParallelism) + " and " +
               std::to_string(kMaxKdfParallelism)};
  if (salt.size() != kSaltBytes) return Err{"KDF salt must be 16 bytes"};
  return argon2idUnbounded(view(password), salt, {}, {}, memoryKiB, iterations, parallelism, kKeyBytes);
}

// libsodium's public crypto_pwhash fixes one lane; its internal Argon2 entry
// takes the lane count, which the stored records name.
Result<Bytes> argon2idUnbounded(View password, View salt, View secret, View ad, uint32_t memoryKiB,
                                uint32_t iterations, uint32_t parallelism, size_t length) {
  Bytes out(length);
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = uint32_t(length);
  ctx.pwd = const_cast<uint8_t*>(password.data());
  ctx.pwdlen = uint32_t(password.size());
  ctx.salt = const_cast<uint8_t*>(salt.data());
  ctx.saltlen = uint32_t(salt.size());
  ctx.secret = const_cast<uint8_t*>(secret.data());
  ctx.secretlen = uint32_t(secret.size());
  ctx.ad = const_cast<uint8_t*>(ad.data());
  ctx.adlen = uint32_t(ad.size());
  ctx.t_cost = iterations;
  ctx.m_cost = memoryKiB;
  // The lane count is hashed into the result, so a different count gives a different key for the
  // same password. The thread count does not affect the output.
  ctx.lanes = parallelism;
  ctx.threads = parallelism;
  // The default flags leave the password and secret buffers unmodified, which the const_casts
  // above rely on.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    // Kept apart from bad parameters, since the same valid parameters may succeed when more memory
    // is free.
    if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) return Err{"KDF could not allocate its memory"};
    return Err{"KDF parameters are invalid"};
  }
  return out;
}

Result<Bytes> ed25519Sign(View message, View secretKey) {
  if (secretKey.size() != crypto_sign_SECRETKEYBYTES) return Err{"signing secret key must be 64 bytes"};
  Bytes sig(crypto_sign_BYTES);
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secretKey.data());
  return sig;
}

bool ed25519Verify(View message, View signature, View publicKey) {
  // libsodium reads 64 and 32 bytes whatever the views hold, so other sizes are refused first.
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

// The parts "ab" and "c" become 00000002 6162 00000001 63, which "a" and "bc" cannot produce. Each
// part must be shorter than 2^32 bytes to fit its length field.
Bytes framed(std::initializer_list<View> parts) {
  Bytes out;
  for (View p : parts) {
    uint32_t n = uint32_t(p.size());
    uint8_t len[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), len, len + 4);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Adds no lengths, so "ab" with "c" equals "a" with "bc". Use framed where the boundaries matter.
Bytes concat(std::initializer_list<View> parts) {
  Bytes out;
  for (View p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Text sealedValueJson(const Sealed& s) {
  wasm::JsonWriter w;
  w.begin().field("v", int64_t(1)).field("nonce", toBase64(s.nonce)).field("ciphertext", toBase64(s.ciphertext)).end();
  return w.text();
}

Text keyPairJson(const KeyPair& kp) {
  wasm::JsonWriter w;
  w.begin().field("publicKey", toBase64(kp.publicKey)).field("secretKey", toBase64(kp.secretKey)).end();
  return w.text();
}

}  // namespace fg::crypto
