// The constructions every crypto operation is built from. Choices are
// explained in ../DESIGN.md; all of them are libsodium's primitives.
#pragma once

#include <string_view>

#include "boundary.hpp"

namespace fg::crypto {

using wasm::Bytes;
using wasm::Err;
using wasm::Result;
using wasm::Text;
using wasm::View;

inline constexpr uint32_t kDefaultKdfMemory = 65536;  // KiB
inline constexpr uint32_t kDefaultKdfIterations = 3;
inline constexpr uint32_t kDefaultKdfParallelism = 4;
// Bounds on KDF parameters read back from a stored or served record: the
// minimum keeps a record from lowering the cost below the defaults, the
// maximum keeps it from exhausting the page's memory or time.
inline constexpr uint32_t kMinKdfMemory = 65536;
inline constexpr uint32_t kMaxKdfMemory = 262144;
inline constexpr uint32_t kMinKdfIterations = 3;
inline constexpr uint32_t kMaxKdfIterations = 10;
inline constexpr uint32_t kMinKdfParallelism = 1;
inline constexpr uint32_t kMaxKdfParallelism = 16;
inline constexpr uint32_t kMaxRatchetCatchUp = 64;

inline constexpr size_t kKeyBytes = 32;
inline constexpr size_t kNonceBytes = 24;
inline constexpr size_t kTagBytes = 16;
inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kBoxSaltBytes = 16;

inline constexpr std::string_view kDomainMessaging = "ferngrove-messaging-v1";
inline constexpr std::string_view kDomainBroadcast = "ferngrove-broadcast-v1";
inline constexpr std::string_view kDomainCollabGroup = "ferngrove-collab-group-v1";
inline constexpr std::string_view kDomainIndexRecord = "ferngrove-index-record-v1";
inline constexpr std::string_view kDomainRecoveryKey = "ferngrove-recovery-key-v1";
inline constexpr std::string_view kDomainDeviceKeyExchange = "ferngrove-device-key-exchange-v1";
inline constexpr std::string_view kVaultProofVersion = "ferngrove-vault-proof-v1";
inline constexpr std::string_view kLabelVaultKey = "ferngrove-vault-key-v1";
inline constexpr std::string_view kLabelVaultKeyRecovery = "ferngrove-vault-key-recovery-v1";
inline constexpr std::string_view kLabelKeyWrap = "ferngrove-key-wrap-v1";
inline constexpr std::string_view kLabelClip = "ferngrove-clip-v1";
inline constexpr std::string_view kLabelFingerprint = "ferngrove-fingerprint-v1";
inline constexpr std::string_view kLabelProfileSigning = "ferngrove-profile-signing-v1";
inline constexpr std::string_view kLabelSharedKey = "ferngrove-shared-key-v1";

bool init();

Bytes randomBytes(size_t n);
Bytes sha256(View data);
Bytes hkdfSha256(View ikm, View salt, View info, size_t length);

// XChaCha20-Poly1305 with a random 24-byte nonce.
struct Sealed {
  Bytes nonce;
  Bytes ciphertext;  // includes the 16-byte tag
};
Sealed seal(View plaintext, View key, View ad);
Result<Bytes> open(View nonce, View ciphertext, View key, View ad);

Text toBase64(View bytes);
Result<Bytes> fromBase64(std::string_view text);

Result<Bytes> x25519(View secretKey, View publicKey);
Result<Bytes> x25519Base(View secretKey);

struct KeyPair {
  Bytes publicKey;
  Bytes secretKey;
};
KeyPair x25519KeyPair();
KeyPair ed25519FromSeed(View seed);

Result<Bytes> argon2id(std::string_view password, View salt, uint32_t memoryKiB, uint32_t iterations,
                       uint32_t parallelism);
Result<Bytes> argon2idUnbounded(View password, View salt, View secret, View ad, uint32_t memoryKiB,
                                uint32_t iterations, uint32_t parallelism, size_t length);

Result<Bytes> ed25519Sign(View message, View secretKey);
bool ed25519Verify(View message, View signature, View publicKey);

// Joins parts, each preceded by its length as 4 bytes big-endian, so no two
// different lists of parts give the same bytes.
Bytes framed(std::initializer_list<View> parts);
inline View view(std::string_view s) { return View(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
Bytes concat(std::initializer_list<View> parts);

Text sealedValueJson(const Sealed& s);
Text keyPairJson(const KeyPair& kp);

// Recovery phrase: 12 words of the BIP39 English list over 16 bytes of entropy.
Text entropyToWords(View entropy);
Result<Bytes> wordsToEntropy(std::string_view phrase);
Bytes recoveryWrappingKey(View entropy);

}  // namespace fg::crypto
