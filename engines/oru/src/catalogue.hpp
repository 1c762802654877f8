// The model catalogue: which models there are, what they cost and how many
// steps one request may take with each. The engine carries its own list;
// the service may hand in a newer one, which replaces it until the engine
// is reset.
#pragma once

#include <optional>
#include <string_view>

#include "json.hpp"

namespace fg::oru::catalogue {

using json::Value;
using wasm::Result;

inline constexpr int64_t kMinTurns = 1;
inline constexpr int64_t kMaxTurns = 50;

// The catalogue in force: {version, defaultMaxTurns, models: [...]}.
const Value& current();
// Checks and installs a catalogue; answers {installed: n} (the number of
// models). A catalogue that fails the check leaves the one in force.
Result<Value> install(const Value& catalogue);
void reset();

// The entry a provider's model name stands for: the exact id, else the
// part after the last "/" (OpenRouter's "vendor/model"), else the longest
// id the name starts with followed by "-", ":" or "@" (dated and tagged
// versions); nullptr when none.
const Value* lookup(std::string_view model);

// The chat models a user may pick, and the image models.
Value selectable();
Value imageModels();

// US dollars for the tokens of one request; nothing when the model is
// unknown or has no price. Fails for counts that are not whole and >= 0.
Result<std::optional<double>> estimateCostUsd(std::string_view model, double input, double output,
                                              double cacheRead, double cacheWrite);

// Steps one request may take: the model's own limit, else the catalogue's.
int64_t defaultMaxTurns(std::optional<std::string_view> model);
// A limit the user set, kept within [kMinTurns, kMaxTurns] and whole; a
// value that is no number gives the catalogue's default.
int64_t clampMaxTurns(double n);

}  // namespace fg::oru::catalogue
