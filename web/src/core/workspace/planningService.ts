// What the planning service offers the calendar and Today: events and their
// expansion (one recurrence implementation, the record store engine's),
// people and participations, routines, activities, holidays and the
// calendar settings. Every write reports its collections to the store's
// change channel ("events", "persons", "participations", "routineConfigs",
// "routineEntries", "activities", "userSettings").
import type {
  ActivityRecord, CalendarSettings, CalendarSourceRecord, DayKey, EventInput, EventPatch, EventRecord, Expansion, Holiday,
  OccurrenceWindow, ParticipationRecord, PersonRecord, RoutineConfig, RoutineEntry, SplitSeriesRequest, UserStats,
} from "./planningTypes";

export interface EventsService {
  // The profile's events that start at or before `to` (all of them without
  // `to`), archived ones only when asked.
  list(query: { profileId: string; to?: string; includeArchived?: boolean }): Promise<EventRecord[]>;
  get(id: string): Promise<EventRecord | null>;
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
}

export interface PeopleService {
  list(): Promise<PersonRecord[]>;
  get(id: string): Promise<PersonRecord | null>;
  create(patch: Partial<PersonRecord>): Promise<PersonRecord>;
  update(id: string, patch: Partial<PersonRecord>): Promise<PersonRecord>;
  findByEmail(email: string): Promise<PersonRecord | null>;
}

export interface ParticipantsService {
  list(eventId: string): Promise<{ participation: ParticipationRecord; person: PersonRecord | null }[]>;
  // Adds and removes the event's participations to match the selection.
  apply(eventId: string, selection: { currentPersonIds: string[]; initialPersonIds: string[] }): Promise<ParticipationRecord[]>;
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
  calendarSources: { list(): Promise<CalendarSourceRecord[]> };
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
