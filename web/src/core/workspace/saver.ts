// Saving a note: 500 ms after the last edit, at once on Ctrl+S or when the
// screen is left, never an empty text over a stored one, and, when another
// tab or device saved first, a three-way merge saved in its place (at most
// three tries; the draft stays in the editor when they all fail).
import { mergeNoteText, minimalChange, type MergeResult, type TextMerger } from "../notes/merge";
import { mergeWasm } from "../engines/merge";
import type { FilesService } from "./files";
import type { OpenedFile } from "../model/records";
import { SAVE_DELAY_MS, SaveSchedule, type ScheduleHooks } from "./saveSchedule";

export { SAVE_DELAY_MS };
export const MERGE_TRIES = 3;
export const CHANGED_WHILE_EDITING = "v2_file_changed_while_editing";

export type SaveNotice =
  | { kind: "blank" }
  | { kind: "conflict" }
  | { kind: "gave-up" }
  | { kind: "failed"; error: unknown };

export const NOTICE_TEXT = {
  blank: "Not saved: the note would be empty. Undo, or type something to keep its text.",
  conflictTitle: "Changed on another device",
  conflict: "You and another of your devices changed the same lines of this note, so both versions are in it. Keep the one you want.",
  gaveUp: "This note keeps changing on another device, so it was not saved. Your draft is still here.",
  failed: "Could not save this note. Your draft is still here.",
} as const;

export interface SaverHost extends ScheduleHooks {
  files: Pick<FilesService, "open" | "save">;
  // The editor's text now.
  text(): string;
  // Brings the editor to the text (one minimal change).
  replaceText(text: string): void;
  saved(opened: OpenedFile, content: string, firstSave: boolean): void | Promise<void>;
  beforeSave?(opened: OpenedFile, firstSave: boolean): Promise<void>;
  notice(n: SaveNotice): void;
  // The stored text for the editor's text (a template's front matter is
  // kept out of the editor and written back here).
  compose?(text: string): string;
  // The merge engine, loaded on first need (the engine's handle by
  // default); without it the merge falls back to keeping local's lines.
  merger?: () => Promise<TextMerger | undefined>;
}

const isChanged = (e: unknown) => e instanceof Error && e.message.startsWith(CHANGED_WHILE_EDITING);

export class NoteSaver {
  private saves = 0;
  private readonly queue: SaveSchedule;

  constructor(private host: SaverHost, public opened: OpenedFile) {
    this.queue = new SaveSchedule(() => this.saveOnce(), host);
    // A merge may be needed when the network is gone (tabs edited offline
    // saving over each other), when the engine could no longer be fetched:
    // it starts loading as the editor opens so that it is there by then.
    void this.mergeEngine();
  }

  get pending(): boolean {
    return this.queue.pending;
  }

  edited(): void {
    this.queue.edited();
  }

  private mergeEngine(): Promise<TextMerger | undefined> {
    return (this.host.merger ?? (() => mergeWasm().whenReady()))();
  }

  // Saves now what is pending (and waits for a save under way).
  flush(): Promise<void> {
    return this.queue.flush();
  }

  // The screen closes: what is pending is written, nothing after.
  close(): Promise<void> {
    return this.queue.close();
  }

  // Writes something else than the text of the open File (its title, a
  // mode, a restored version): after the pending text and never beside
  // another save, and what it stored becomes what is open.
  async update(write: (opened: OpenedFile) => Promise<OpenedFile>): Promise<OpenedFile> {
    return this.queue.exclusive(async () => {
      const next = await write(this.opened);
      this.opened = next;
      return next;
    });
  }

  // Adopts a File read again (a refresh or restore) as what is open.
  reopened(opened: OpenedFile): void {
    this.opened = opened;
  }

  // The text alone: the store derives the titles it gives the note.
  private changesFor(text: string) {
    return { content: text };
  }

  private async saveOnce(): Promise<void> {
    const text = this.host.compose ? this.host.compose(this.host.text()) : this.host.text();
    if (text === this.opened.file.content) return;
    if (!text.trim() && this.opened.file.content.trim()) {
      this.host.notice({ kind: "blank" });
      return;
    }
    const firstSave = this.saves === 0;
    try {
      await this.host.beforeSave?.(this.opened, firstSave);
      const next = await this.host.files.save(this.opened, this.changesFor(text));
      this.saves++;
      this.opened = next;
      await this.host.saved(next, text, firstSave);
    } catch (e) {
      if (!isChanged(e)) return this.failed(e);
      await this.merge(text, firstSave);
    }
  }

  // Another save came first: merge base (what this editor opened), local
  // (what it holds) and remote (what is stored), and save the merge.
  private async merge(local: string, firstSave: boolean): Promise<void> {
    // The base stays what this editor opened: local's edits are edits of it.
    const base = this.opened.file.content;
    const engine = await this.mergeEngine();
    for (let attempt = 0; attempt < MERGE_TRIES; attempt++) {
      // The note can go (deleted on another device) between the refused
      // save and this read: the draft then stays, unsaved, as after any
      // failed save.
      let current: OpenedFile | null;
      try {
        current = await this.host.files.open(this.opened.file.id);
      } catch (e) {
        return this.failed(e);
      }
      if (!current) return this.failed(new Error("v2_file_not_found"));
      const merged: MergeResult = mergeNoteText(local, base, current.file.content, engine);
      try {
        const next = await this.host.files.save(current, this.changesFor(merged.text));
        this.saves++;
        this.opened = next;
        this.bringEditorTo(local, merged.text, engine);
        await this.host.saved(next, merged.text, firstSave);
        if (merged.conflicted) this.host.notice({ kind: "conflict" });
        return;
      } catch (e) {
        if (!isChanged(e)) return this.failed(e);
        // Stored again meanwhile: the next try merges with the newer text.
      }
    }
    this.queue.keep();
    this.host.notice({ kind: "gave-up" });
  }

  // The draft stays to be saved again, and the editor says it was not.
  private failed(error: unknown): void {
    this.queue.keep();
    this.host.notice({ kind: "failed", error });
  }

  // Edits typed while the merge ran are kept on top of the merged text:
  // the typing and the merge's change applied together where they do not
  // overlap (typing at the very place the merge added text comes first, as
  // it continues what was typed), else merged three ways again.
  private bringEditorTo(local: string, merged: string, engine: TextMerger | undefined) {
    const now = this.host.compose ? this.host.compose(this.host.text()) : this.host.text();
    if (now === local) return this.host.replaceText(merged);
    const typed = minimalChange(local, now);
    const merging = minimalChange(local, merged);
    let text: string;
    if (!typed || !merging) text = typed ? now : merged;
    else if (typed.to <= merging.from)
      text = local.slice(0, typed.from) + typed.insert + local.slice(typed.to, merging.from) + merging.insert + local.slice(merging.to);
    else if (merging.to <= typed.from)
      text = local.slice(0, merging.from) + merging.insert + local.slice(merging.to, typed.from) + typed.insert + local.slice(typed.to);
    else text = mergeNoteText(now, local, merged, engine).text;
    this.host.replaceText(text);
    this.queue.keep();
  }
}
