// The messaging records' one shape: contacts, conversations, messages,
// groups and the messaging identity, whatever form they arrive in (the
// record collections' camelCase, or the snake_case rows of the SQL tables of
// older hosts). Fingerprints are 32 lowercase hexadecimal digits everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::messaging {

// "contacts", "conversations", "messages", "groups", "messagingIdentity".
bool isMessagingCollection(std::string_view collection);

// {collection, record} → the record in its canonical form: known fields
// only, defaults filled in, fingerprints lower-cased and checked.
Result<Value> canonicalize(const Value& input);
Result<Value> canonicalRecord(std::string_view collection, const Value& record);

// Per collection: its fields with their defaults and which are required.
Value collectionContracts();

// The fingerprint in its stored form, or none when it is not 32 hex digits
// (spaces ignored, any case).
std::optional<std::string> normalFingerprint(std::string_view raw);

}  // namespace fg::store::messaging
