// What the planning service offers the calendar and Today: events and their
// expansion (one recurrence implementation, the record store engine's),
// people and participations, routines, activities, holidays and the
// calendar settings. Every write reports its collections to the store's
// change channel ("events", "persons", "participations", "routineConfigs",
// "routineEntries", "activities", "userSettings").
import type {
  ActivityRecord, CalendarImportResult, CalendarSettings, CalendarSourceRecord, DayKey, EventInput, EventPatch, EventRecord,
  Expansion, Holiday, ImportedEventInput, IntegrationAccountRecord, OccurrenceWindow, ParticipationRecord, PersonRecord,
  RoutineConfig, RoutineEntry, SplitSeriesRequest, UserStats, WorkflowRunInput, WorkflowRunRecord,
} from "../model/planning";
import type { ExternalWriteOutcome } from "../store/planning";

export interface EventsService {
  // The profile's events that start at or before `to` (all of them without
  // `to`), archived ones only when asked.
  list(query: { profileId: string; to?: string; includeArchived?: boolean }): Promise<EventRecord[]>;
  get(id: string): Promise<EventRecord | null>;
  // Events of an outside calendar are changed here at once and the change
  // is staged for the calendar (the event's `externalWrite`); a read-only
  // calendar refuses them.
  create(input: EventInput): Promise<EventRecord>;
  update(id: string, patch: EventPatch): Promise<EventRecord>;
  archive(id: string): Promise<EventRecord>;
  restore(id: string): Promise<EventRecord>;
  permanentlyDelete(id: string): Promise<void>;
  // Ends the stored series before an occurrence and starts a new one there,
  // in one transaction; fails with "Calendar series changed; reload it
  // before splitting" when the series no longer has the expected rule and
  // start.
  splitSeries(id: string, request: SplitSeriesRequest): Promise<{ series: EventRecord; following: EventRecord }>;
  // The profile's non-archived events expanded over a window.
  occurrences(query: { profileId: string } & OccurrenceWindow): Promise<Expansion>;
  // Expands the given events (for layers and previews that hold events of
  // their own); needs the engine loaded, which the service is.
  expand(events: readonly EventRecord[], window: OccurrenceWindow): Expansion;
  // A calendar's events into one source (none: Personal) in one
  // transaction: known ones (by uid) updated, new ones created, and with
  // `replace` the source's events the calendar no longer has archived.
  importCalendar(request: {
    sourceId: string | null; profileId: string; events: readonly ImportedEventInput[]; replace?: boolean; defaultTagIds?: string[];
  }): Promise<CalendarImportResult>;
  // Events whose change still waits for its outside calendar.
  pendingExternalWrites(): Promise<EventRecord[]>;
  // The events of these calendars, archived ones included, of every
  // profile, in one read.
  ofSources(sourceIds: readonly string[]): Promise<EventRecord[]>;
  // The calendar's answer for the write it was sent.
  settleExternalWrite(id: string, outcome: ExternalWriteOutcome, remote?: { remoteEventId?: string | null } | null): Promise<EventRecord>;
  // Forgets a refused write (an event the calendar never took stays here, in Personal).
  dismissExternalWriteError(id: string): Promise<EventRecord>;
}

export interface IntegrationAccountsService {
  list(): Promise<IntegrationAccountRecord[]>;
  get(id: string): Promise<IntegrationAccountRecord | null>;
  // Records a connection made by the connector (its credentials go to the
  // credential store, never here).
  create(input: Pick<IntegrationAccountRecord, "provider" | "displayName" | "remoteAccountId"> &
    Partial<Pick<IntegrationAccountRecord, "canWrite" | "profileId">> & { id?: string }): Promise<IntegrationAccountRecord>;
  update(id: string, patch: Partial<Pick<IntegrationAccountRecord, "displayName" | "canWrite" | "status" | "lastSyncedAt" | "lastError">>):
    Promise<IntegrationAccountRecord>;
  // The account, its calendars and their events leave this workspace (its
  // credentials are the caller's to remove first).
  remove(id: string): Promise<void>;
}

