// A Logseq graph folder: pages, journals and assets, the graph's page-name
// format, block references and date links.
import { outsideCode } from "./markdown";
import { errorText, fileExtension, type NotesReadResult, type ParsedNote, type SourceFile } from "./types";

export type NameFormat = "triple-lowbar" | "legacy" | "unknown";
export type SkipReason = "org" | "unsupported" | "empty" | "unreferenced-asset";

export interface GraphMedia {
  id: string;
  path: string;
  name: string;
  mediaType: string;
  file: SourceFile;
}

export interface GraphReport {
  pages: number;
  journals: number;
  assets: number;
  ignored: number;
  skipped: { path: string; reason: SkipReason }[];
  missingAssets: number;
  unresolvedRefs: number;
}

export interface GraphReadResult extends NotesReadResult {
  media: GraphMedia[];
  report: GraphReport;
  nameFormat: NameFormat;
}

const MEDIA_TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", svg: "image/svg+xml",
  pdf: "application/pdf", mp3: "audio/mpeg", m4a: "audio/mp4", wav: "audio/wav", ogg: "audio/ogg", mp4: "video/mp4",
  webm: "video/webm",
};

export function mediaTypeOf(file: { name: string; type: string }): string {
  if (file.type) return file.type;
  return MEDIA_TYPES[fileExtension(file.name).slice(1)] ?? "application/octet-stream";
}

// Paths inside the graph: a picked folder's files carry its name first.
export function relativeToRoot(paths: string[]): (path: string) => string {
  const firsts = new Set(paths.map((p) => (p.includes("/") ? p.slice(0, p.indexOf("/")) : "")));
  const [only] = firsts;
  const strip = firsts.size === 1 && only !== "" && !["pages", "journals", "assets", "logseq"].includes(only);
  return (p) => (strip ? p.slice(only.length + 1) : p);
}

export function nameFormatOf(configText: string | null): NameFormat {
  if (configText === null) return "unknown";
  const code = configText.split("\n").map((l) => l.replace(/;.*$/, "")).join("\n");
  return /:file\/name-format\s+:triple-lowbar\b/.test(code) ? "triple-lowbar" : "legacy";
}

function validDay(y: number, m: number, d: number): boolean {
  if (m < 1 || m > 12 || d < 1) return false;
  const days = new Date(Date.UTC(y, m, 0)).getUTCDate();
  return d <= days;
}

const pad = (n: number) => String(n).padStart(2, "0");
const isoDay = (y: number, m: number, d: number) => `${String(y).padStart(4, "0")}-${pad(m)}-${pad(d)}`;

// A journal's file name: year, month and day separated by "_" or "-".
export function journalDay(baseName: string): string | null {
  const m = /^(\d{4})[_-](\d{1,2})[_-](\d{1,2})$/.exec(baseName);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  return validDay(y, mo, d) ? isoDay(y, mo, d) : null;
}

const MONTHS = ["january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december"];

// The day a wiki link's target names, or null when it names none.
export function dateLinkDay(target: string): string | null {
  const t = target.trim();
  let m = /^(\d{4})[-/](\d{1,2})[-/](\d{1,2})$/.exec(t);
  if (m) {
    const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
    return validDay(y, mo, d) ? isoDay(y, mo, d) : null;
  }
  m = /^([A-Za-z]+)\.?\s+(\d{1,2})(?:st|nd|rd|th)?,?\s+(\d{4})$/.exec(t);
  if (!m) return null;
  const word = m[1].toLowerCase();
  const month = MONTHS.findIndex((name) => name === word || (word.length === 3 && name.startsWith(word)));
  if (month < 0) return null;
  const [y, d] = [Number(m[3]), Number(m[2])];
  return validDay(y, month + 1, d) ? isoDay(y, month + 1, d) : null;
}

export function normaliseDateLinks(text: string): string {
  return outsideCode(text, (part) =>
    part.replace(/\[\[([^\]|]+)(\|[^\]]*)?\]\]/g, (whole, target: string, alias: string | undefined) => {
      const day = dateLinkDay(target);
      return day ? `[[${day}${alias ?? ""}]]` : whole;
    }));
}

const PROPERTY = /^([A-Za-z][\w-]*)::\s?(.*)$/;
const UUID = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";

// The leading "key:: value" lines of a page.
export function pageProperties(text: string): Record<string, string> {
  const props: Record<string, string> = {};
  for (const line of text.split("\n")) {
    const m = PROPERTY.exec(line.trim());
    if (!m) break;
    props[m[1].toLowerCase()] = m[2].trim();
  }
  return props;
}

