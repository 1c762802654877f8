/*
 * Holds the rules for comments on a File: building and changing their records, checking who may do
 * so, producing the exact bytes to be signed, and merging entries that arrive from a shared
 * channel. A local change clears the signature that it makes stale, the canonical byte functions
 * give the text to sign, and toChannel or channelTombstone accepts a record only with its
 * signatures in place. On the receiving side admit rebuilds the same bytes, verifies them against
 * the member list and merges what is newer. Comments and resolutions are signed separately, so
 * either can change without spoiling the other. Nothing is stored here: each function returns a
 * new value or a status.
 */
#include "comments/comments.hpp"

#include <sodium.h>

#include <algorithm>
#include <map>

#include "encoding.hpp"
#include "workspace_common.hpp"

namespace fg::store::comments {
namespace {

using workspace::idOf;
using workspace::textField;

constexpr size_t kMaxId = 200;
constexpr size_t kMaxQuote = 1000;
constexpr size_t kMaxName = 200;
// Roles of a shared File's members that may comment ("Can view" may not).
constexpr std::string_view kCommenting[] = {"owner", "maintainer", "editor", "commenter"};

Err invalid(std::string_view detail) { return code("v2_file_comment_invalid", detail); }

// Strips spaces, tabs and line breaks from both ends; text made only of these becomes empty.
std::string trimmed(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\n' || s[a] == '\r')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\n' || s[b - 1] == '\r')) --b;
  return std::string(s.substr(a, b - a));
}

// The length is measured after trimming and in bytes, so text outside ASCII reaches the limit with
// fewer characters.
Result<std::string> cleanBody(std::string_view raw) {
  std::string body = trimmed(raw);
  if (body.empty()) return code("v2_file_comment_empty", "Write something first.");
  if (body.size() > kMaxBody) return code("v2_file_comment_too_long", "at most 10000 bytes");
  return body;
}

bool idText(const Value* v) { return v && v->is_string() && !v->as_string().empty() && v->as_string().size() <= kMaxId; }
// A missing field counts as null, but an empty string is neither null nor a valid id and fails.
bool idOrNull(const Value* v) { return !v || v->is_null() || idText(v); }

// The fingerprint of a record's author, or none for a comment of this
// account's own unshared File.
std::optional<std::string> authorOf(const Value& rec) {
  const Value* a = json::get(rec, "author");
  const Value* f = a ? json::getString(*a, "fingerprint") : nullptr;
  if (!f) return std::nullopt;
  return f->as_string();
}

// The fingerprint may be null, as for a comment on an unshared File, but when given must be
// exactly 32 lowercase hex digits. The name is optional and comes back trimmed, and the result
// always holds both fields.
Result<Value> readPerson(const Value* v, std::string_view what) {
  if (!v || !v->is_object()) return invalid(std::string(what) + ": {fingerprint, name}");
  Reader r(*v, "V2FileCommentPerson", {"fingerprint", "name"});
  auto fp = r.nullableText("fingerprint");
  std::string name = r.text("name", "");
  FG_WASM_CHECK(r.status());
  if (fp && (fp->size() != 32 || !std::all_of(fp->begin(), fp->end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
             })))
    return invalid(std::string(what) + ": a fingerprint is 32 lowercase hexadecimal digits");
  name = trimmed(name);
  if (name.size() > kMaxName) return invalid(std::string(what) + ": a name of at most 200 bytes");
  Value out = Value::object();
  out.set("fingerprint", textOrNull(fp));
  out.set("name", Value(name));
  return out;
}

// Used where a live File is needed. validateDelete leaves it out, so comments can still be removed
// once their File is deleted.
Status storedFile(const Value& file) {
  FG_WASM_CHECK(workspace::stored(file, "V2File"));
  if (workspace::isDeleted(file)) return code("v2_file_not_found");
  return wasm::okStatus();
}

// The empty id is refused first; otherwise a record without a fileId would match a caller without
// one.
Status ownedBy(const Value& record, std::string_view fileId) {
  if (fileId.empty() || textField(record, "fileId") != fileId)
    return code("v2_file_comment_file_mismatch", "the comment belongs to another File");
  return wasm::okStatus();
}

