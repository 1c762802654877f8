// Mail sorting records: where a sender's mail goes, the two piles and the
// private notes of one mail account. Addresses, subjects and notes are the
// user's correspondence, so every record is sealed under the caller's key
// and its identifier is a keyed hash of what it is about: two devices that
// decide one sender write one record, and the identifier tells nobody which
// sender it was.
//
// Stored record: {id, sealed: {v, nonce, ciphertext}, updatedAt, deleted}
// (XChaCha20-Poly1305, the collection and the id as associated data, so a
// sealed body cannot be moved to another record); a removed one has
// sealed null, deleted true and deletedAt.
#pragma once

#include <optional>
#include <string_view>

#include "boundary.hpp"
#include "record.hpp"

namespace fg::store::mail {

using wasm::View;

inline constexpr size_t kMaxShort = 512;     // subject and from, in characters
inline constexpr size_t kMaxAddress = 512;   // bytes
inline constexpr size_t kMaxNote = 100000;   // bytes

// "mailSenders" from (accountId, address), "mailPiles" and "mailNotes" from
// (accountId, messageKey).
Result<std::string> recordId(std::string_view collection, std::string_view accountId, std::string_view subject,
                             View key);
// The opened records of one account, live ones only, most recent first;
// records that do not open under the key are left out.
Result<Value> list(std::string_view collection, const Value& records, std::string_view accountId, View key);
// The record to store for the input, or none when the stored one already
// says the same. Removals: a sender with box null, a pile entry with pile
// null, a note whose text is blank.
Result<std::optional<Value>> write(std::string_view collection, const Value& existing, const Value& input,
                                   std::string_view now, View key);
// The shape of a stored record (identifier form and seal), as sync brings it.
Status validateRecord(std::string_view collection, const Value& record);

}  // namespace fg::store::mail
