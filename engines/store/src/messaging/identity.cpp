/*
 * Decides what identity and messaging operations should store, without storing anything itself.
 * The write functions check a JSON request, bring its records to canonical form and answer with a
 * plan, a list of puts to be carried out in order; queryPlan describes a lookup instead, and
 * repairContactKey gives back the contact record. Sent and received messages meet in messagePlan,
 * which pairs the new message with its conversation as changed by touched. There is no clock and
 * no lookup here: the caller passes now and whatever existing records it has found.
 */
#include "messaging/identity.hpp"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>

#include "encoding.hpp"
#include "json.hpp"
#include "messaging/canon.hpp"

namespace fg::store::messaging {
namespace {

// The service carries at most 64 KiB a request; a sealed message grows by
// its base64 and framing, so what is written here stays well below.
constexpr size_t kMaxContent = 48 * 1024;
// Counted in bytes, not characters, as are the other limits here; the ellipsis that marks a cut
// comes on top.
constexpr size_t kMaxPreview = 120;
constexpr size_t kMaxName = 100;

// These are values of the type field inside a JSON object sent as text, not message types of their
// own. hiddenMessage uses them to keep such messages out of the conversation's preview and unread
// count.
constexpr std::array<std::string_view, 6> kControlTypes = {
  "profile", "group_key_invite", "collab_doc_shared", "identity_reveal", "group_dissolved", "call-event"};
// The types checkContent lets through for sent and received messages alike. A new type also needs
// a look at previewOf, which shows the raw content for types it does not name.
constexpr std::array<std::string_view, 7> kMessageTypes = {"text", "image", "voice", "reaction", "event", "file", "bundle"};

bool oneOf(std::string_view v, auto const& list) {
  for (std::string_view x : list)
    if (x == v) return true;
  return false;
}

std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  // For a text of nothing but blanks both searches give npos, so this case has to be caught before
  // substr.
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// Cut at a character boundary, never inside a UTF-8 sequence.
std::string cutUtf8(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  // s[n] is the first byte to be dropped. If it is a continuation byte, the character began
  // earlier, so n moves back to its first byte. With a limit of 120 and a two-byte character at
  // bytes 119 and 120, n goes to 119 and the whole character is left out.
  size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n)) + "…";
}

// A missing field and an empty one look the same to the caller. The view points into rec, so it
// must not be used once rec is gone or that field has been overwritten.
std::string_view textOf(const Value& rec, std::string_view key) {
  const Value* v = json::getString(rec, key);
  return v ? std::string_view(v->as_string()) : std::string_view();
}

// ISO 8601 times are compared as texts: the engine writes and reads them in
// one form ("YYYY-MM-DDTHH:MM:SS.sssZ").
bool plausibleTime(std::string_view t) {
  // Only the length and the separators are looked at. The fixed width, from year down to
  // milliseconds, is what makes comparing two such texts the same as comparing the times.
  return t.size() == 24 && t[4] == '-' && t[7] == '-' && t[10] == 'T' && t[13] == ':' && t[16] == ':' && t[19] == '.' &&
         t[23] == 'Z';
}

Value put(std::string_view collection, Value record) {
  Value p = Value::object();
  p.set("collection", Value(collection));
  p.set("record", std::move(record));
  return p;
}

Value plan(Value puts) {
  Value out = Value::object();
  out.set("puts", std::move(puts));
  return out;
}

// The conversation after a message of its: the newest message's time and
// line, one more unread for a shown message from someone else.
Value touched(Value conv, const Value& msg, bool received, std::string_view now) {
  std::string_view at = textOf(msg, "createdAt");
  std::string_view last = textOf(conv, "lastMessageAt");
  // Both records must already be canonical: hidden and unreadCount are dereferenced without a
  // check, and canonicalRecord is what guarantees they exist.
  if (!json::get(msg, "hidden")->as_bool()) {
    // A message that arrives late does not replace a newer line: one from 09:59 coming after one
    // from 10:00 leaves time and preview alone, yet still adds one to unreadCount. At equal times
    // the message handled last wins.
    if (last.empty() || at >= last) {
      conv.set("lastMessageAt", Value(at));
      conv.set("lastMessagePreview", Value(previewOf(textOf(msg, "type"), textOf(msg, "content"))));
    }
    if (received) conv.set("unreadCount", Value(json::get(conv, "unreadCount")->as_uint() + 1));
  }
  // Set for hidden messages as well, so a reaction changes updatedAt although the list's line and
  // count stay as they were.
  conv.set("updatedAt", Value(now));
  return conv;
}

