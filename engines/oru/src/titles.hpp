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

}  // namespace fg::oru::titles