function propertyTags(value: string | undefined): string[] {
  if (!value) return [];
  return value.split(",").map((t) => t.replace(/[#[\]]/g, "").trim().toLowerCase()).filter(Boolean);
}

export function inlineTags(text: string): string[] {
  const found: string[] = [];
  const body = text.split("\n").filter((l) => !PROPERTY.test(l.trim().replace(/^-\s+/, ""))).join("\n");
  outsideCode(body, (part) => {
    for (const m of part.matchAll(/(?<=^|\s)#\[\[([^\]]+)\]\]|(?<=^|\s)#(\p{L}[\p{L}\p{N}_/-]*)/gmu)) found.push((m[1] ?? m[2]).trim().toLowerCase());
    return part;
  });
  return found;
}

export function pageTitle(baseName: string, format: NameFormat): string {
  let name = baseName;
  if (format !== "legacy") name = name.replaceAll("___", "/");
  name = name.replace(/%2F/gi, "/");
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

const ASSET_LINK = /\]\((?:\.\.\/|\.\/|\/)?assets\/([^)\s]+)(\s+"[^"]*")?\)/g;

const IGNORED_DIRS = ["logseq/", ".recycle/", ".git/"];

export async function importLogseqGraph(files: SourceFile[], newId: () => string = () => crypto.randomUUID()): Promise<GraphReadResult> {
  const rel = relativeToRoot(files.map((f) => f.path));
  const report: GraphReport = { pages: 0, journals: 0, assets: 0, ignored: 0, skipped: [], missingAssets: 0, unresolvedRefs: 0 };
  const errors: NotesReadResult["errors"] = [];
  const config = files.find((f) => rel(f.path) === "logseq/config.edn");
  const nameFormat = nameFormatOf(config ? await config.text() : null);
  const assets = new Map<string, SourceFile>();
  const candidates: { file: SourceFile; path: string; journal: string | null }[] = [];
  for (const f of files) {
    const path = rel(f.path);
    const base = path.slice(path.lastIndexOf("/") + 1);
    if (IGNORED_DIRS.some((d) => path.startsWith(d)) || base.startsWith(".") || path.endsWith(".bak")) {
      report.ignored++;
      continue;
    }
    if (path.startsWith("assets/")) {
      assets.set(path.slice("assets/".length), f);
      continue;
    }
    const ext = fileExtension(base);
    if (ext === ".org") {
      report.skipped.push({ path, reason: "org" });
      continue;
    }
    const inPages = path.startsWith("pages/");
    const inJournals = path.startsWith("journals/");
    if (!(inPages || inJournals) || (ext !== ".md" && ext !== ".markdown")) {
      report.skipped.push({ path, reason: "unsupported" });
      continue;
    }
    const stem = base.slice(0, base.length - ext.length);
    const day = inJournals ? journalDay(stem) : null;
    if (inJournals && !day) {
      report.skipped.push({ path, reason: "unsupported" });
      continue;
    }
    candidates.push({ file: f, path, journal: day });
  }

  const definedIds = new Set<string>();
  const references: string[] = [];
  const linked = new Map<string, string>(); // asset path -> media id
  const media: GraphMedia[] = [];
  const notes: ParsedNote[] = [];
  for (const c of candidates) {
    let text: string;
    try {
      text = (await c.file.text()).replace(/\r\n/g, "\n");
    } catch (e) {
      errors.push({ file: c.path, error: errorText(e) });
      continue;
    }
    if (text.trim() === "") {
      report.skipped.push({ path: c.path, reason: "empty" });
      continue;
    }
    for (const m of text.matchAll(new RegExp(`id::\\s*(${UUID})`, "g"))) definedIds.add(m[1].toLowerCase());
    for (const m of text.matchAll(new RegExp(`\\(\\((${UUID})\\)\\)`, "g"))) references.push(m[1].toLowerCase());
    const props = pageProperties(text);
    const assetPaths: string[] = [];
    let content = normaliseDateLinks(text);
    content = outsideCode(content, (part) =>
      part.replace(ASSET_LINK, (whole, raw: string, title: string | undefined) => {
        let path = raw;
        try { path = decodeURIComponent(raw); } catch { /* kept as written */ }
        const file = assets.get(path) ?? assets.get(raw);
        if (!file) {
          report.missingAssets++;
          return whole;
        }
        let id = linked.get(path);
        if (!id) {
          id = newId();
          linked.set(path, id);
          media.push({ id, path: `assets/${path}`, name: file.name, mediaType: mediaTypeOf(file), file });
        }
        assetPaths.push(`assets/${path}`);
        return `](fg-local://${id}${title ?? ""})`;
      }));
    const base = c.path.slice(c.path.lastIndexOf("/") + 1);
    const title = c.journal ?? (props.title || pageTitle(base.replace(/\.(md|markdown)$/i, ""), nameFormat));
    if (c.journal) report.journals++;
    else report.pages++;
    notes.push({
      title,
      content,
      format: "markdown",
      fileName: base,
      relativePath: c.path,
      tagNames: [...new Set([...propertyTags(props.tags), ...inlineTags(content)])],
      journalDay: c.journal ?? undefined,
      assetPaths,
      outliner: true,
    });
  }
  for (const [path] of assets) {
    if (linked.has(path)) continue;
    report.skipped.push({ path: `assets/${path}`, reason: "unreferenced-asset" });
  }
  report.assets = media.length;
  report.unresolvedRefs = references.filter((r) => !definedIds.has(r)).length;
  const skippedFiles = report.skipped.length + report.ignored;
  return { source: "logseq", notes, totalFiles: files.length, skippedFiles, errors, media, report, nameFormat };
}