// Shared by sending and receiving, so both hold to the same limits. Only a text must have
// something besides blanks; the other types may come with empty content.
Status checkContent(std::string_view type, std::string_view content) {
  if (!oneOf(type, kMessageTypes)) return code("v2_messaging_type_invalid", type);
  if (content.size() > kMaxContent) return code("v2_messaging_content_too_large", "at most 48 KiB");
  if (type == "text" && trimmed(content).empty()) return code("v2_messaging_content_empty");
  return std::monostate{};
}

// Holds views only, so the strings behind them have to outlive the call to messagePlan. The
// initialisers go by position, so a change in the order of the fields has to be made at both
// callers too.
struct NewMessage {
  std::string_view id, sender, direction, type, content, status, createdAt, now;
};

// A new message and its conversation after it, in the order they are
// written: the conversation first, so a list never shows a message whose
// conversation is not there.
Result<Value> messagePlan(Value conv, const NewMessage& m) {
  Value msg = Value::object();
  msg.set("id", Value(m.id));
  msg.set("conversationId", Value(textOf(conv, "id")));
  // Sent messages come with an empty sender; the field is then left out, and canonicalRecord
  // stores contactId as null.
  if (!m.sender.empty()) msg.set("contactId", Value(m.sender));
  msg.set("direction", Value(m.direction));
  msg.set("type", Value(m.type));
  msg.set("content", Value(m.content));
  // Worked out once here and stored, so that touched, which reads the stored flag, does not have
  // to parse the content again.
  msg.set("hidden", Value(hiddenMessage(m.type, m.content)));
  msg.set("status", Value(m.status));
  msg.set("createdAt", Value(m.createdAt));
  msg.set("updatedAt", Value(m.now));
  FG_WASM_TRY(stored, canonicalRecord("messages", msg));
  Value puts = Value::array();
  // The conversation's put must be built while stored is still whole, since the next line moves it
  // away. The same goes for conv, whose id was read into the message further up.
  puts.push(put("conversations", touched(std::move(conv), stored, m.direction == "received", m.now)));
  puts.push(put("messages", std::move(stored)));
  return plan(std::move(puts));
}

}  // namespace

// Hashes a fixed label and then the key with SHA-256 and keeps the first 16 of the 32 bytes, which
// gives 32 lowercase hex digits, the form normalFingerprint stores. Changing the label or the
// length would change the fingerprint of every key, and stored contacts would no longer match
// theirs.
std::string fingerprintOf(const uint8_t* key, size_t n) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  static constexpr std::string_view kLabel = "ferngrove-fingerprint-v1";
  crypto_hash_sha256_update(&st, reinterpret_cast<const uint8_t*>(kLabel.data()), kLabel.size());
  crypto_hash_sha256_update(&st, key, n);
  uint8_t d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, d);
  // 32 digits and the closing zero byte that sodium_bin2hex writes; the string returned leaves
  // that byte out.
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, d, 16);
  return std::string(hex, 32);
}

bool hiddenMessage(std::string_view type, std::string_view content) {
  if (type == "reaction") return true;
  // Cheap tests first: only a text whose very first byte is '{' is parsed. Text that looks like
  // JSON but does not parse, or is not an object, is an ordinary message and stays visible.
  if (type != "text" || content.empty() || content.front() != '{') return false;
  auto v = json::parse(content);
  if (!v.ok() || !v.value().is_object()) return false;
  const Value& o = v.value();
  if (const Value* t = json::getString(o, "type"); t && oneOf(t->as_string(), kControlTypes)) return true;
  // A reaction payload sent as text: {messageId, emoji, action}.
  const Value* action = json::getString(o, "action");
  // All three fields have to be there as strings, so a user's JSON that merely has an "action" is
  // still shown.
  return json::getString(o, "messageId") && json::getString(o, "emoji") && action &&
         (action->as_string() == "add" || action->as_string() == "remove");
}

std::string previewOf(std::string_view type, std::string_view content) {
  if (type == "image") return "📷 Image";
  if (type == "voice") return "🎤 Voice message";
  if (type == "event") return "📅 Event";
  if (type == "file" || type == "bundle") return "📄 File";
  std::string line;
  // Line breaks and tabs become one space each, so the preview stays on a single line. Trimming
  // follows, so blanks at the start do not use up the 120 bytes.
  for (char c : content) line.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
  return cutUtf8(trimmed(line), kMaxPreview);
}

