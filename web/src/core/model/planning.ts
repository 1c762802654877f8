// The planning records as the planning service hands them to views: events
// and their occurrences, people and participations, routines and their
// entries, activities, holidays and the calendar settings.
import type { Rec } from "./records";

// A local calendar day, "YYYY-MM-DD".
export type DayKey = string;

export interface EventFields {
  id: string;
  title: string;
  // Timed events: ISO instants. All-day events: the first and the last day
  // as dates ("YYYY-MM-DD"), so a change of the device's zone never moves
  // them to another day.
  startTime: string;
  endTime: string;
  allDay: boolean;
  color: string | null;
  archived: boolean;
  location: string | null;
  description: string | null;
  tagIds: string[];
  recurrence: string | null;
  excludeDates: DayKey[];
  timezone: string | null;
  reminder: number | null;
  meetingUrl: string | null;
  meetingRoomId: string | null;
  sourceId: string | null;
  remoteEventId: string | null;
  // Set while a change of an outside calendar's event travels there.
  externalWrite?: ExternalWrite | null;
  createdAt: string;
  updatedAt: string;
  profileId: string;
}

export interface EventRecord extends EventFields, Rec {}

export type EventInput = Partial<Omit<EventFields, "id" | "createdAt" | "updatedAt">> &
  Pick<EventFields, "title" | "startTime" | "endTime" | "profileId"> & { id?: string };
export type EventPatch = Partial<Omit<EventFields, "id" | "createdAt" | "profileId" | "externalWrite">>;

// One occurrence of an event in a window. The first occurrence keeps the
// series id; later ones carry the series id, "_occ_" and their number n
// (counted from the series start, excluded dates included).
export interface Occurrence {
  id: string;
  seriesId: string;
  n: number;
  // Instants; for all-day events the local midnight of the first day and
  // 23:59:59 of the last day in the zone the window was asked for.
  start: string;
  end: string;
  // The occurrence's days in that zone (all-day: its dates).
  startDay: DayKey;
  endDay: DayKey;
  allDay: boolean;
  event: EventRecord;
}

export interface OccurrenceWindow {
  from: string;
  to: string;
  // Occurrences per series (200 unless asked otherwise).
  limit?: number;
  // The zone of "local" dates (default: the device's).
  timezone?: string;
}

// A rule the expansion cannot follow exactly (ordinal BYDAY, BYSETPOS,
// BYMONTH, HOURLY, …): the event is shown as its single first occurrence
// and the warning says why.
export interface ExpansionWarning {
  eventId: string;
  reason: string;
}

export interface Expansion {
  occurrences: Occurrence[];
  warnings: ExpansionWarning[];
}

export interface SplitSeriesRequest {
  expectedRecurrence: string | null;
  expectedStartTime: string;
  // The rule of the old series, ended the day before the occurrence.
  recurrence: string | null;
  // The new series starting at the occurrence (the edited fields).
  following: EventInput;
}

export interface PersonRecord extends Rec {
  id: string;
  name: string | null;
  emails: { address: string; label?: string | null; primary?: boolean }[];
  phones: { number: string; label?: string | null; primary?: boolean }[];
  // "YYYY-MM-DD", or "--MM-DD" when the year is not known.
  birthday: string | null;
  contactFingerprint: string | null;
  blocked: boolean;
  removed: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface ParticipationRecord extends Rec {
  id: string;
  eventId: string;
  personId: string;
  status: "needs-action" | "accepted" | "declined" | "tentative";
  deliveredVia: string[];
  createdAt: string;
  updatedAt: string;
}

export type RoutineKind = "sleep" | "hydration" | "period" | "medication" | "calories" | "custom";

export interface RoutineConfig extends Rec {
  id: string;
  kind: RoutineKind;
  name: string;
  color: string;
  icon: string;
  enabled: boolean;
  private: boolean;
  showOnCalendar: boolean;
  showOnToday: boolean;
  sortOrder: number;
  config: Rec;
  automation?: Rec | null;
  profileId?: string | null;
  createdAt: string;
  updatedAt: string;
}

export interface RoutineEntry extends Rec {
  id: string; // the routine id, "-" and the day
  routineId: string;
  date: DayKey;
  kind: RoutineKind;
  data: Rec;
  completed: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface ActivityRecord extends Rec {
  id: string;
  type: string;
  data: Rec;
  createdAt: string;
}

export interface UserStats {
  totalKarma: number;
  level: string;
  currentStreak: number;
  longestStreak: number;
  lastActiveDate: DayKey | null;
}

export interface Holiday {
  id: string;
  name: string;
  date: DayKey;
  observed: boolean;
  observance: boolean;
}

export interface CalendarSettings {
  timezone: string;
  timeFormat: "12h" | "24h";
  weekStartsOn: 0 | 1;
  defaultView: "month" | "week" | "day";
  defaultEventDuration: 30 | 60 | 90 | 120;
  showWeekNumbers: boolean;
  holidayCalendars: string[];
  includeObservances: boolean;
}

export interface CalendarSourceRecord extends Rec {
  id: string;
  name: string;
  color: string;
  kind: string;
  hidden: boolean;
  readOnly: boolean;
  // Outside calendars: the connected account and the calendar there.
  accountId?: string | null;
  remoteCalendarId?: string | null;
}

// A local change to an outside calendar's event on its way there: pending
// until the calendar answers, failed when it refused (with its reason).
export interface ExternalWrite {
  op: "create" | "update" | "delete";
  state: "pending" | "failed";
  accountId: string;
  sourceId: string;
  stagedAt: string;
  attempts: number;
  error: string | null;
  failedAt: string | null;
}

// What is known of a connected outside account; its credentials live in
// the credential store, never here.
export interface IntegrationAccountRecord extends Rec {
  id: string;
  provider: "google" | "icloud" | "caldav" | "device";
  remoteAccountId: string;
  displayName: string;
  canWrite: boolean;
  status: "connected" | "needs-attention" | "disconnected";
  lastSyncedAt: string | null;
  lastError: string | null;
  profileId: string;
}

// One event as a calendar file or an outside calendar gives it; `uid` is its
// identity there (importing it again updates it instead of adding it twice).
export type ImportedEventInput = Omit<EventInput, "profileId" | "id" | "sourceId" | "remoteEventId" | "archived"> & { uid?: string };

export interface CalendarImportResult {
  created: number;
  updated: number;
  unchanged: number;
  archived: number;
  skipped: { uid: string; title: string; reason: string }[];
}

export interface WorkflowRunArtifact {
  collection: string;
  id: string;
  title?: string | null;
}

export interface WorkflowRunRecord extends Rec {
  id: string;
  workflowId: string;
  routineId: string | null;
  status: "succeeded" | "failed" | "skipped";
  trigger: "schedule" | "manual" | "preview";
  startedAt: string;
  finishedAt: string;
  details: string[];
  artifacts: Required<WorkflowRunArtifact>[];
  profileId: string;
  createdAt: string;
}

export type WorkflowRunInput = Pick<WorkflowRunRecord, "workflowId" | "status" | "startedAt"> &
  Partial<Pick<WorkflowRunRecord, "routineId" | "trigger" | "finishedAt" | "details" | "profileId">> & {
    id?: string;
    artifacts?: WorkflowRunArtifact[];
  };
