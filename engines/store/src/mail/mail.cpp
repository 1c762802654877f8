/*
 * Turns decisions about mail into encrypted records and reads them back. A write parses the input
 * into an account, a subject and plain fields, hashes the first two into the id, compares the
 * fields with the stored record and encrypts them if they differ. A list goes the other way: it
 * opens each live record of the collection, keeps those of the asked account and sorts them.
 * Nothing is kept between calls, so the caller passes the key and the stored records each time and
 * stores what a write returns.
 */
#include "mail/mail.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "encoding.hpp"
#include "payload.hpp"
#include "workspace_common.hpp"

namespace fg::store::mail {
namespace {

using wasm::Bytes;
using workspace::idOf;

// Part of the authenticated data of each seal: with another label here, records sealed before
// would no longer open.
constexpr std::string_view kSealLabel = "ferngrove-v2-mail-record-v1";
// Goes into each id hash: another label would give the same sender or message a new id, and stored
// records would no longer match their input.
constexpr std::string_view kIdLabel = "ferngrove-v2-mail-id-v1";
// Written as 32 hex digits after the prefix; hashId makes them and hexId checks for the same
// count.
constexpr size_t kIdHashBytes = 16;

enum class Kind { senders, piles, notes };

struct Family {
  Kind kind;
  std::string_view collection;
  std::string_view prefix;
  std::string_view time;  // the field that orders a list, newest first
};

// The last column must name a field that parse puts among the sealed ones, because list reads it
// from the opened record.
constexpr Family kFamilies[] = {
    {Kind::senders, "mailSenders", "mail-sender-", "decidedAt"},
    {Kind::piles, "mailPiles", "mail-pile-", "addedAt"},
    {Kind::notes, "mailNotes", "mail-note-", "updatedAt"},
};

// The pointer leads into the constant table, so it stays valid for the whole run.
Result<const Family*> family(std::string_view collection) {
  for (const Family& f : kFamilies)
    if (f.collection == collection) return &f;
  return code("v2_mail_collection_invalid", "mailSenders, mailPiles or mailNotes");
}

// libsodium's decryption and encryption read a fixed 32 bytes from the key pointer and are not
// told its length, so this has to pass before open or seal runs.
Status checkKey(View key) {
  if (key.size() != payload::kKeyBytes) return code("v2_mail_invalid_key", "the key must be 32 bytes");
  return wasm::okStatus();
}

// Strips these four characters only; text made of nothing else comes back empty, which parse
// relies on to tell a blank note.
std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Addresses compare without case (the part before "@" too: no provider
// here tells two senders apart by case), so both devices name one sender.
std::string addressOf(std::string_view raw) {
  // Folds ASCII letters only: the bytes of other letters in UTF-8 lie outside A to Z and stay as
  // they are.
  std::string a = trimmed(raw);
  for (char& c : a)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return a;
}

// Counts the UTF-8 bytes that are not continuation bytes. "é" is C3 A9: C3 counts, A9 does not, so
// the result is 1.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Empty text fails, which is how validMessageKey refuses "u.5" and "u5.", where one number is
// missing.
bool allOf(std::string_view s, bool (*ok)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool base36(char c) { return digit(c) || (c >= 'a' && c <= 'z'); }

// "m" and a hash of the Message-ID in base 36, or "u", the UID validity,
// "." and the UID.
bool validMessageKey(std::string_view k) {
  if (k.size() < 2 || k.size() > 24) return false;
  if (k[0] == 'm') return allOf(k.substr(1), base36);
  if (k[0] != 'u') return false;
  size_t dot = k.find('.');
  // "u12.7" has its dot at 3, so "12" and "7" are tested. In "u1.2.3" the second part is "2.3",
  // and its dot is no digit.
  return dot != std::string_view::npos && allOf(k.substr(1, dot - 1), digit) && allOf(k.substr(dot + 1), digit);
}

// Builds the data that is authenticated but not encrypted. seal and open must get the same bytes,
// so the order and the zero bytes between the parts belong to the stored format.
Bytes associated(std::string_view collection, std::string_view id) {
  Bytes a(kSealLabel.begin(), kSealLabel.end());
  a.push_back(0);
  a.insert(a.end(), collection.begin(), collection.end());
  a.push_back(0);
  a.insert(a.end(), id.begin(), id.end());
  return a;
}

// The key must have passed checkKey. The output buffer is longer than the text by the tag, which
// the cipher appends.
Value seal(std::string_view collection, std::string_view id, const std::string& plain, View key) {
  Bytes nonce(payload::kNonceBytes), ct(plain.size() + payload::kTagBytes);
  // A nonce must not repeat under one key; XChaCha20's is long enough to be drawn at random for
  // each seal, with no counter to store. It also makes two seals of the same text differ.
  randombytes_buf(nonce.data(), nonce.size());
  Bytes a = associated(collection, id);
  crypto_aead_xchacha20poly1305_ietf_encrypt(ct.data(), nullptr, reinterpret_cast<const uint8_t*>(plain.data()),
                                             plain.size(), a.data(), a.size(), nullptr, nonce.data(), key.data());
  Value s = Value::object();
  s.set("v", Value(int64_t(1)));
  s.set("nonce", Value(toBase64(nonce.data(), nonce.size())));
  s.set("ciphertext", Value(toBase64(ct.data(), ct.size())));
  return s;
}

struct SealParts {
  Bytes nonce, ciphertext;
};

// Checks the form of a seal without a key, for open and validateRecord alike.
std::optional<SealParts> sealParts(const Value& sealed) {
  if (!sealed.is_object()) return std::nullopt;
  const Value* v = json::get(sealed, "v");
  const Value* n = json::getString(sealed, "nonce");
  const Value* c = json::getString(sealed, "ciphertext");
  if (!v || json::safeInteger(*v) != 1 || !n || !c) return std::nullopt;
  auto nonce = fromBase64(n->as_string());
  auto ct = fromBase64(c->as_string());
  // The ciphertext must be longer than the tag, so the subtraction in open cannot wrap below zero
  // and leaves at least one byte of text.
  if (!nonce || !ct || nonce->size() != payload::kNonceBytes || ct->size() <= payload::kTagBytes) return std::nullopt;
  return SealParts{std::move(*nonce), std::move(*ct)};
}

// The record's plain fields, or none when it does not open under the key.
std::optional<Value> open(std::string_view collection, const Value& record, View key) {
  const Value* sealed = json::get(record, "sealed");
  if (!sealed) return std::nullopt;
  auto parts = sealParts(*sealed);
  if (!parts) return std::nullopt;
  // The id is taken from the record itself, so a body placed under another id fails authentication
  // here.
  Bytes a = associated(collection, idOf(record));
  Bytes plain(parts->ciphertext.size() - payload::kTagBytes);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), nullptr, nullptr, parts->ciphertext.data(),
                                                 parts->ciphertext.size(), a.data(), a.size(), parts->nonce.data(),
                                                 key.data()) != 0)
    return std::nullopt;
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  // Stands before the check of the parse result, so the decrypted bytes are cleared even when they
  // are not valid JSON.
  wasm::wipe(plain.data(), plain.size());
  if (!v.ok() || !v.value().is_object()) return std::nullopt;
  return std::move(v.value());
}

// Lower case only, as hashId writes it; an id with "A" to "F" is refused.
bool hexId(std::string_view s) {
  return s.size() == kIdHashBytes * 2 &&
         std::all_of(s.begin(), s.end(), [](char c) { return digit(c) || (c >= 'a' && c <= 'f'); });
}

// What a write is about, read from its input.
struct Parsed {
  std::string accountId;
  std::string subject;  // the address or the message key
  bool removal = false;
  Value plain;          // the sealed fields, when not a removal
};

// Expects the account already trimmed, so an account of blanks counts as empty.
Status accountOk(const std::string& accountId) {
  if (accountId.empty() || accountId.size() > kMaxAddress) return code("v2_mail_account_invalid", "1 to 512 bytes");
  return wasm::okStatus();
}

// An empty text counts as no time given, and the time of the call takes its place.
std::string timeOr(Reader& r, std::string_view key, std::string_view now) {
  auto t = r.nullableText(key);
  return t && !t->empty() ? *t : std::string(now);
}

// Reads the input by the rules of its collection. In each case the reader's status is checked
// before a value is judged, and the subject is checked before a removal leaves the switch, because
// a removal needs a valid id too.
Result<Parsed> parse(const Family& f, const Value& input, std::string_view now) {
  Parsed p;
  Value plain = Value::object();
  switch (f.kind) {
    case Kind::senders: {
      Reader r(input, "V2MailSenderInput", {"accountId", "address", "box", "decidedAt"});
      p.accountId = trimmed(r.text("accountId"));
      p.subject = addressOf(r.text("address"));
      auto box = r.nullableText("box");
      std::string at = timeOr(r, "decidedAt", now);
      FG_WASM_CHECK(r.status());
      if (p.subject.empty() || p.subject.size() > kMaxAddress) return code("v2_mail_address_invalid", "1 to 512 bytes");
      if (!box) { p.removal = true; break; }
      if (*box != "letters" && *box != "reading" && *box != "receipts" && *box != "turnedAway")
        return code("v2_mail_box_invalid", "letters, reading, receipts or turnedAway");
      // The folded address is sealed, the same text the id is hashed from.
      plain.set("address", Value(p.subject));
      plain.set("box", Value(*box));
      plain.set("decidedAt", Value(at));
      break;
    }
    case Kind::piles: {
      Reader r(input, "V2MailPileInput", {"accountId", "messageKey", "pile", "uid", "subject", "from", "addedAt"});
      p.accountId = trimmed(r.text("accountId"));
      p.subject = r.text("messageKey");
      auto pile = r.nullableText("pile");
      const Value* uid = r.raw("uid");
      std::string subject = r.text("subject", "");
      std::string from = r.text("from", "");
      std::string at = timeOr(r, "addedAt", now);
      FG_WASM_CHECK(r.status());
      if (!validMessageKey(p.subject)) return code("v2_mail_message_key_invalid", p.subject);
      if (!pile) { p.removal = true; break; }
      if (*pile != "toReply" && *pile != "keepClose") return code("v2_mail_pile_invalid", "toReply or keepClose");
      // Comes after the removal exit, so taking a message off a pile needs no UID. The upper bound
      // is the largest unsigned 32-bit number, the range of an IMAP UID.
      auto n = uid ? json::safeInteger(*uid) : std::nullopt;
      if (!n || *n < 1 || *n > 4294967295LL) return code("v2_mail_uid_invalid", "a UID from 1 to 4294967295");
      // Counts characters and not bytes: 512 times "é" is 1024 bytes and still passes.
      if (codePoints(subject) > kMaxShort) return code("v2_mail_subject_too_long", "at most 512 characters");
      if (codePoints(from) > kMaxShort) return code("v2_mail_from_too_long", "at most 512 characters");
      plain.set("messageKey", Value(p.subject));
      plain.set("pile", Value(*pile));
      plain.set("uid", Value(*n));
      plain.set("subject", Value(subject));
      plain.set("from", Value(from));
      plain.set("addedAt", Value(at));
      break;
    }
    case Kind::notes: {
      Reader r(input, "V2MailNoteInput", {"accountId", "messageKey", "text", "updatedAt"});
      p.accountId = trimmed(r.text("accountId"));
      p.subject = r.text("messageKey");
      std::string text = r.text("text");
      std::string at = timeOr(r, "updatedAt", now);
      FG_WASM_CHECK(r.status());
      if (!validMessageKey(p.subject)) return code("v2_mail_message_key_invalid", p.subject);
      // Blankness is tested before length, so 200000 spaces remove the note and are not refused as
      // too long. A note that is kept is stored untrimmed.
      if (trimmed(text).empty()) { p.removal = true; break; }
      if (text.size() > kMaxNote) return code("v2_mail_note_too_long", "at most 100000 bytes");
      plain.set("messageKey", Value(p.subject));
      plain.set("text", Value(text));
      plain.set("updatedAt", Value(at));
      break;
    }
  }
  // Reached by removals too, since the account is part of the id.
  FG_WASM_CHECK(accountOk(p.accountId));
  // Sealed with the rest because the hashed id does not show the account; list filters on this
  // field.
  plain.set("accountId", Value(p.accountId));
  p.plain = std::move(plain);
  return p;
}

// Expects account and subject already normalized; any difference in them gives another id. The key
// enters the BLAKE2b hash, so the id cannot be recomputed without it.
std::string hashId(const Family& f, std::string_view accountId, std::string_view subject, View key) {
  std::string msg(kIdLabel);
  for (std::string_view part : {f.collection, accountId, subject}) {
    // The zero byte marks where a part begins: without it, account "ab" with subject "c" and
    // account "a" with subject "bc" would hash alike.
    msg.push_back('\0');
    msg.append(part);
  }
  uint8_t out[kIdHashBytes];
  crypto_generichash(out, sizeof out, reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), key.data(),
                     key.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(f.prefix);
  for (uint8_t b : out) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

// The time a list orders by: a record without one sorts last.
std::string_view timeOf(const Value& opened, std::string_view field) { return workspace::textField(opened, field); }

}  // namespace

// Normalizes exactly as parse does: account trimmed, address trimmed and folded, message key
// untouched. If the two drifted apart, a lookup by this id would miss the record that write made.
Result<std::string> recordId(std::string_view collection, std::string_view accountId, std::string_view subject,
                             View key) {
  FG_WASM_CHECK(checkKey(key));
  FG_WASM_TRY(f, family(collection));
  std::string account = trimmed(accountId);
  FG_WASM_CHECK(accountOk(account));
  std::string about = f->kind == Kind::senders ? addressOf(subject) : std::string(subject);
  if (f->kind == Kind::senders && (about.empty() || about.size() > kMaxAddress))
    return code("v2_mail_address_invalid", "1 to 512 bytes");
  if (f->kind != Kind::senders && !validMessageKey(about)) return code("v2_mail_message_key_invalid", about);
  return hashId(*f, account, about, key);
}

Result<Value> list(std::string_view collection, const Value& records, std::string_view accountId, View key) {
  FG_WASM_CHECK(checkKey(key));
  FG_WASM_TRY(f, family(collection));
  if (!records.is_array()) return Err{"V2MailRecord list: expected a list"};
  std::string account = trimmed(accountId);
  std::vector<Value> out;
  for (const Value& rec : records.as_array()) {
    // Removed records are skipped before decryption, as they have no seal to open.
    if (!rec.is_object() || workspace::isDeleted(rec)) continue;
    std::string_view id = idOf(rec);
    // A cheap test on the id that spares decrypting records of other collections.
    if (id.substr(0, f->prefix.size()) != f->prefix) continue;
    auto opened = open(f->collection, rec, key);
    if (!opened || workspace::textField(*opened, "accountId") != account) continue;
    Value item = Value::object();
    item.set("id", Value(id));
    for (const auto& [k, v] : opened->as_object()) item.set(k, v);
    out.push_back(std::move(item));
  }
  // Times are compared as text, which gives time order when they share one sortable format such as
  // ISO 8601. Equal times fall back to the id, so the order does not depend on how the records
  // came in.
  std::stable_sort(out.begin(), out.end(), [&](const Value& a, const Value& b) {
    std::string_view ta = timeOf(a, f->time), tb = timeOf(b, f->time);
    if (ta != tb) return ta > tb;
    return idOf(a) < idOf(b);
  });
  Value result = Value::array();
  for (Value& v : out) result.push(std::move(v));
  return result;
}

// An error means bad input, an empty optional that nothing needs storing, and a value is the whole
// record to store in place of the old one.
Result<std::optional<Value>> write(std::string_view collection, const Value& existing, const Value& input,
                                   std::string_view now, View key) {
  FG_WASM_CHECK(checkKey(key));
  FG_WASM_TRY(f, family(collection));
  FG_WASM_TRY(p, parse(*f, input, now));
  std::string id = hashId(*f, p.accountId, p.subject, key);
  const bool had = !existing.is_null();
  if (had) {
    FG_WASM_CHECK(workspace::stored(existing, "V2MailRecord"));
    // The id is computed afresh from the input, so this stops a write about one sender or message
    // from replacing the record of another.
    if (idOf(existing) != id) return code("v2_mail_record_mismatch", "the stored record is another one");
  }
  const bool live = had && !workspace::isDeleted(existing);
  if (p.removal) {
    // Removing what is absent or already removed changes nothing, so the first deletedAt is kept.
    if (!live) return std::optional<Value>();
    // The removal is kept as a record under the same id, without content, and not as an absence.
    Value gone = Value::object();
    gone.set("id", Value(id));
    gone.set("sealed", Value());
    gone.set("updatedAt", Value(now));
    gone.set("deleted", Value(true));
    gone.set("deletedAt", Value(now));
    return std::optional<Value>(std::move(gone));
  }
  FG_WASM_TRY(plain, json::canonical(p.plain));
  if (live) {
    // Seals cannot be compared directly because each has its own nonce, so the stored one is
    // opened and the fields are compared in canonical form, the time included. One that does not
    // open under this key is replaced by a fresh seal.
    auto current = open(f->collection, existing, key);
    if (current) {
      auto same = json::canonical(*current);
      if (same.ok() && same.value() == plain) return std::optional<Value>();
    }
  }
  Value rec = Value::object();
  rec.set("id", Value(id));
  rec.set("sealed", seal(f->collection, id, plain, key));
  rec.set("updatedAt", Value(now));
  rec.set("deleted", Value(false));
  // Clears the plain text once seal has encrypted it; any earlier and the zeros would be sealed.
  wasm::wipe(reinterpret_cast<uint8_t*>(plain.data()), plain.size());
  return std::optional<Value>(std::move(rec));
}

Status validateRecord(std::string_view collection, const Value& record) {
  FG_WASM_TRY(f, family(collection));
  FG_WASM_CHECK(workspace::stored(record, "V2MailRecord"));
  std::string_view id = idOf(record);
  // The prefix test has to come first: for an id shorter than the prefix it already fails, and the
  // second substr, which would throw, is not reached.
  if (id.substr(0, f->prefix.size()) != f->prefix || !hexId(id.substr(f->prefix.size())))
    return code("v2_mail_record_id_invalid", id);
  const Value* sealed = json::get(record, "sealed");
  if (workspace::isDeleted(record)) {
    if (sealed && !sealed->is_null()) return code("v2_mail_record_invalid", "a removed record keeps nothing sealed");
    return wasm::okStatus();
  }
  if (!sealed || !sealParts(*sealed)) return code("v2_mail_record_invalid", "sealed {v, nonce, ciphertext}");
  return wasm::okStatus();
}

}  // namespace fg::store::mail
