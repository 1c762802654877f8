// What the export screen writes: notes as Markdown, HTML or text, tasks as
// CSV, each as one file.
import { escapeHtml } from "../../core/print/request";
import type { Rec } from "../../core/model/records";

export type NoteFormat = "markdown" | "html" | "plaintext";

export interface ExportFile {
  name: string;
  type: string;
  text: string;
}

const pad = (n: number) => String(n).padStart(2, "0");
export const localDay = (d: Date) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;

const EXTENSIONS: Record<NoteFormat, [string, string]> = {
  markdown: ["md", "text/markdown"],
  html: ["html", "text/html"],
  plaintext: ["txt", "text/plain"],
};

// Markdown's own characters in a title, so a heading shows the title as
// written.
export function escapeMarkdownTitle(title: string): string {
  return title.replace(/[\r\n]+/g, " ").replace(/([\\`*_{}[\]()#+\-.!|<>~])/g, "\\$1");
}

export interface NoteConverters {
  // Markdown to HTML that is safe to put in a page.
  toHtml(markdown: string): Promise<string>;
  toText(markdown: string): Promise<string>;
}

const CONTAINERS = new Set(["body", "ul", "ol", "blockquote", "table", "thead", "tbody", "tr"]);

// What an exported page may hold beyond its text: nothing that runs, sends
// or loads from elsewhere when the file is opened. Forms and style sheets
// go (a style sheet's url() calls out as an image does); an image from the
// web becomes a link to it, one kept in the file (data:) stays.
const EXPORT_PURIFY = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: ["style", "form", "input", "button", "select", "textarea", "link", "meta", "base"],
  FORBID_ATTR: ["style", "action", "formaction", "srcset", "background", "poster", "ping"],
};

function unloadRemoteImages(html: string): string {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const img of [...doc.querySelectorAll("img")]) {
    const src = img.getAttribute("src") ?? "";
    if (/^data:image\//i.test(src)) continue;
    const link = doc.createElement("a");
    link.setAttribute("href", src);
    link.textContent = img.getAttribute("alt") || src;
    img.replaceWith(link);
  }
  return doc.body.innerHTML;
}

// marked, loaded only when an export needs it; its HTML goes through
// DOMPurify, since a note's text may carry any markup.
export const browserConverters: NoteConverters = {
  async toHtml(markdown) {
    const [{ marked }, { default: DOMPurify }] = await Promise.all([import("marked"), import("dompurify")]);
    const html = await marked.parse(markdown, { async: true, gfm: true });
    // Sanitised again after the images became links: a link's address is
    // checked like any other.
    return DOMPurify.sanitize(unloadRemoteImages(DOMPurify.sanitize(html, EXPORT_PURIFY)), EXPORT_PURIFY);
  },
  async toText(markdown) {
    const html = await browserConverters.toHtml(markdown);
    const doc = new DOMParser().parseFromString(html, "text/html");
    // The line breaks marked puts between tags are no text of the note.
    const walker = doc.createTreeWalker(doc.body, 4);
    const blank: Node[] = [];
    while (walker.nextNode()) {
      const parent = walker.currentNode.parentElement?.tagName.toLowerCase() ?? "";
      if (!/\S/.test(walker.currentNode.textContent ?? "") && CONTAINERS.has(parent)) blank.push(walker.currentNode);
    }
    for (const n of blank) n.parentNode?.removeChild(n);
    for (const br of doc.querySelectorAll("br")) br.replaceWith("\n");
    for (const block of doc.querySelectorAll("li, tr")) block.append("\n");
    for (const block of doc.querySelectorAll("p, h1, h2, h3, h4, h5, h6, pre, blockquote, ul, ol, table")) block.append("\n\n");
    return (doc.body.textContent ?? "").replace(/\n{3,}/g, "\n\n").trim();
  },
};

export async function exportNotes(
  notes: { title: string; content: string }[],
  format: NoteFormat,
  converters: NoteConverters,
  today = new Date(),
): Promise<ExportFile> {
  if (!notes.length) throw new Error("Select at least one note to export.");
  const [ext, type] = EXTENSIONS[format];
  const one = notes.length === 1;
  const markdown = one
    ? notes[0].content
    : notes.map((n) => `# ${escapeMarkdownTitle(n.title)}\n\n${n.content}`).join("\n\n---\n\n");
  let text = markdown;
  if (format === "html") {
    const title = one ? notes[0].title : "ferngrove notes";
    const body = await converters.toHtml(markdown);
    // The policy keeps the file from loading anything, whatever a later
    // viewer makes of its markup; its own style sheet is the one below.
    text = `<!DOCTYPE html>\n<html lang="en">\n<head>\n<meta charset="utf-8">\n` +
      `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; style-src 'unsafe-inline'">\n` +
      `<title>${escapeHtml(title)}</title>\n` +
      `<style>body{font-family:system-ui,sans-serif;max-width:46rem;margin:2rem auto;padding:0 1rem;line-height:1.55}` +
      `pre{overflow:auto;background:#f4f4f5;padding:.75rem}img{max-width:100%}</style>\n</head>\n<body>\n${body}\n</body>\n</html>\n`;
  } else if (format === "plaintext") {
    text = await converters.toText(markdown);
  }
  const base = one ? [...notes[0].title].slice(0, 100).join("") || "note" : `ferngrove-notes-${localDay(today)}`;
  return { name: `${base}.${ext}`, type, text };
}

// A cell a spreadsheet would run as a formula starts with one of these; a
// leading apostrophe makes it text.
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvCell(value: string, quoteWhenNeeded = true): string {
  const safe = FORMULA_START.test(value) ? `'${value}` : value;
  if (quoteWhenNeeded && /[",\r\n]/.test(safe)) return `"${safe.replace(/"/g, '""')}"`;
  return safe;
}

export const TASKS_HEADER = "title,description,status,priority,due_date,tags,parent,created,completed_at";
const PRIORITY_WORDS: Record<number, string> = { 1: "low", 2: "medium", 3: "high", 4: "urgent" };

function dayOf(value: unknown): string {
  if (typeof value !== "string" || !value) return "";
  if (/^\d{4}-\d{2}-\d{2}$/.test(value)) return value;
  const d = new Date(value);
  return Number.isNaN(d.getTime()) ? "" : localDay(d);
}

export function exportTasksCsv(tasks: Rec[], tags: Rec[], options: { includeCompleted: boolean }, today = new Date()): ExportFile {
  const tagName = new Map(tags.map((t) => [String(t.id), String(t.name)]));
  const byId = new Map(tasks.map((t) => [String(t.id), t]));
  const rows = [TASKS_HEADER];
  for (const t of tasks) {
    if (t.archived === true || (!options.includeCompleted && t.completed === true)) continue;
    const tagNames = (Array.isArray(t.tagIds) ? t.tagIds : []).map((id) => tagName.get(String(id))).filter((n): n is string => !!n);
    const parent = t.parentId ? byId.get(String(t.parentId)) : undefined;
    rows.push([
      csvCell(String(t.title ?? "")),
      csvCell(String(t.description ?? "")),
      t.completed === true ? "done" : "todo",
      PRIORITY_WORDS[Number(t.priority)] ?? "medium",
      dayOf(t.dueDate),
      csvCell(tagNames.join(";")),
      csvCell(parent ? String(parent.title ?? "") : ""),
      dayOf(t.createdAt),
      dayOf(t.completedAt),
    ].join(","));
  }
  return { name: `ferngrove-tasks-${localDay(today)}.csv`, type: "text/csv", text: rows.join("\n") };
}
