// The readers, loaded with the first read (ical.js comes with them).
import { importAppleNotes } from "./appleNotes";
import { importLogseqGraph } from "./logseq";
import { importMarkdownFiles, importNotesAppExport, importObsidianVault } from "./markdown";
import type { NoteSourceId, NotesReadResult, SourceFile } from "./types";

export { importTasksCSV } from "./csv";
export { importCalendarICS } from "./ics";

// Files one notes import may read: every note is written on its own, and a
// larger pick would hold the import for hours.
export const MAX_NOTE_FILES = 50_000;
export const TOO_MANY_FILES = `This import has more than ${MAX_NOTE_FILES.toLocaleString("en-US")} files. Import its folders one at a time.`;

export async function readNotes(source: NoteSourceId, files: SourceFile[], options: { extractTags: boolean }): Promise<NotesReadResult> {
  if (files.length > MAX_NOTE_FILES) throw new Error(TOO_MANY_FILES);
  switch (source) {
    case "markdown": return importMarkdownFiles(files, options);
    case "notesapp": return importNotesAppExport(files, options);
    case "obsidian": return importObsidianVault(files, options);
    case "apple-notes": return importAppleNotes(files);
    case "logseq": return importLogseqGraph(files);
  }
}
