// What happened in a conversation beside its messages: its turns (started,
// completed, cancelled), usage no message carries (titles, condensing),
// the grants Oru asked for and how they were answered, and the actions the
// user undid. They are kept in the conversation's `activity`, each under
// its own id, so recording one twice changes nothing and two devices
// recording the same turn agree; an id already kept with other content is
// refused. Also: a conversation made from a session and a session's new
// messages applied to one, and a user message another device sent.
#pragma once

#include <string_view>

#include "json.hpp"

namespace fg::oru::activity {

using json::Value;
using wasm::Result;

enum class Kind { TurnStarted, TurnCompleted, TurnCancelled, UsageRecorded, GrantRequested, GrantResolved, ActionUndone };

// The conversation with the event appended: `fields` as the kind takes
// them (see exports for each), `id` in fields or drawn here, `now` its
// time. Fails "{op}: {why}" for a conversation or event it cannot take.
Result<Value> append(Kind kind, const Value& conversation, const Value& fields, std::string_view now);

// The grants asked for in a conversation as they stand at `now`:
// [{grantId, scope, state: "pending" | "granted" | "denied" | "expired",
// requestedAt, resolvedAt?, expiresAt?}] in the order asked, only those
// whose id or scope `only` lists when it lists any.
Result<Value> grantStates(const Value& conversation, std::string_view now, const Value& only);

// A conversation from a session as conversationToSession writes it; the
// two are each other's inverse for a valid session.
Result<Value> fromSession(const Value& session);
// The session's messages the conversation lacks, appended in the session's
// order: {conversation, outcome: "applied" | "unchanged", applied: [ids]}.
// A message under an id the conversation holds with other content fails.
Result<Value> applySession(const Value& conversation, const Value& session);

// A user message another device sent to run here, against this copy:
// request {conversationId, senderDeviceId, baseEventId, userEventId,
// userEvent}. {outcome: "applied" | "unchanged", messageId, conversation}
// or {outcome: "rejected", code} with the relay's codes.
Value applyUserEvent(const Value& conversation, const Value& request);

}  // namespace fg::oru::activity
