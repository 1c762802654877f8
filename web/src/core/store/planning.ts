// The "V2 planning", "V2 people" and "Holiday calendars" areas: events and
// their expansion, routines, activities, settings, people and
// participations, through the record store engine.
import { storeWasm } from "../engines/store";
import { json, loadOperations, optionalText, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const PLANNING_OPERATIONS = [
  "v2PlanningCreateEvent", "v2PlanningPatchEvent", "v2PlanningEventsOccurring", "v2PlanningEventsOverlapping",
  "v2PlanningValidateDayKey", "v2PlanningCreateCalendarSource", "v2PlanningPatchCalendarSource",
  "v2PlanningCalendarExternalId", "v2PlanningCreateActivity", "v2PlanningOrderActivities", "v2PlanningUserStats",
  "v2PlanningMergeUserSettings", "v2PlanningValidateRoutineConfig", "v2PlanningNormalizeRoutineEntry",
  "v2PlanningEnsureRoutineEntryIdentity", "v2PlanningCreateIntegrationMetadata", "v2PlanningPatchIntegrationMetadata",
  "v2PlanningCreateWorkflowRun", "v2PlanningImportCalendarEvents", "v2PlanningStageExternalEventCreate",
  "v2PlanningStageExternalEventUpdate", "v2PlanningStageExternalEventDelete", "v2PlanningSettleExternalEventWrite",
  "v2PlanningDismissExternalWriteError",
] as const;

export const PEOPLE_OPERATIONS = [
  "v2PeopleCreateEmailPerson", "v2PeopleCreateNamedPerson", "v2PeopleCreateParticipation", "v2PeopleCreatePerson",
  "v2PeopleFindEmailPerson", "v2PeoplePersonForContact", "v2PeoplePlanSelection", "v2PeopleRecordDelivery",
  "v2PeopleRecordResponse", "v2PeopleUpdatePerson",
] as const;

export const PLANNING_AREA: AreaSpec<(typeof PLANNING_OPERATIONS)[number]> = {
  area: "V2 planning", context: "V2 planning requires store-WASM", operations: PLANNING_OPERATIONS,
};
export const PEOPLE_AREA: AreaSpec<(typeof PEOPLE_OPERATIONS)[number]> = {
  area: "V2 people", context: "V2 people requires store-WASM", operations: PEOPLE_OPERATIONS,
};
export const HOLIDAYS_AREA: AreaSpec<"calendarHolidays"> = {
  area: "Holiday calendars", context: "Holiday calendars require store-WASM", operations: ["calendarHolidays"], plural: true,
};

export interface OccurrenceRange {
  from: string;
  to: string;
  limit?: number;
  timezone?: string;
}

// What an import writes and what it left out ({uid, title, reason}).
export interface CalendarImportPlan {
  events: Rec[];
  created: number;
  updated: number;
  unchanged: number;
  archived: number;
  skipped: { uid: string; title: string; reason: string }[];
}

// A calendar's answer to the write it was sent for.
export interface ExternalWriteOutcome {
  op: "create" | "update" | "delete";
  stagedAt: string;
  ok: boolean;
  error?: string | null;
}

export function planningAdapter(ops: Operations<(typeof PLANNING_OPERATIONS)[number]>) {
  const j = json;
  return {
    createEvent: (a: { input: Rec; id: string; now: string }) => parsed<Rec>(ops.v2PlanningCreateEvent(j(a.input), a.id, a.now)),
    patchEvent: (a: { existing: Rec; patch: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningPatchEvent(j(a.existing), j(a.patch), a.now)),
    eventsOccurring: (a: { events: readonly Rec[]; range: OccurrenceRange }) =>
      parsed<{ occurrences: Rec[]; warnings: { eventId: string; reason: string }[] }>(
        ops.v2PlanningEventsOccurring(j(a.events), j(a.range))),
    eventsOverlapping: (a: { events: readonly Rec[]; range: OccurrenceRange }) =>
      parsed<Rec[]>(ops.v2PlanningEventsOverlapping(j(a.events), j(a.range))),
    validateDayKey: (a: { day: string; timezone?: string | null }) => void ops.v2PlanningValidateDayKey(a.day, a.timezone ?? null),
    createCalendarSource: (a: { input: Rec; id: string; now: string }) =>
      parsed<Rec>(ops.v2PlanningCreateCalendarSource(j(a.input), a.id, a.now)),
    patchCalendarSource: (a: { existing: Rec; patch: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningPatchCalendarSource(j(a.existing), j(a.patch), a.now)),
    calendarExternalId: (a: { accountId: string; remoteCalendarId: string }) =>
      optionalText(ops.v2PlanningCalendarExternalId(a.accountId, a.remoteCalendarId)) as string,
    createActivity: (a: { input: Rec; now: string }) => parsed<Rec>(ops.v2PlanningCreateActivity(j(a.input), a.now)),
    orderActivities: (a: { activities: readonly Rec[] }) => parsed<Rec[]>(ops.v2PlanningOrderActivities(j(a.activities))),
    userStats: (a: { records: readonly Rec[]; day: string }) => parsed<Rec>(ops.v2PlanningUserStats(j(a.records), a.day)),
    mergeUserSettings: (a: { existing: Rec | null; patch: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningMergeUserSettings(a.existing ? j(a.existing) : null, j(a.patch), a.now)),
    validateRoutineConfig: (a: { config: Rec; now: string }) => parsed<Rec>(ops.v2PlanningValidateRoutineConfig(j(a.config), a.now)),
    normalizeRoutineEntry: (a: { entry: Rec; now: string }) => parsed<Rec>(ops.v2PlanningNormalizeRoutineEntry(j(a.entry), a.now)),
    ensureRoutineEntryIdentity: (a: { entry: Rec; existing: Rec | null }) =>
      void ops.v2PlanningEnsureRoutineEntryIdentity(j(a.entry), a.existing ? j(a.existing) : null),
    createIntegrationMetadata: (a: { input: Rec; id: string; now: string }) =>
      parsed<Rec>(ops.v2PlanningCreateIntegrationMetadata(j(a.input), a.id, a.now)),
    patchIntegrationMetadata: (a: { existing: Rec; patch: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningPatchIntegrationMetadata(j(a.existing), j(a.patch), a.now)),
    createWorkflowRun: (a: { input: Rec; now: string }) => parsed<Rec>(ops.v2PlanningCreateWorkflowRun(j(a.input), a.now)),
    importCalendarEvents: (a: { source: Rec | null; existing: readonly Rec[]; import: Rec; now: string }) =>
      parsed<CalendarImportPlan>(ops.v2PlanningImportCalendarEvents(a.source ? j(a.source) : null, j(a.existing), j(a.import), a.now)),
    stageExternalEventCreate: (a: { event: Rec; accountId: string; target: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningStageExternalEventCreate(j(a.event), a.accountId, j(a.target), a.now)),
    stageExternalEventUpdate: (a: { event: Rec; patch: Rec; target: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningStageExternalEventUpdate(j(a.event), j(a.patch), j(a.target), a.now)),
    stageExternalEventDelete: (a: { event: Rec; target: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningStageExternalEventDelete(j(a.event), j(a.target), a.now)),
    settleExternalEventWrite: (a: { event: Rec; outcome: ExternalWriteOutcome; remote: { remoteEventId?: string | null } | null; now: string }) =>
      parsed<Rec>(ops.v2PlanningSettleExternalEventWrite(j(a.event), j(a.outcome), a.remote ? j(a.remote) : null, a.now)),
    dismissExternalWriteError: (a: { event: Rec; now: string }) =>
      parsed<Rec>(ops.v2PlanningDismissExternalWriteError(j(a.event), a.now)),
  };
}
export type PlanningAdapter = ReturnType<typeof planningAdapter>;

export function peopleAdapter(ops: Operations<(typeof PEOPLE_OPERATIONS)[number]>) {
  const j = json;
  return {
    createEmailPerson: (a: { email: string; idSuffix: string; now: string }) =>
      parsed<Rec>(ops.v2PeopleCreateEmailPerson(a.email, a.idSuffix, a.now)),
    createNamedPerson: (a: { name: string; idSuffix: string; now: string }) =>
      parsed<Rec>(ops.v2PeopleCreateNamedPerson(a.name, a.idSuffix, a.now)),
    createPerson: (a: { patch: Rec; idSuffix: string; now: string }) => parsed<Rec>(ops.v2PeopleCreatePerson(j(a.patch), a.idSuffix, a.now)),
    updatePerson: (a: { existing: Rec; patch: Rec; now: string }) =>
      parsed<Rec>(ops.v2PeopleUpdatePerson(j(a.existing), j(a.patch), a.now)),
    findEmailPerson: (a: { records: readonly Rec[]; email: string }) => parsed<Rec | null>(ops.v2PeopleFindEmailPerson(j(a.records), a.email)),
    personForContact: (a: { records: readonly Rec[]; contact: Rec; now: string }) =>
      parsed<Rec>(ops.v2PeoplePersonForContact(j(a.records), j(a.contact), a.now)),
    createParticipation: (a: { eventId: string; personId: string; now: string }) =>
      parsed<Rec>(ops.v2PeopleCreateParticipation(a.eventId, a.personId, a.now)),
    planSelection: (a: { eventId: string; currentPersonIds: string[]; initialPersonIds: string[]; existing: readonly Rec[] }) =>
      parsed<{ add: string[]; remove: Rec[] }>(
        ops.v2PeoplePlanSelection(a.eventId, j(a.currentPersonIds), j(a.initialPersonIds), j(a.existing))),
    recordDelivery: (a: { existing: Rec; via: "message" | "email"; inviteToken?: string | null; now: string }) =>
      parsed<Rec>(ops.v2PeopleRecordDelivery(j(a.existing), a.via, a.inviteToken ?? null, a.now)),
    recordResponse: (a: { existing: Rec; input: Rec; now: string }) =>
      parsed<Rec>(ops.v2PeopleRecordResponse(j(a.existing), j(a.input), a.now)),
  };
}
export type PeopleAdapter = ReturnType<typeof peopleAdapter>;

export function holidaysAdapter(ops: Operations<"calendarHolidays">) {
  return {
    calendarHolidays: (a: { region: string; observances: boolean; from: string; to: string }) =>
      parsed<Rec[]>(ops.calendarHolidays(a.region, json({ observances: a.observances }), a.from, a.to)),
  };
}
export type HolidaysAdapter = ReturnType<typeof holidaysAdapter>;

export async function loadPlanning(handle = storeWasm()): Promise<PlanningAdapter> {
  return planningAdapter(await loadOperations(handle, PLANNING_AREA));
}
export async function loadPeople(handle = storeWasm()): Promise<PeopleAdapter> {
  return peopleAdapter(await loadOperations(handle, PEOPLE_AREA));
}
export async function loadHolidays(handle = storeWasm()): Promise<HolidaysAdapter> {
  return holidaysAdapter(await loadOperations(handle, HOLIDAYS_AREA));
}
