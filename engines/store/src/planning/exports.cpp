// The planning family as the glue calls it: records as JSON text in and
// out, identifiers, times and day keys as texts; and the holiday calendars.
#include "export_helpers.hpp"
#include "holidays.hpp"
#include "planning.hpp"

using namespace fg::store;
using namespace fg::store::exports;
namespace pn = fg::store::planning;

// An empty id is refused, and the input must carry both `startTime` and `endTime`; a missing
// `profileId` becomes "human". Creating only builds the record: the caller has to write what comes
// back.
FG_EXPORT("v2PlanningCreateEvent") Ref v2PlanningCreateEvent(IN(input), IN(id), IN(now)) {
  JSON_ARG(in, input, "PlanningEventCreate");
  return jsonOut(pn::createEvent(in, ARG(id).text(), ARG(now).text()));
}

// Only the fields present in the patch change, but the time rules run on the merged record, so
// moving `startTime` alone past the stored `endTime` fails. Turning `allDay` on for a timed event
// needs both times as dates in the same patch. It also clears the timezone, which turning `allDay`
// off again does not bring back.
FG_EXPORT("v2PlanningPatchEvent") Ref v2PlanningPatchEvent(IN(existing), IN(patch), IN(now)) {
  JSON_ARG(old, existing, "PlanningEvent");
  JSON_ARG(p, patch, "PlanningEventPatch");
  return jsonOut(pn::patchEvent(old, p, ARG(now).text()));
}

// The rows arrive as finished JSON text, so they leave through textOut and no value tree is built
// for a long list. A `limit` left out counts as 200 and one above 100000 is cut to that. An
// unknown timezone in the range reads as UTC here, while v2PlanningValidateDayKey refuses one.
FG_EXPORT("v2PlanningEventsOccurring") Ref v2PlanningEventsOccurring(IN(events), IN(range)) {
  JSON_ARG(list, events, "PlanningEvent list");
  JSON_ARG(r, range, "PlanningOccurrenceRange");
  return textOut(pn::eventsOccurringText(list, r));
}

// Answers the event records themselves, not their occurrences. The range's `limit` is replaced by
// 1, because a single occurrence in the window is enough to keep an event; archived and deleted
// events are left out.
FG_EXPORT("v2PlanningEventsOverlapping") Ref v2PlanningEventsOverlapping(IN(events), IN(range)) {
  JSON_ARG(list, events, "PlanningEvent list");
  JSON_ARG(r, range, "PlanningOccurrenceRange");
  return jsonOut(pn::eventsOverlapping(list, r));
}

FG_EXPORT("v2PlanningValidateDayKey") Ref v2PlanningValidateDayKey(IN(day), IN(timezone)) {
  // An absent timezone becomes "", which skips the zone check and leaves only the day to test. A
  // zone that is given is checked before the day, so when both are wrong the error names the zone.
  return nothingOut(pn::validateDayKey(ARG(day).text(), ARG(timezone).present() ? ARG(timezone).text() : ""));
}

FG_EXPORT("v2PlanningCreateCalendarSource") Ref v2PlanningCreateCalendarSource(IN(input), IN(id), IN(now)) {
  JSON_ARG(in, input, "PlanningCalendarSourceCreate");
  return jsonOut(pn::createCalendarSource(in, ARG(id).text(), ARG(now).text()));
}

FG_EXPORT("v2PlanningPatchCalendarSource") Ref v2PlanningPatchCalendarSource(IN(existing), IN(patch), IN(now)) {
  JSON_ARG(old, existing, "PlanningCalendarSource");
  JSON_ARG(p, patch, "PlanningCalendarSourcePatch");
  return jsonOut(pn::patchCalendarSource(old, p, ARG(now).text()));
}

// The identifier comes as a plain string with no error to carry, hence textRef instead of the
// Result and Status wrappers its neighbours use.
FG_EXPORT("v2PlanningCalendarExternalId") Ref v2PlanningCalendarExternalId(IN(accountId), IN(remoteCalendarId)) {
  return fg::wasm::textRef(pn::calendarExternalId(ARG(accountId).text(), ARG(remoteCalendarId).text()));
}

FG_EXPORT("v2PlanningCreateActivity") Ref v2PlanningCreateActivity(IN(input), IN(now)) {
  JSON_ARG(in, input, "PlanningActivityCreate");
  return jsonOut(pn::createActivity(in, ARG(now).text()));
}

FG_EXPORT("v2PlanningOrderActivities") Ref v2PlanningOrderActivities(IN(activities)) {
  JSON_ARG(list, activities, "PlanningActivity list");
  return jsonOut(pn::orderActivities(list));
}

FG_EXPORT("v2PlanningUserStats") Ref v2PlanningUserStats(IN(records), IN(day)) {
  JSON_ARG(list, records, "PlanningActivity list");
  return jsonOut(pn::userStats(list, ARG(day).text()));
}

FG_EXPORT("v2PlanningMergeUserSettings") Ref v2PlanningMergeUserSettings(IN(existing), IN(patch), IN(now)) {
  JSON_ARG(old, existing, "PlanningUserSettings");
  JSON_ARG(p, patch, "PlanningUserSettings patch");
  return jsonOut(pn::mergeUserSettings(old, p, ARG(now).text()));
}

FG_EXPORT("v2PlanningValidateRoutineConfig") Ref v2PlanningValidateRoutineConfig(IN(config), IN(now)) {
  JSON_ARG(c, config, "PlanningRoutineConfig");
  return jsonOut(pn::validateRoutineConfig(c, ARG(now).text()));
}

