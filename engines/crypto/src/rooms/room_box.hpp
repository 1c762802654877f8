// A sealed box from a known sender to one recipient, as the device channel
// builds it: an ephemeral X25519 key and a random salt; the key is
// HKDF(X25519(eph, recipient) || X25519(sender, recipient), salt,
// framed(label, epk, sender pk, recipient pk, context)), so only the holder
// of the sender's secret key can make a box the recipient opens.
#pragma once

#include "room_common.hpp"

namespace fg::crypto::rooms {

struct Box {
  Bytes epk;
  Bytes salt;
  Sealed sealed;
};
struct BoxIn {
  int32_t v;
  std::string_view epk, salt;
  int32_t pv;
  std::string_view nonce, ciphertext;
};

Result<Box> sealBox(View plaintext, View senderSecret, View recipientPublic, std::string_view label, View context, View ad);
// Fails with `refused` for anything that does not open: a flipped byte, a
// wrong key, sender, label, context or additional data.
Result<Bytes> openBox(const BoxIn& in, View recipientSecret, View senderPublic, std::string_view label, View context,
                      View ad, std::string_view malformed, std::string_view refused);
// The members of a sealed box {v, epk, salt, payload: {v, nonce, ciphertext}}
// without its braces, for embedding in a larger value.
Text boxMembersJson(const Box& b);

}  // namespace fg::crypto::rooms
