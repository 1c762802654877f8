// Plain Markdown and text files, the other application's Markdown export
// and Obsidian vaults: front matter, titles and tags.
import { errorText, hasExtension, type NotesReadResult, type ParsedNote, type SourceFile } from "./types";

export const MARKDOWN_EXTENSIONS = [".md", ".markdown", ".txt", ".text"] as const;
const EXPORT_EXTENSIONS = [".md", ".markdown", ".txt"] as const;
const VAULT_EXTENSIONS = [".md", ".markdown"] as const;

export interface FrontMatter {
  metadata: Record<string, string>;
  content: string;
}

// A first block between two lines "---"; its "key: value" lines are the
// metadata. Without a closing line there is no front matter.
export function splitFrontMatter(text: string): FrontMatter {
  const lines = text.split("\n");
  if (lines[0]?.replace(/\r$/, "") !== "---") return { metadata: {}, content: text };
  const end = lines.findIndex((l, i) => i > 0 && l.replace(/\r$/, "") === "---");
  if (end < 0) return { metadata: {}, content: text };
  const metadata: Record<string, string> = {};
  for (const raw of lines.slice(1, end)) {
    const m = /^(\w+):\s?(.*)$/.exec(raw.replace(/\r$/, ""));
    if (m) metadata[m[1]] = m[2].trim();
  }
  return { metadata, content: lines.slice(end + 1).join("\n") };
}

export function stripExtension(name: string): string {
  const base = name.slice(name.lastIndexOf("/") + 1);
  return base.replace(/\.(md|markdown|txt|text)$/i, "");
}

