// Connect links. The link's secret is derived from the owner's messaging
// secret key, the link id and the expiry, so the owner can check later that
// an introduction was made by someone who held the link, without keeping
// the secret anywhere. The secret travels only in the address fragment; the
// card the service keeps is sealed under a key derived from it.
#include <sodium.h>

#include <cmath>

#include "links.hpp"

namespace fg::links {

using crypto::concat;
using crypto::framed;
using crypto::hkdfSha256;
using crypto::kKeyBytes;
using crypto::view;

namespace {

// Both limits count bytes, not characters, so a name in a multi-byte script reaches 200 after
// fewer letters.
constexpr size_t kLinkIdMax = 128;
constexpr size_t kDisplayNameMax = 200;
constexpr uint8_t kCardVersion = 1;

Result<wasm::Status> checkLinkId(std::string_view id) {
  if (id.empty() || id.size() > kLinkIdMax) return Err{"link id must be 1 to 128 bytes"};
  return wasm::okStatus();
}

// The result depends on nothing but its inputs: connectOpenIntro calls this again and gets the
// same bytes that connectCreateLink put in the fragment. A change to the label, the framing or the
// text form of the expiry would break links already handed out.
Bytes linkSecret(View ownerSecret, std::string_view linkId, std::string_view expiry) {
  return hkdfSha256(ownerSecret, view(kLabelConnectLink), framed({view(linkId), view(expiry)}), kKeyBytes);
}

// Associated data for the card. It must be built the same way in connectCreateLink and openCard,
// or the card will not open.
Bytes cardAd(std::string_view linkId, std::string_view expiry) {
  return framed({view(kLabelConnectCard), view(linkId), view(expiry)});
}

Result<Bytes> fragmentSecret(std::string_view fragment) {
  auto s = fromBase64Url(fragment);
  // Unpadded base64url carries 6 bits a character, so the 256 bits of a 32-byte secret take 43
  // characters.
  if (fragment.size() != 43 || !s.ok() || s.value().size() != kKeyBytes) return Err{"invalid connect link fragment"};
  return std::move(s.value());
}

struct Card {
  Bytes messagingPublic, signingPublic;
  std::optional<Text> displayName;
};

// Opens the card with the link's secret; an expired link is refused before
// anything is opened.
Result<Card> openCard(const CardIn& in, std::string_view fragment, std::string_view linkId, double expiry, double now,
                      Bytes* secretOut) {
  // Both times are checked before they are compared. A NaN would make the comparison below false
  // and let an expired link through.
  FG_WASM_TRY(exp, wholeNumber(expiry, "expiry"));
  FG_WASM_TRY(at, wholeNumber(now, "now"));
  FG_WASM_CHECK(checkLinkId(linkId));
  // The expiry moment itself counts as expired: with an expiry of 1000, a now of 999 passes and
  // 1000 is refused.
  if (at >= exp) return Err{"connect link expired"};
  FG_WASM_TRY(secret, fragmentSecret(fragment));
  auto nonce = crypto::fromBase64(in.nonce);
  auto ct = crypto::fromBase64(in.ciphertext);
  if (in.v != 1 || !nonce.ok() || !ct.ok()) return Err{"invalid connect card"};
  Text expText = decimal(exp);
  // Must match the key derivation in connectCreateLink exactly, with the expiry as the same
  // decimal text.
  Bytes key = hkdfSha256(secret, view(kLabelConnectCard), framed({view(linkId), view(expText)}), kKeyBytes);
  auto plain = crypto::open(nonce.value(), ct.value(), key, cardAd(linkId, expText));
  if (!plain.ok()) return Err{"connect card could not be verified"};
  View p = plain.value();
  // Layout: byte 0 is the version, 1 to 32 the messaging key, 33 to 64 the signing key, 65 the
  // name flag, and the name runs from 66 to the end. The size test comes first so that p[0] and
  // p[65] are in range. A card without a name must end right after the flag.
  if (p.size() < 66 || p[0] != kCardVersion || p[65] > 1 || (p[65] == 0 && p.size() != 66))
    return Err{"invalid connect card"};
  Card card{Bytes(p.begin() + 1, p.begin() + 33), Bytes(p.begin() + 33, p.begin() + 65), std::nullopt};
  if (p[65] == 1) {
    std::string_view name(reinterpret_cast<const char*>(p.data()) + 66, p.size() - 66);
    if (!validUtf8(name)) return Err{"invalid connect card"};
    card.displayName = Text(name.begin(), name.end());
  }
  // Handed over only after every check has passed, so on failure the caller's buffer is left as it
  // was.
  if (secretOut) *secretOut = std::move(secret);
  return card;
}

// The order of the two keys matters: visitor first, then owner. Sealing takes the owner's key from
// the card and opening derives it from the owner's secret, so an introduction made for another key
// does not open.
Bytes introAd(std::string_view linkId, std::string_view expiry, View visitorPublic, View ownerPublic) {
  return framed({view(kLabelConnectIntro), view(linkId), view(expiry), visitorPublic, ownerPublic});
}

// The key needs both the key agreement between the two people and the link's secret; either one
// alone gives a different key.
Bytes introKey(View dh, View secret, View salt, View ad) { return hkdfSha256(concat({dh, secret}), salt, ad, kKeyBytes); }

struct IntroIn {
  Text linkId;
  int64_t expiresAt;
  Bytes salt, nonce, ciphertext;
};

// Checks form only and decrypts nothing, so success does not mean the introduction is genuine.
// Every refusal gives the same message.
Result<IntroIn> readIntro(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return Err{"invalid connect introduction"};
  const Value& j = parsed.value();
  // Yields null for a missing member, for one that is not a string and for a document that is not
  // an object, so one null test covers all three.
  auto s = [&](const char* k) { const Value* m = j.is_object() ? j.find(k) : nullptr; return m && m->is_string() ? m : nullptr; };
  const Value* v = j.is_object() ? j.find("v") : nullptr;
  const Value* kind = s("kind");
  const Value* exp = j.is_object() ? j.find("expiresAt") : nullptr;
  // The order of the tests matters: v is non-null only for an object, so as_object() at the end is
  // not reached for anything else. The count of seven refuses extra members beside the seven named
  // here.
  if (!v || !v->is_number() || v->as_double() != 1 || !kind || kind->as_string() != kIntroKind || !s("linkId") || !exp ||
      !json::isSafeInteger(*exp) || exp->as_double() < 0 || !s("salt") || !s("nonce") || !s("ciphertext") || j.as_object().size() != 7)
    return Err{"invalid connect introduction"};
  auto salt = crypto::fromBase64(s("salt")->as_string());
  auto nonce = crypto::fromBase64(s("nonce")->as_string());
  auto ct = crypto::fromBase64(s("ciphertext")->as_string());
  if (!salt.ok() || salt.value().size() != crypto::kBoxSaltBytes || !nonce.ok() ||
      nonce.value().size() != crypto::kNonceBytes || !ct.ok() || ct.value().size() < crypto::kTagBytes ||
      !checkLinkId(s("linkId")->as_string()).ok())
    return Err{"invalid connect introduction"};
  const std::string& linkId = s("linkId")->as_string();
  // The cast is exact because expiresAt has already passed the whole-number, range and sign tests.
  return IntroIn{Text(linkId.begin(), linkId.end()), int64_t(exp->as_double()), std::move(salt.value()), std::move(nonce.value()),
                 std::move(ct.value())};
}

}  // namespace

// Refuses NaN, infinities, fractions such as 1.5, negatives and values above the limit. These
// tests come before the cast because converting an out-of-range double to int64_t is undefined.
Result<int64_t> wholeNumber(double v, const char* what) {
  if (!std::isfinite(v) || std::trunc(v) != v || v < 0 || v > double(json::kMaxSafeInteger))
    return Err{std::string(what) + " must be a whole number of milliseconds"};
  return int64_t(v);
}

// 16 bytes become 22 characters, well within the 128 that checkLinkId allows.
Text connectNewLinkId() { return toBase64Url(crypto::randomBytes(16)); }

Result<Text> connectCreateLink(View ownerSecret, View ownerSigningPublic, std::optional<std::string_view> displayName,
                               std::string_view linkId, double expiry) {
  // The public key is derived from the secret rather than taken from the caller, so the card
  // cannot carry a key that does not belong to it.
  FG_WASM_TRY(ownerPublic, crypto::x25519Base(ownerSecret));
  if (ownerSigningPublic.size() != crypto_sign_PUBLICKEYBYTES) return Err{"signing public key must be 32 bytes"};
  FG_WASM_CHECK(checkLinkId(linkId));
  FG_WASM_TRY(exp, wholeNumber(expiry, "expiry"));
  if (displayName && (displayName->empty() || displayName->size() > kDisplayNameMax))
    return Err{"display name must be 1 to 200 bytes"};
  if (displayName && !validUtf8(*displayName)) return Err{"display name is not UTF-8"};

  // Text is made from the checked integer, not from the double, so each side derives from the same
  // digits: 1e12 becomes 1000000000000.
  Text expText = decimal(exp);
  Bytes secret = linkSecret(ownerSecret, linkId, expText);
  Bytes key = hkdfSha256(secret, view(kLabelConnectCard), framed({view(linkId), view(expText)}), kKeyBytes);
  uint8_t head = kCardVersion, named = displayName ? 1 : 0;
  // The parts add up to 1 + 32 + 32 + 1 = 66 bytes before the name. Their order and sizes must
  // stay in step with the offsets in openCard.
  Bytes plain = concat({View(&head, 1), ownerPublic, ownerSigningPublic, View(&named, 1),
                        displayName ? view(*displayName) : View()});
  crypto::Sealed card = crypto::seal(plain, key, cardAd(linkId, expText));

  wasm::JsonWriter w;
  w.begin().field("fragment", toBase64Url(secret)).key("card").raw(crypto::sealedValueJson(card)).end();
  return w.text();
}

Result<Text> connectOpenCard(const CardIn& in, std::string_view fragment, std::string_view linkId, double expiry,
                             double now) {
  FG_WASM_TRY(card, openCard(in, fragment, linkId, expiry, now, nullptr));
  wasm::JsonWriter w;
  w.begin()
      .field("messagingPublicKey", crypto::toBase64(card.messagingPublic))
      .field("signingPublicKey", crypto::toBase64(card.signingPublic));
  if (card.displayName) w.field("displayName", *card.displayName);
  w.end();
  return w.text();
}

Result<Text> connectSealIntro(View plaintext, View visitorSecret, const CardIn& in, std::string_view fragment,
                              std::string_view linkId, double expiry, double now) {
  FG_WASM_TRY(visitorPublic, crypto::x25519Base(visitorSecret));
  Bytes secret;
  FG_WASM_TRY(card, openCard(in, fragment, linkId, expiry, now, &secret));
  FG_WASM_TRY(dh, crypto::x25519(visitorSecret, card.messagingPublic));
  // openCard has already accepted this expiry as a whole number, so the cast must stay after that
  // call.
  Text expText = decimal(int64_t(expiry));
  Bytes salt = crypto::randomBytes(crypto::kBoxSaltBytes);
  Bytes ad = introAd(linkId, expText, visitorPublic, card.messagingPublic);
  crypto::Sealed s = crypto::seal(plaintext, introKey(dh, secret, salt, ad), ad);

  // The visitor's public key is not part of the output; connectOpenIntro takes it as a separate
  // argument.
  wasm::JsonWriter w;
  w.begin()
      .field("v", int64_t(1))
      .field("kind", kIntroKind)
      .field("linkId", linkId)
      .field("expiresAt", int64_t(expiry))
      .field("salt", crypto::toBase64(salt))
      .field("nonce", crypto::toBase64(s.nonce))
      .field("ciphertext", crypto::toBase64(s.ciphertext))
      .end();
  return w.text();
}

Result<Text> connectOpenIntro(std::string_view text, View ownerSecret, View visitorPublic, double filedAt, double now) {
  FG_WASM_TRY(ownerPublic, crypto::x25519Base(ownerSecret));
  FG_WASM_TRY(filed, wholeNumber(filedAt, "filing time"));
  FG_WASM_TRY(at, wholeNumber(now, "now"));
  FG_WASM_TRY(intro, readIntro(text));
  // Expiry is judged by the filing time, not by now. With an expiry of 5000, an introduction filed
  // at 4999 still opens at 9000, while one filed at 5000 is refused.
  if (filed >= intro.expiresAt) return Err{"connect link expired before the introduction was filed"};
  if (filed > at + kClockSkewMs) return Err{"connect introduction filed in the future"};
  FG_WASM_TRY(dh, crypto::x25519(ownerSecret, visitorPublic));
  Text expText = decimal(intro.expiresAt);
  // The secret is recomputed from the id and expiry the introduction claims. If either was
  // altered, the key and the associated data both differ and opening fails.
  Bytes secret = linkSecret(ownerSecret, intro.linkId, expText);
  Bytes ad = introAd(intro.linkId, expText, visitorPublic, ownerPublic);
  auto plain = crypto::open(intro.nonce, intro.ciphertext, introKey(dh, secret, intro.salt, ad), ad);
  if (!plain.ok()) return Err{"connect introduction could not be verified"};

  wasm::JsonWriter w;
  w.begin()
      .field("plaintext", crypto::toBase64(plain.value()))
      .field("linkId", intro.linkId)
      .field("expiresAt", intro.expiresAt)
      .end();
  return w.text();
}

bool connectIsLinkIntro(std::string_view intro) { return readIntro(intro).ok(); }

// Both people see the same code whichever key they put first: the keys go
// in sorted. Four groups of five digits, each from 40 bits of the digest.
Result<Text> connectComparisonCode(View a, View b) {
  if (a.size() != kKeyBytes || b.size() != kKeyBytes) return Err{"keys must be 32 bytes"};
  // Only the views change places; the key bytes stay where they are.
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) std::swap(a, b);
  Bytes d = crypto::sha256(framed({view(kLabelKeyComparison), a, b}));
  Text code;
  for (int g = 0; g < 4; ++g) {
    uint64_t n = 0;
    // Reads five bytes, most significant first. The four groups use digest bytes 0 to 19.
    for (int k = 0; k < 5; ++k) n = (n << 8) | d[size_t(g * 5 + k)];
    std::string digits = std::to_string(n % 100000);
    if (g) code += ' ';
    // Leading zeros are put back so each group keeps five digits: 1234500042 leaves 42, which
    // becomes 00042.
    code.append(5 - digits.size(), '0');
    code += digits.c_str();
  }
  return code;
}

}  // namespace fg::links
