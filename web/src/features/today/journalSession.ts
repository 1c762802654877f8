// The day's page on Today: loading it, keeping edits as a draft saved by the
// note saver, flushing before actions that need the saved page, creating it
// from a template, and logging the day's writing.
import { NoteSaver, type SaveNotice } from "../../core/workspace/saver";
import type { FilesService } from "../../core/workspace/files";
import type { OpenedFile, Rec } from "../../core/model/records";
import { REFERENCE_UNAVAILABLE } from "../../core/workspace/templateLibrary";
import { JOURNAL_TEXT, dailyBody, dailyVariables, usableDaily } from "./journal";
import { BUILTIN_TEMPLATES, type DailyTemplate } from "./templates";

export type JournalState =
  | { kind: "loading" }
  | { kind: "missing" }
  | { kind: "ready"; opened: OpenedFile }
  | { kind: "error"; message: string };

export interface JournalHost {
  files: Pick<FilesService, "getDaily" | "open" | "save" | "create" | "getCatalog">;
  profileId: string;
  day: string;
  now(): Date;
  // The system tag "personal" when the profile has it.
  personalTagId(): Promise<string | null>;
  // The template library, bound to the profile, for library entries.
  library?: { instantiate(entryId: string, options: { dailyDate: string; tagIds: string[]; variables: Readonly<Record<string, string>> }): Promise<Rec> };
  // Logs an activity; a failure is retried by a later save.
  logActivity?(type: string, data: Rec): Promise<unknown>;
  // The shown profile and day, for the checks after every await.
  shown(): { profileId: string; day: string };
  changed(state: JournalState): void;
  notice(text: string | null): void;
  // Nothing is left to save.
  idle?(): void;
  // The text in the editor.
  text(): string;
  replaceText(text: string): void;
  schedule?: (run: () => void, ms: number) => unknown;
  cancel?: (handle: unknown) => void;
}

// The UTC days a "journal_write" was logged on while the application runs.
const loggedDays = new Set<string>();
export const resetJournalLog = () => loggedDays.clear();

class Moved extends Error {
  constructor() { super(JOURNAL_TEXT.moved); }
}

export class JournalSession {
  state: JournalState = { kind: "loading" };
  private saver: NoteSaver | null = null;
  private saveError = false;
  private closed = false;

  constructor(private host: JournalHost) {}

  private set(state: JournalState) {
    this.state = state;
    this.host.changed(state);
  }

  private check() {
    const s = this.host.shown();
    if (this.closed || s.profileId !== this.host.profileId || s.day !== this.host.day) throw new Error(JOURNAL_TEXT.selectionChanged);
  }

  get pending(): boolean {
    return this.saver?.pending ?? false;
  }

  async load(): Promise<void> {
    // A save under way first: loading now would show the text before it.
    if (this.saver?.pending) await this.saver.flush();
    this.check();
    let catalog: Rec | null;
    try {
      catalog = await this.host.files.getDaily(this.host.profileId, this.host.day);
    } catch (e) {
      this.check();
      this.set({ kind: "error", message: JOURNAL_TEXT.sectionUnavailable });
      throw e;
    }
    this.check();
    if (!catalog) return this.set({ kind: "missing" });
    await this.openPage(String(catalog.id), JOURNAL_TEXT.unavailable);
  }

  private async openPage(id: string, failure: string): Promise<void> {
    let opened: OpenedFile | null = null;
    try {
      opened = await this.host.files.open(id);
    } catch {
      opened = null;
    }
    this.check();
    if (!opened) return this.set({ kind: "error", message: failure });
    if (!usableDaily(opened.file, this.host.profileId, this.host.day)) return this.set({ kind: "error", message: JOURNAL_TEXT.notAvailable });
    this.attach(opened);
    this.set({ kind: "ready", opened });
  }

