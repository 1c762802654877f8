// Device records: what each of an account's devices publishes about itself
// through sync (its name, the public key of its device channel and what it
// lends the others, such as the assistant models it serves), and the
// envelopes that travel on that channel.
#pragma once

#include <string_view>

#include "record.hpp"

namespace fg::store::devices {

inline constexpr size_t kMaxModels = 64;
inline constexpr size_t kMaxModelName = 120;

// input V2DeviceRecord {name, platform, channelPublicKey (32 bytes, base64,
// or null), capabilities [{kind, providers?}], appVersion, lastSeenAt,
// now}; an "oruInference" capability's providers are V2DeviceInferenceProvider
// {provider, models}, their model names trimmed, blank or over-long ones
// dropped, duplicates removed, at most 64, and a provider left with none
// left out.
Result<Value> build(std::string_view deviceId, const Value& input);
// The record as readers use it, or null for none (or a deleted one).
Result<Value> read(const Value& record);

// An envelope {kind, body} as the text sealed on the channel, and back.
Result<std::string> encodeEnvelope(const Value& envelope);
Result<Value> decodeEnvelope(std::string_view text);

}  // namespace fg::store::devices
