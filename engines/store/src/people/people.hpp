// The people family: people of the address book and their participation
// in events (invitations sent and answered).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::people {

Result<Value> createEmailPerson(std::string_view email, std::string_view idSuffix, std::string_view now);
Result<Value> createNamedPerson(std::string_view name, std::string_view idSuffix, std::string_view now);
Result<Value> createPerson(const Value& patch, std::string_view idSuffix, std::string_view now);
Result<Value> updatePerson(const Value& existing, const Value& patch, std::string_view now);
// The live person with this address (case ignored), or null.
Result<Value> findEmailPerson(const Value& records, std::string_view email);
// The person a messaging contact is: the one with its fingerprint or
// address, else a new one named after it.
Result<Value> personForContact(const Value& records, const Value& contact, std::string_view now);

Result<Value> createParticipation(std::string_view eventId, std::string_view personId, std::string_view now);
// {add: [personId], remove: [participation]} to make the event's
// participations match the selection.
Result<Value> planSelection(std::string_view eventId, const Value& currentPersonIds, const Value& initialPersonIds,
                            const Value& existing);
Result<Value> recordDelivery(const Value& existing, std::string_view via, std::optional<std::string> inviteToken,
                             std::string_view now);
Result<Value> recordResponse(const Value& existing, const Value& input, std::string_view now);

}  // namespace fg::store::people
