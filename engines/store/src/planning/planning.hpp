// The planning family: events and their occurrences, calendar sources,
// activities and user statistics, routine configurations and entries, user
// settings and day keys. Pure functions from the records and the caller's
// identifiers and time to the records to write.
#pragma once

#include <string>
#include <string_view>

#include "record.hpp"

namespace fg::store::planning {

Result<Value> createEvent(const Value& input, std::string_view id, std::string_view now);
Result<Value> patchEvent(const Value& existing, const Value& patch, std::string_view now);
// {occurrences: [{id, seriesId, n, start, end, startDay, endDay, allDay}],
//  warnings: [{eventId, reason}]} over a range {from, to, limit?, timezone?}.
Result<Value> eventsOccurring(const Value& events, const Value& range);
// The same as JSON text, as the glue hands it on.
Result<std::string> eventsOccurringText(const Value& events, const Value& range);
// The events with at least one occurrence in the range, as given.
Result<Value> eventsOverlapping(const Value& events, const Value& range);

Status validateDayKey(std::string_view day, std::string_view timezone);
// Whether a meeting link is an http(s) address the page may link to.
bool webAddress(std::string_view url);

Result<Value> createCalendarSource(const Value& input, std::string_view id, std::string_view now);
Result<Value> patchCalendarSource(const Value& existing, const Value& patch, std::string_view now);
std::string calendarExternalId(std::string_view accountId, std::string_view remoteCalendarId);

Result<Value> createActivity(const Value& input, std::string_view now);
Result<Value> orderActivities(const Value& activities);
Result<Value> userStats(const Value& records, std::string_view day);
Result<Value> mergeUserSettings(const Value& existing, const Value& patch, std::string_view now);

Result<Value> validateRoutineConfig(const Value& config, std::string_view now);
Result<Value> normalizeRoutineEntry(const Value& entry, std::string_view now);
Status ensureRoutineEntryIdentity(const Value& entry, const Value& existing);

// Outside calendars' accounts: what is known of a connection (never its
// credentials).
Result<Value> createIntegrationMetadata(const Value& input, std::string_view id, std::string_view now);
Result<Value> patchIntegrationMetadata(const Value& existing, const Value& patch, std::string_view now);

// A calendar's events into one source (null: Personal):
// {events: [records to write], created, updated, unchanged, archived,
//  skipped: [{uid, title, reason}]}.
Result<Value> importCalendarEvents(const Value& source, const Value& existing, const Value& import, std::string_view now);

// Local changes to an outside calendar's events, carried as the event's
// `externalWrite` until the calendar answers.
Result<Value> stageExternalEventCreate(const Value& event, std::string_view accountId, const Value& target,
                                       std::string_view now);
Result<Value> stageExternalEventUpdate(const Value& event, const Value& patch, const Value& target, std::string_view now);
Result<Value> stageExternalEventDelete(const Value& event, const Value& target, std::string_view now);
Result<Value> settleExternalEventWrite(const Value& event, const Value& outcome, const Value& remote, std::string_view now);
Result<Value> dismissExternalWriteError(const Value& event, std::string_view now);

Result<Value> createWorkflowRun(const Value& input, std::string_view now);

}  // namespace fg::store::planning