// Two absent people count as the same one: on an unshared File neither the record nor the caller
// has a fingerprint, and the user may still edit. One absent and one present do not match.
bool sameActor(const std::optional<std::string>& a, const std::optional<std::string_view>& b) {
  if (!a && !b) return true;
  return a && b && *a == *b;
}

// The label line sets the kinds of message apart, so a signature made for a comment cannot pass as
// one for a resolution or a deletion. Canonical JSON makes equal fields give equal bytes on both
// sides.
Result<std::string> framed(std::string_view label, const Value& fields) {
  FG_WASM_TRY(text, json::canonical(fields));
  return std::string(label) + "\n" + text;
}

Value fingerprintOf(const Value* person) {
  const Value* f = person ? json::getString(*person, "fingerprint") : nullptr;
  return f ? *f : Value();
}

// A member's signing key and role, if the member may comment.
struct Member {
  wasm::Bytes key;
  std::string role;
};
// None covers an unknown person, a missing key or role, and a key that does not decode to the
// right length. The callers answer all of these as they do a bad signature.
std::optional<Member> memberOf(const Value& members, const std::optional<std::string>& fp) {
  if (!fp) return std::nullopt;
  const Value* m = json::get(members, *fp);
  const Value* key = m ? json::getString(*m, "signingKey") : nullptr;
  const Value* role = m ? json::getString(*m, "role") : nullptr;
  if (!key || !role) return std::nullopt;
  auto bytes = fromBase64(key->as_string());
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  return Member{std::move(*bytes), role->as_string()};
}
bool mayComment(const std::string& role) {
  return std::find(std::begin(kCommenting), std::end(kCommenting), role) != std::end(kCommenting);
}
bool signedBy(const std::string& message, const Value* signature, const Member& m) {
  if (!signature || !signature->is_string()) return false;
  auto sig = fromBase64(signature->as_string());
  if (!sig) return false;
  return verify(wasm::View(reinterpret_cast<const uint8_t*>(message.data()), message.size()),
                wasm::View(sig->data(), sig->size()), wasm::View(m.key.data(), m.key.size()));
}

// Later of two optional ISO times (texts of one form compare as times).
bool later(const Value* a, const Value* b) {
  // A missing time reads as empty text, which sorts before any real one, so a first edit beats no
  // edit. Equal times are not later, and the merge in admit relies on that to ignore repeats.
  std::string_view x = a && a->is_string() ? std::string_view(a->as_string()) : std::string_view();
  std::string_view y = b && b->is_string() ? std::string_view(b->as_string()) : std::string_view();
  return x > y;
}

}  // namespace

