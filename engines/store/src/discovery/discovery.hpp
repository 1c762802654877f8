// The discovery family: subscriptions (feeds, podcasts, papers and the other
// kinds), their items, the digests of stories the service gathers and the
// Discover preferences. Everything here came from outside the workspace, so
// texts are kept as text, entities decoded once, and only http(s) addresses
// are kept as links or images.
#pragma once

#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::discovery {

inline constexpr std::string_view kPreferencesId = "discover";
// Of a live subscription, the seen items not in the library beyond this
// many newest are pruned.
inline constexpr size_t kMaxItemsKept = 500;

// The kinds a subscription may be.
bool validKind(std::string_view kind);
// The address when it is an absolute http(s) URL, else empty.
std::string webUrl(std::string_view raw);
// HTML character references decoded once: "&amp;lt;" reads "&lt;".
std::string decodeEntities(std::string_view text);
// "HH:MM" or an hour object {startHour}; nothing when neither.
std::optional<int> slotStartHour(const Value& v);

Value defaultPreferences();
Result<Value> putPreferences(const Value& existing, const Value& incoming);
// The same feed followed twice is one subscription: its id comes from the
// kind and the feed's address unless the caller names one.
Result<Value> putSubscription(const Value& existing, const Value& incoming, std::string_view now);
Result<Value> upsertItem(const Value& existing, const Value& incoming);
Result<Value> markSeen(const Value& existing, std::string_view now);
Result<Value> markImported(const Value& existing, const Value& incoming, std::string_view fileId, std::string_view now);
// {subscriptionId, remove: [item ids]}: every item of an unsubscribed (or
// unknown) subscription not in the library, else the old seen ones.
Result<Value> planPrune(std::string_view subscriptionId, const Value& records);
// query {subscriptionId?, subscriptionIds?, unseen?, notImported?, since?, text?, limit?}:
// live items, newest first.
Result<Value> queryItems(const Value& records, const Value& query);
Result<Value> putDigest(const Value& existing, const Value& incoming);

}  // namespace fg::store::discovery
