// Connect links, attestations, activity status, capability schemas, index
// records and snapshot identity: the operations behind exports.cpp.
// Constructions are described in ../../DESIGN.md.
#pragma once

#include <optional>
#include <string_view>

#include "values.hpp"

namespace fg::links {

// Eight distinct texts, one per purpose, each ending in its own version. A purpose can move to a
// new version without touching the others, provided no two ever become equal.
inline constexpr std::string_view kLabelConnectLink = "ferngrove-connect-link-v1";
inline constexpr std::string_view kLabelConnectCard = "ferngrove-connect-card-v1";
inline constexpr std::string_view kLabelConnectIntro = "ferngrove-connect-intro-v1";
inline constexpr std::string_view kLabelKeyComparison = "ferngrove-key-comparison-v1";
inline constexpr std::string_view kLabelAttestation = "ferngrove-attestation-v1";
inline constexpr std::string_view kLabelActivityStatus = "ferngrove-activity-status-v1";
inline constexpr std::string_view kLabelCapabilitySchema = "ferngrove-capability-schema-v1";
inline constexpr std::string_view kLabelSnapshotContent = "ferngrove-snapshot-content-v1";

inline constexpr std::string_view kIntroKind = "connect-intro";
// How far a filing time (the service's clock) may lie ahead of this device's.
inline constexpr int64_t kClockSkewMs = 300000;

// In milliseconds: 180000 is three minutes, so three 60-second refreshes fit in one lifetime. The
// refresh must stay shorter than the lifetime.
inline constexpr int64_t kActivityTtlMs = 180000;
inline constexpr int64_t kActivityRefreshMs = 60000;
inline constexpr int64_t kActivityIdleAfterMs = 300000;
// Half the writer's refresh interval: 30 seconds against 60.
inline constexpr int64_t kActivityReaderRefreshMs = 30000;

// A time or counter the caller passes as a script number.
Result<int64_t> wholeNumber(double v, const char* what);

// Connect links.
Text connectNewLinkId();
// An absent display name is distinct from an empty one, so nullopt and "" must not be swapped.
// Expiry arrives as a script number, like the other times below.
Result<Text> connectCreateLink(View ownerSecret, View ownerSigningPublic, std::optional<std::string_view> displayName,
                               std::string_view linkId, double expiry);
struct CardIn {
  // Both views borrow the caller's text, which must outlive the call the card is passed to.
  int32_t v;
  std::string_view nonce, ciphertext;
};
Result<Text> connectOpenCard(const CardIn& card, std::string_view fragment, std::string_view linkId, double expiry,
                             double now);
// Takes the same card, fragment, link id and expiry as connectOpenCard, plus the visitor's own
// secret and the plaintext to seal.
Result<Text> connectSealIntro(View plaintext, View visitorSecret, const CardIn& card, std::string_view fragment,
                              std::string_view linkId, double expiry, double now);
Result<Text> connectOpenIntro(std::string_view intro, View ownerSecret, View visitorPublic, double filedAt, double now);
// A plain bool has no error channel, so a malformed intro can only come back as true or false.
bool connectIsLinkIntro(std::string_view intro);
Result<Text> connectComparisonCode(View a, View b);

// Signature attestations.
Result<Text> attestSignature(std::string_view input, View signingSecret);
Result<Text> attestationStatementCanonicalJson(std::string_view statement);
// Returns Text and not a Result, so a failed check has to be told from the text itself. The two
// optional arguments distinguish a value not given from an empty one.
Text verifyAttestation(std::string_view attestation, std::optional<std::string_view> contentSha256,
                       std::optional<View> publicKey);

// Activity status.
Text activityStatusConstants();
Result<Text> activityStatusCurrent(std::string_view chosen, double lastActiveAtMs, double nowMs);
Result<Text> activityStatusSeal(std::string_view state, View key, std::string_view subject, double nowMs,
                                std::optional<View> signingSecret);
// The key and subject match the parameters of activityStatusSeal. The optional key here is the
// public half, where sealing takes the secret one.
Result<Text> activityStatusOpen(std::string_view sealed, View key, std::string_view subject, double nowMs,
                                std::optional<View> signingPublic);
// lastState is nullopt when there is no earlier state to compare with, which differs from an empty
// state.
Result<bool> activityStatusWriteDue(double lastWrittenAtMs, std::optional<std::string_view> lastState,
                                    std::string_view state, double nowMs);

// Capability schemas.
Result<Text> capabilitySchemaSign(std::string_view schema, View signingSecret);
// Gives no reason for a refusal, unlike the Result-returning calls around it.
bool capabilitySchemaVerify(std::string_view signedSchema, std::optional<View> trustedPublic);
Result<Text> capabilitySchemaCanonicalBytes(std::string_view schema);
Result<Text> capabilitySchemaCanonicalHash(std::string_view schema);
// A nullopt current means there is no schema yet to compare the candidate with.
Result<bool> capabilitySchemaAcceptOver(std::string_view candidate, std::optional<std::string_view> current);
Result<Text> capabilitySchemaCapabilitiesFor(std::string_view schema, std::string_view role);
Result<bool> capabilitySchemaIsFresh(std::string_view schema, double nowMs);
Result<bool> capabilitySchemaRevocationRequiresRotation(std::string_view previous, std::string_view next);
Result<bool> capabilityCarriesKey(std::string_view schema, std::string_view capability);

}  // namespace fg::links