FG_EXPORT("v2PlanningNormalizeRoutineEntry") Ref v2PlanningNormalizeRoutineEntry(IN(entry), IN(now)) {
  JSON_ARG(e, entry, "PlanningRoutineEntry");
  return jsonOut(pn::normalizeRoutineEntry(e, ARG(now).text()));
}

FG_EXPORT("v2PlanningEnsureRoutineEntryIdentity") Ref v2PlanningEnsureRoutineEntryIdentity(IN(entry), IN(existing)) {
  JSON_ARG(e, entry, "PlanningRoutineEntry");
  JSON_ARG(old, existing, "PlanningRoutineEntry");
  // Only success or an error comes back, as the check yields a Status; the caller goes on with the
  // entry it passed in.
  return nothingOut(pn::ensureRoutineEntryIdentity(e, old));
}

FG_EXPORT("v2PlanningCreateIntegrationMetadata") Ref v2PlanningCreateIntegrationMetadata(IN(input), IN(id), IN(now)) {
  JSON_ARG(in, input, "IntegrationAccountMetadataCreate");
  return jsonOut(pn::createIntegrationMetadata(in, ARG(id).text(), ARG(now).text()));
}

FG_EXPORT("v2PlanningPatchIntegrationMetadata") Ref v2PlanningPatchIntegrationMetadata(IN(existing), IN(patch), IN(now)) {
  JSON_ARG(old, existing, "IntegrationAccountMetadata");
  JSON_ARG(p, patch, "IntegrationAccountMetadataPatch");
  return jsonOut(pn::patchIntegrationMetadata(old, p, ARG(now).text()));
}

// The import works against the events passed as `existing`, and its answer mixes records with
// counts: nothing is saved until the caller writes the `events` part.
FG_EXPORT("v2PlanningImportCalendarEvents")
Ref v2PlanningImportCalendarEvents(IN(source), IN(existing), IN(import), IN(now)) {
  JSON_ARG(src, source, "PlanningCalendarSource");
  JSON_ARG(list, existing, "PlanningEvent list");
  JSON_ARG(in, import, "CalendarImport");
  return jsonOut(pn::importCalendarEvents(src, list, in, ARG(now).text()));
}

// First half of a two-step write: the returned event holds the pending change in `externalWrite`.
// The caller stores it, and hands it to v2PlanningSettleExternalEventWrite once the calendar has
// answered.
FG_EXPORT("v2PlanningStageExternalEventCreate")
Ref v2PlanningStageExternalEventCreate(IN(event), IN(accountId), IN(target), IN(now)) {
  JSON_ARG(e, event, "PlanningEvent");
  JSON_ARG(t, target, "PlanningCalendarSource");
  return jsonOut(pn::stageExternalEventCreate(e, ARG(accountId).text(), t, ARG(now).text()));
}

FG_EXPORT("v2PlanningStageExternalEventUpdate")
Ref v2PlanningStageExternalEventUpdate(IN(event), IN(patch), IN(target), IN(now)) {
  JSON_ARG(e, event, "PlanningEvent");
  JSON_ARG(p, patch, "PlanningEventPatch");
  JSON_ARG(t, target, "PlanningCalendarSource");
  return jsonOut(pn::stageExternalEventUpdate(e, p, t, ARG(now).text()));
}

// Deleting is staged like a create or an update, so the result is again an event record to store,
// not a bare confirmation.
FG_EXPORT("v2PlanningStageExternalEventDelete") Ref v2PlanningStageExternalEventDelete(IN(event), IN(target), IN(now)) {
  JSON_ARG(e, event, "PlanningEvent");
  JSON_ARG(t, target, "PlanningCalendarSource");
  return jsonOut(pn::stageExternalEventDelete(e, t, ARG(now).text()));
}

// No state is kept here between staging and settling, so `event` must be the record as it was
// staged, with its `externalWrite` still in place.
FG_EXPORT("v2PlanningSettleExternalEventWrite")
Ref v2PlanningSettleExternalEventWrite(IN(event), IN(outcome), IN(remote), IN(now)) {
  JSON_ARG(e, event, "PlanningEvent");
  JSON_ARG(o, outcome, "PlanningExternalWriteOutcome");
  JSON_ARG(r, remote, "PlanningExternalRemoteEvent");
  return jsonOut(pn::settleExternalEventWrite(e, o, r, ARG(now).text()));
}

FG_EXPORT("v2PlanningDismissExternalWriteError") Ref v2PlanningDismissExternalWriteError(IN(event), IN(now)) {
  JSON_ARG(e, event, "PlanningEvent");
  return jsonOut(pn::dismissExternalWriteError(e, ARG(now).text()));
}

FG_EXPORT("v2PlanningCreateWorkflowRun") Ref v2PlanningCreateWorkflowRun(IN(input), IN(now)) {
  JSON_ARG(in, input, "PlanningWorkflowRunCreate");
  return jsonOut(pn::createWorkflowRun(in, ARG(now).text()));
}

FG_EXPORT("calendarHolidays") Ref calendarHolidays(IN(region), IN(options), IN(from), IN(to)) {
  JSON_ARG(o, options, "V2HolidayOptions");
  // Null options become an empty object, which reads as observances switched off. Both `from` and
  // `to` count as part of the range.
  return jsonOut(fg::store::holidays::calendarHolidays(ARG(region).text(), o.is_null() ? Value::object() : o,
                                                       ARG(from).text(), ARG(to).text()));
}