// For a kind tied to formats the order is format, then field names, then values. A "file" anchor
// fits every format and may hold nothing but its kind.
Status validateAnchor(const Value& anchor, std::string_view format) {
  if (!anchor.is_object()) return invalid("anchor: an object with a kind");
  std::string_view kind = textField(anchor, "kind");
  // Field names are a closed list because an anchor is signed and compared whole; an extra field
  // would travel along and make a reply's anchor differ from its thread's.
  auto only = [&](std::initializer_list<std::string_view> fields) -> Status {
    for (const auto& [k, v] : anchor.as_object()) {
      (void)v;
      if (std::find(fields.begin(), fields.end(), k) == fields.end())
        return invalid("anchor: unknown field `" + std::string(k) + "`");
    }
    return wasm::okStatus();
  };
  auto forFormats = [&](std::initializer_list<std::string_view> formats) -> Status {
    if (std::find(formats.begin(), formats.end(), format) == formats.end())
      return code("v2_file_comment_anchor_kind", std::string(kind) + " anchors are not for " + std::string(format) + " Files");
    return wasm::okStatus();
  };
  if (kind == "file") return only({"kind"});
  if (kind == "passage") {
    FG_WASM_CHECK(forFormats({"markdown", "docs"}));
    FG_WASM_CHECK(only({"kind", "from", "to", "quote"}));
    // A missing position is read as null, which gives no integer and fails the test below. The
    // range must hold something: from 5 to 5 is refused and 5 to 6 passes.
    auto from = json::safeInteger(json::get(anchor, "from") ? *json::get(anchor, "from") : Value());
    auto to = json::safeInteger(json::get(anchor, "to") ? *json::get(anchor, "to") : Value());
    if (!from || !to || *from < 0 || *to <= *from) return invalid("anchor: a passage runs from a position to a later one");
    const Value* quote = json::getString(anchor, "quote");
    // The quote is trimmed only to see whether it is blank; the size limit applies to the text as
    // stored.
    if (!quote || trimmed(quote->as_string()).empty() || quote->as_string().size() > kMaxQuote)
      return invalid("anchor: a passage quotes its text (at most 1000 bytes)");
    return wasm::okStatus();
  }
  if (kind == "cell") {
    FG_WASM_CHECK(forFormats({"sheet"}));
    FG_WASM_CHECK(only({"kind", "pageId", "rowId", "columnId"}));
    if (!idText(json::get(anchor, "pageId")) || !idText(json::get(anchor, "rowId")) || !idText(json::get(anchor, "columnId")))
      return invalid("anchor: a cell names its page, row and column");
    return wasm::okStatus();
  }
  if (kind == "slide") {
    FG_WASM_CHECK(forFormats({"slides"}));
    FG_WASM_CHECK(only({"kind", "slideId", "elementId"}));
    // The slide is required, while the element may be missing or null when the comment is about
    // the whole slide.
    if (!idText(json::get(anchor, "slideId")) || !idOrNull(json::get(anchor, "elementId")))
      return invalid("anchor: a slide (and perhaps one of its elements)");
    return wasm::okStatus();
  }
  if (kind == "element") {
    FG_WASM_CHECK(forFormats({"drawing"}));
    FG_WASM_CHECK(only({"kind", "pageId", "elementId"}));
    if (!idText(json::get(anchor, "elementId")) || !idOrNull(json::get(anchor, "pageId")))
      return invalid("anchor: an element (and perhaps its page)");
    return wasm::okStatus();
  }
  return code("v2_file_comment_anchor_kind", kind.empty() ? std::string("missing") : std::string(kind));
}

// Checks a record by itself, with no File at hand, so the anchor only has to be an object. Its fit
// with the File's format is checked by create.
Status validateRecord(const Value& record, std::string_view fileId) {
  FG_WASM_CHECK(workspace::stored(record, "V2FileComment"));
  if (idOf(record).size() > kMaxId) return invalid("id: at most 200 bytes");
  FG_WASM_CHECK(ownedBy(record, fileId));
  // A deleted record needs only its identity and its File; body, anchor and author are not looked
  // at, so a tombstone without them is valid.
  if (workspace::isDeleted(record)) return wasm::okStatus();
  const Value* body = json::getString(record, "body");
  if (!body) return invalid("body: a text");
  FG_WASM_CHECK(cleanBody(body->as_string()));
  if (!idOrNull(json::get(record, "parentId"))) return invalid("parentId: an id or null");
  const Value* anchor = json::get(record, "anchor");
  if (!anchor || !anchor->is_object()) return invalid("anchor: an object with a kind");
  FG_WASM_CHECK(readPerson(json::get(record, "author"), "author"));
  return wasm::okStatus();
}