// With an existing message this only moves its status, and the request's messageId, type and
// content are not used. Without one it creates a sent message together with its conversation's
// update.
Result<Value> messagingWrite(const Value& request) {
  Reader r(request, "V2MessagingWriteRequest", {"conversation", "message", "messageId", "type", "content", "status", "now"});
  const Value* convIn = r.object("conversation", true);
  const Value* existing = r.object("message", false);
  std::string messageId = r.text("messageId", "");
  std::string type = r.text("type", "text");
  std::string content = r.text("content", "");
  std::string status = r.text("status", "sending");
  std::string now = r.text("now");
  FG_WASM_CHECK(r.status());
  FG_WASM_TRY(conv, canonicalRecord("conversations", *convIn));
  if (existing && !existing->is_null()) {
    FG_WASM_TRY(msg, canonicalRecord("messages", *existing));
    std::string_view from = textOf(msg, "status");
    // A sending message may become sent or failed, and a failed one may go back to sending for
    // another try. A sent message can only stay sent. Repeating the current status is allowed and
    // just renews updatedAt, so reporting the same result twice does no harm.
    bool allowed = (from == "sending" && (status == "sent" || status == "failed")) || (from == "failed" && status == "sending") ||
                   from == status;
    if (!allowed || textOf(msg, "direction") != "sent")
      return code("v2_messaging_status_invalid", std::string(from) + " to " + status);
    // The conversation is not written in this branch and its state is not asked for, so a message
    // already under way can still be marked sent or failed after the conversation has closed.
    if (textOf(msg, "conversationId") != textOf(conv, "id")) return code("v2_messaging_conversation_mismatch");
    msg.set("status", Value(status));
    msg.set("updatedAt", Value(now));
    Value puts = Value::array();
    puts.push(put("messages", std::move(msg)));
    return plan(std::move(puts));
  }
  if (messageId.empty()) return code("v2_messaging_message_id_missing");
  if (textOf(conv, "state") != "active") return code("v2_messaging_conversation_closed", textOf(conv, "state"));
  if (status != "sending") return code("v2_messaging_status_invalid", "a new message is sending");
  FG_WASM_CHECK(checkContent(type, content));
  // now serves as both createdAt and updatedAt, and the empty sender marks the message as our own.
  return messagePlan(std::move(conv), {messageId, "", "sent", type, content, "sending", now, now});
}

Result<Value> receiveMessage(const Value& request) {
  Reader r(request, "V2MessageReceiveRequest", {"conversation", "existing", "sender", "envelope", "conversationId", "now"});
  const Value* convIn = r.object("conversation", false);
  const Value* existing = r.object("existing", false);
  const Value* senderIn = r.object("sender", true);
  const Value* envelope = r.object("envelope", true);
  std::string conversationId = r.text("conversationId", "");
  std::string now = r.text("now");
  FG_WASM_CHECK(r.status());
  // Answered before the sender and the envelope are looked at, so a message delivered twice gives
  // an empty plan and no error, even if the contact has been blocked since. The unread count is
  // not raised a second time.
  if (existing && !existing->is_null()) {
    Value out = plan(Value::array());
    out.set("duplicate", Value(true));
    return out;
  }
  // The canonical form also puts the fingerprint in lower case, which the member test below relies
  // on when it compares plain strings.
  FG_WASM_TRY(sender, canonicalRecord("contacts", *senderIn));
  if (json::get(sender, "blocked")->as_bool()) return code("v2_messaging_sender_blocked");
  if (textOf(sender, "status") != "connected") return code("v2_messaging_sender_unknown");
  Reader e(*envelope, "V2MessageEnvelope", {"messageId", "type", "content", "sentAt"});
  std::string messageId = e.text("messageId");
  std::string type = e.text("type", "text");
  std::string content = e.text("content", "");
  std::string sentAt = e.text("sentAt");
  FG_WASM_CHECK(e.status());
  if (messageId.empty()) return code("v2_messaging_message_id_missing");
  // Has to come before sentAt is compared with now, as that comparison holds only for times in
  // this one form.
  if (!plausibleTime(sentAt)) return code("v2_messaging_time_invalid", sentAt);
  FG_WASM_CHECK(checkContent(type, content));
  std::string_view fp = textOf(sender, "fingerprint");
  Value conv;
  if (convIn && !convIn->is_null()) {
    FG_WASM_TRY(c, canonicalRecord("conversations", *convIn));
    bool member = false;
    for (const Value& m : json::get(c, "contactIds")->as_array()) member = member || m.as_string() == fp;
    // Being a connected contact is not enough: the sender must be listed in the conversation the
    // message is put into.
    if (!member) return code("v2_messaging_sender_not_member");
    if (textOf(c, "state") != "active") return code("v2_messaging_conversation_closed", textOf(c, "state"));
    conv = std::move(c);
  } else {
    // Without a conversation a direct one is started, with the sender as its only listed member,
    // and the caller has to supply its id.
    if (conversationId.empty()) return code("v2_messaging_conversation_missing");
    Value c = Value::object();
    c.set("id", Value(conversationId));
    c.set("type", Value("direct"));
    Value members = Value::array();
    members.push(Value(fp));
    c.set("contactIds", std::move(members));
    c.set("createdAt", Value(now));
    // Fills in what touched needs, an unreadCount of 0 among it, and the state "active". A first
    // visible message then leaves the count at 1.
    FG_WASM_TRY(cc, canonicalRecord("conversations", c));
    conv = std::move(cc);
  }
  // A clock far ahead of ours would pin the message to the top of the list;
  // it is placed at the time it arrived instead.
  std::string at = sentAt > now ? now : sentAt;
  // at becomes createdAt and now becomes updatedAt. A message stamped 10:05 that arrives at 10:00
  // is stored as created at 10:00, while one stamped 09:50 keeps its own time.
  FG_WASM_TRY(out, messagePlan(std::move(conv), {messageId, fp, "received", type, content, "received", at, now}));
  out.set("duplicate", Value(false));
  return out;
}

