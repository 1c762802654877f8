// Clipping selected text of a message into the "Mail clips" note. Clips are
// written one after another (read the note, append, save), so two quick
// clips both land; a note that is gone or in the Trash is replaced by a new
// one whose id is kept.
import type { CredentialStore } from "../../core/credentials";
import type { FilesService } from "../../core/workspace/files";

export const CLIPS_KEY = "mail:clips:file";
export const CLIPS_TITLE = "Mail clips";
export const CLIP_NEEDS_VAULT = "Unlock your vault to clip to Desk.";

export interface Clip { date: Date | null; subject: string; from: string; text: string }

export function clipBlock(clip: Clip, locale?: string): string {
  const when = (clip.date && !Number.isNaN(clip.date.getTime()) ? clip.date : new Date())
    .toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });
  const quoted = clip.text.replace(/\r\n?/g, "\n").replace(/^\s*\n|\n\s*$/g, "").split("\n")
    .map((line) => (line.trim() ? "> " + line : ">")).join("\n");
  return `## ${when} — ${clip.subject.trim() || "(no subject)"}\n\nFrom ${clip.from.trim() || "unknown sender"}\n\n${quoted}\n`;
}

export function appendClip(existing: string, block: string): string {
  const kept = existing.trimEnd();
  return kept ? `${kept}\n\n${block}` : block;
}

export interface ClipDeps { files: FilesService; credentials: CredentialStore | undefined; locale?: string }

export class Clipper {
  private queue: Promise<unknown> = Promise.resolve();
  constructor(private readonly deps: ClipDeps) {}

  // Answers the note's id.
  clip(clip: Clip): Promise<string> {
    const run = this.queue.then(() => this.append(clipBlock(clip, this.deps.locale)));
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async append(block: string): Promise<string> {
    const { files, credentials } = this.deps;
    if (!credentials) throw new Error(CLIP_NEEDS_VAULT);
    const stored = await credentials.get(CLIPS_KEY);
    let fileId: string | null = null;
    try { fileId = stored ? String((JSON.parse(stored) as { fileId?: unknown }).fileId ?? "") || null : null; } catch { fileId = null; }
    const opened = fileId ? await files.open(fileId).catch((e: unknown) => {
      if ((e as Error)?.message?.startsWith("v2_file_not_found")) return null;
      throw e;
    }) : null;
    if (opened && !opened.file.trashedAt && !opened.catalog.deleted && !opened.catalog.trashedAt) {
      await files.save(opened, { content: appendClip(opened.file.content ?? "", block) });
      return opened.file.id;
    }
    const made = await files.create({ title: CLIPS_TITLE, titleLocked: true, content: block, format: "markdown", profileId: "human" });
    const id = String(made.id);
    await credentials.set(CLIPS_KEY, JSON.stringify({ fileId: id }), { kind: "config", label: "Mail sorting", service: "mail" });
    return id;
  }
}
