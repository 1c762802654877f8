// The file comments family as the glue calls it: records as JSON text in and
// out, identifiers, times and fingerprints as texts, what a signature covers
// as bytes.
#include "comments/comments.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace fc = fg::store::comments;

namespace {
// Every canonical-bytes export answers through here. A failed Result is left to answer, so the
// lambda sees only a finished string.
Ref canonicalOut(Result<std::string>&& r) {
  return fg::wasm::answer(std::move(r), [](std::string& s) {
    // The cast changes only the pointer type: the signer must get exactly these bytes, and
    // s.size() keeps any zero byte inside them.
    return fg::wasm::bytesRef(fg::wasm::View(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  });
}
}  // namespace

FG_EXPORT("v2FileCommentsCreate") Ref v2FileCommentsCreate(IN(file), IN(input), IN(now)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(i, input, "V2FileCommentCreate");
  return jsonOut(fc::create(f, i, ARG(now).text()));
}

FG_EXPORT("v2FileCommentsList") Ref v2FileCommentsList(IN(records), IN(fileId)) {
  JSON_ARG(list, records, "V2FileComment list");
  return jsonOut(fc::list(list, ARG(fileId).text()));
}

// The answer is an edited record whose old signature no longer fits, so on a shared File
// canonicalBytes and a new signature come before toChannel.
FG_EXPORT("v2FileCommentsEdit") Ref v2FileCommentsEdit(IN(file), IN(existing), IN(body), IN(actor), IN(now)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(old, existing, "V2FileComment");
  // The local must outlive the call, because edit gets only a view into it. An absent actor
  // becomes nullopt and not an empty fingerprint, which keeps "nobody" apart from a text.
  auto who = optText(ARG(actor));
  return jsonOut(fc::edit(f, old, ARG(body).text(), who ? std::optional<std::string_view>(*who) : std::nullopt,
                          ARG(now).text()));
}

// Any nonzero value of resolved resolves the thread, and 0 reopens it.
FG_EXPORT("v2FileCommentsResolve") Ref v2FileCommentsResolve(IN(file), IN(existing), int32_t resolved, IN(actor),
                                                             IN(now)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(old, existing, "V2FileComment");
  JSON_ARG(who, actor, "V2FileCommentPerson");
  return jsonOut(fc::resolve(f, old, resolved != 0, who, ARG(now).text()));
}

FG_EXPORT("v2FileCommentsValidateAnchor") Ref v2FileCommentsValidateAnchor(IN(anchor), IN(format)) {
  JSON_ARG(a, anchor, "V2FileCommentAnchor");
  return nothingOut(fc::validateAnchor(a, ARG(format).text()));
}

FG_EXPORT("v2FileCommentsValidateDelete") Ref v2FileCommentsValidateDelete(IN(file), IN(record), IN(context)) {
  JSON_ARG(f, file, "V2File");
  JSON_ARG(r, record, "V2FileComment");
  JSON_ARG(c, context, "V2FileCommentDeleteContext");
  return nothingOut(fc::validateDelete(f, r, c));
}

// The parent is JSON null for a new thread. The count comes in as a double and is turned into an
// integer only after the check below.
FG_EXPORT("v2FileCommentsValidateParent") Ref v2FileCommentsValidateParent(IN(record), IN(parent), double existingCount) {
  JSON_ARG(r, record, "V2FileComment");
  JSON_ARG(p, parent, "V2FileComment");
  // Written as !(x >= 0) so that NaN, which fails every comparison, is refused along with
  // negatives. The round trip through int64_t catches fractions: 2.5 becomes 2, and 2.0 differs
  // from 2.5.
  if (!(existingCount >= 0) || existingCount != double(int64_t(existingCount)))
    return fg::wasm::errorRef("V2FileComment: the comment count must be a whole number");
  return nothingOut(fc::validateParent(r, p, int64_t(existingCount)));
}

FG_EXPORT("v2FileCommentsValidateRecord") Ref v2FileCommentsValidateRecord(IN(record), IN(fileId)) {
  JSON_ARG(r, record, "V2FileComment");
  return nothingOut(fc::validateRecord(r, ARG(fileId).text()));
}

// First step of sending a comment: these bytes are signed, the signature is put in the record, and
// only then does toChannel accept it.
FG_EXPORT("v2FileCommentsCanonicalBytes") Ref v2FileCommentsCanonicalBytes(IN(record)) {
  JSON_ARG(r, record, "V2FileComment");
  return canonicalOut(fc::canonicalBytes(r));
}

FG_EXPORT("v2FileCommentsResolutionCanonicalBytes") Ref v2FileCommentsResolutionCanonicalBytes(IN(record)) {
  JSON_ARG(r, record, "V2FileComment");
  return canonicalOut(fc::resolutionCanonicalBytes(r));
}

FG_EXPORT("v2FileCommentsDeletionCanonicalBytes") Ref v2FileCommentsDeletionCanonicalBytes(IN(tombstone)) {
  JSON_ARG(t, tombstone, "V2FileCommentDeletion");
  return canonicalOut(fc::deletionCanonicalBytes(t));
}

// All three arguments are raw bytes, not text, so a signing key held as base64 has to be decoded
// first.
FG_EXPORT("v2FileCommentsVerify") Ref v2FileCommentsVerify(IN(message), IN(signature), IN(publicKey)) {
  return fg::wasm::boolRef(fc::verify(ARG(message).bytes(), ARG(signature).bytes(), ARG(publicKey).bytes()));
}

FG_EXPORT("v2FileCommentsToChannel") Ref v2FileCommentsToChannel(IN(record)) {
  JSON_ARG(r, record, "V2FileComment");
  return jsonOut(fc::toChannel(r));
}

// The signature is made beforehand over deletionCanonicalBytes, so deletedBy and deletedAt must be
// the same texts as in the tombstone signed there.
FG_EXPORT("v2FileCommentsChannelTombstone") Ref v2FileCommentsChannelTombstone(IN(record), IN(deletedBy), IN(deletedAt),
                                                                               IN(signature)) {
  JSON_ARG(r, record, "V2FileComment");
  return jsonOut(fc::channelTombstone(r, ARG(deletedBy).text(), ARG(deletedAt).text(), ARG(signature).text()));
}

// A null answer is not a failure: it means the stored record stays as it is and nothing needs
// writing.
FG_EXPORT("v2FileCommentsAdmit") Ref v2FileCommentsAdmit(IN(existing), IN(entry), IN(members), IN(profileId), IN(now)) {
  JSON_ARG(old, existing, "V2FileComment");
  JSON_ARG(e, entry, "V2FileCommentEntry");
  JSON_ARG(m, members, "V2FileCommentMembers");
  return jsonOut(fc::admit(old, e, m, ARG(profileId).text(), ARG(now).text()));
}