export interface WorkflowRunsService {
  // Newest first.
  list(query?: { routineId?: string; workflowId?: string; limit?: number }): Promise<WorkflowRunRecord[]>;
  record(input: WorkflowRunInput): Promise<WorkflowRunRecord>;
  // Each routine's latest run that was not a preview.
  latestByRoutine(): Promise<Map<string, WorkflowRunRecord>>;
}

export interface PeopleService {
  list(): Promise<PersonRecord[]>;
  get(id: string): Promise<PersonRecord | null>;
  create(patch: Partial<PersonRecord>): Promise<PersonRecord>;
  update(id: string, patch: Partial<PersonRecord>): Promise<PersonRecord>;
  findByEmail(email: string): Promise<PersonRecord | null>;
  // The one person of a messaging contact (one with its e-mail gains the
  // fingerprint; else a new one), whichever device meets it first.
  forContact(contact: { fingerprint: string; name?: string; email?: string }): Promise<PersonRecord>;
}

export interface ParticipantsService {
  list(eventId: string): Promise<{ participation: ParticipationRecord; person: PersonRecord | null }[]>;
  // Adds and removes the event's participations to match the selection.
  apply(eventId: string, selection: { currentPersonIds: string[]; initialPersonIds: string[] }): Promise<ParticipationRecord[]>;
  // An invitation that went out by message or e-mail (with the e-mail's token).
  recordDelivery(participationId: string, via: "message" | "email", inviteToken?: string | null): Promise<ParticipationRecord>;
}

export interface RoutinesService {
  listConfigs(): Promise<RoutineConfig[]>;
  putConfig(config: Partial<RoutineConfig> & Pick<RoutineConfig, "kind" | "name">): Promise<RoutineConfig>;
  removeConfig(id: string): Promise<void>;
  listEntries(query?: { routineId?: string; from?: DayKey; to?: DayKey }): Promise<RoutineEntry[]>;
  putEntry(entry: Pick<RoutineEntry, "routineId" | "date" | "kind"> & Partial<RoutineEntry>): Promise<RoutineEntry>;
}

export interface ActivitiesService {
  list(query?: { type?: string; since?: string; until?: string }): Promise<ActivityRecord[]>;
  log(type: string, data?: Record<string, unknown>): Promise<ActivityRecord>;
  stats(day: DayKey): Promise<UserStats>;
}

export interface PlanningService {
  events: EventsService;
  people: PeopleService;
  participants: ParticipantsService;
  routines: RoutinesService;
  activities: ActivitiesService;
  calendarSources: {
    list(): Promise<CalendarSourceRecord[]>;
    // An outside calendar's source is named by its account and its calendar
    // there (the same pair always gives the same source).
    create(input: Pick<CalendarSourceRecord, "name" | "kind"> & Partial<Pick<CalendarSourceRecord,
      "id" | "color" | "accountId" | "remoteCalendarId" | "readOnly" | "hidden" | "profileId">>): Promise<CalendarSourceRecord>;
    update(id: string, patch: Partial<Pick<CalendarSourceRecord, "name" | "color" | "readOnly" | "hidden">>): Promise<CalendarSourceRecord>;
  };
  integrationAccounts: IntegrationAccountsService;
  workflowRuns: WorkflowRunsService;
  // The holiday table's entries from `from` to `to` (days); a failing table
  // gives none.
  holidays(query: { region: string; from: DayKey; to: DayKey; observances: boolean }): Promise<Holiday[]>;
  settings: {
    get(): Promise<CalendarSettings>;
    put(patch: Partial<CalendarSettings>): Promise<CalendarSettings>;
  };
  // Whether a day key names a real day ("2025-02-30" does not).
  validDayKey(day: string, timezone?: string): boolean;
}