// Checks the File, the fields, the ids, the body, the anchor against the File's format and the
// author, in that order, then builds the record. It comes back unsigned, and whether the parent
// exists is left to validateParent.
Result<Value> create(const Value& file, const Value& input, std::string_view now) {
  FG_WASM_CHECK(storedFile(file));
  Reader r(input, "V2FileCommentCreate", {"id", "body", "anchor", "parentId", "author"});
  std::string id = r.text("id");
  std::string rawBody = r.text("body");
  const Value* anchor = r.raw("anchor");
  auto parentId = r.nullableText("parentId");
  const Value* author = r.raw("author");
  FG_WASM_CHECK(r.status());
  if (id.empty() || id.size() > kMaxId) return code("v2_file_comment_id_invalid");
  // A comment cannot be its own parent; such a record would be a reply that no thread leads to.
  if (parentId && (parentId->empty() || parentId->size() > kMaxId || *parentId == id))
    return code("v2_file_comment_parent_invalid");
  FG_WASM_TRY(body, cleanBody(rawBody));
  if (!anchor) return invalid("anchor: an object with a kind");
  FG_WASM_CHECK(validateAnchor(*anchor, textField(file, "format")));
  FG_WASM_TRY(person, readPerson(author, "author"));
  // The profile is taken from the File and not from the input, so a comment stays with the profile
  // that owns its File.
  Value rec = workspace::baseRecord(id, textField(file, "profileId"), now);
  rec.set("fileId", Value(idOf(file)));
  rec.set("parentId", textOrNull(parentId));
  rec.set("anchor", *anchor);
  rec.set("body", Value(body));
  rec.set("author", std::move(person));
  // The fields of later steps are written now as false or null, so a fresh comment has the same
  // shape as one that was resolved, edited or signed.
  rec.set("resolved", Value(false));
  rec.set("resolvedAt", Value());
  rec.set("resolvedBy", Value());
  rec.set("editedAt", Value());
  rec.set("signature", Value());
  rec.set("resolutionSignature", Value());
  return rec;
}

// Gives one flat list: each thread's first comment by time, followed at once by its replies by
// time. Deleted comments are dropped, and replies whose thread is deleted or absent are dropped
// with it.
Result<Value> list(const Value& records, std::string_view fileId) {
  FG_WASM_CHECK(workspace::storedList(records, "V2FileComment"));
  std::vector<const Value*> roots;
  // The keys are views into the records' own texts, so the records must stay in place while this
  // map is used.
  std::map<std::string_view, std::vector<const Value*>> replies;
  for (const Value& r : records.as_array()) {
    if (textField(r, "fileId") != fileId || workspace::isDeleted(r)) continue;
    const Value* p = json::getString(r, "parentId");
    if (p) replies[p->as_string()].push_back(&r);
    else roots.push_back(&r);
  }
  auto byTime = [](const Value* a, const Value* b) {
    // The id breaks ties, so two comments with the same creation time come out in the same order
    // whatever order they were given in.
    return std::make_pair(textField(*a, "createdAt"), idOf(*a)) < std::make_pair(textField(*b, "createdAt"), idOf(*b));
  };
  std::sort(roots.begin(), roots.end(), byTime);
  Value out = Value::array();
  for (const Value* root : roots) {
    out.push(*root);
    auto it = replies.find(idOf(*root));
    if (it == replies.end()) continue;
    std::sort(it->second.begin(), it->second.end(), byTime);
    for (const Value* reply : it->second) out.push(*reply);
  }
  return out;
}

// Only the author may edit, which on an unshared File means that both sides have no fingerprint.
// The new body passes the same cleaning as in create.
Result<Value> edit(const Value& file, const Value& existing, std::string_view body,
                   std::optional<std::string_view> actor, std::string_view now) {
  FG_WASM_CHECK(storedFile(file));
  FG_WASM_CHECK(validateRecord(existing, idOf(file)));
  if (workspace::isDeleted(existing)) return code("v2_file_comment_not_found");
  if (!sameActor(authorOf(existing), actor))
    return code("v2_file_comment_not_author", "Only the person who wrote a comment can edit it.");
  FG_WASM_TRY(text, cleanBody(body));
  Value out = existing;
  // Text that is the same after trimming returns the record untouched, so its edit time and
  // signature stay good.
  if (textField(existing, "body") == text) return out;
  out.set("body", Value(text));
  out.set("editedAt", Value(now));
  out.set("updatedAt", Value(now));
  // The old signature covered the previous body and edit time and no longer fits. The resolution's
  // signature stays, as its bytes include neither.
  out.set("signature", Value());
  return out;
}

