// The daily page's text at creation: the template's body with the note
// template variables, taken at the chosen day and the current time of day.
// `date_iso` is the day key (the local day) — not the UTC date the note
// editor's "Use template" fills in, which would name yesterday or tomorrow
// for a page made near midnight away from UTC.
import { splitFrontMatter } from "../../core/notes/frontMatter";
import { fillTemplate, templateVariables } from "../../core/notes/templateVariables";
import { dayStart } from "../../core/planning/today";

export function dailyMoment(day: string, now: Date): Date {
  const d = dayStart(day);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), now.getHours(), now.getMinutes(), now.getSeconds(), now.getMilliseconds());
}

export function dailyVariables(day: string, now: Date): Record<string, string> {
  return { ...templateVariables(dailyMoment(day, now)), title: "", date_iso: day };
}

// A template's stored text made into the page's body: its front matter
// stays with the template.
export function dailyBody(templateText: string, day: string, now: Date): string {
  return fillTemplate(splitFrontMatter(templateText).body, dailyVariables(day, now));
}

export const JOURNAL_TEXT = {
  unavailable: "The journal body is unavailable",
  notAvailable: "The selected daily File is not an available Markdown journal",
  moved: "The journal moved or was trashed. Its remaining draft is still awaiting save.",
  notSaved: "Journal changes are not yet saved",
  templateGone: "The selected journal template is no longer available",
  bundledGone: "The selected bundled journal template is unavailable",
  createdNotOpenable: "Journal created, but its body could not be opened. Retry loading it.",
  selectionChanged: "Today selection changed",
  sectionUnavailable: "Journal unavailable",
} as const;

// Whether an opened File can serve as the day's page of a profile.
export function usableDaily(file: { trashedAt?: unknown; profileId?: unknown; dailyDate?: unknown; format?: unknown }, profileId: string, day: string): boolean {
  return !file.trashedAt && file.profileId === profileId && file.dailyDate === day && file.format === "markdown";
}