Result<Value> profileWrite(const Value& request, const Value& context) {
  Reader r(request, "ProfileWriteRequest", {"existing", "id", "firstName", "lastName", "keys", "now"});
  const Value* existing = r.object("existing", false);
  std::string id = r.text("id");
  std::string first = trimmed(r.text("firstName", ""));
  std::string last = trimmed(r.text("lastName", ""));
  const Value* keys = r.object("keys", false);
  std::string now = r.text("now");
  FG_WASM_CHECK(r.status());
  Reader c(context, "ProfileWriteContext", {"deviceId"});
  std::string deviceId = c.text("deviceId");
  FG_WASM_CHECK(c.status());
  // The names were trimmed when they were read, so one made only of blanks counts as missing, and
  // the length limit applies to what is left.
  if (first.empty()) return code("v2_identity_first_name_required");
  if (last.empty()) return code("v2_identity_last_name_required");
  if (first.size() > kMaxName || last.size() > kMaxName) return code("v2_identity_name_too_long", "at most 100 bytes");
  Value rec = Value::object();
  if (existing && !existing->is_null()) {
    FG_WASM_TRY(prev, canonicalRecord("messagingIdentity", *existing));
    // The record found must be the one the request names; otherwise one identity's keys would be
    // carried over into another.
    if (textOf(prev, "id") != id) return code("v2_identity_id_mismatch");
    rec = std::move(prev);
  } else {
    rec.set("id", Value(id));
  }
  // Keys are optional: without them an existing record keeps its keys and fingerprint, and a new
  // one is stored with empty keys and a null fingerprint.
  if (keys && !keys->is_null()) {
    Reader k(*keys, "V2MessagingKeys", {"publicKey", "signingKey"});
    std::string pk = k.text("publicKey");
    std::string sk = k.text("signingKey");
    FG_WASM_CHECK(k.status());
    auto pkb = fromBase64(pk);
    auto skb = fromBase64(sk);
    // The length is checked on the decoded bytes, not on the base64 text. Both keys must pass
    // before either is set.
    if (!pkb || pkb->size() != 32) return code("v2_identity_key_invalid", "publicKey");
    if (!skb || skb->size() != 32) return code("v2_identity_key_invalid", "signingKey");
    // Computed from the public key alone and not taken from the request, so the two always agree;
    // a new signing key leaves the fingerprint as it was.
    rec.set("fingerprint", Value(fingerprintOf(pkb->data(), pkb->size())));
    rec.set("publicKey", Value(pk));
    rec.set("signingKey", Value(sk));
  }
  rec.set("firstName", Value(first));
  rec.set("lastName", Value(last));
  rec.set("displayName", Value(first + " " + last));
  rec.set("updatedAt", Value(now));
  rec.set("updatedBy", Value(deviceId));
  FG_WASM_TRY(stored, canonicalRecord("messagingIdentity", rec));
  Value puts = Value::array();
  puts.push(put("messagingIdentity", std::move(stored)));
  return plan(std::move(puts));
}

