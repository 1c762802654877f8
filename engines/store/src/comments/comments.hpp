// File comments: threads of comments on a File, each anchored to what the
// File's editor points at (a passage, a cell, a slide or element, or the
// whole File), with one level of replies, edits by their author and
// resolution of a thread. On a shared File a comment travels to the other
// members as a channel entry signed by its author (and its resolution by
// whoever resolved it); a member admits only entries whose signatures verify
// under the signing key of a member allowed to comment.
#pragma once

#include <string_view>

#include "record.hpp"

namespace fg::store::comments {

// A File carries at most this many comments, replies included.
inline constexpr int64_t kMaxComments = 5000;
// Bytes of a comment's text after trimming.
inline constexpr size_t kMaxBody = 10000;

// What the anchor of a comment on a File of this format may be:
//   {kind:"file"}                                   every format
//   {kind:"passage", from, to, quote}               markdown, docs
//   {kind:"cell", pageId, rowId, columnId}          sheet
//   {kind:"slide", slideId, elementId|null}         slides
//   {kind:"element", pageId|null, elementId}        drawing
Status validateAnchor(const Value& anchor, std::string_view format);

// input {id, body, anchor, parentId|null, author {fingerprint|null, name}};
// the record adds fileId, profileId, resolved false, resolvedAt, resolvedBy,
// editedAt, signature and resolutionSignature (null), the times and deleted.
Result<Value> create(const Value& file, const Value& input, std::string_view now);
// The File's live comments: threads oldest first, each root followed by its
// replies oldest first; a reply whose root is gone is left out.
Result<Value> list(const Value& records, std::string_view fileId);
// A new text by the comment's author; the old signature no longer covers it.
Result<Value> edit(const Value& file, const Value& existing, std::string_view body,
                   std::optional<std::string_view> actor, std::string_view now);
// Resolves or reopens a thread (roots only); actor {fingerprint|null, name}.
Result<Value> resolve(const Value& file, const Value& existing, bool resolved, const Value& actor,
                      std::string_view now);
// context {actor: fingerprint|null, owner: fingerprint|null}: the author or
// the File's owner may delete.
Status validateDelete(const Value& file, const Value& record, const Value& context);
// A new comment given its parent (null for a new thread) and how many
// comments the File has already.
Status validateParent(const Value& record, const Value& parent, int64_t existingCount);
Status validateRecord(const Value& record, std::string_view fileId);

// What each signature covers.
Result<std::string> canonicalBytes(const Value& record);
Result<std::string> resolutionCanonicalBytes(const Value& record);
// tombstone {id, fileId, deletedBy, deletedAt}
Result<std::string> deletionCanonicalBytes(const Value& tombstone);
// An Ed25519 detached signature; any malformed part is simply false.
bool verify(wasm::View message, wasm::View signature, wasm::View publicKey);

// The signed record as it travels; refuses an unsigned comment.
Result<Value> toChannel(const Value& record);
Result<Value> channelTombstone(const Value& record, std::string_view deletedBy, std::string_view deletedAt,
                               std::string_view signature);
// members {fingerprint: {signingKey (base64), role}}. The record to store
// for a channel entry, or null when the stored one already says as much.
Result<Value> admit(const Value& existing, const Value& entry, const Value& members, std::string_view profileId,
                    std::string_view now);

}  // namespace fg::store::comments
