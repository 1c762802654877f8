// What Today reads and writes beyond files, tags and tasks: the planning
// service's events, people, routines and activities, and the preferences.
// Only the parts Today uses are named here, so the view runs over any
// runtime that offers them and says what is missing when one does not.
import type { Rec } from "../../core/workspace/types";
import type { Config, Entry } from "./routines";

export interface PlanEvent extends Rec {
  id: string;
  title: string;
  startTime: string;
  endTime: string;
  allDay: boolean;
  color: string | null;
  profileId: string;
}

export interface PlanOccurrence {
  id: string;
  seriesId: string;
  start: string;
  end: string;
  startDay: string;
  endDay: string;
  allDay: boolean;
  event: PlanEvent;
}

export interface PlanPerson extends Rec {
  id: string;
  name: string | null;
  birthday: string | null;
  blocked: boolean;
  removed: boolean;
}

export interface PlanStats {
  totalKarma: number;
  level: string;
  currentStreak: number;
  longestStreak: number;
}

export interface PlanActivity extends Rec {
  id: string;
  type: string;
  data: Rec;
  createdAt: string;
}

export interface TodayPlanning {
  events: {
    create(input: Rec & { title: string; startTime: string; endTime: string; profileId: string }): Promise<PlanEvent>;
    occurrences(query: { profileId: string; from: string; to: string }): Promise<{ occurrences: PlanOccurrence[]; warnings: { eventId: string; reason: string }[] }>;
  };
  people: { list(): Promise<PlanPerson[]> };
  routines: {
    listConfigs(): Promise<Config[]>;
    putConfig(config: Partial<Config> & Pick<Config, "kind" | "name">): Promise<Config>;
    removeConfig(id: string): Promise<void>;
    listEntries(query?: { routineId?: string; from?: string; to?: string }): Promise<Entry[]>;
    putEntry(entry: Pick<Entry, "routineId" | "date" | "kind"> & Partial<Entry>): Promise<Entry>;
  };
  activities: {
    list(query?: { type?: string; since?: string; until?: string }): Promise<PlanActivity[]>;
    log(type: string, data?: Rec): Promise<PlanActivity>;
    stats(day: string): Promise<PlanStats>;
  };
  settings?: { get(): Promise<Rec> };
}

export interface TodayPreferences {
  autoCreateDailyNote: boolean;
  dailyTemplateName: string;
  timeFormat: "12h" | "24h";
}

export const DEFAULT_PREFERENCES: TodayPreferences = { autoCreateDailyNote: false, dailyTemplateName: "Stoic Journal", timeFormat: "12h" };

export function readPreferences(raw: Rec | null | undefined): TodayPreferences {
  const r = raw ?? {};
  return {
    autoCreateDailyNote: typeof r.autoCreateDailyNote === "boolean" ? r.autoCreateDailyNote : DEFAULT_PREFERENCES.autoCreateDailyNote,
    dailyTemplateName: typeof r.dailyTemplateName === "string" ? r.dailyTemplateName : DEFAULT_PREFERENCES.dailyTemplateName,
    timeFormat: r.timeFormat === "24h" ? "24h" : "12h",
  };
}

// The task steps Today takes (the tasks service offers these once its
// screen's work lands; until then the section says it is unavailable).
export interface TodayTasksPort {
  list(query: { profileId: string }): Promise<Rec[]>;
  create(input: Rec): Promise<Rec>;
  update(id: string, patch: Rec): Promise<Rec>;
  // Completing also completes open subtasks and makes a repeat's next one.
  setCompleted?(id: string, completed: boolean): Promise<unknown>;
  createFromFile?(fileId: string, input: { title: string; completed: boolean; dueDate: string | null; profileId: string }): Promise<Rec>;
}

export interface TaskListsPort {
  list(query: { profileId: string }): Promise<Rec[]>;
}