// The first "# " heading, else the first line with text that is not a
// rule, cut to 100 characters, else the file's name.
export function deriveTitle(content: string, fileName: string): string {
  const lines = content.split("\n").map((l) => l.replace(/\r$/, ""));
  const heading = lines.find((l) => /^#\s/.test(l));
  if (heading) {
    const text = heading.replace(/^#\s+/, "").trim();
    if (text) return text;
  }
  const first = lines.find((l) => l.trim() !== "" && !l.startsWith("---"));
  if (first) return [...first.trim()].slice(0, 100).join("");
  return stripExtension(fileName);
}

export function noteTitle(metadata: Record<string, string>, content: string, fileName: string): string {
  const given = unquote(metadata.title ?? "").trim();
  return given || deriveTitle(content, fileName);
}

function unquote(v: string): string {
  const m = /^(["'])(.*)\1$/.exec(v.trim());
  return m ? m[2] : v;
}

const unique = (names: Iterable<string>) => [...new Set(names)];

// Fenced code blocks and inline code hold text, not tags or markup.
export function outsideCode(text: string, fn: (part: string) => string): string {
  const out: string[] = [];
  let fence: string | null = null;
  for (const line of text.split("\n")) {
    const marker = /^\s*(`{3,}|~{3,})/.exec(line)?.[1];
    if (fence) {
      out.push(line);
      if (marker && marker[0] === fence[0] && marker.length >= fence.length) fence = null;
      continue;
    }
    if (marker) {
      fence = marker;
      out.push(line);
      continue;
    }
    out.push(line.split(/(`[^`]*`)/).map((p, i) => (i % 2 ? p : fn(p))).join(""));
  }
  return out.join("\n");
}

function collect(text: string, pattern: RegExp): string[] {
  const found: string[] = [];
  outsideCode(text, (part) => {
    for (const m of part.matchAll(pattern)) found.push(m[1]);
    return part;
  });
  return found;
}

// "#" and a name after white space; a "#" that opens a line is a heading.
export function extractTags(content: string): string[] {
  return unique(collect(content, /(?<=[ \t])#(\p{L}[\p{L}\p{N}_/-]*)/gu).map((t) => t.toLowerCase()));
}

// The other application's tags: on lines that are no heading, names may
// hold "." too, and a nested tag brings its parents.
export function extractExportTags(content: string): string[] {
  const tags: string[] = [];
  const body = content.split("\n").filter((l) => !/^#{1,6}\s/.test(l)).join("\n");
  for (const raw of collect(body, /(?<=^|[ \t])#(\p{L}[\p{L}\p{N}_/.-]*)/gmu)) {
    const tag = raw.replace(/[./-]+$/, "").toLowerCase();
    const parts = tag.split("/").filter(Boolean);
    for (let i = 1; i <= parts.length; i++) tags.push(parts.slice(0, i).join("/"));
  }
  return unique(tags);
}

// The `tags` (or `tag`) value of a vault note's front matter.
export function frontMatterTags(metadata: Record<string, string>): string[] {
  const value = metadata.tags ?? metadata.tag ?? "";
  return value
    .replace(/[[\]]/g, "")
    .split(/[,\s]+/)
    .map((t) => unquote(t).replace(/^#/, "").trim().toLowerCase())
    .filter(Boolean);
}

// A vault note's own syntax where the editor has none. Wiki links stay as
// they are: they are the editor's links, backlinks and graph edges.
export function convertVaultContent(text: string): string {
  const lf = text.replace(/\r\n/g, "\n");
  const uncommented = lf.replace(/%%[\s\S]*?%%/g, "");
  return outsideCode(uncommented, (part) =>
    part
      .replace(/==(?=\S)([^=\n]*?\S)==/g, "**$1**")
      .replace(/^>\s*\[!(\w+)\][-+]?\s?/gm, (_m, type: string) => `> **${type.charAt(0).toUpperCase()}${type.slice(1)}:** `));
}

async function readEach(
  files: SourceFile[],
  accept: (f: SourceFile) => boolean,
  parse: (f: SourceFile, text: string) => ParsedNote,
  source: NotesReadResult["source"],
): Promise<NotesReadResult> {
  const notes: ParsedNote[] = [];
  const errors: NotesReadResult["errors"] = [];
  let skipped = 0;
  for (const f of files) {
    if (!accept(f)) {
      skipped++;
      continue;
    }
    try {
      notes.push(parse(f, await f.text()));
    } catch (e) {
      errors.push({ file: f.path, error: errorText(e) });
    }
  }
  return { source, notes, totalFiles: files.length, skippedFiles: skipped, errors };
}

// A note of a file: its title from the metadata or the text, its tags
// when they are asked for.
function noteOf(f: SourceFile, metadata: Record<string, string>, content: string, tags: () => string[], extract: boolean): ParsedNote {
  return {
    title: noteTitle(metadata, content, f.name),
    content,
    format: "markdown",
    fileName: f.name,
    relativePath: f.path,
    tagNames: extract ? tags() : [],
  };
}

type ReadOptions = { extractTags: boolean };

export function importMarkdownFiles(files: SourceFile[], options: ReadOptions = { extractTags: true }) {
  return readEach(files, (f) => hasExtension(f.name, MARKDOWN_EXTENSIONS), (f, text) => {
    const { metadata, content } = splitFrontMatter(text);
    return noteOf(f, metadata, content, () => extractTags(content), options.extractTags);
  }, "markdown");
}

export function importNotesAppExport(files: SourceFile[], options: ReadOptions = { extractTags: true }) {
  return readEach(files, (f) => hasExtension(f.name, EXPORT_EXTENSIONS), (f, text) => {
    const { metadata, content: raw } = splitFrontMatter(text);
    const content = raw.replace(/\r\n/g, "\n");
    return noteOf(f, metadata, content, () => extractExportTags(content), options.extractTags);
  }, "notesapp");
}

const vaultSkipped = (path: string) => /(^|\/)\.(obsidian|trash)\//.test(path);

export function importObsidianVault(files: SourceFile[], options: ReadOptions = { extractTags: true }) {
  return readEach(files, (f) => !vaultSkipped(f.path) && hasExtension(f.name, VAULT_EXTENSIONS), (f, text) => {
    const { metadata, content: raw } = splitFrontMatter(text.replace(/\r\n/g, "\n"));
    const content = convertVaultContent(raw);
    return noteOf(f, metadata, content, () => unique([...frontMatterTags(metadata), ...extractTags(content)]), options.extractTags);
  }, "obsidian");
}
