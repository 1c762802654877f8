// Scheduling links through the module as the pages and the service call
// them: a link published by its owner, read and claimed by a guest with
// only its address, checked and applied by the service, and received by
// the owner; the texts of the refusals the pages map to their messages.
import { assert, eq, throwsWith } from "../../tests/helpers.mjs";

const NOW = "2026-03-02T06:00:00.000Z";
const J = JSON.parse;
const day = [{ start: "09:00", end: "12:00" }];
// Base64 of ASCII text (jsc has no btoa).
function base64(text) {
  const abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  let out = "";
  for (let i = 0; i < text.length; i += 3) {
    const n = (text.charCodeAt(i) << 16) | ((text.charCodeAt(i + 1) || 0) << 8) | (text.charCodeAt(i + 2) || 0);
    out += abc[(n >> 18) & 63] + abc[(n >> 12) & 63] + (i + 1 < text.length ? abc[(n >> 6) & 63] : "=") + (i + 2 < text.length ? abc[n & 63] : "=");
  }
  return out;
}

export const schedulingCases = [
  ["store: a scheduling link from publication to the owner's event", ({ store }) => {
    const link = J(store.v2SchedulingCreateLink(JSON.stringify({ name: "Call", timezone: "Europe/Lisbon", noticeMinutes: 0, horizonDays: 2,
      weekdayHours: [[], day, day, [], [], [], []] }), null, NOW));
    eq(store.v2SchedulingValidateSlug(link.slug), undefined, "a made slug is valid");
    throwsWith(() => store.v2SchedulingValidateSlug("short"), "scheduling_slug_invalid: not a link of this app", "a short slug");
    eq(store.v2SchedulingDecodeSecret(link.secret).length, 64, "the secret's bytes as hex");
    eq(store.v2SchedulingEncodeSlug(new Uint8Array(16)), "AAAAAAAAAAAAAAAAAAAAAA", "slug text of 16 zero bytes");
    const pub = J(store.v2SchedulingPublishLinkSealed(JSON.stringify(link), "[]", 1, NOW));
    const state = store.v2SchedulingPublishLink(null, JSON.stringify(pub), NOW);
    const seed = J(store.v2SchedulingSnapshotSeed(state));
    eq(seed.openSlotIds.length, 12, "Monday and Tuesday 09:00–12:00, half-hourly");
    const snap = J(store.v2SchedulingOpenSnapshot(seed.ciphertext, "#" + link.secret, link.slug, seed.version));
    throwsWith(() => store.v2SchedulingOpenSnapshot(seed.ciphertext, link.secret, link.slug, 2), "scheduling_snapshot_unreadable: it was sealed for another link or changed", "another version");
    const days = J(store.v2SchedulingSlotsInTimezone(JSON.stringify(snap.slots), JSON.stringify(seed.openSlotIds), "America/Sao_Paulo", NOW));
    eq(days.days.map((d) => `${d.day} ${d.slots[0].time}`).join(", "), "2026-03-02 06:00, 2026-03-03 06:00", "in the guest's zone");
    const slotId = seed.openSlotIds[3];
    const plan = J(store.v2SchedulingPlanClaim(JSON.stringify(snap), link.slug, link.secret, slotId, JSON.stringify(seed.openSlotIds),
      JSON.stringify({ name: "Bo", email: "bo@example.net", guestTimezone: "UTC" }), NOW));
    const sealed = J(store.v2SchedulingSealClaim(JSON.stringify(plan), snap.ownerPub));
    assert(/^[0-9a-f]{64}$/.test(sealed.proof), "proof of 64 lowercase hex digits");
    const body = { version: sealed.version, slotId, sealedBooking: base64(JSON.stringify(sealed.sealedBooking)), proof: sealed.proof };
    const claim = store.v2SchedulingOpenClaim(JSON.stringify(body));
    eq(J(store.v2SchedulingVerifyBooking(state, claim, NOW)).slotId, slotId, "the service accepts it");
    const keys = J(store.v2SchedulingDeriveLinkKeys(link.secret, link.slug));
    eq(store.v2SchedulingVerifyClaimProof(keys.proofKey, link.slug, 1, slotId, J(claim).box, sealed.proof), true, "the proof checks");
    eq(store.v2SchedulingClaimProof(keys.proofKey, link.slug, 1, slotId, J(claim).box), sealed.proof, "the same proof");
    const applied = J(store.v2SchedulingSlotConflicts(state, slotId));
    eq(applied.closes.length, 1, "a half-hour booking closes its own slot");
    const made = J(store.v2SchedulingMaterializeBooking(JSON.stringify(link),
      JSON.stringify({ claimId: "c_9", slotId, sealedBooking: body.sealedBooking, receivedAt: NOW }), "[]", NOW));
    eq(made.eventId, store.v2SchedulingBookingEventId(link.id, "c_9"), "the event's id is the claim's");
    eq(made.event.description, "Booked through Call", "the event says where it came from");
    eq(J(store.v2SchedulingLimits()).maxNoteChars, 1000, "the service's limits");
    eq(J(store.v2SchedulingPublicationCoverage(JSON.stringify({ ...link, publishedAt: NOW, coveredUntil: "2026-03-04T06:00:00.000Z" }), NOW)).state,
      "current", "coverage of a fresh publication");
    throwsWith(() => store.v2SchedulingPlanClaim(JSON.stringify(snap), link.slug, link.secret, slotId, "[]",
      JSON.stringify({ name: "Bo", email: "bo@example.net", guestTimezone: "UTC" }), NOW), "scheduling_slot_taken: that time is no longer open", "a taken slot");
  }],
  ["store: a scheduling link's video room reaches the guest sealed and the owner's event the same", ({ store }) => {
    const input = { name: "Call", timezone: "UTC", noticeMinutes: 0, horizonDays: 2, weekdayHours: [[], day, day, [], [], [], []] };
    throwsWith(() => store.v2SchedulingCreateLink(JSON.stringify({ ...input, videoRoom: true }), null, NOW),
      "scheduling_link_invalid: a video room needs the id of its room", "a room without its id");
    const link = J(store.v2SchedulingCreateLink(JSON.stringify({ ...input, videoRoom: true, meetingRoomId: "abcdefghijklmnop",
      meetingOrigin: "https://book.example.test" }), null, NOW));
    eq(link.meetingUrl, `https://book.example.test/meet/abcdefghijklmnop#${link.roomSecret}`, "the guests' address of the room");
    const pub = store.v2SchedulingPublishLinkSealed(JSON.stringify(link), "[]", 1, NOW);
    assert(!pub.includes(link.roomSecret) && !pub.includes("abcdefghijklmnop"), "the publication holds no room in clear");
    const state = store.v2SchedulingPublishLink(null, pub, NOW);
    const seed = J(store.v2SchedulingSnapshotSeed(state));
    const snap = J(store.v2SchedulingOpenSnapshot(seed.ciphertext, link.secret, link.slug, seed.version));
    eq([snap.videoRoom, snap.meetingRoomId, snap.meetingUrl].join(" "), `true abcdefghijklmnop ${link.meetingUrl}`, "the snapshot's room");
    const slotId = seed.openSlotIds[0];
    const plan = J(store.v2SchedulingPlanClaim(JSON.stringify(snap), link.slug, link.secret, slotId, JSON.stringify(seed.openSlotIds),
      JSON.stringify({ name: "Bo", email: "bo@example.net", guestTimezone: "UTC" }), NOW));
    const sealed = J(store.v2SchedulingSealClaim(JSON.stringify(plan), snap.ownerPub));
    const made = J(store.v2SchedulingMaterializeBooking(JSON.stringify(link),
      JSON.stringify({ claimId: "c_r", slotId, sealedBooking: base64(JSON.stringify(sealed.sealedBooking)), receivedAt: NOW }), "[]", NOW));
    eq(`${made.event.meetingRoomId} ${made.event.meetingUrl}`, `abcdefghijklmnop ${snap.meetingUrl}`, "the event's room is the guest's");
  }],
];
