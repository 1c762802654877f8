// What the calendar screen shows for a span of days: the expanded events,
// the derived layers and the day marks of the month cells, loaded through
// the workspace services.
import { addDays, localMidnight, monthStart } from "../../core/planning/days";
import { birthdays, cyclePhases, holidayItems, layerWindow, medicationDoses, noteItems, phaseColorOn, taskItems, TASK_DUE_COLOR,
  type LayerItem } from "../../core/planning/layers";
import type { WorkspaceServices } from "../../core/workspace/services";
import type {
  CalendarSettings, CalendarSourceRecord, ExpansionWarning, IntegrationAccountRecord, Occurrence, RoutineConfig, RoutineEntry,
} from "../../core/model/planning";
import type { TagRecord } from "../../core/model/records";
import type { SharedCalendar } from "../../core/sharing/calendars";
import { eventHidden, routineHidden, taskHidden, type CalendarFilters } from "./filters";

export interface CalendarItem {
  id: string;
  title: string;
  color: string;
  allDay: boolean;
  startDay: string;
  endDay: string;
  // Local minutes of the first day and length, for timed entries.
  minutes: number;
  duration: number;
  start: number;
  end: number;
  occurrence?: Occurrence;
  layer?: LayerItem;
  // The sharing scope that holds the event (a shared calendar's).
  scopeId?: string;
}

export interface CalendarData {
  items: CalendarItem[];
  warnings: ExpansionWarning[];
  phases: LayerItem[];
  tags: TagRecord[];
  routines: RoutineConfig[];
  noteDays: Set<string>;
  // Calendars kept as records (outside and shared ones) and the accounts of the outside ones.
  sources: CalendarSourceRecord[];
  accounts: IntegrationAccountRecord[];
  // Shared calendars this account is in (also those still opening here).
  shared: SharedCalendar[];
}

export const ACCENT = "var(--fg-accent-primary, #353d6d)";

// An event's shown colour: its own, else its first coloured tag's, else the accent.
export function eventColor(color: string | null, tagIds: readonly string[], tags: readonly TagRecord[]): string {
  if (color) return color;
  for (const id of tagIds) {
    const t = tags.find((x) => x.id === id);
    if (t?.color) return t.color;
  }
  return ACCENT;
}

const localMinutes = (ms: number) => {
  const d = new Date(ms);
  return d.getHours() * 60 + d.getMinutes();
};

function layerToItem(l: LayerItem): CalendarItem {
  const timed = l.minutes !== undefined;
  const start = localMidnight(l.startDay).getTime() + (l.minutes ?? 0) * 60_000;
  return {
    id: l.id, title: l.title, color: l.color, allDay: !timed, startDay: l.startDay, endDay: l.endDay, minutes: l.minutes ?? 0,
    duration: l.duration ?? 0, start, end: timed ? start + (l.duration ?? 0) * 60_000 : localMidnight(addDays(l.endDay, 1)).getTime() - 1000,
    layer: l,
  };
}

