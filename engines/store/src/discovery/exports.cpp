// The discovery family as the glue calls it: records as JSON text in and
// out (an absent or null existing record means none yet), times as texts.
#include "discovery/discovery.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace dv = fg::store::discovery;

// The defaults come back as a plain value with no way to fail. Wrapping them in a Result lets them
// leave through the same jsonOut as the other calls.
FG_EXPORT("v2DiscoveryDefaultPreferences") Ref v2DiscoveryDefaultPreferences() {
  return jsonOut(Result<Value>(dv::defaultPreferences()));
}

// The file's id and the time travel beside the two records, as plain text rather than JSON.
FG_EXPORT("v2DiscoveryMarkSubscriptionItemImported")
Ref v2DiscoveryMarkSubscriptionItemImported(IN(existing), IN(incoming), IN(fileId), IN(now)) {
  JSON_ARG(old, existing, "V2DiscoverySubscriptionItem");
  JSON_ARG(in, incoming, "V2DiscoverySubscriptionItem");
  return jsonOut(dv::markImported(old, in, ARG(fileId).text(), ARG(now).text()));
}

FG_EXPORT("v2DiscoveryMarkSubscriptionItemSeen") Ref v2DiscoveryMarkSubscriptionItemSeen(IN(existing), IN(now)) {
  JSON_ARG(old, existing, "V2DiscoverySubscriptionItem");
  return jsonOut(dv::markSeen(old, ARG(now).text()));
}

// planPrune sees nothing but the id and this list, so the subscription's own record has to be in
// it along with the items. Without it the subscription counts as unknown, and every item not in
// the library is planned for removal.
FG_EXPORT("v2DiscoveryPlanSubscriptionPrune") Ref v2DiscoveryPlanSubscriptionPrune(IN(subscriptionId), IN(records)) {
  JSON_ARG(list, records, "V2Discovery records");
  return jsonOut(dv::planPrune(ARG(subscriptionId).text(), list));
}

FG_EXPORT("v2DiscoveryPutDigest") Ref v2DiscoveryPutDigest(IN(existing), IN(incoming)) {
  JSON_ARG(old, existing, "V2DiscoveryDigest");
  JSON_ARG(in, incoming, "V2DiscoveryDigest");
  return jsonOut(dv::putDigest(old, in));
}

FG_EXPORT("v2DiscoveryPutPreferences") Ref v2DiscoveryPutPreferences(IN(existing), IN(incoming)) {
  JSON_ARG(old, existing, "V2DiscoverPreferences");
  JSON_ARG(in, incoming, "V2DiscoverPreferences");
  return jsonOut(dv::putPreferences(old, in));
}

// The id may be derived from the kind and the feed's address, so a caller that named none learns
// it from the record returned here.
FG_EXPORT("v2DiscoveryPutSubscription") Ref v2DiscoveryPutSubscription(IN(existing), IN(incoming), IN(now)) {
  JSON_ARG(old, existing, "V2DiscoverySubscription");
  JSON_ARG(in, incoming, "V2DiscoverySubscription");
  return jsonOut(dv::putSubscription(old, in, ARG(now).text()));
}

FG_EXPORT("v2DiscoveryQuerySubscriptionItems") Ref v2DiscoveryQuerySubscriptionItems(IN(records), IN(query)) {
  JSON_ARG(list, records, "V2DiscoverySubscriptionItem list");
  JSON_ARG(q, query, "V2DiscoveryItemQuery");
  return jsonOut(dv::queryItems(list, q));
}

FG_EXPORT("v2DiscoveryUpsertSubscriptionItem") Ref v2DiscoveryUpsertSubscriptionItem(IN(existing), IN(incoming)) {
  JSON_ARG(old, existing, "V2DiscoverySubscriptionItem");
  JSON_ARG(in, incoming, "V2DiscoverySubscriptionItem");
  return jsonOut(dv::upsertItem(old, in));
}
