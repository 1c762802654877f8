// What a drop is: which tab and source reads it, or why none can.
import { hasExtension } from "./readers/types";
import type { NoteSourceId } from "./readers/types";

export type DropTarget =
  | { tab: "calendar"; source: "ics" }
  | { tab: "tasks"; source: "csv" }
  | { tab: "notes"; source: NoteSourceId };

export interface Dropped {
  // Every file, with its path inside the dropped folder.
  files: { name: string; path: string }[];
  // A dropped folder: its name and the names of its direct sub-folders.
  folder?: { name: string; directories: string[] };
}

export type Classified = { ok: true; target: DropTarget; message: string } | { ok: false; message: string };

const MARKDOWN = [".md", ".markdown", ".txt", ".text"];
const HTML = [".html", ".htm"];

export const DROP_HINT = "Markdown or text files, an Obsidian or Logseq folder, exported Apple Notes, a tasks CSV, or an .ics calendar.";

const READ_AS: Record<string, string> = {
  markdown: "Markdown and text notes",
  obsidian: "an Obsidian vault",
  "apple-notes": "exported Apple Notes",
  logseq: "a Logseq graph",
  csv: "tasks from CSV",
  ics: "calendar events",
};

export function describeDrop(d: Dropped): string {
  if (d.folder) return `“${d.folder.name}” (${d.files.length} files)`;
  if (d.files.length === 1) return `“${d.files[0].name}”`;
  return `${d.files.length} files`;
}

export function classifyDrop(d: Dropped): Classified {
  const target = targetOf(d);
  const what = describeDrop(d);
  if (!target) return { ok: false, message: `Ferngrove can’t import ${what} yet. Drop ${DROP_HINT}` };
  return { ok: true, target, message: `Dropped ${what} — reading it as ${READ_AS[target.source]}.` };
}

function targetOf(d: Dropped): DropTarget | null {
  if (!d.folder && d.files.length === 1) {
    const only = d.files[0].name;
    if (hasExtension(only, [".ics", ".ical"])) return { tab: "calendar", source: "ics" };
    if (hasExtension(only, [".csv"])) return { tab: "tasks", source: "csv" };
  }
  if (d.folder) {
    const dirs = new Set(d.folder.directories);
    if ((dirs.has("pages") && dirs.has("journals")) || dirs.has("logseq")) return { tab: "notes", source: "logseq" };
    if (dirs.has(".obsidian")) return { tab: "notes", source: "obsidian" };
  }
  const markdown = d.files.filter((f) => hasExtension(f.name, MARKDOWN)).length;
  const html = d.files.filter((f) => hasExtension(f.name, HTML)).length;
  if (html > 0 && html >= markdown) return { tab: "notes", source: "apple-notes" };
  if (markdown > 0) return { tab: "notes", source: "markdown" };
  return null;
}

// The direct sub-folders of a dropped folder, from its files' paths
// ("vault/.obsidian/app.json" gives ".obsidian" under "vault").
export function directSubfolders(paths: string[], folderName: string): string[] {
  const dirs = new Set<string>();
  for (const p of paths) {
    const parts = p.split("/");
    const start = parts[0] === folderName ? 1 : 0;
    if (parts.length - start >= 2) dirs.add(parts[start]);
  }
  return [...dirs];
}