// Serves both resolving and reopening. Either way resolvedAt and resolvedBy record the latest
// change, so a reopened thread has resolved false together with a time and a person.
Result<Value> resolve(const Value& file, const Value& existing, bool resolved, const Value& actor,
                      std::string_view now) {
  FG_WASM_CHECK(storedFile(file));
  FG_WASM_CHECK(validateRecord(existing, idOf(file)));
  if (workspace::isDeleted(existing)) return code("v2_file_comment_not_found");
  if (json::getString(existing, "parentId"))
    return code("v2_file_comment_reply_not_resolvable", "Resolve the thread instead of a reply.");
  FG_WASM_TRY(person, readPerson(&actor, "resolvedBy"));
  Value out = existing;
  out.set("resolved", Value(resolved));
  out.set("resolvedAt", Value(now));
  out.set("resolvedBy", std::move(person));
  // The author's signature is left alone because its bytes leave the resolution out; only the
  // resolution has to be signed again.
  out.set("resolutionSignature", Value());
  out.set("updatedAt", Value(now));
  return out;
}

// Allows the author, or an actor whose fingerprint equals the owner's. A null context stands for
// no actor, which fits only a comment without an author.
Status validateDelete(const Value& file, const Value& record, const Value& context) {
  FG_WASM_CHECK(workspace::stored(file, "V2File"));
  FG_WASM_CHECK(workspace::stored(record, "V2FileComment"));
  FG_WASM_CHECK(ownedBy(record, idOf(file)));
  // The reader holds on to what it reads: the value must outlive it.
  const Value ctx = context.is_null() ? Value::object() : context;
  Reader r(ctx, "V2FileCommentDeleteContext", {"actor", "owner"});
  auto actor = r.nullableText("actor");
  auto owner = r.nullableText("owner");
  FG_WASM_CHECK(r.status());
  std::optional<std::string_view> a = actor ? std::optional<std::string_view>(*actor) : std::nullopt;
  if (sameActor(authorOf(record), a)) return wasm::okStatus();
  // Both must be present, so a missing actor and a missing owner do not add up to an owner.
  if (actor && owner && *actor == *owner) return wasm::okStatus();
  return code("v2_file_comment_not_author", "Only its author or the File's owner can delete a comment.");
}

// Run on a new comment before it is stored. A thread must come without a parent, and a reply must
// come with the live first comment of a thread in the same File.
Status validateParent(const Value& record, const Value& parent, int64_t existingCount) {
  FG_WASM_CHECK(validateRecord(record, textField(record, "fileId")));
  // The count is the number already stored, so the last one accepted is at kMaxComments - 1.
  if (existingCount < 0 || existingCount >= kMaxComments)
    return code("v2_file_comment_limit", "at most 5000 comments a File");
  const Value* parentId = json::getString(record, "parentId");
  if (!parentId) {
    if (!parent.is_null()) return code("v2_file_comment_parent_invalid", "a new thread has no parent");
    return wasm::okStatus();
  }
  if (parent.is_null() || idOf(parent) != parentId->as_string() || workspace::isDeleted(parent))
    return code("v2_file_comment_parent_missing", "That thread was deleted.");
  FG_WASM_CHECK(ownedBy(parent, textField(record, "fileId")));
  // Threads are one level deep. list looks for replies under first comments only, so a reply to a
  // reply would never be shown.
  if (json::getString(parent, "parentId"))
    return code("v2_file_comment_parent_invalid", "replies answer a thread, not another reply");
  const Value* a = json::get(record, "anchor");
  const Value* b = json::get(parent, "anchor");
  if (!a || !b || *a != *b) return code("v2_file_comment_parent_invalid", "a reply keeps its thread's anchor");
  return wasm::okStatus();
}

