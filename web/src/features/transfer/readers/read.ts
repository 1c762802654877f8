// The readers, loaded with the first read (ical.js comes with them).
import { importAppleNotes } from "./appleNotes";
import { importLogseqGraph } from "./logseq";
import { importMarkdownFiles, importNotesAppExport, importObsidianVault } from "./markdown";
import type { NoteSourceId, NotesReadResult, SourceFile } from "./types";

export { importTasksCSV } from "./csv";
export { importCalendarICS } from "./ics";

export function readNotes(source: NoteSourceId, files: SourceFile[], options: { extractTags: boolean }): Promise<NotesReadResult> {
  switch (source) {
    case "markdown": return importMarkdownFiles(files, options);
    case "notesapp": return importNotesAppExport(files, options);
    case "obsidian": return importObsidianVault(files, options);
    case "apple-notes": return importAppleNotes(files);
    case "logseq": return importLogseqGraph(files);
  }
}
