// The messages of a turn that one device runs for another: the request and
// its check on the serving side, and the frames that stream the reply back.
#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::turns {

using json::Value;
using wasm::Result;

// The relay's version; a request of a newer one answers requires_update.
inline constexpr int64_t kVersion = 1;

// The request body's text from {requestId, conversationId, baseEventId,
// userEventId, userEvent, provider, model, options, catalogVersion}.
Result<std::string> buildRequest(const Value& input);

// What the serving device makes of a request body, given what it serves
// ({providers: [{provider, models}]}) and its catalogue version:
// {ok: true, request} or {ok: false, code, message}.
Value validateRequest(std::string_view body, const Value& served, int64_t catalogVersion);

// A frame as the text sent under its subject, and back; decoding checks
// the type's fields and fails with "oruTurnDecodeFrame: …".
Result<std::string> encodeFrame(const Value& frame);
Result<Value> decodeFrame(std::string_view text);
// The subject stream a frame type travels on.
std::string_view streamOf(std::string_view type);

}  // namespace fg::oru::turns