// The bytes an author signs. Everything here must come out the same for the writer and the reader,
// so a new or renamed field would break the signatures already made. Resolution state is left out,
// and the author goes in as the fingerprint alone.
Result<std::string> canonicalBytes(const Value& record) {
  FG_WASM_CHECK(validateRecord(record, textField(record, "fileId")));
  Value f = Value::object();
  f.set("anchor", *json::get(record, "anchor"));
  f.set("author", fingerprintOf(json::get(record, "author")));
  f.set("body", *json::get(record, "body"));
  f.set("createdAt", Value(textField(record, "createdAt")));
  // A missing edit time and a null one are both written as null, so the two forms give the same
  // bytes.
  const Value* edited = json::getString(record, "editedAt");
  f.set("editedAt", edited ? *edited : Value());
  f.set("fileId", Value(textField(record, "fileId")));
  f.set("id", Value(idOf(record)));
  const Value* parent = json::getString(record, "parentId");
  f.set("parentId", parent ? *parent : Value());
  return framed("fg-file-comment-v1", f);
}

// The bytes signed by whoever resolved or reopened a thread. The flag and its time are both in
// them, so a signature for resolving does not hold for reopening.
Result<std::string> resolutionCanonicalBytes(const Value& record) {
  FG_WASM_CHECK(validateRecord(record, textField(record, "fileId")));
  const Value* at = json::getString(record, "resolvedAt");
  // No resolvedAt means that the thread was never touched, and there is nothing to sign.
  if (!at) return code("v2_file_comment_not_resolved", "the thread was never resolved or reopened");
  Value f = Value::object();
  f.set("fileId", Value(textField(record, "fileId")));
  f.set("id", Value(idOf(record)));
  f.set("resolved", Value(workspace::flag(record, "resolved")));
  f.set("resolvedAt", *at);
  f.set("resolvedBy", fingerprintOf(json::get(record, "resolvedBy")));
  return framed("fg-file-comment-resolution-v1", f);
}

// Works on a small object of four texts, not on a comment record, so a deletion can be checked on
// a device that never had the comment.
Result<std::string> deletionCanonicalBytes(const Value& tombstone) {
  Reader r(tombstone, "V2FileCommentDeletion", {"id", "fileId", "deletedBy", "deletedAt"});
  std::string id = r.text("id"), fileId = r.text("fileId"), by = r.text("deletedBy"), at = r.text("deletedAt");
  FG_WASM_CHECK(r.status());
  if (id.empty() || fileId.empty() || by.empty() || at.empty()) return invalid("a deletion names the comment, its File, who and when");
  Value f = Value::object();
  f.set("deletedAt", Value(at));
  f.set("deletedBy", Value(by));
  f.set("fileId", Value(fileId));
  f.set("id", Value(id));
  return framed("fg-file-comment-deletion-v1", f);
}

