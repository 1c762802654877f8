// What an import would write, shown before anything is written.
import type { TasksReadResult } from "./readers/csv";
import type { CalendarReadResult, ImportedEvent } from "./readers/ics";
import { relativeToRoot, type GraphMedia, type GraphReadResult, type GraphReport, type SkipReason } from "./readers/logseq";
import type { ImportedTask } from "./readers/csv";
import type { NotesReadResult, ParsedNote } from "./readers/types";
import { MAX_FOLDER_DEPTH } from "../../core/workspace/folders";

export interface NoteItem {
  kind: "note";
  title: string;
  tagNames: string[];
  folders: string[];
  input: ParsedNote;
  daily?: string;
  mediaIds?: string[];
}
export interface TaskItem { kind: "task"; title: string; tagNames: string[]; folders: []; input: ImportedTask }
export interface EventItem { kind: "event"; title: string; tagNames: string[]; folders: []; input: ImportedEvent }
export type PreviewItem = NoteItem | TaskItem | EventItem;

export interface Preview {
  kind: "notes" | "tasks" | "calendar";
  items: PreviewItem[];
  skipped: number;
  warnings: string[];
  media?: GraphMedia[];
  report?: GraphReport;
}

export const SKIP_LABELS: Record<SkipReason, string> = {
  org: "Org files",
  unsupported: "unsupported files",
  empty: "empty pages",
  "unreferenced-asset": "unlinked assets",
};

const isGraph = (r: NotesReadResult): r is GraphReadResult => r.source === "logseq";

// The folders of a note: the directories of its path inside the chosen
// folder; a graph's "pages" folder itself is none. "." and ".." name no
// folder of their own, and a chain deeper than the Desk can show stops at
// its deepest level (the note goes there).
export function foldersOf(path: string, graph: boolean): string[] {
  const dirs = path.split("/").slice(0, -1).filter((d) => d !== "" && d !== "." && d !== "..");
  const inside = graph && (dirs[0] === "pages" || dirs[0] === "journals") ? dirs.slice(1) : dirs;
  return inside.slice(0, MAX_FOLDER_DEPTH);
}

export function notesPreview(read: NotesReadResult, options: { recreateFolders: boolean }): Preview {
  const graph = isGraph(read);
  const rel = graph ? (p: string) => p : relativeToRoot(read.notes.map((n) => n.relativePath));
  const warnings = read.errors.map((e) => `${e.file}: ${e.error}`);
  const mediaByPath = new Map((graph ? read.media : []).map((m) => [m.path, m.id]));
  const items: NoteItem[] = read.notes.map((note) => {
    const item: NoteItem = {
      kind: "note",
      title: note.title,
      tagNames: note.tagNames,
      folders: options.recreateFolders && !note.journalDay ? foldersOf(rel(note.relativePath), graph) : [],
      input: note,
    };
    if (note.journalDay) item.daily = note.journalDay;
    const mediaIds = [...new Set((note.assetPaths ?? []).map((p) => mediaByPath.get(p)).filter((id): id is string => !!id))];
    if (mediaIds.length) item.mediaIds = mediaIds;
    return item;
  });
  const preview: Preview = { kind: "notes", items, skipped: read.skippedFiles, warnings };
  if (graph) {
    preview.media = read.media;
    preview.report = read.report;
    if (read.report.missingAssets > 0)
      warnings.push(`${read.report.missingAssets} linked asset(s) are not in the graph; those links are left as they were.`);
  }
  return preview;
}

export function tasksPreview(read: TasksReadResult): Preview {
  return {
    kind: "tasks",
    items: read.entries.map((e) => ({ kind: "task", title: e.task.title, tagNames: e.tagNames, folders: [], input: e.task })),
    skipped: read.skippedRows,
    warnings: read.errors.map((e) => e.error),
  };
}

export function calendarPreview(read: CalendarReadResult): Preview {
  return {
    kind: "calendar",
    items: read.entries.map((e) => ({ kind: "event", title: e.title, tagNames: e.tagNames, folders: [], input: e })),
    skipped: read.skipped,
    warnings: [...read.warnings, ...read.errors.map((e) => `${e.event}: ${e.error}`)],
  };
}

// "2 Org files, 1 empty pages" for the preview's skipped line.
export function skippedByReason(report: GraphReport): string[] {
  const counts = new Map<SkipReason, number>();
  for (const s of report.skipped) counts.set(s.reason, (counts.get(s.reason) ?? 0) + 1);
  return [...counts].map(([reason, n]) => `${n} ${SKIP_LABELS[reason]}`);
}
