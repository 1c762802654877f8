// What the calendar hides: sources, tags, routines, subscriptions and kinds,
// kept in local storage.
import type { EventRecord } from "../../core/model/planning";

export const FILTERS_KEY = "fg:calendar-filters";

export interface CalendarFilters {
  hiddenSourceIds: string[];
  hiddenTagIds: string[];
  hiddenRoutineIds: string[];
  hiddenSubscriptionIds: string[];
  hiddenSubscriptionKinds: string[];
  showAllDay: boolean;
  showTimed: boolean;
  showTasks: boolean;
  showRoutines: boolean;
  showSubscriptions: boolean;
}

export const DEFAULT_FILTERS: CalendarFilters = {
  hiddenSourceIds: [], hiddenTagIds: [], hiddenRoutineIds: [], hiddenSubscriptionIds: [], hiddenSubscriptionKinds: [],
  showAllDay: true, showTimed: true, showTasks: true, showRoutines: true, showSubscriptions: true,
};

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readFilters(storage: Pick<Storage, "getItem"> | undefined = globalThis.localStorage): CalendarFilters {
  let raw: Record<string, unknown> = {};
  try {
    const parsed = JSON.parse(storage?.getItem(FILTERS_KEY) ?? "{}");
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) raw = parsed;
  } catch {
    // A damaged value reads as the defaults.
  }
  const flag = (k: keyof CalendarFilters) => (typeof raw[k] === "boolean" ? (raw[k] as boolean) : (DEFAULT_FILTERS[k] as boolean));
  return {
    hiddenSourceIds: texts(raw.hiddenSourceIds), hiddenTagIds: texts(raw.hiddenTagIds), hiddenRoutineIds: texts(raw.hiddenRoutineIds),
    hiddenSubscriptionIds: texts(raw.hiddenSubscriptionIds), hiddenSubscriptionKinds: texts(raw.hiddenSubscriptionKinds),
    showAllDay: flag("showAllDay"), showTimed: flag("showTimed"), showTasks: flag("showTasks"), showRoutines: flag("showRoutines"),
    showSubscriptions: flag("showSubscriptions"),
  };
}

export function writeFilters(f: CalendarFilters, storage: Pick<Storage, "setItem"> | undefined = globalThis.localStorage): void {
  try {
    storage?.setItem(FILTERS_KEY, JSON.stringify(f));
  } catch {
    // Storage full or refused: the filters hold for this visit only.
  }
}

export function filterBadge(f: CalendarFilters): number {
  const off = [f.showAllDay, f.showTimed, f.showTasks, f.showRoutines].filter((v) => !v).length;
  return f.hiddenSourceIds.length + f.hiddenTagIds.length + f.hiddenRoutineIds.length + off;
}

// The Personal calendar is the one without a source.
export const PERSONAL_SOURCE = "__ferngrove__";
export const sourceOf = (e: Pick<EventRecord, "sourceId">) => e.sourceId ?? PERSONAL_SOURCE;

export function eventHidden(e: Pick<EventRecord, "sourceId" | "tagIds" | "allDay">, f: CalendarFilters): boolean {
  if (f.hiddenSourceIds.includes(sourceOf(e))) return true;
  if (e.tagIds?.length && e.tagIds.every((t) => f.hiddenTagIds.includes(t))) return true;
  return e.allDay ? !f.showAllDay : !f.showTimed;
}

export function taskHidden(t: { tagIds?: unknown }, f: CalendarFilters): boolean {
  if (!f.showTasks) return true;
  const tags = Array.isArray(t.tagIds) ? (t.tagIds as string[]) : [];
  return tags.length > 0 && tags.every((id) => f.hiddenTagIds.includes(id));
}

export function routineHidden(sourceId: string, f: CalendarFilters): boolean {
  return !f.showRoutines || f.hiddenRoutineIds.includes(sourceId.replace(/^routine:/, "")) || f.hiddenSourceIds.includes(sourceId);
}