// The lengths are checked first because libsodium reads a fixed number of bytes from both
// pointers; a shorter buffer would be read past its end. A return of 0 is its sign of success.
bool verify(wasm::View message, wasm::View signature, wasm::View publicKey) {
  if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

// Builds the shared entry from a live, signed comment that has an author. Fields absent from the
// record go out as null, and both signatures are checked for presence only, not verified.
Result<Value> toChannel(const Value& record) {
  FG_WASM_CHECK(validateRecord(record, textField(record, "fileId")));
  if (workspace::isDeleted(record)) return code("v2_file_comment_not_found");
  const Value* sig = json::getString(record, "signature");
  if (!sig || !authorOf(record)) return code("v2_file_comment_unsigned", "a shared File's comment is signed by its author");
  Value e = Value::object();
  e.set("v", Value(1));
  e.set("kind", Value("comment"));
  for (std::string_view k : {"id", "fileId", "parentId", "anchor", "body", "author", "createdAt", "editedAt", "signature"}) {
    const Value* v = json::get(record, k);
    e.set(k, v ? *v : Value());
  }
  // Stays null for a thread that was never resolved or reopened. Otherwise the resolution needs
  // its own signature, so one changed locally cannot go out until it is signed again.
  Value resolution;
  if (const Value* at = json::getString(record, "resolvedAt")) {
    const Value* rsig = json::getString(record, "resolutionSignature");
    if (!rsig) return code("v2_file_comment_unsigned", "a resolution is signed by whoever resolved the thread");
    resolution = Value::object();
    resolution.set("resolved", Value(workspace::flag(record, "resolved")));
    resolution.set("resolvedAt", *at);
    resolution.set("resolvedBy", *json::get(record, "resolvedBy"));
    resolution.set("signature", *rsig);
  }
  e.set("resolution", std::move(resolution));
  return e;
}

Result<Value> channelTombstone(const Value& record, std::string_view deletedBy, std::string_view deletedAt,
                               std::string_view signature) {
  FG_WASM_CHECK(workspace::stored(record, "V2FileComment"));
  if (signature.empty()) return code("v2_file_comment_unsigned", "a deletion is signed by whoever deleted it");
  Value t = Value::object();
  t.set("id", Value(idOf(record)));
  t.set("fileId", Value(textField(record, "fileId")));
  t.set("deletedBy", Value(deletedBy));
  t.set("deletedAt", Value(deletedAt));
  // Run for its checks alone, and before the next three fields are added, since they are not among
  // the four that a deletion is made of.
  FG_WASM_CHECK(deletionCanonicalBytes(t));
  t.set("v", Value(1));
  t.set("kind", Value("deletion"));
  t.set("signature", Value(signature));
  return t;
}

// Merges one channel entry into what is kept: null means nothing to write, a value is the record
// to store, and an error refuses the entry. Signatures are verified before roles, and nothing from
// the entry reaches the result until both hold.
Result<Value> admit(const Value& existing, const Value& entry, const Value& members, std::string_view profileId,
                    std::string_view now) {
  if (!members.is_object()) return invalid("members: {fingerprint: {signingKey, role}}");
  if (!entry.is_object() || !json::get(entry, "v") || json::safeInteger(*json::get(entry, "v")) != 1)
    return code("v2_file_comment_channel_version");
  std::string_view kind = textField(entry, "kind");
  std::string id(textField(entry, "id")), fileId(textField(entry, "fileId"));
  if (!existing.is_null()) {
    FG_WASM_CHECK(workspace::stored(existing, "V2FileComment"));
    if (idOf(existing) != id) return code("v2_file_comment_file_mismatch", "another comment");
    FG_WASM_CHECK(ownedBy(existing, fileId));
    // A deletion is final. Any entry for the same comment that comes later, even a newer edit,
    // changes nothing.
    if (workspace::isDeleted(existing)) return Value();
  }
  if (kind == "deletion") {
    // Copies just the four signed fields out of the entry, which also holds a version, a kind and
    // the signature itself.
    FG_WASM_TRY(bytes, deletionCanonicalBytes([&] {
      Value t = Value::object();
      for (std::string_view k : {"id", "fileId", "deletedBy", "deletedAt"}) {
        const Value* v = json::get(entry, k);
        t.set(k, v ? *v : Value());
      }
      return t;
    }()));
    std::optional<std::string> by(std::string(textField(entry, "deletedBy")));
    auto m = memberOf(members, by);
    if (!m || !signedBy(bytes, json::get(entry, "signature"), *m))
      return code("v2_file_comment_signature_invalid", "deletion");
    // Without a kept comment its author is unknown here, so only an owner or maintainer can then
    // delete it.
    bool byAuthor = !existing.is_null() && authorOf(existing) == by;
    bool byOwner = m->role == "owner" || m->role == "maintainer";
    if (!byAuthor && !byOwner) return code("v2_file_comment_not_author", "Only its author or the File's owner can delete a comment.");
    // A deletion may arrive before its comment. Storing a tombstone for it makes the comment's
    // later arrival stop at the deleted check above.
    Value out = existing.is_null() ? workspace::baseRecord(id, profileId, now) : existing;
    out.set("fileId", Value(fileId));
    out.set("deleted", Value(true));
    out.set("deletedAt", *json::get(entry, "deletedAt"));
    out.set("updatedAt", Value(now));
    return out;
  }
  if (kind != "comment") return code("v2_file_comment_channel_kind", std::string(kind));

  // The comment as its author signed it.
  Value rec = workspace::baseRecord(id, profileId, textField(entry, "createdAt"));
  rec.set("fileId", Value(fileId));
  for (std::string_view k : {"parentId", "anchor", "body", "author", "editedAt", "signature"}) {
    const Value* v = json::get(entry, k);
    rec.set(k, v ? *v : Value());
  }
  // The comment's signature says nothing about a resolution, so these fields start empty and are
  // filled only by the separate check further down.
  rec.set("resolved", Value(false));
  rec.set("resolvedAt", Value());
  rec.set("resolvedBy", Value());
  rec.set("resolutionSignature", Value());
  FG_WASM_CHECK(validateRecord(rec, fileId));
  // The bytes are rebuilt from the record just made, not taken from the entry, so the signature is
  // tested against what would be stored.
  FG_WASM_TRY(bytes, canonicalBytes(rec));
  auto author = authorOf(rec);
  auto m = memberOf(members, author);
  if (!m || !signedBy(bytes, json::get(entry, "signature"), *m))
    return code("v2_file_comment_signature_invalid", "comment");
  if (!mayComment(m->role)) return code("v2_file_comment_not_permitted", "This person can only view the File.");

  // A new comment is taken whole. For a known one the kept record is the base, and only newer
  // parts are copied over it.
  Value out = existing.is_null() ? rec : existing;
  bool changed = existing.is_null();
  if (!existing.is_null()) {
    if (authorOf(existing) != author) return code("v2_file_comment_file_mismatch", "another author");
    // Only a later edit counts: an entry with the same edit time, or an older one that arrives
    // late, leaves body and signature as they are. The three fields move together so that the
    // signature keeps fitting the body.
    if (later(json::get(rec, "editedAt"), json::get(existing, "editedAt"))) {
      out.set("body", *json::get(rec, "body"));
      out.set("editedAt", *json::get(rec, "editedAt"));
      out.set("signature", *json::get(rec, "signature"));
      changed = true;
    }
  }
  // A resolution counts when someone allowed to comment signed it, and only
  // when it is newer than the one kept.
  const Value* res = json::get(entry, "resolution");
  // A resolution on a reply is passed over without an error, as only threads can be resolved.
  if (res && res->is_object() && !json::getString(rec, "parentId")) {
    // The incoming resolution is tried on a copy, because its bytes are built from a whole record;
    // `out` stays as it was if the signature or the role fails.
    Value probe = out;
    probe.set("resolved", Value(workspace::flag(*res, "resolved")));
    const Value* at = json::getString(*res, "resolvedAt");
    if (!at) return invalid("resolution: resolvedAt");
    probe.set("resolvedAt", *at);
    FG_WASM_TRY(by, readPerson(json::get(*res, "resolvedBy"), "resolvedBy"));
    probe.set("resolvedBy", by);
    FG_WASM_TRY(rbytes, resolutionCanonicalBytes(probe));
    const Value* fp = json::getString(by, "fingerprint");
    auto rm = memberOf(members, fp ? std::optional<std::string>(fp->as_string()) : std::nullopt);
    if (!rm || !signedBy(rbytes, json::get(*res, "signature"), *rm))
      return code("v2_file_comment_signature_invalid", "resolution");
    if (!mayComment(rm->role)) return code("v2_file_comment_not_permitted", "This person can only view the File.");
    // With a resolution from 10:00 kept, one from 09:00 or 10:00 is verified but not used, and one
    // from 11:00 replaces all four fields.
    if (later(at, json::get(out, "resolvedAt"))) {
      out.set("resolved", *json::get(probe, "resolved"));
      out.set("resolvedAt", *at);
      out.set("resolvedBy", std::move(by));
      out.set("resolutionSignature", *json::get(*res, "signature"));
      changed = true;
    }
  }
  // An entry seen before ends here, so it causes no write and does not move updatedAt.
  if (!changed) return Value();
  out.set("updatedAt", Value(now));
  return out;
}

}  // namespace fg::store::comments
