// What an embedded File shows on a Canvas: its title and the first lines
// of its text, read again whenever the workspace's Files change.
import type { FilesService } from "../../core/workspace/files";
import { displayTitle } from "../../core/model/fileKinds";
import { initRender, render } from "../../core/render";
import type { EmbedPreview } from "../../ui/drawing/render";

// The kinds whose text a card can show.
export const EMBEDDABLE: ReadonlySet<string> = new Set(["markdown", "docs", "sheet", "drawing", "slides", "page"]);

export const MISSING: EmbedPreview = { title: "Missing File", lines: ["This File is in Trash or no longer exists."], missing: true };

const MAX_LINES = 14;

function jsonOf(content: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(content) as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function sheetLines(v: Record<string, unknown> | null): string[] {
  const pages = Array.isArray(v?.pages) ? (v!.pages as { name?: unknown; columns?: { name?: unknown }[]; rows?: unknown[] }[]) : [];
  return pages.map((p) => `${String(p.name ?? "")}: ${(p.columns ?? []).map((c) => String(c.name ?? "")).join(", ")}`);
}

export async function previewLines(format: string, content: string): Promise<string[]> {
  if (!content.trim()) return [];
  if (format === "markdown") return content.split("\n");
  await initRender();
  const v = jsonOf(content);
  switch (format) {
    case "docs": {
      const doc = v?.type === "docs-envelope" ? v.doc : v;
      return doc ? render.tiptapToText(doc as object).split("\n") : content.replace(/<[^>]*>/g, " ").split("\n");
    }
    case "slides": return render.deckToText(content).split("\n");
    case "drawing": return render.canvasSearchText(content).split("\n");
    case "sheet": return sheetLines(v);
    default: return [];
  }
}

export async function embedPreview(files: Pick<FilesService, "open">, id: string): Promise<EmbedPreview> {
  try {
    const f = await files.open(id);
    if (!f || f.file.trashedAt || !EMBEDDABLE.has(f.file.format)) return MISSING;
    const title = displayTitle(f.file);
    const lines = (await previewLines(f.file.format, f.file.content)).map((l) => l.trim().replace(/^#{1,6}\s+/, "")).filter(Boolean);
    // A note's first heading is usually its title, shown in the bar already.
    if (lines[0] === title) lines.shift();
    return { title, lines: lines.slice(0, MAX_LINES), format: f.file.format };
  } catch {
    return MISSING;
  }
}
