// What Today reads and writes beyond files and tags: the planning service,
// the task steps and the preferences. The view runs over any runtime that
// offers them and says which section is unavailable when one does not.
import type { Rec } from "../../core/model/records";
import type { PlanningService } from "../../core/workspace/planningService";
import type { TaskListsService, TasksService } from "../../core/workspace/tasks";

// The planning service's parts Today reads (its settings only for the
// time format, its workflow runs for the automations' last runs).
export type TodayPlanning = Pick<PlanningService, "events" | "people" | "routines" | "activities"> & Partial<Pick<PlanningService, "settings" | "workflowRuns">>;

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

// The task steps Today takes, and the lists it orders by.
export type TodayTasksPort = Pick<TasksService, "list" | "create" | "update"> & Partial<Pick<TasksService, "setCompleted" | "createFromFile">>;
export type TaskListsPort = Pick<TaskListsService, "list">;
