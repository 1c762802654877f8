// What Today reads and writes beyond files and tags: the planning service,
// the task steps and the preferences. The view runs over any runtime that
// offers them and says which section is unavailable when one does not.
import type { Rec } from "../../core/workspace/types";
import type { PlanningService } from "../../core/workspace/planningService";

// The planning service's parts Today reads (its settings only for the
// time format).
export type TodayPlanning = Pick<PlanningService, "events" | "people" | "routines" | "activities"> & Partial<Pick<PlanningService, "settings">>;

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