  private attach(opened: OpenedFile) {
    if (this.saver) { this.saver.reopened(opened); return; }
    this.saver = new NoteSaver({
      files: this.host.files,
      text: () => this.host.text(),
      // The page keeps its empty title: the header shows the date.
      replaceText: (t) => this.host.replaceText(t),
      beforeSave: async (o) => {
        const now = await this.host.files.getCatalog(o.file.id);
        if (!now || !usableDaily(now, this.host.profileId, this.host.day)) throw new Moved();
      },
      saved: async (next, content) => {
        this.saveError = false;
        this.host.notice(null);
        if (this.state.kind === "ready") this.state = { kind: "ready", opened: next };
        await this.logWrite(next.file.id, content);
      },
      notice: (n: SaveNotice) => {
        if (n.kind === "failed") {
          this.saveError = true;
          this.host.notice(n.error instanceof Moved ? JOURNAL_TEXT.moved : `Could not save the journal. Your draft is still here.`);
        } else if (n.kind === "blank") this.host.notice("Not saved: the journal would be empty. Undo, or type something to keep its text.");
        else if (n.kind === "conflict") this.host.notice("You and another of your devices changed the same lines of this journal, so both versions are in it.");
        else this.host.notice("This journal keeps changing on another device, so it was not saved. Your draft is still here.");
      },
      idle: () => this.host.idle?.(),
      schedule: this.host.schedule,
      cancel: this.host.cancel,
    }, opened);
  }

  edited(): void {
    this.saver?.edited();
  }

  // Runs the pending save; fails when a draft or a save error remains.
  async flush(): Promise<void> {
    if (!this.saver) return;
    await this.saver.flush();
    if (this.saver.pending || this.saveError) throw new Error(JOURNAL_TEXT.notSaved);
  }

  // Leaving the screen: the pending save is queued, nothing after.
  async close(): Promise<void> {
    this.closed = true;
    await this.saver?.close();
  }

  private async logWrite(fileId: string, content: string) {
    if (!this.host.logActivity) return;
    const utcDay = new Date().toISOString().slice(0, 10);
    if (loggedDays.has(utcDay)) return;
    loggedDays.add(utcDay);
    try {
      await this.host.logActivity("journal_write", { noteId: fileId, wordCount: content.split(/\s+/).filter(Boolean).length });
    } catch {
      loggedDays.delete(utcDay);
    }
  }

  // Makes the day's page from a template (or blank) and opens it.
  async create(template: DailyTemplate | null, bodies: { read(id: string): Promise<string | null> }): Promise<void> {
    this.check();
    const now = this.host.now();
    if (template?.source === "reference") return this.createFromLibrary(template.id.slice("reference:".length), now);
    let source = "";
    if (template?.source === "builtin") {
      const bundled = BUILTIN_TEMPLATES.find((t) => t.id === template.id);
      if (!bundled?.body) throw new Error(JOURNAL_TEXT.bundledGone);
      source = bundled.body;
    } else if (template) {
      const text = await bodies.read(template.id);
      this.check();
      if (text === null) throw new Error(JOURNAL_TEXT.templateGone);
      source = text;
    }
    const content = template ? dailyBody(source, this.host.day, now) : "";
    const personal = await this.host.personalTagId();
    this.check();
    const made = await this.host.files.create({
      title: "", content, format: "markdown", profileId: this.host.profileId, dailyDate: this.host.day,
      tagIds: personal ? [personal] : [],
    });
    this.check();
    await this.openPage(String(made.id), JOURNAL_TEXT.createdNotOpenable);
  }

  // A library entry instantiated at the day, with the page's variables.
  private async createFromLibrary(entryId: string, now: Date): Promise<void> {
    if (!this.host.library) throw new Error(JOURNAL_TEXT.templateGone);
    const personal = await this.host.personalTagId();
    this.check();
    let made: Rec;
    try {
      made = await this.host.library.instantiate(entryId, { dailyDate: this.host.day, tagIds: personal ? [personal] : [], variables: dailyVariables(this.host.day, now) });
    } catch (e) {
      throw e instanceof Error && e.message === REFERENCE_UNAVAILABLE ? new Error(JOURNAL_TEXT.templateGone) : e;
    }
    this.check();
    await this.openPage(String(made.id), JOURNAL_TEXT.createdNotOpenable);
  }
}

