/*
 * Seals and opens boxes for one recipient. Both sides run the same two X25519 exchanges from
 * opposite ends and feed them to HKDF, so the order of the secrets and of the framed parts must
 * stay identical in sealBox and openBox. boxMembersJson writes out the base64 fields that openBox
 * decodes.
 */
#include "room_box.hpp"

namespace fg::crypto::rooms {

Result<Box> sealBox(View plaintext, View senderSecret, View recipientPublic, std::string_view label, View context, View ad) {
  // Deriving the sender's public key here keeps the framed key in step with the secret actually
  // used.
  FG_WASM_TRY(spk, x25519Base(senderSecret));
  FG_WASM_TRY(dh2, x25519(senderSecret, recipientPublic));
  KeyPair eph = x25519KeyPair();
  FG_WASM_TRY(dh1, x25519(eph.secretKey, recipientPublic));
  Bytes salt = randomBytes(kBoxSaltBytes);
  Bytes key = hkdfSha256(concat({dh1, dh2}), salt, framed({view(label), eph.publicKey, spk, recipientPublic, context}),
                         kKeyBytes);
  return Box{eph.publicKey, salt, seal(plaintext, key, ad)};
}

Result<Bytes> openBox(const BoxIn& in, View recipientSecret, View senderPublic, std::string_view label, View context,
                      View ad, std::string_view malformed, std::string_view refused) {
  auto epk = fromBase64(in.epk);
  auto salt = fromBase64(in.salt);
  auto nonce = fromBase64(in.nonce);
  auto ct = fromBase64(in.ciphertext);
  // Shape is checked before any key work. A ciphertext of exactly kTagBytes passes, as it holds an
  // empty plaintext.
  if (in.v != 1 || in.pv != 1 || !epk.ok() || !salt.ok() || !nonce.ok() || !ct.ok() || epk.value().size() != kKeyBytes ||
      salt.value().size() != kBoxSaltBytes || nonce.value().size() != kNonceBytes || ct.value().size() < kTagBytes)
    return Err{std::string(malformed)};
  FG_WASM_TRY(rpk, x25519Base(recipientSecret));
  FG_WASM_TRY(dh1, x25519(recipientSecret, epk.value()));
  FG_WASM_TRY(dh2, x25519(recipientSecret, senderPublic));
  Bytes key = hkdfSha256(concat({dh1, dh2}), salt.value(), framed({view(label), epk.value(), senderPublic, rpk, context}),
                         kKeyBytes);
  auto opened = open(nonce.value(), ct.value(), key, ad);
  if (!opened.ok()) return Err{std::string(refused)};
  return std::move(opened.value());
}

Text boxMembersJson(const Box& b) {
  wasm::JsonWriter w;
  w.begin().field("v", int64_t(1)).field("epk", toBase64(b.epk)).field("salt", toBase64(b.salt));
  w.key("payload").begin().field("v", int64_t(1)).field("nonce", toBase64(b.sealed.nonce));
  w.field("ciphertext", toBase64(b.sealed.ciphertext)).end().end();
  Text t = w.text();
  // Cuts the first and last characters, which are the outer braces; the payload keeps its own.
  return Text(t.begin() + 1, t.end() - 1);
}

}  // namespace fg::crypto::rooms
