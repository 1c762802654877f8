// The routine automation family as the glue calls it: the automation, plans
// and states as JSON text, times and zones as texts.
#include "automation/automation.hpp"
#include "export_helpers.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace ra = fg::store::automation;

// The Result from normalize goes to jsonOut unopened, so the stored form and the failure text
// leave by the same return.
FG_EXPORT("v2RoutineAutomationNormalize") Ref v2RoutineAutomationNormalize(IN(automation)) {
  JSON_ARG(a, automation, "V2RoutineAutomation");
  return jsonOut(ra::normalize(a));
}

// Neither argument is changed: the subject is worked out from the automation and the plan and
// handed back as a new value.
FG_EXPORT("v2RoutineAutomationApprovalSubject") Ref v2RoutineAutomationApprovalSubject(IN(automation), IN(plan)) {
  JSON_ARG(a, automation, "V2RoutineAutomation");
  JSON_ARG(p, plan, "V2RoutineAutomationPlan");
  return jsonOut(ra::approvalSubject(a, p));
}

// Three arguments arrive as JSON and are read in turn before approve runs; `now` is plain text and
// is passed on without being parsed here.
FG_EXPORT("v2RoutineAutomationApprove")
Ref v2RoutineAutomationApprove(IN(automation), IN(plan), IN(approval), IN(now)) {
  JSON_ARG(a, automation, "V2RoutineAutomation");
  JSON_ARG(p, plan, "V2RoutineAutomationPlan");
  JSON_ARG(g, approval, "V2RoutineAutomationApprovalInput");
  return jsonOut(ra::approve(a, p, g, ARG(now).text()));
}

// Uses textOut where the others use jsonOut: artifactId returns a bare string and has no failure
// to report, so the caller gets the identifier itself and not JSON.
FG_EXPORT("v2RoutineAutomationArtifactId") Ref v2RoutineAutomationArtifactId(IN(routineId), IN(key)) {
  return textOut(ra::artifactId(ARG(routineId).text(), ARG(key).text()));
}

// The `kind` argument is what effectKinds takes as its trigger, and it comes before the automation
// in both signatures.
FG_EXPORT("v2RoutineAutomationEffectKinds") Ref v2RoutineAutomationEffectKinds(IN(kind), IN(automation)) {
  JSON_ARG(a, automation, "V2RoutineAutomation");
  return jsonOut(ra::effectKinds(ARG(kind).text(), a));
}

FG_EXPORT("v2RoutineAutomationCheckEffects") Ref v2RoutineAutomationCheckEffects(IN(automation), IN(effects)) {
  JSON_ARG(a, automation, "V2RoutineAutomation");
  JSON_ARG(e, effects, "V2RoutineAutomationEffects");
  return jsonOut(ra::checkEffects(a, e));
}

FG_EXPORT("v2RoutineAutomationPlanTick")
Ref v2RoutineAutomationPlanTick(IN(automation), IN(state), IN(context), IN(now), IN(timezone)) {
  JSON_ARG(a, automation, "V2RoutineAutomation");
  JSON_ARG(s, state, "V2RoutineAutomationState");
  JSON_ARG(c, context, "V2RoutineAutomationContext");
  // An absent timezone becomes the empty text, because planTick takes a plain view and has no
  // other way to be told that none was given.
  return jsonOut(ra::planTick(a, s, c, ARG(now).text(), ARG(timezone).present() ? ARG(timezone).text() : ""));
}

// The count crosses as a plain 32-bit number, not as JSON, and reaches upcoming as it came.
FG_EXPORT("v2RoutineAutomationUpcoming") Ref v2RoutineAutomationUpcoming(IN(automation), IN(now), int32_t count) {
  JSON_ARG(a, automation, "V2RoutineAutomation");
  return jsonOut(ra::upcoming(a, ARG(now).text(), count));
}
