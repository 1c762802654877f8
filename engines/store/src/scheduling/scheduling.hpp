// Scheduling links: a booking page that people without an account open.
//
// The owner's devices compute the open slots from the link's hours and the
// owner's busy times, seal them into a snapshot under a key derived from the
// link's secret, and publish that with an opaque description of the slots
// (ids, day groups, which slots a booking closes) that lets the service keep
// the open list without reading any time. The secret travels only in the
// link's fragment, so the service never holds it. A guest opens the
// snapshot, seals the booking to the link's box key (only the owner's
// devices open it), and proves knowledge of the secret with a MAC under a
// proof key the service was given. Received bookings become an event, a
// person and a participation with identifiers derived from the claim, so
// every device that receives the same claim writes the same records.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::scheduling {

struct Limits {
  static constexpr int kMaxNameChars = 100;
  static constexpr int kMaxEmailChars = 254;
  static constexpr int kMaxNoteChars = 1000;
  static constexpr int kMaxSealedBookingBytes = 6144;
  static constexpr int kMaxSlots = 6000;
  static constexpr int kMaxClaims = 500;
  static constexpr int kMaxSnapshotChars = 4 << 20;
  static constexpr int kMaxBusy = 2000;
};
Value limits();

// Link records.
Result<Value> createLink(const Value& input, const Value& existing, std::string_view now);
Result<Value> revokeLink(const Value& link, std::string_view now);

// Texts of the link's address: the slug (16 bytes) in the path and the
// secret (32 bytes) in the fragment, both base64url without padding.
Result<std::string> encodeSlug(wasm::View bytes);
Status validateSlug(std::string_view slug);
Result<std::string> encodeSecret(wasm::View bytes);
// The secret's 32 bytes as 64 lowercase hex digits.
Result<std::string> decodeSecret(std::string_view fragment);
// {snapshotKey, proofKey, slotKey} as hex.
Result<Value> deriveLinkKeys(std::string_view secret, std::string_view slug);
Result<std::string> slotId(std::string_view slotKeyHex, int64_t startMs, int64_t endMs);

// Availability.
Result<Value> computeSlots(const Value& link, const Value& busy, std::string_view now);
Result<Value> buildSnapshot(const Value& link, const Value& slots, int64_t version, std::string_view now);
Result<std::string> sealSnapshot(const Value& snapshot, std::string_view secret);
Result<Value> openSnapshot(std::string_view ciphertext, std::string_view fragment, std::string_view slug, int64_t version);
Result<Value> publishLinkSealed(const Value& link, const Value& busy, int64_t version, std::string_view now);
Result<std::string> publishLinkSealedText(const Value& link, const Value& busy, int64_t version, std::string_view now);
Result<Value> publicationCoverage(const Value& link, std::string_view now);
Result<Value> slotsInTimezone(const Value& slots, const Value& openSlotIds, std::string_view timezone, std::string_view now);
Result<std::string> slotsInTimezoneText(const Value& slots, const Value& openSlotIds, std::string_view timezone,
                                        std::string_view now);

// The guest's claim.
Result<Value> planClaim(const Value& snapshot, std::string_view slug, std::string_view fragment, std::string_view slotId,
                        const Value& openSlotIds, const Value& guest, std::string_view now);
Result<Value> sealClaim(const Value& plan, std::string_view ownerPub);
Result<std::string> claimProof(std::string_view proofKeyHex, std::string_view slug, int64_t version, std::string_view slotId,
                               std::string_view box);
bool verifyClaimProof(std::string_view proofKeyHex, std::string_view slug, int64_t version, std::string_view slotId,
                      std::string_view box, std::string_view proof);

// The service's side: the stored state of a published link.
Result<Value> publishLink(const Value& existing, const Value& publication, std::string_view now);
Result<Value> snapshotSeed(const Value& state);
Result<Value> openClaim(const Value& body);
Result<Value> verifyBooking(const Value& state, const Value& claim, std::string_view now);
Result<Value> slotConflicts(const Value& state, std::string_view slotId);

// The owner's side of a received claim.
Result<std::string> bookingEventId(std::string_view linkId, std::string_view claimId);
Result<Value> materializeBooking(const Value& link, const Value& claim, const Value& persons, std::string_view now);

}  // namespace fg::store::scheduling
