// Checking a run's outcome against the input it ran on, for a host that
// applies changes it did not watch being made: every change well formed,
// every "@handle" made by an earlier change, every id one of the snapshot's.
#pragma once

#include <string>
#include <vector>

#include "json.hpp"

namespace fg::stream {

// The problems found, each naming its change ("Change 2 (addTags): ...");
// none for an outcome that can be applied as it stands.
std::vector<std::string> outcomeProblems(const json::Value& outcome, const json::Value& input);

}  // namespace fg::stream