// Describes a lookup for the caller to run. Fingerprints are normalised first, so that they match
// the stored form.
Result<Value> queryPlan(const Value& request) {
  Reader r(request, "V2IdentityQuery", {"kind", "conversationId", "fingerprint", "limit"});
  std::string kind = r.text("kind");
  std::string conversationId = r.text("conversationId", "");
  std::string fingerprint = r.text("fingerprint", "");
  int64_t limit = r.integer("limit", 0);
  FG_WASM_CHECK(r.status());
  if (limit < 0 || limit > 10000) return code("v2_identity_query_invalid", "limit from 0 to 10000");
  Value where = Value::object();
  Value out = Value::object();
  std::string collection, orderBy;
  bool descending = false;
  if (kind == "conversations") {
    collection = "conversations", orderBy = "lastMessageAt", descending = true;
  } else if (kind == "conversationMessages") {
    if (conversationId.empty()) return code("v2_identity_query_invalid", "conversationId");
    collection = "messages", orderBy = "createdAt";
    where.set("conversationId", Value(conversationId));
  } else if (kind == "contacts") {
    collection = "contacts", orderBy = "displayName";
  } else if (kind == "contactByFingerprint") {
    auto fp = normalFingerprint(fingerprint);
    if (!fp) return code("v2_identity_query_invalid", "fingerprint");
    collection = "contacts";
    where.set("fingerprint", Value(*fp));
    // At most one record is wanted, so the limit asked for is overridden, though it has still had
    // to pass the range check above.
    limit = 1;
  } else if (kind == "directConversation") {
    auto fp = normalFingerprint(fingerprint);
    if (!fp) return code("v2_identity_query_invalid", "fingerprint");
    collection = "conversations";
    where.set("type", Value("direct"));
    Value members = Value::array();
    members.push(Value(*fp));
    where.set("contactIds", std::move(members));
    limit = 1;
  } else {
    return code("v2_identity_query_invalid", kind);
  }
  out.set("collection", Value(collection));
  out.set("where", std::move(where));
  out.set("orderBy", Value(orderBy));
  out.set("descending", Value(descending));
  // A limit of 0, which is also the default, goes out as null.
  out.set("limit", limit ? Value(limit) : Value());
  return out;
}

// Records on a received message what its event or file was imported as, by writing targetId into
// importedAs. Direction and type are read from the canonical record, and the type must equal the
// kind asked for.
Result<Value> importMessage(const Value& request) {
  Reader r(request, "V2MessageImportRequest", {"message", "kind", "targetId", "now"});
  const Value* msgIn = r.object("message", true);
  std::string kind = r.text("kind");
  std::string targetId = r.text("targetId");
  std::string now = r.text("now");
  FG_WASM_CHECK(r.status());
  if (kind != "event" && kind != "file") return code("v2_messaging_import_kind_invalid", kind);
  // What an import produced is kept on the message itself: the message id
  // is the one key every device agrees on.
  const Value* done = json::getString(*msgIn, "importedAs");
  FG_WASM_TRY(msg, canonicalRecord("messages", *msgIn));
  if (textOf(msg, "direction") != "received") return code("v2_messaging_import_not_received");
  if (textOf(msg, "type") != kind) return code("v2_messaging_import_kind_invalid", kind);
  Value out = Value::object();
  if (done && !done->as_string().empty()) {
    out.set("imported", Value(true));
    out.set("targetId", *done);
    out.set("puts", Value::array());
    return out;
  }
  if (targetId.empty()) return code("v2_messaging_import_target_missing");
  Value rec = std::move(msg);
  rec.set("importedAs", Value(targetId));
  rec.set("updatedAt", Value(now));
  Value puts = Value::array();
  puts.push(put("messages", std::move(rec)));
  out.set("imported", Value(false));
  out.set("targetId", Value(targetId));
  out.set("puts", std::move(puts));
  return out;
}

// Puts a checked public key into a contact and returns the record itself, not a plan, so the
// caller has to store it.
Result<Value> repairContactKey(const Value& contactIn, std::string_view publicKey, std::string_view now) {
  FG_WASM_TRY(contact, canonicalRecord("contacts", contactIn));
  auto key = fromBase64(publicKey);
  if (!key || key->size() != 32) return code("v2_identity_key_invalid", "publicKey");
  // The fingerprint is the identity: a key that does not hash to it belongs
  // to someone else, whatever the service says.
  if (fingerprintOf(key->data(), key->size()) != textOf(contact, "fingerprint")) return code("v2_identity_contact_key_mismatch");
  std::string_view current = textOf(contact, "publicKey");
  // The key is already in place, so the timestamps stay as they are and the caller can repeat the
  // call freely.
  if (current == publicKey) return contact;
  // The old key is kept before publicKey is overwritten, as current is a view into that very
  // field. A contact that had no key keeps its previousPublicKey unchanged.
  if (!current.empty()) contact.set("previousPublicKey", Value(current));
  contact.set("publicKey", Value(publicKey));
  contact.set("keyUpdatedAt", Value(now));
  contact.set("updatedAt", Value(now));
  return contact;
}

}  // namespace fg::store::messaging
