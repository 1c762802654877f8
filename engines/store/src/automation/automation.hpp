// A routine's automation: the workflow it runs each day at a time in a zone,
// its pause flag, the approval the user gave to one previewed plan, and the
// hold the runner sets when a run would make kinds of changes that approval
// did not cover. The record lives in the routine's `automation` field; these
// operations read it, decide whether a run is due, and check a run's
// changes against what was approved.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::automation {

// The automation as stored, with its defaults filled in; fails with
// "v2_routine_automation_invalid" and what is wrong.
Result<Value> normalize(const Value& automation);

// What an approval of this plan covers: the routine's own settings, the
// workflow's version, the code's fingerprint and the kinds of change the
// previewed run made.
Result<Value> approvalSubject(const Value& automation, const Value& plan);

// The automation with the plan approved (and any review hold lifted).
Result<Value> approve(const Value& automation, const Value& plan, const Value& approval, std::string_view now);

// A stable identifier for what one routine's runs make under one key, so
// two devices running the same slot write the same record.
std::string artifactId(std::string_view routineId, std::string_view key);

// The kinds of change a run of this trigger may make without asking again.
Result<Value> effectKinds(std::string_view trigger, const Value& automation);

// A run's changes against the approval: {allowed, kinds, newKinds}.
Result<Value> checkEffects(const Value& automation, const Value& effects);

// The runner's view of the automation now: its status, why approval is
// needed, whether a run is due (and for which slot) and the next time.
Result<Value> planTick(const Value& automation, const Value& state, const Value& context, std::string_view now,
                       std::string_view timezone);

// The next `count` times the automation runs after `now`.
Result<Value> upcoming(const Value& automation, std::string_view now, int32_t count);

}  // namespace fg::store::automation
