// What the readers take and give.

// One file of a pick or a drop: its name, its path inside the chosen
// folder (else its name), and its content read on demand.
export interface SourceFile {
  name: string;
  path: string;
  type: string;
  size: number;
  text(): Promise<string>;
  bytes(): Promise<Uint8Array>;
}

export interface ParsedNote {
  title: string;
  content: string;
  format: "markdown";
  fileName: string;
  relativePath: string;
  tagNames: string[];
  // Logseq only.
  journalDay?: string;
  assetPaths?: string[];
  outliner?: boolean;
}

export interface ReaderError {
  file: string;
  error: string;
}

export interface NotesReadResult {
  source: NoteSourceId;
  notes: ParsedNote[];
  totalFiles: number;
  skippedFiles: number;
  errors: ReaderError[];
}

export type NoteSourceId = "markdown" | "notesapp" | "obsidian" | "apple-notes" | "logseq";

export interface NoteSource {
  id: NoteSourceId;
  name: string;
  description: string;
  accepts: string;
  folder: boolean;
}

// The other notes application whose Markdown export is read here.
const OTHER_APP = "Notesapp";

export const NOTE_SOURCES: readonly NoteSource[] = [
  { id: "markdown", name: "Markdown Files", description: "Import .md, .markdown, or .txt files", accepts: ".md,.markdown,.txt,.text", folder: false },
  { id: "notesapp", name: OTHER_APP, description: `Import exported ${OTHER_APP} notes`, accepts: ".md,.markdown,.txt", folder: false },
  { id: "obsidian", name: "Obsidian", description: "Import an Obsidian vault folder", accepts: ".md,.markdown", folder: true },
  { id: "apple-notes", name: "Apple Notes", description: "Import exported Apple Notes", accepts: ".md,.html,.htm,.txt,.text", folder: false },
  { id: "logseq", name: "Logseq", description: "Import a Logseq graph folder: pages, journals and assets", accepts: "", folder: true },
];

export function fileExtension(name: string): string {
  const base = name.slice(name.lastIndexOf("/") + 1);
  const dot = base.lastIndexOf(".");
  return dot <= 0 ? "" : base.slice(dot).toLowerCase();
}

export function hasExtension(name: string, list: readonly string[]): boolean {
  return list.includes(fileExtension(name));
}

export const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// A SourceFile over a browser File; the path is the folder-relative one
// when the file came with a folder.
export function fromDomFile(file: File, path?: string): SourceFile {
  const rel = path || (file as File & { webkitRelativePath?: string }).webkitRelativePath || file.name;
  return {
    name: file.name,
    path: rel,
    type: file.type,
    size: file.size,
    text: () => file.text(),
    bytes: async () => new Uint8Array(await file.arrayBuffer()),
  };
}

// A SourceFile over text already in memory (tests, benchmarks, fixtures).
export function textFile(path: string, text: string, type = ""): SourceFile {
  const bytes = new TextEncoder().encode(text);
  return {
    name: path.slice(path.lastIndexOf("/") + 1),
    path,
    type,
    size: bytes.length,
    text: async () => text,
    bytes: async () => bytes,
  };
}