export async function loadCalendar(s: WorkspaceServices, a: {
  profileId: string; from: string; to: string; settings: CalendarSettings; filters: CalendarFilters; today: string; focusDay: string;
  shared?: SharedCalendar[];
}): Promise<CalendarData> {
  const p = s.planning;
  const [tags, routines, entries, persons, sources, accounts] = await Promise.all([
    s.tags.list({ profileId: a.profileId }), p.routines.listConfigs(), p.routines.listEntries({}), p.people.list(),
    p.calendarSources.list(), p.integrationAccounts.list(),
  ]);
  const win = layerWindow(monthStart(a.focusDay));
  const from = a.from < win.from ? a.from : win.from, to = a.to > win.to ? a.to : win.to;
  const span = { from, to };
  const window = {
    profileId: a.profileId, from: localMidnight(from).toISOString(), to: new Date(localMidnight(addDays(to, 1)).getTime() - 1).toISOString(),
  };
  const expansion = await p.events.occurrences(window);
  const scoped: { scopeId?: string; o: Occurrence }[] = expansion.occurrences.map((o) => ({ o }));
  // A shared calendar's events come from its scope; readers see its
  // calendar as read-only.
  const shared = a.shared ?? [];
  for (const cal of shared) {
    if (!cal.scope || !cal.source) continue;
    const [more, scopeTags] = await Promise.all([
      cal.scope.services.planning.events.occurrences(window).catch(() => null), cal.scope.services.tags.list({ profileId: a.profileId }).catch(() => []),
    ]);
    sources.push({ ...cal.source, viewOnly: !cal.canWrite });
    for (const g of scopeTags) if (!tags.some((t) => t.id === g.id)) tags.push(g);
    if (!more) continue;
    expansion.warnings.push(...more.warnings);
    for (const o of more.occurrences) scoped.push({ scopeId: cal.entry.scopeId, o });
  }
  const items: CalendarItem[] = [];
  for (const { o, scopeId } of scoped) {
    if (eventHidden(o.event, a.filters) || sources.some((x) => x.id === o.event.sourceId && x.hidden)) continue;
    const start = Date.parse(o.start), end = Date.parse(o.end);
    items.push({
      id: o.id, title: o.event.title || "(No title)", color: eventColor(o.event.color, o.event.tagIds, tags), allDay: o.allDay,
      startDay: o.startDay, endDay: o.endDay, minutes: o.allDay ? 0 : localMinutes(start), duration: Math.max(0, (end - start) / 60_000),
      start, end, occurrence: o, scopeId,
    });
  }
  const layers: LayerItem[] = [];
  const phases: LayerItem[] = [];
  for (const r of routines.filter((r) => r.enabled && r.showOnCalendar !== false)) {
    if (routineHidden(`routine:${r.id}`, a.filters)) continue;
    const mine = entries.filter((e: RoutineEntry) => e.routineId === r.id);
    if (r.kind === "period") phases.push(...cyclePhases(r, mine, span, a.today));
    if (r.kind === "medication") layers.push(...medicationDoses(r, mine, span));
  }
  layers.push(...phases);
  if (!a.filters.hiddenSourceIds.includes("source-birthdays")) layers.push(...birthdays(persons, span));
  if (a.settings.holidayCalendars.includes("us") && !a.filters.hiddenSourceIds.includes("source-holidays-us"))
    layers.push(...holidayItems(await p.holidays({ region: "us", from, to, observances: a.settings.includeObservances })));
  const tasksService = s.tasks as unknown as { list?: (q: Record<string, unknown>) => Promise<Record<string, unknown>[]> };
  if (a.filters.showTasks && tasksService.list) {
    const tasks = (await tasksService.list({ profileId: a.profileId }).catch(() => [])) as { id: string; tagIds?: unknown }[];
    layers.push(...taskItems(tasks.filter((t) => !taskHidden(t, a.filters)), span));
  }
  const notes = (await s.files.list({ profileId: a.profileId, format: "markdown", trashed: false }).catch(() => [])) as { id: string }[];
  layers.push(...noteItems(notes, span, ACCENT));
  items.push(...layers.filter((l) => l.kind !== "note").map(layerToItem));
  const noteDays = new Set(layers.filter((l) => l.kind === "note").map((l) => l.startDay));
  return { items: items.sort(byStart), warnings: expansion.warnings, phases, tags, routines, noteDays, sources, accounts, shared };
}

export const byStart = (a: CalendarItem, b: CalendarItem) =>
  Number(b.allDay) - Number(a.allDay) || a.start - b.start || a.end - b.end || a.title.localeCompare(b.title);

export const onDay = (items: readonly CalendarItem[], day: string) => items.filter((i) => i.startDay <= day && i.endDay >= day);

// At most three dots per month cell: the routine phase, the first two
// events, the accent when a note exists, amber when an open task is due.
export function dayDots(items: readonly CalendarItem[], phases: readonly LayerItem[], noteDays: ReadonlySet<string>, day: string): string[] {
  const dots: string[] = [];
  const phase = phaseColorOn(phases, day);
  if (phase) dots.push(phase);
  for (const i of onDay(items, day).filter((i) => i.occurrence).slice(0, 2)) dots.push(i.color);
  if (noteDays.has(day)) dots.push(ACCENT);
  if (onDay(items, day).some((i) => i.layer?.kind === "task" && !i.layer.done)) dots.push(TASK_DUE_COLOR);
  return dots.slice(0, 3);
}
