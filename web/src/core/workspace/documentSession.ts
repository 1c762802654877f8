// One structured File open in its screen (a Canvas, a presentation, a Doc,
// a Sheet, a Page):
// its title saved apart, its document saved by the document saver, what
// the save line says, and the File read again when another screen or
// device changed it. The screen reads the File, shows it and keeps its
// own states; this keeps what every such screen does alike.
import { createSignal } from "solid-js";
import type { FilesService } from "./files";
import type { StoreChanges } from "./changes";
import type { OpenedFile } from "../model/records";
import { DocumentSaver, type DocumentNotice } from "./documentSaver";
import { OruBarrier } from "./barrier";

export type SaveState = "saved" | "pending" | "saving" | "failed";

export interface DocumentSessionHost<T> {
  files: Pick<FilesService, "open" | "save" | "rename">;
  history: { beforeSave(opened: OpenedFile, firstSave: boolean): Promise<void> };
  changes: StoreChanges;
  id: string;
  parse(content: string): T | undefined;
  serialize(doc: T): string;
  reconcile(base: T, local: T, remote: T): T;
  // The document the screen holds now, and taking one saved or stored.
  current(): T;
  adopt(doc: T): void;
  // Whether the screen edits the File (not read-only, not a state page).
  editing(): boolean;
  // The stored content cannot be read, or the File went to the Trash.
  unreadable(): void;
  gone(): void;
  // A save failed or gave up; `retry` tries it again.
  saveFailed(kind: "failed" | "gave-up", retry: () => void): void;
  // A title could not be saved (`error` says why); `retry` tries it again.
  titleFailed(retry: () => void, error: unknown): void;
  // A save went through (a notice of a failed one may go).
  saved(): void;
  // Another device saved while this screen holds a draft. Without it a
  // refresh waits until the draft is saved (the saver then merges).
  draftAhead?(): void;
  // Reading the File again failed; without it the next change tries again.
  refreshFailed?(retry: () => void): void;
  // The assistant's hand-over: the screen stops editing and shows `text`
  // (null: editing comes back). A screen without it keeps editing, and what
  // it edits meanwhile is folded onto what the assistant wrote.
  lock?(text: string | null): void;
  // The File is edited through its live shared document, which the
  // assistant does not write: no hand-over then.
  live?(): boolean;
  // Before the hand-over's save (a title typed but not yet saved).
  beforeHandOver?(): Promise<void>;
  // What the screen says when the File read back after the assistant is
  // gone or cannot be read; without them the screen's own gone and
  // unreadable states show.
  readBackTexts?: { gone: string; unreadable: string };
}

