// Saving a structured File (a sheet, doc, canvas, deck or page, stored as
// JSON text): 500 ms after the last edit, at once on Ctrl+S, when the screen
// is left, when the page is hidden and before the window closes. Content the
// editor could not read is never saved over: the editor shows it read-only
// and this saver refuses to write, and a stored version met on a
// "changed while editing" refusal that cannot be read stops the save too.
// When another tab or device saved first, the host folds its edits (from
// the content it opened to the content it holds) into the stored content
// and that is saved instead, at most three times.
import type { FilesService } from "./files";
import type { OpenedFile } from "../model/records";
import { SaveSchedule, type ScheduleHooks } from "./saveSchedule";
import { CHANGED_WHILE_EDITING, MERGE_TRIES } from "./saver";

export type DocumentNotice =
  | { kind: "unreadable" }
  | { kind: "gave-up" }
  | { kind: "gone" }
  | { kind: "failed"; error: unknown };

export interface DocumentSaverHost<T> extends ScheduleHooks {
  files: Pick<FilesService, "open" | "save">;
  // The stored text as a document, or undefined when it cannot be read ("" is
  // a new document: every kind is created with empty content).
  parse(content: string): T | undefined;
  serialize(doc: T): string;
  // The document the editor holds now.
  current(): T;
  // Local's edits (from base) on top of remote: what to save in its place.
  reconcile(base: T, local: T, remote: T): T;
  // The editor takes the document saved in place of its own.
  adopt(doc: T, opened: OpenedFile): void;
  saved?(opened: OpenedFile): void;
  // Before a save is written (the history's automatic version).
  beforeSave?(opened: OpenedFile, firstSave: boolean): Promise<void>;
  notice(n: DocumentNotice): void;
  // Other fields to write with the content (a title derived from it).
  fields?(doc: T): Record<string, unknown>;
}

const isChanged = (e: unknown) => e instanceof Error && e.message.startsWith(CHANGED_WHILE_EDITING);
const isGone = (e: unknown) => e instanceof Error && /^v2_file_(not_found|deleted|trashed)/.test(e.message);

export class DocumentSaver<T> {
  private saves = 0;
  private readonly queue: SaveSchedule;
  // What the open File's content reads as; undefined when it could not be read.
  private base: T | undefined;
  // While the assistant writes the File nothing is written over it: edits
  // wait and are folded onto what it wrote.
  private held = false;

  constructor(private host: DocumentSaverHost<T>, public opened: OpenedFile) {
    this.base = host.parse(opened.file.content);
    this.queue = new SaveSchedule(() => this.saveOnce(), host);
  }

  // The stored content could not be read: nothing is ever written over it.
  get unreadable(): boolean {
    return this.base === undefined;
  }

  get pending(): boolean {
    return this.queue.pending;
  }

  edited(): void {
    if (this.unreadable) {
      this.host.notice({ kind: "unreadable" });
      return;
    }
    this.queue.edited();
  }

  flush(): Promise<void> {
    return this.queue.flush();
  }

  // Edits made meanwhile wait for the next flush after the hold ends.
  hold(on: boolean): void {
    this.held = on;
  }

  close(): Promise<void> {
    return this.queue.close();
  }

  // A File read again (a refresh or a restore) is what is open now.
  reopened(opened: OpenedFile): void {
    this.opened = opened;
    this.base = this.host.parse(opened.file.content);
  }

  // Ctrl+S (⌘S) saves now; hiding the page or leaving it writes what waits.
  // Returns the undo of what it attached.
  attach(target: Window = window): () => void {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "s") {
        e.preventDefault();
        void this.flush();
      }
    };
    const onHide = () => void this.flush();
    const onVisibility = () => {
      if (target.document.visibilityState === "hidden") void this.flush();
    };
    target.addEventListener("keydown", onKey);
    target.addEventListener("pagehide", onHide);
    target.document.addEventListener("visibilitychange", onVisibility);
    return () => {
      target.removeEventListener("keydown", onKey);
      target.removeEventListener("pagehide", onHide);
      target.document.removeEventListener("visibilitychange", onVisibility);
    };
  }

  private changes(doc: T, content: string) {
    return { ...(this.host.fields?.(doc) ?? {}), content };
  }

  private async saveOnce(): Promise<void> {
    const base = this.base;
    if (base === undefined) return this.host.notice({ kind: "unreadable" });
    if (this.held) return this.queue.keep();
    const doc = this.host.current();
    const content = this.host.serialize(doc);
    if (content === this.opened.file.content) return;
    try {
      await this.host.beforeSave?.(this.opened, this.saves === 0);
      const next = await this.host.files.save(this.opened, this.changes(doc, content));
      this.saves++;
      this.opened = next;
      this.base = doc;
      this.host.saved?.(next);
    } catch (e) {
      if (!isChanged(e)) return this.failed(e);
      await this.reconcile(base, doc);
    }
  }

  private async reconcile(base: T, local: T): Promise<void> {
    for (let attempt = 0; attempt < MERGE_TRIES; attempt++) {
      let stored: OpenedFile | null;
      try {
        stored = await this.host.files.open(this.opened.file.id);
      } catch (e) {
        return this.failed(e);
      }
      if (!stored) {
        this.queue.keep();
        return this.host.notice({ kind: "gone" });
      }
      const remote = this.host.parse(stored.file.content);
      if (remote === undefined) {
        // Newer or damaged content this editor cannot read: keeping the
        // draft unsaved is the only way not to destroy it.
        this.opened = stored;
        this.base = undefined;
        return this.host.notice({ kind: "unreadable" });
      }
      const merged = this.host.reconcile(base, local, remote);
      const content = this.host.serialize(merged);
      try {
        const next = content === stored.file.content ? stored : await this.host.files.save(stored, this.changes(merged, content));
        this.saves++;
        this.opened = next;
        this.base = merged;
        this.adoptKeepingNewEdits(local, merged, next);
        this.host.saved?.(next);
        return;
      } catch (e) {
        if (!isChanged(e)) return this.failed(e);
      }
    }
    this.queue.keep();
    this.host.notice({ kind: "gave-up" });
  }

  // Edits made while the reconcile ran are folded onto what was saved and
  // wait for the next save.
  private adoptKeepingNewEdits(local: T, merged: T, opened: OpenedFile) {
    const now = this.host.current();
    if (this.host.serialize(now) === this.host.serialize(local)) {
      this.host.adopt(merged, opened);
      return;
    }
    this.host.adopt(this.host.reconcile(local, now, merged), opened);
    this.edited();
  }

  private failed(error: unknown): void {
    this.queue.keep();
    this.host.notice(isGone(error) ? { kind: "gone" } : { kind: "failed", error });
  }
}
