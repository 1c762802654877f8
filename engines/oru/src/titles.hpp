// Titles for conversations the user has not named: what to ask the model
// after the first answer, and how its reply becomes a title.
#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::titles {

using json::Value;
using wasm::Err;
using wasm::Result;

inline constexpr size_t kMaxTitle = 60;     // code points
inline constexpr size_t kMaxExcerpt = 600;  // code points of each message in the prompt

// {messages: [{role, text}]} → "ask" when a title can be asked for (a user
// message and an answer, no title yet), "wait" before, "done" after.
Result<std::string> step(const Value& state);
// The request's text: the rule and the conversation's opening.
Result<std::string> prompt(const Value& state);
// The first line of the reply without labels, quotes, marks or a final
// full stop, cut at a word to kMaxTitle; "" when nothing usable is left.
std::string parse(std::string_view reply);

// The session with its title, from the model's reply ("model", read with
// `parse`) or the user's own ("user", folded and cut): title, titleSource,
// titledAt and titledAtMessages (how many messages it had then).
Result<Value> titled(const Value& session, std::string_view title, std::string_view source, std::string_view at);

// Whether a model's title can stay: a conversation that has grown to three
// times the messages it had when titled, and kReviewAfter at least, is
// asked about again; the user's own title always stays.
inline constexpr size_t kReviewAfter = 12;
Result<bool> stillFits(const Value& state);
// The request that asks whether `current` still fits, with the newest messages.
Result<std::string> reviewRequest(const Value& state, std::string_view current);
// True when the reply keeps the title (KEEP, or nothing usable).
bool reviewFits(std::string_view reply);

}  // namespace fg::oru::titles
