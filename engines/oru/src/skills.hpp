// The managed skills the service publishes: a signed envelope that lists
// each skill with the SHA-256 of its body, accepted only under a key the
// page trusts and only when newer than the one held; bodies fetched apart
// and kept only when they match the envelope.
//
// Envelope: UTF-8 JSON {v: 1, keyId, payload, signature}: payload is the
// JSON text {sequence, issuedAt, skills: [{id, name, description, sha256,
// size}]}, signature the base64 Ed25519 signature of the payload's bytes.
#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::skills {

using json::Value;
using wasm::Result;

inline constexpr size_t kMaxBody = 256 * 1024;
inline constexpr size_t kMaxSkills = 200;
// How long an envelope is kept before the service is asked again.
inline constexpr int64_t kRefreshSeconds = 6 * 3600;

// {ok, keyId, payload} or {ok: false, error}. `keys` is {keyId: base64
// public key}.
Value verify(std::string_view envelope, const Value& keys);
bool sequenceAccepted(const Value& state, double sequence);
// No envelope yet, or the last check kRefreshSeconds ago or more (and no
// retryAfter still ahead).
bool refreshDue(const Value& state, std::string_view now);
// {accepted: true, state, fetch: [sha256 not yet held]} or {accepted:
// false, reason, state} (the state then only records the check).
Value accept(std::string_view envelope, const Value& keys, const Value& state, std::string_view now);
// Whether a body is the one the envelope names: {ok} or {ok: false, error}.
Value checkBody(std::string_view body, const Value& skill);
// The state with the body held for the skill with that sha256; fails when
// the envelope does not list it or the body does not match.
Result<Value> install(std::string_view body, const Value& state, std::string_view sha256, std::string_view now);
// The held skill that fits a request best by the words of its name and
// description, or null.
Value choose(const Value& state, std::string_view request);

}  // namespace fg::oru::skills
