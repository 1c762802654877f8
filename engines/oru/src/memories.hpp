// Oru's notes to self as records: their check, which to bring into a turn
// (the ones that share most words with what is asked, within a token
// budget), which have gone unused long enough to offer for forgetting, and
// the extraction of new ones from a finished exchange.
#pragma once

#include <string>
#include <string_view>

#include "json.hpp"

namespace fg::oru::memories {

using json::Value;
using wasm::Result;

inline constexpr size_t kMaxText = 2000;  // code points
inline constexpr int kStaleDays = 180;

// {id, text, kind: "fact" | "preference" | "instruction", createdAt,
// lastUsedAt?, pinned?}: {ok, memory} (text folded, kind "fact" when
// absent) or {ok: false, error}.
Value validate(const Value& memory);
// The memories, most relevant to `query` first: shared words (case folded,
// three letters or more), then pinned, then most recently used or made.
Result<Value> sortByRelevance(const Value& memories, std::string_view query);
// The leading memories whose estimated tokens fit within `budget`.
Result<Value> selectWithinBudget(const Value& memories, double budget);
// Ids of unpinned memories neither used nor made within kStaleDays of `now`.
Result<Value> stale(const Value& memories, std::string_view now);

// An exchange is worth reading for memories when the user said something
// of their own ("remember", "I prefer", "my ... is", ...) in its last message.
bool shouldExtract(const Value& exchange);
// The request that asks the model for memories as JSON lines.
Result<std::string> extractionPrompt(const Value& exchange, const Value& known);
// The memories a reply names: [{text, kind}], checked, duplicates of
// `known` dropped.
Value parseExtraction(std::string_view reply, const Value& known);

// Tokens a text costs, estimated: one per four UTF-16 units, rounded up.
size_t estimateTokens(std::string_view text);

}  // namespace fg::oru::memories
