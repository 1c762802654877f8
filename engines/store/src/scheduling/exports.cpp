// The scheduling family at the module's edge: records as JSON text, address
// parts as text and bytes, versions as numbers.
#include "export_helpers.hpp"
#include "scheduling/scheduling.hpp"

namespace fg::store::exports {
namespace sc = fg::store::scheduling;

namespace {
// Numbers reach the module as doubles, so this turns one into an int64 and takes only whole values
// from 0 to 2^53 - 1, the range in which a double holds each integer exactly. 7.0 becomes 7, while
// 7.5 is refused because the cast drops its fraction and the two no longer compare equal.
Result<int64_t> versionArg(double v) {
  // The test is written as !(v >= 0) because NaN fails that comparison too; v < 0 would let NaN
  // through to the cast.
  if (!(v >= 0) || v != double(int64_t(v)) || v > 9007199254740991.0)
    return Err{"scheduling_version_invalid: a version is a whole number"};
  return int64_t(v);
}
}  // namespace

// Declares var as a checked int64 and leaves the exported function with an error reference when
// the number is refused. It expands to several statements and a return, so it belongs in a
// function's own block, not under an unbraced if. The helper variable takes its name from var,
// which lets one function use the macro twice.
#define VERSION_ARG(var, arg)                                          \
  auto var##_v = versionArg(arg);                                      \
  if (!var##_v.ok()) return fg::wasm::errorRef(var##_v.error());       \
  const int64_t var = var##_v.value()

// What the owner's and the guest's pages call.
FG_EXPORT("v2SchedulingCreateLink") Ref v2SchedulingCreateLink(IN(input), IN(existing), IN(now)) {
  JSON_ARG(in, input, "SchedulingLinkInput");
  // A null here makes createLink build a new link with its own slug, secret and box keys. Any
  // other value is taken as the stored link and keeps them.
  JSON_ARG(old, existing, "SchedulingLink");
  return jsonOut(sc::createLink(in, old, ARG(now).text()));
}
// revokeLink works on a copy, so the revocation lasts only if the caller stores the record
// returned here.
FG_EXPORT("v2SchedulingRevokeLink") Ref v2SchedulingRevokeLink(IN(link), IN(now)) {
  JSON_ARG(l, link, "SchedulingLink");
  return jsonOut(sc::revokeLink(l, ARG(now).text()));
}
FG_EXPORT("v2SchedulingEncodeSlug") Ref v2SchedulingEncodeSlug(IN(bytes)) { return textOut(sc::encodeSlug(ARG(bytes).bytes())); }
// There is no value to return: the outcome is success or the scheduling_slug_invalid error.
FG_EXPORT("v2SchedulingValidateSlug") Ref v2SchedulingValidateSlug(IN(slug)) { return nothingOut(sc::validateSlug(ARG(slug).text())); }
// The answer is 64 hex digits, not the base64url text of the address. It can't be passed on to
// v2SchedulingDeriveLinkKeys, which expects the 43-character form.
FG_EXPORT("v2SchedulingDecodeSecret") Ref v2SchedulingDecodeSecret(IN(fragment)) {
  return textOut(sc::decodeSecret(ARG(fragment).text()));
}
FG_EXPORT("v2SchedulingOpenSnapshot") Ref v2SchedulingOpenSnapshot(IN(ciphertext), IN(fragment), IN(slug), double version) {
  VERSION_ARG(v, version);
  return jsonOut(sc::openSnapshot(ARG(ciphertext).text(), ARG(fragment).text(), ARG(slug).text(), v));
}
FG_EXPORT("v2SchedulingSlotsInTimezone") Ref v2SchedulingSlotsInTimezone(IN(slots), IN(openSlotIds), IN(timezone), IN(now)) {
  JSON_ARG(s, slots, "slots");
  JSON_ARG(open, openSlotIds, "openSlotIds");
  return textOut(sc::slotsInTimezoneText(s, open, ARG(timezone).text(), ARG(now).text()));
}
FG_EXPORT("v2SchedulingPlanClaim")
Ref v2SchedulingPlanClaim(IN(snapshot), IN(slug), IN(fragment), IN(slotId), IN(openSlotIds), IN(guest), IN(now)) {
  JSON_ARG(snap, snapshot, "SchedulingSnapshot");
  JSON_ARG(open, openSlotIds, "openSlotIds");
  JSON_ARG(g, guest, "SchedulingGuest");
  return jsonOut(sc::planClaim(snap, ARG(slug).text(), ARG(fragment).text(), ARG(slotId).text(), open, g, ARG(now).text()));
}
FG_EXPORT("v2SchedulingSealClaim") Ref v2SchedulingSealClaim(IN(plan), IN(ownerPub)) {
  JSON_ARG(p, plan, "SchedulingPlan");
  return jsonOut(sc::sealClaim(p, ARG(ownerPub).text()));
}
// Takes in one call the link, busy times, version and time that v2SchedulingComputeSlots and
// v2SchedulingBuildSnapshot take between them, and answers with text instead of a JSON record.
FG_EXPORT("v2SchedulingPublishLinkSealed") Ref v2SchedulingPublishLinkSealed(IN(link), IN(busy), double version, IN(now)) {
  JSON_ARG(l, link, "SchedulingLink");
  JSON_ARG(b, busy, "busy");
  VERSION_ARG(v, version);
  return textOut(sc::publishLinkSealedText(l, b, v, ARG(now).text()));
}
FG_EXPORT("v2SchedulingPublicationCoverage") Ref v2SchedulingPublicationCoverage(IN(link), IN(now)) {
  JSON_ARG(l, link, "SchedulingLink");
  return jsonOut(sc::publicationCoverage(l, ARG(now).text()));
}
// The id is built from its two inputs alone, so asking again for the same link and claim gives the
// same event id.
FG_EXPORT("v2SchedulingBookingEventId") Ref v2SchedulingBookingEventId(IN(linkId), IN(claimId)) {
  return textOut(sc::bookingEventId(ARG(linkId).text(), ARG(claimId).text()));
}
FG_EXPORT("v2SchedulingMaterializeBooking") Ref v2SchedulingMaterializeBooking(IN(link), IN(claim), IN(persons), IN(now)) {
  JSON_ARG(l, link, "SchedulingLink");
  JSON_ARG(c, claim, "SchedulingReceivedClaim");
  JSON_ARG(p, persons, "persons");
  // Callers may pass null when they have no persons; it becomes an empty array here, and other
  // values go through unchanged.
  return jsonOut(sc::materializeBooking(l, c, p.is_null() ? Value::array() : p, ARG(now).text()));
}

// What the service runs.
FG_EXPORT("v2SchedulingLimits") Ref v2SchedulingLimits() { return jsonOut(Result<Value>(sc::limits())); }
FG_EXPORT("v2SchedulingEncodeSecret") Ref v2SchedulingEncodeSecret(IN(bytes)) { return textOut(sc::encodeSecret(ARG(bytes).bytes())); }
// Returns the three keys as hex, which is the form the exports below expect: slotKey goes to
// v2SchedulingSlotId and proofKey to the two claim proof calls.
FG_EXPORT("v2SchedulingDeriveLinkKeys") Ref v2SchedulingDeriveLinkKeys(IN(secret), IN(slug)) {
  return jsonOut(sc::deriveLinkKeys(ARG(secret).text(), ARG(slug).text()));
}
// The two times pass the same check as a version, so fractions, negative values and NaN are
// refused before slotId compares them. slotId then also turns down an end that is equal to or
// before the start.
FG_EXPORT("v2SchedulingSlotId") Ref v2SchedulingSlotId(IN(slotKey), double startMs, double endMs) {
  VERSION_ARG(a, startMs);
  VERSION_ARG(b, endMs);
  return textOut(sc::slotId(ARG(slotKey).text(), a, b));
}
FG_EXPORT("v2SchedulingComputeSlots") Ref v2SchedulingComputeSlots(IN(link), IN(busy), IN(now)) {
  JSON_ARG(l, link, "SchedulingLink");
  JSON_ARG(b, busy, "busy");
  return jsonOut(sc::computeSlots(l, b, ARG(now).text()));
}
FG_EXPORT("v2SchedulingBuildSnapshot") Ref v2SchedulingBuildSnapshot(IN(link), IN(slots), double version, IN(now)) {
  JSON_ARG(l, link, "SchedulingLink");
  JSON_ARG(s, slots, "slots");
  VERSION_ARG(v, version);
  return jsonOut(sc::buildSnapshot(l, s, v, ARG(now).text()));
}
FG_EXPORT("v2SchedulingSealSnapshot") Ref v2SchedulingSealSnapshot(IN(snapshot), IN(secret)) {
  JSON_ARG(s, snapshot, "SchedulingSnapshot");
  return textOut(sc::sealSnapshot(s, ARG(secret).text()));
}
FG_EXPORT("v2SchedulingClaimProof") Ref v2SchedulingClaimProof(IN(proofKey), IN(slug), double version, IN(slotId), IN(box)) {
  VERSION_ARG(v, version);
  return textOut(sc::claimProof(ARG(proofKey).text(), ARG(slug).text(), v, ARG(slotId).text(), ARG(box).text()));
}
// A malformed key or proof answers false, just like a proof that doesn't match. A bad version is
// different: it returns an error reference before any check is made, so callers have to tell that
// apart from false.
FG_EXPORT("v2SchedulingVerifyClaimProof")
Ref v2SchedulingVerifyClaimProof(IN(proofKey), IN(slug), double version, IN(slotId), IN(box), IN(proof)) {
  VERSION_ARG(v, version);
  return wasm::boolRef(sc::verifyClaimProof(ARG(proofKey).text(), ARG(slug).text(), v, ARG(slotId).text(), ARG(box).text(),
                                      ARG(proof).text()));
}
FG_EXPORT("v2SchedulingPublishLink") Ref v2SchedulingPublishLink(IN(existing), IN(publication), IN(now)) {
  JSON_ARG(old, existing, "SchedulingLinkState");
  JSON_ARG(p, publication, "SchedulingPublication");
  return jsonOut(sc::publishLink(old, p, ARG(now).text()));
}
FG_EXPORT("v2SchedulingSnapshotSeed") Ref v2SchedulingSnapshotSeed(IN(state)) {
  JSON_ARG(s, state, "SchedulingLinkState");
  return jsonOut(sc::snapshotSeed(s));
}
FG_EXPORT("v2SchedulingOpenClaim") Ref v2SchedulingOpenClaim(IN(body)) {
  JSON_ARG(b, body, "SchedulingClaim");
  return jsonOut(sc::openClaim(b));
}
// The claim is expected in its opened form, whereas v2SchedulingOpenClaim takes the
// SchedulingClaim as sent, so opening comes before this call.
FG_EXPORT("v2SchedulingVerifyBooking") Ref v2SchedulingVerifyBooking(IN(state), IN(claim), IN(now)) {
  JSON_ARG(s, state, "SchedulingLinkState");
  JSON_ARG(c, claim, "SchedulingOpenedClaim");
  return jsonOut(sc::verifyBooking(s, c, ARG(now).text()));
}
FG_EXPORT("v2SchedulingSlotConflicts") Ref v2SchedulingSlotConflicts(IN(state), IN(slotId)) {
  JSON_ARG(s, state, "SchedulingLinkState");
  return jsonOut(sc::slotConflicts(s, ARG(slotId).text()));
}

}  // namespace fg::store::exports