export function documentSession<T>(host: DocumentSessionHost<T>) {
  const [title, setTitle] = createSignal("");
  const [saveState, setSaveState] = createSignal<SaveState>("saved");
  let saver: DocumentSaver<T> | null = null;
  let detach: (() => void) | null = null;
  let closed = false;
  let locked = false;

  function notice(n: DocumentNotice) {
    if (n.kind === "unreadable") return host.unreadable();
    if (n.kind === "gone") return host.gone();
    setSaveState("failed");
    host.saveFailed(n.kind === "gave-up" ? "gave-up" : "failed", () => void flush());
  }

  // The File opened for editing: from now on its edits are saved.
  function attach(file: OpenedFile) {
    saver = new DocumentSaver<T>({
      files: host.files,
      parse: host.parse,
      serialize: host.serialize,
      current: host.current,
      reconcile: host.reconcile,
      adopt: (d) => host.adopt(d),
      saved: () => host.saved(),
      idle: () => setSaveState("saved"),
      beforeSave: (opened, firstSave) => host.history.beforeSave(opened, firstSave),
      notice,
    }, file);
    const offSaver = saver.attach();
    const offBarrier = typeof window === "undefined" ? () => {} : barrier.attach(window);
    detach = () => { offSaver(); offBarrier(); };
  }

  const barrier = saverHandOver<T>({
    id: host.id, files: host.files, saver: () => saver, parse: (c) => host.parse(c), flush,
    active: () => !closed && !!saver && !saver.unreadable && host.editing() && !host.live?.(),
    lock: (text) => {
      locked = text !== null;
      host.lock?.(text);
    },
    beforeHandOver: () => host.beforeHandOver?.() ?? Promise.resolve(),
    readBack: (next) => { if (next.file.title !== title()) setTitle(next.file.title); },
    adopt: (d) => host.adopt(d),
    gone: () => {
      if (host.readBackTexts) throw new Error(host.readBackTexts.gone);
      host.gone();
    },
    unreadable: () => {
      if (host.readBackTexts) throw new Error(host.readBackTexts.unreadable);
      host.unreadable();
    },
  });

  function edited() {
    if (!saver) return;
    setSaveState("pending");
    saver.edited();
  }

  // The screen refused to save what it holds (it says why): not saved
  // until the next edit.
  function refused() {
    if (saver) setSaveState("failed");
  }

  async function flush() {
    if (!saver) return;
    if (saver.pending) setSaveState("saving");
    await saver.flush();
    if (!saver.pending) setSaveState("saved");
  }

  // Another screen or device changed the File: read it again, unless this
  // screen holds unsaved edits.
  async function refresh() {
    if (!saver || closed || locked || !host.editing()) return;
    if (saver.pending && !host.draftAhead) return;
    try {
      const next = await host.files.open(host.id);
      if (!next || closed || (saver.pending && !host.draftAhead)) return;
      if (next.file.title !== title()) setTitle(next.file.title);
      // Moving a File to the Trash leaves its content as it was.
      if (next.file.trashedAt) return host.gone();
      if (next.file.content === saver.opened.file.content) return;
      if (saver.pending) return host.draftAhead?.();
      const d = host.parse(next.file.content);
      if (!d) return host.unreadable();
      saver.reopened(next);
      host.adopt(d);
    } catch {
      host.refreshFailed?.(() => void refresh());
    }
  }

  // The title is saved apart from the document; a blank one is not saved.
  async function saveTitle(next: string) {
    const t = next.trim();
    if (!t || t === title() || !saver || closed) return;
    try {
      await host.files.rename(host.id, t);
      if (closed) return;
      setTitle(t);
      const reopened = await host.files.open(host.id);
      if (reopened && saver && !saver.pending) saver.reopened(reopened);
    } catch (e) {
      host.titleFailed(() => void saveTitle(t), e);
    }
  }

  // Reads the File again on every change of Files while the screen is
  // open (`also` runs beside); the returned function stops.
  function follow(also?: () => void): () => void {
    return host.changes.subscribe((names) => {
      if (!names.has("files")) return;
      void refresh();
      also?.();
    });
  }

  // Leaving the screen: what is pending is written, nothing after.
  function close(): Promise<void> {
    closed = true;
    detach?.();
    saver?.hold(false);
    return saver ? saver.close() : Promise.resolve();
  }

  return {
    title, setTitle, saveState, attach, edited, refused, flush, refresh, saveTitle, follow, close,
    get closed() { return closed; },
    get saver() { return saver; },
  };
}

export type DocumentSession<T> = ReturnType<typeof documentSession<T>>;

// The assistant's hand-over of a File whose screen saves through a document
// saver: what waits is saved first and nothing is written while it acts;
// after, the stored File is read back, and what was edited meanwhile is
// saved over it through the saver's merge.
export interface SaverHandOverHost<T> {
  id: string;
  files: Pick<FilesService, "open">;
  saver(): DocumentSaver<T> | null;
  // Whether the screen edits the File now.
  active(): boolean;
  // The text the screen shows while the assistant acts (null: it is done).
  lock(text: string | null): void;
  // Before the hand-over's save (a title typed but not yet saved).
  beforeHandOver?(): Promise<void>;
  // The screen's save of what waits, its save line with it.
  flush(): Promise<void>;
  parse(content: string): T | undefined;
  adopt(doc: T): void;
  // The File as read back, before its content is taken (its title).
  readBack?(next: OpenedFile): void;
  // The File read back is gone or cannot be read: shown, or thrown as the
  // text to show.
  gone(): void;
  unreadable(): void;
}

export function saverHandOver<T>(h: SaverHandOverHost<T>): OruBarrier {
  return new OruBarrier({
    fileId: () => h.id,
    active: () => h.active(),
    lock: (text) => h.lock(text),
    unlock: () => h.lock(null),
    flush: async () => {
      await h.beforeHandOver?.();
      await h.flush();
      const s = h.saver()!;
      if (s.pending) throw new Error("the edits are not saved");
      s.hold(true);
    },
    reopen: async () => {
      const s = h.saver()!;
      s.hold(false);
      const next = await h.files.open(h.id);
      if (!next || next.file.trashedAt) return h.gone();
      h.readBack?.(next);
      if (s.pending) return void (await h.flush());
      if (next.file.content === s.opened.file.content) return;
      const d = h.parse(next.file.content);
      if (d === undefined) return h.unreadable();
      s.reopened(next);
      h.adopt(d);
    },
  });
}
