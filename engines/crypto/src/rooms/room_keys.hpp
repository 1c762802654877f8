// A room's key schedule. The room secret (32 random bytes, shared in the
// room link and never sent to the service) gives the room's public key and
// its MAC key; each participant has its own sender key, a forward-only
// chain with one link per generation, from which the frame key and salt of
// each generation are derived; sender keys travel to each member sealed to
// that member's X25519 exchange key.
#pragma once

#include <optional>

#include "room_box.hpp"

namespace fg::crypto::rooms {

Result<Bytes> roomPublicKey(View roomSecret);
Result<Bytes> roomMacKey(View roomSecret);
Result<uint32_t> senderIndex(View roomPublicKey, std::string_view participantId);

Result<Bytes> ratchet(View senderKey);
Result<Bytes> advance(View senderKey, double fromGeneration, double toGeneration, double maxSteps);

struct FrameKey {
  Bytes key;   // 32 bytes, for AES-256-GCM
  Bytes salt;  // 12 bytes, the nonce base
};
Result<FrameKey> frameKey(View senderKey, double senderIndex, double generation);

// A participant's announce: who it is in the room and where to seal sender
// keys for it, authenticated by the room's MAC key and, when the participant
// has an identity, signed with its Ed25519 key as well.
struct Announce {
  Bytes roomPublicKey;
  Text participantId;
  uint32_t senderIndex;
  Bytes exchangePublicKey;
  uint64_t issuedAt;
  Text displayName;
  Bytes identityPublicKey;  // empty when the announce is not signed
  Bytes mac;
  Bytes signature;
};
Result<Announce> createAnnounce(View roomSecret, std::string_view participantId, View exchangePublicKey, double issuedAt,
                                std::string_view displayName, View identitySecretKey);
struct AnnounceIn {
  int32_t v;
  std::string_view room, participantId;
  double senderIndex;
  std::string_view exchangeKey;
  double issuedAt;
  std::string_view name, mac;
  std::optional<std::string_view> identityKey, signature;
};
// Checks every field against the MAC (and the signature, when the announce
// carries one or the caller names the identity it expects).
Result<Announce> verifyAnnounce(const AnnounceIn& in, View macKey, View roomPublicKey, View expectedIdentity);
Text announceJson(const Announce& a);
Text verifiedAnnounceJson(const Announce& a);

Result<Text> sealSenderKey(View senderKey, View senderExchangeSecret, View recipientExchangePublic, View roomPublicKey,
                           double senderIndex, double generation);
Result<Bytes> openSenderKey(const BoxIn& in, View recipientExchangeSecret, View senderExchangePublic,
                            View roomPublicKey, double senderIndex, double generation);

}  // namespace fg::crypto::rooms
