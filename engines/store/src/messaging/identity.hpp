// The identity and messaging plans: what to write when a message is sent or
// its status moves on, when a verified message arrives, when the messaging
// profile changes, when a received event or file is imported, and when a
// contact's key must be put right; and the reads the views make. Plans are
// {puts: [{collection, record}], ...}: the caller writes them in one
// transaction of its store. Sealing, signatures and the service are the
// caller's; a message reaches these plans only after its sender checked out.
#pragma once

#include <string_view>

#include "record.hpp"

namespace fg::store::messaging {

// V2MessagingWriteRequest: a new message of the user's in a conversation,
// or the next status of one ("sending" → "sent" | "failed", "failed" →
// "sending").
Result<Value> messagingWrite(const Value& request);
// V2MessageReceiveRequest: a message from a connected contact, stored once
// per message id ({duplicate: true} the second time).
Result<Value> receiveMessage(const Value& request);
// ProfileWriteRequest: the messaging identity's names (both required) and
// keys, stamped with the device that wrote them.
Result<Value> profileWrite(const Value& request, const Value& context);
// The read a view asks for: {collection, where, orderBy, descending, limit}.
Result<Value> queryPlan(const Value& request);
// A received event or file imported at most once per message.
Result<Value> importMessage(const Value& request);
// The contact with the key that belongs to its fingerprint; a key of another
// fingerprint is refused.
Result<Value> repairContactKey(const Value& contact, std::string_view publicKey, std::string_view now);

// Whether a message of this type and content is a control, not a bubble.
bool hiddenMessage(std::string_view type, std::string_view content);
// The conversation list's line for a message.
std::string previewOf(std::string_view type, std::string_view content);
// The fingerprint of a 32-byte messaging public key.
std::string fingerprintOf(const uint8_t* key, size_t n);

}  // namespace fg::store::messaging
