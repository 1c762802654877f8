// One open note behind the note screen: opening it, its draft saved by the
// note saver (and every other write of it, title, outline mode, a restored
// version, a kept side of a merge, through that saver in its turn), reading
// it again when another screen or device changed it, and the side paths
// that write other notes (a referenced block, a linked mention, a template
// used or copied). The screen owns the editor and hands it in as a port.
import { createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import type { WorkspaceServices } from "../../core/workspace/services";
import type { OpenedFile, TaskRecord } from "../../core/model/records";
import type { UnlinkedMention } from "../../core/workspace/fileIndex";
import { minimalChange } from "../../core/notes/merge";
import { linkForMention } from "../../core/notes/mentions";
import { promotableLine, setTaskDone, taskLine } from "../../core/notes/taskLines";
import { blocks, withBlockId } from "../../core/notes/blocks";
import { EMPTY_TEMPLATE_FIELDS, splitFrontMatter, withFrontMatter, type TemplateFields } from "../../core/notes/frontMatter";
import { fillTemplate, templateVariables } from "../../core/notes/templateVariables";
import { NOTE_TEMPLATES_FOLDER, isBuiltinTemplate, isTemplatesFolder } from "../../core/notes/systemIds";
import { NOTICE_TEXT, NoteSaver, type SaveNotice } from "../../core/workspace/saver";
import type { ResolutionChoice } from "../../core/store/merges";
import { writePending } from "../../platform/bridge/closing";
import { rankBlocks } from "./editor/completion";
import { MENTION_CHANGED } from "./ReferencesPanel";
import { DEFAULT_PREFS, PREFS_FAILED, readEditorPrefs } from "./prefs";
import { putInSinceShared, type LiveSession, type LiveState } from "../../core/collab/session";
import type { SharedEntry } from "../../core/collab/runtime";
import { bindSharedTitle, writeSharedTitle, type TitleAction } from "./sharedTitle";

export const UNSUPPORTED_FORMAT = "v2_editor_unsupported_format";
export const FILE_GONE = "This File is no longer available.";
export const OPEN_FAILED = "Could not load this File. Its stored content has not been changed.";
export const REFRESH_FAILED = "Could not refresh this File. Your current draft is still here.";
export const RESOLVE_FAILED = "The note changed where both versions stood, so nothing was chosen. Edit those lines by hand.";
export const RESTORE_NOT_SAVED = "The current version could not be saved, so nothing was restored.";
export const RESTORE_FAILED = "Restore failed. Your previous version remains available in history.";
export const SAVE_AS_TEMPLATE_FAILED = "Could not save as template";
export const USE_TEMPLATE_FAILED = "Could not use this template";
export const MAKE_TASK_NOTHING = "Put the cursor on a line with text to make it a task.";
export const MAKE_TASK_FAILED = "Could not make a task of this line. The note is unchanged.";
export const TEMPLATE_NOT_IN_DESK = "This template is not in your Desk, so it cannot be used from here.";
export const ZOOM_NEEDS_ID = "Only a block with an id (one that has been referenced) can be zoomed into.";
export const NO_LONGER_SHARED = "No longer shared";
export const SHARING_FAILED = "File sharing is not ready";
const TEXT_FOLLOW_MS = 120;
// How long a note on its way to this account may keep the screen waiting.
export const ARRIVAL_WAIT_MS = 60_000;

export type NoteStatus = "loading" | "ready" | "gone" | "failed" | "unsupported";
export type SaveState = "saved" | "pending" | "saving" | "skipped";
export interface Notice { title?: string; text: string }

// The screen's editor, as the session reaches it.
export interface NoteEditorPort {
  text(): string;
  hasFocus(): boolean;
  // The cursor's offset.
  cursor(): number;
  lineAt(offset: number): { from: number; to: number; text: string };
  change(change: { from: number; to: number; insert: string }): void;
  // Takes the focus with the cursor at an offset.
  focusAt?(offset: number): void;
}

// A shared note's live session as the note screen holds it.
export interface OpenedLive {
  session: LiveSession;
  entry: SharedEntry;
  // This account's messaging fingerprint.
  fingerprint: string;
}

// Where shared notes come from (the collaboration runtime).
export interface NoteLive {
  // A note the catalog does not know yet but that is on its way in.
  arriving(id: string): Promise<boolean> | null;
  open(id: string): Promise<OpenedLive | null>;
  // Whether the note is shared now (a note of a shared folder becomes
  // shared while it is open).
  entryFor?(id: string): Promise<unknown>;
}

export interface NoteSessionHost {
  // Makes the editor over the text the note opens with; edits reach the
  // session through edited() and blurred(). A shared note comes with its
  // live session, caught up, whose text the editor binds to.
  mount(opened: OpenedFile, text: string, live: OpenedLive | null): NoteEditorPort;
  // The text may (not) be edited now.
  readOnly?(on: boolean): void;
  // The note is open and shown.
  ready?(): void;
  schedule?: (run: () => void, ms: number) => unknown;
  cancel?: (handle: unknown) => void;
}

export type NoteServices = Pick<WorkspaceServices, "files" | "history" | "index" | "tasks" | "tags" | "userSettings" | "media" | "links" | "changes">;

export function noteSession(s: NoteServices, id: string, host: NoteSessionHost, live?: NoteLive) {
  const [status, setStatus] = createSignal<NoteStatus>("loading");
  const [text, setText] = createSignal("");
  const [opened, setOpened] = createSignal<OpenedFile | null>(null);
  const [saveState, setSaveState] = createSignal<SaveState>("saved");
  const [notice, setNotice] = createSignal<Notice | null>(null);
  const [indexVersion, setIndexVersion] = createSignal(0);
  const [mentionError, setMentionError] = createSignal<string | null>(null);
  const [template, setTemplate] = createSignal<TemplateFields | null>(null);
  const [prefs, setPrefs] = createSignal(DEFAULT_PREFS);
  let editor: NoteEditorPort | null = null;
  let saver: NoteSaver | null = null;
  let closed = false;
  let refreshOnBlur = false;
  let request = 0;
  let tagNames: string[] = [];
  // The note opened as one of this account's own, not shared.
  let unsharedAtOpen = false;
  // The shared note's live session, while the editor is bound to its text.
  const [shared, setShared] = createSignal<OpenedLive | null>(null);
  const [liveState, setLiveState] = createSignal<LiveState | null>(null);
  let unbindLive: (() => void) | null = null;

  const lockedTitle = () => {
    const f = opened()?.file;
    return f && f.titleLocked ? f.title : null;
  };
  const shownTitle = () => lockedTitle() ?? s.files.derivedTitle(text());
  const words = () => s.files.wordCount(text());
  const profileId = () => opened()?.file.profileId ?? "human";
  const docText = () => (editor ? editor.text() : text());

  const showNotice = (n: SaveNotice) => {
    if (n.kind === "blank") setNotice({ text: NOTICE_TEXT.blank });
    else if (n.kind === "conflict") setNotice({ title: NOTICE_TEXT.conflictTitle, text: NOTICE_TEXT.conflict });
    else if (n.kind === "gave-up") setNotice({ text: NOTICE_TEXT.gaveUp });
    else setNotice({ text: NOTICE_TEXT.failed });
  };

  // Sync merged this note with another device's edit and kept lines of
  // both side by side: said until the user edits the text.
  const tellMerged = (catalog: Record<string, unknown>) => {
    if (catalog.hasConflicts === true) showNotice({ kind: "conflict" });
  };

  // The places sync kept both devices' lines: one side each, or both, saved
  // as an edit. Offered while the stored note still has them.
  const conflicted = () => {
    const regions = opened()?.catalog.conflictRegions;
    return Array.isArray(regions) && regions.length > 0;
  };

  // What the editor shows of a stored text: a template's front matter is
  // kept apart (in the template bar) and written back on save.
  const editorPart = (stored: string) => {
    if (!template()) return stored;
    const split = splitFrontMatter(stored);
    setTemplate(split.fields);
    return split.body;
  };
  const compose = (body: string) => {
    const fields = template();
    return fields ? withFrontMatter(body, fields) : body;
  };
  const replaceText = (stored: string) => {
    // A shared note's text is the live document's: the stored copy follows
    // it, never the other way.
    if (!editor || shared()) return;
    const change = minimalChange(editor.text(), editorPart(stored));
    if (change) editor.change(change);
  };

  // What a write of this note through the saver leaves open, told to the
  // index so that references and titles follow.
  const adopt = async (next: OpenedFile, content = next.file.content) => {
    setOpened(next);
    await s.index.notifyMutation("note", next.file.id, { catalog: next.catalog, content });
  };

  // catchUp: the note was shared while it was open here (a note added to
  // a shared folder), from its text as it was then; what was written here
  // since goes into the live text once.
  async function open(catchUp = false) {
    const mine = ++request;
    try {
      // An editor of this note just left (Back, a link) may still be
      // writing it: read what it wrote.
      await writePending();
      let catalog = await s.files.getCatalog(id);
      if (mine !== request || closed) return;
      // A note shared with this account may be on its way in (its key came
      // and its File is being made, or reached this device before the
      // File): it is waited for, not taken for one that is gone.
      if (!catalog && (await arrived(live?.arriving(id) ?? null))) catalog = await s.files.getCatalog(id);
      if (mine !== request || closed) return;
      if (!catalog) return navigate("/desk?tab=files", { replace: true });
      const file = await s.files.open(id);
      if (mine !== request || closed) return;
      if (!file || file.file.trashedAt) return setStatus("gone");
      if (file.file.format !== "markdown") return setStatus("unsupported");
      const opening = live ? await openLive(mine, file) : null;
      if (mine !== request || closed) return opening?.session.close();
      setOpened(file);
      tellMerged(file.catalog);
      if (isTemplatesFolder(file.file.folderId) || isBuiltinTemplate(file.file.id)) setTemplate({ ...EMPTY_TEMPLATE_FIELDS });
      const bound = opening && opening.session.state().synced ? opening : null;
      if (bound && catchUp && bound.entry.owner === bound.fingerprint && bound.session.state().canWrite) {
        putInSinceShared(bound.session, editorPart(file.file.content));
      }
      const startText = bound ? bound.session.text.toString() : editorPart(file.file.content);
      setText(startText);
      attach(file, startText, bound);
      if (opening) bindLive(opening, !!bound);
      // The stored copy follows what the live document holds.
      if (bound && startText !== editorPart(file.file.content)) saver?.edited();
      setStatus("ready");
      host.ready?.();
    } catch (e) {
      if (mine !== request) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "gone" : "failed");
    }
  }

  async function arrived(coming: Promise<boolean> | null): Promise<boolean> {
    if (!coming) return false;
    let timer: unknown;
    const late = new Promise<boolean>((r) => { timer = setTimeout(() => r(false), ARRIVAL_WAIT_MS); });
    try {
      return await Promise.race([coming, late]);
    } finally {
      clearTimeout(timer as ReturnType<typeof setTimeout>);
    }
  }

  // The live session of a shared note, once it caught up with the service
  // (or the service said this account is no longer in the share, when the
  // stored copy shows, read-only).
  async function openLive(mine: number, file: OpenedFile): Promise<OpenedLive | null> {
    let opening: OpenedLive | null;
    unsharedAtOpen = false;
    try {
      opening = await live!.open(id);
      unsharedAtOpen = !opening;
    } catch (e) {
      // Only a note known to be shared says so; the others open as ever.
      if (file.catalog.collab) setNotice({ text: SHARING_FAILED });
      else console.warn("[notes] sharing state unknown", e);
      return null;
    }
    if (!opening) return null;
    const session = opening.session;
    await new Promise<void>((resolve) => {
      const check = (st: LiveState) => {
        if (st.synced || st.revoked || mine !== request || closed) {
          off();
          resolve();
        }
      };
      const off = session.subscribe(check);
      check(session.state());
    });
    return opening;
  }

  function bindLive(opening: OpenedLive, bound: boolean) {
    const session = opening.session;
    if (bound) setShared(opening);
    const ownsShare = opening.entry.owner === opening.fingerprint;
    // The state changes inside the editor's own updates (a keystroke is a
    // change of the live text): whether the editor can be edited is
    // changed after them, and only when it differs.
    let readOnly: boolean | null = null;
    const follow = (st: LiveState) => {
      setLiveState(st);
      const next = !bound || st.revoked || !st.canWrite;
      if (next === readOnly) return;
      readOnly = next;
      queueMicrotask(() => { if (!closed) host.readOnly?.(next); });
    };
    const offState = session.subscribe(follow);
    follow(session.state());
    const offTitle = bound
      ? bindSharedTitle(session.doc, () => ({ ownsShare, canWrite: session.state().canWrite }),
        () => ({ title: opened()?.file.title ?? "", locked: !!opened()?.file.titleLocked }), (a) => void followSharedTitle(a))
      : () => undefined;
    unbindLive = () => {
      offState();
      offTitle();
      session.close();
    };
  }

  // The shared title adopted as this note's locked title, or released.
  async function followSharedTitle(action: TitleAction) {
    if (action.kind === "adopt") await writeTitle(action.title);
    else if (action.kind === "release") await writeTitle("");
  }

  function attach(file: OpenedFile, startText: string, bound: OpenedLive | null) {
    saver = new NoteSaver({
      files: s.files,
      text: () => editor?.text() ?? editorPart(file.file.content),
      compose,
      replaceText,
      beforeSave: (o, first) => s.history.beforeSave(o, first),
      saved: (next, content) => adopt(next, content),
      notice: showNotice,
      idle: () => setSaveState(notice()?.text === NOTICE_TEXT.blank ? "skipped" : "saved"),
      schedule: host.schedule,
      cancel: host.cancel,
    }, file);
    editor = host.mount(file, startText, bound);
  }

  // The status line and the title follow the text a moment after typing
  // pauses: counting a long note on every keystroke would slow typing.
  let textTimer: unknown = null;
  function followText() {
    if (textTimer !== null) return;
    const run = () => {
      textTimer = null;
      if (editor) setText(editor.text());
    };
    textTimer = host.schedule ? host.schedule(run, TEXT_FOLLOW_MS) : setTimeout(run, TEXT_FOLLOW_MS);
  }

  function edited() {
    followText();
    setSaveState("pending");
    setNotice((n) => (n?.text === NOTICE_TEXT.blank ? null : n));
    saver?.edited();
  }

  async function flush() {
    if (!saver) return;
    if (saver.pending) setSaveState("saving");
    await saver.flush();
  }

  function blurred() {
    void flush().then(() => {
      if (refreshOnBlur) void refresh();
    });
  }

  // Another screen or tab changed notes: read the File again unless this
  // editor holds a draft or the focus (then when the focus leaves).
  async function refresh() {
    if (!saver || closed || shared()) return;
    if (await becameShared()) return;
    if (editor?.hasFocus()) {
      refreshOnBlur = true;
      return;
    }
    refreshOnBlur = false;
    if (saver.pending) return;
    try {
      const catalog = await s.files.getCatalog(id);
      const current = opened();
      if (!catalog || !current || JSON.stringify(catalog) === JSON.stringify(current.catalog)) return;
      const next = await s.files.open(id);
      if (!next || saver.pending || closed) return;
      saver.reopened(next);
      setOpened(next);
      replaceText(next.file.content);
      tellMerged(next.catalog);
      setSaveState("saved");
    } catch {
      setNotice({ text: REFRESH_FAILED });
    }
  }

  async function keepVersion(choice: ResolutionChoice) {
    const current = opened();
    if (!current || !editor || !saver) return;
    try {
      await saver.flush();
      const content = await s.files.resolveConflicts(opened() ?? current, compose(editor.text()), choice);
      replaceText(content);
      saver.edited();
      await saver.flush();
      setNotice(null);
    } catch {
      setNotice({ text: RESOLVE_FAILED });
    }
  }

  // A line of the note made a task linked from it (its box gives the
  // task's state); the line gets the task's marker. The link needs the
  // saved note, so what is pending is written first.
  async function promoteLine(at = editor?.cursor() ?? 0) {
    if (!editor || !opened()) return;
    const line = editor.lineAt(at);
    const promoted = promotableLine(line.text);
    if (!promoted) {
      setNotice({ text: MAKE_TASK_NOTHING });
      return;
    }
    try {
      await flush();
      const task = await s.tasks.createFromFile(id, { title: promoted.text, completed: promoted.done, profileId: profileId() });
      const now = editor.lineAt(line.from);
      if (now.text === line.text)
        editor.change({ from: now.from, to: now.to, insert: taskLine(promoted.text, String(task.id), promoted.done, promoted.indent) });
      await flush();
      setIndexVersion((v) => v + 1);
    } catch {
      setNotice({ text: MAKE_TASK_FAILED });
    }
  }

  function templateChanged(fields: Partial<TemplateFields>) {
    setTemplate((t) => (t ? { ...t, ...fields } : t));
    setSaveState("pending");
    saver?.edited();
  }

  async function useTemplate() {
    try {
      await flush();
      if (!(await s.files.getCatalog(id))) {
        setNotice({ text: TEMPLATE_NOT_IN_DESK });
        return;
      }
      const content = fillTemplate(docText(), templateVariables(new Date()));
      const made = await s.files.create({ title: "", content, format: "markdown", profileId: profileId() });
      await s.index.notifyMutation("note", String(made.id));
      navigate(`/notes/${encodeURIComponent(String(made.id))}`);
    } catch {
      setNotice({ text: USE_TEMPLATE_FAILED });
    }
  }

  // A built-in template is read-only: the user copies it into the
  // templates folder, with its tags, under "(custom)", or replaces it by
  // such a copy under its own title (the built-in goes to the trash).
  async function cloneBuiltin(replace: boolean) {
    const current = opened();
    if (!current) return;
    try {
      const title = replace ? shownTitle() : `${shownTitle()} (custom)`;
      const made = await s.files.create({
        title, content: compose(docText()), format: "markdown", profileId: "human", folderId: NOTE_TEMPLATES_FOLDER, tagIds: current.file.tagIds,
      });
      if (replace) await s.files.trash(id);
      await s.index.notifyMutation("note", String(made.id));
      if (replace) await s.index.notifyMutation("note", id);
      navigate(`/notes/${encodeURIComponent(String(made.id))}`);
    } catch {
      setNotice({ text: SAVE_AS_TEMPLATE_FAILED });
    }
  }

  async function saveAsTemplate() {
    try {
      await flush();
      await s.files.create({ title: shownTitle(), content: docText(), format: "markdown", profileId: profileId(), folderId: NOTE_TEMPLATES_FOLDER });
      setNotice({ text: "Saved as a template." });
    } catch {
      setNotice({ text: SAVE_AS_TEMPLATE_FAILED });
    }
  }

  const titleSuggestions = (q: string) => {
    const query = q.toLowerCase();
    const seen = new Set<string>();
    const out: string[] = [];
    for (const f of s.index.notes()) {
      const t = f.title || f.derivedTitle;
      if (!t || f.id === id || f.profileId !== profileId() || seen.has(t.toLowerCase())) continue;
      if (t.toLowerCase().includes(query)) { seen.add(t.toLowerCase()); out.push(t); }
      if (out.length >= 30) break;
    }
    return out;
  };
  const tagSuggestions = (q: string) => tagNames.filter((n) => n.toLowerCase().startsWith(q.toLowerCase())).slice(0, 30);
  const blockSuggestions = (q: string) => {
    const all: { id: string | null; fileId: string; text: string; blockIndex: number; from: number }[] = [];
    for (const f of s.index.notes()) {
      if (f.id === id || f.body === null) continue;
      f.blocks.forEach((b, i) => {
        // Blocks without an id get one written into their note: only the
        // user's own notes, never the system's.
        if (!b.id && (f.profileId !== profileId() || f.profileId === "ferngrove")) return;
        all.push({ id: b.id, fileId: f.id, text: b.text.replace(/\n.*$/s, "").replace(/^\s*(?:[-*+]|\d+[.)])\s+/, ""), blockIndex: i, from: b.from });
      });
    }
    return rankBlocks(all, q);
  };

  // A block of another note gets an id written into it when first
  // referenced.
  async function referenceBlock(b: { id: string | null; fileId: string; text: string; from?: number }): Promise<string | null> {
    if (b.id) return b.id;
    try {
      const target = await s.files.open(b.fileId, { hydrate: false });
      if (!target) throw new Error("block_ref_target_not_resident");
      const list = blocks(target.file.content);
      const found = list.find((x) => x.from === b.from && x.text.includes(b.text)) ?? list.find((x) => x.text.includes(b.text));
      if (!found) throw new Error("block_ref_target_moved");
      const blockId = crypto.randomUUID();
      const content = withBlockId(target.file.content, found, blockId);
      const saved = await s.files.save(target, { content });
      await s.index.notifyMutation("note", b.fileId, { catalog: saved.catalog, content });
      return blockId;
    } catch {
      setNotice({ title: "Could not reference that block", text: "It moved, or its note cannot be edited here. Try again from the note itself." });
      return null;
    }
  }

  async function openLink(title: string) {
    await flush();
    const same = s.index.findByTitle(title, profileId()).find((f) => f.id !== id);
    if (same) return navigate(`/notes/${encodeURIComponent(same.id)}`);
    const listed = (await s.files.list({ profileId: profileId(), search: title, format: "markdown" }))
      .find((f) => [f.title, f.derivedTitle].some((t) => typeof t === "string" && t.toLowerCase() === title.toLowerCase()));
    if (listed) return navigate(`/notes/${encodeURIComponent(String(listed.id))}`);
    const made = await s.files.create({ title: "", content: `# ${title}\n\n`, format: "markdown", profileId: profileId() });
    await s.index.notifyMutation("note", String(made.id));
    navigate(`/notes/${encodeURIComponent(String(made.id))}`);
  }

  async function linkMention(m: UnlinkedMention) {
    setMentionError(null);
    try {
      const source = await s.files.open(m.sourceId, { hydrate: false });
      if (!source) throw new Error("unlinked_reference_not_resident");
      const body = source.file.content;
      if (body.slice(m.from, m.to) !== m.text) throw new Error("unlinked_reference_changed");
      const content = body.slice(0, m.from) + linkForMention(m, shownTitle()) + body.slice(m.to);
      const saved = await s.files.save(source, { content });
      await s.index.notifyMutation("note", m.sourceId, { catalog: saved.catalog, content });
    } catch {
      setMentionError(MENTION_CHANGED);
    }
  }

  // A typed title locks it; an emptied one goes back to the derived title.
  async function setCustomTitle(value: string) {
    // On a shared note the user can write, the shared title follows.
    const live = shared();
    if (live && live.session.state().canWrite && !live.session.state().revoked) {
      writeSharedTitle(live.session.doc, value, { ownsShare: live.entry.owner === live.fingerprint, canWrite: true });
    }
    await writeTitle(value);
  }

  async function writeTitle(value: string) {
    if (!saver) return;
    if (saver.pending) setSaveState("saving");
    const title = value.trim();
    try {
      await saver.update(async (current) => {
        const fields = title ? { title, titleLocked: true } : { title: s.files.derivedTitle(docText()), titleLocked: false };
        if (fields.title === current.file.title && fields.titleLocked === current.file.titleLocked) return current;
        const next = await s.files.save(current, fields);
        await adopt(next);
        return next;
      });
    } catch {
      setNotice({ text: NOTICE_TEXT.failed });
    }
  }

  // The outline mode is kept on the note.
  function keepOutline(on: boolean) {
    if (!saver) return;
    void saver.update(async (current) => {
      const next = await s.files.save(current, { outliner: on });
      setOpened(next);
      return next;
    }).catch(() => undefined);
  }

  async function toggledTask(task: TaskRecord, done: boolean) {
    await s.tasks.update(task.id, { completed: done });
    const current = compose(docText());
    const next = setTaskDone(current, task.id, done);
    if (next !== current) replaceText(next);
  }

  async function restoreVersion(snapshot: { id: string }) {
    await flush();
    const again = await s.history.resolve(snapshot.id);
    if (again.status !== "ready" || again.entityId !== id) throw new Error("Version is no longer available");
    try {
      const current = await s.history.readCurrent("file", id);
      if (!current) throw new Error("current");
      await s.history.snapshotBeforeRestore("file", id, current);
    } catch {
      throw new Error(RESTORE_NOT_SAVED);
    }
    if (!saver) throw new Error(RESTORE_FAILED);
    try {
      const next = await saver.update(async () => {
        const stored = await s.files.open(id);
        if (!stored) throw new Error("reopen");
        const locked = stored.file.titleLocked ? null : s.files.derivedTitle(again.content);
        return s.history.restore(stored, again, locked);
      });
      setOpened(next);
      // A shared note restores into the live text, by one minimal change.
      if (shared() && editor) {
        const change = minimalChange(editor.text(), editorPart(again.content));
        if (change) editor.change(change);
      } else replaceText(again.content);
      // The editor now shows what is stored.
      await saver.flush();
      await s.index.notifyMutation("note", id, { catalog: next.catalog, content: again.content });
    } catch {
      throw new Error(RESTORE_FAILED);
    }
  }

  // "Live" (with the peers connected), "Shared", or "No longer shared".
  const liveStatus = () => {
    const st = liveState();
    if (!st) return null;
    if (st.revoked) return NO_LONGER_SHARED;
    if (!st.active) return "Shared";
    return st.peerCount > 0 ? `Live · ${st.peerCount} peer${st.peerCount === 1 ? "" : "s"}` : "Live";
  };

  // The note became shared (or stopped being): what is pending is written
  // and the note opens again, bound to its live text or not.
  // A note of a shared folder is shared by the folder while it is open
  // here: the editor moves onto its live text at once, the focus and the
  // cursor where they were, so that nothing written here stays behind.
  async function becameShared(): Promise<boolean> {
    if (!unsharedAtOpen || liveState() !== null || !live?.entryFor || !(await live.entryFor(id).catch(() => null))) return false;
    if (!unsharedAtOpen || closed) return false;
    unsharedAtOpen = false;
    const focused = editor?.hasFocus() ? editor.cursor() : null;
    await reopen(true);
    if (focused !== null && editor?.focusAt) editor.focusAt(Math.min(focused, editor.text().length));
    return true;
  }

  async function reopen(catchUp = false) {
    await flush();
    unbindLive?.();
    unbindLive = null;
    setShared(null);
    setLiveState(null);
    await saver?.close();
    saver = null;
    setStatus("loading");
    await open(catchUp);
  }

  const coverage = () => {
    indexVersion();
    if (s.index.state !== "ready") return "Updating local references…";
    const n = s.index.deferredBodies();
    return n ? `${n} files have content not indexed on this device.` : null;
  };

  // Opens the note and follows the index and the store while the screen
  // shows it; the returned function stops following.
  function start(): () => void {
    void open();
    const offIndex = s.index.subscribe(() => setIndexVersion((v) => v + 1));
    const offChanges = s.changes.subscribe((names) => {
      if (names.has("files")) void refresh();
    });
    void s.index.load().catch(() => undefined);
    void s.userSettings.read().then((stored) => setPrefs(readEditorPrefs(stored)), () => setNotice({ text: PREFS_FAILED }));
    void s.tags.list({ profileId: "human" }).then((tags) => { tagNames = tags.filter((t) => !String(t.id).startsWith("tag-system-")).map((t) => t.name); });
    return () => {
      offIndex();
      offChanges();
    };
  }

  // Leaving the screen writes what is pending; the editor may go after.
  function close(): Promise<void> {
    closed = true;
    unbindLive?.();
    unbindLive = null;
    if (textTimer !== null) (host.cancel ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)))(textTimer);
    return saver ? saver.close() : Promise.resolve();
  }

  return {
    status, text, opened, saveState, notice, setNotice, indexVersion,
    mentionError, template, prefs, shownTitle, words, profileId, conflicted, coverage, compose,
    start, open, retry: () => { setStatus("loading"); void open(); }, close, edited, blurred, flush,
    saveSoon: () => void saver?.flush(), refresh,
    keepVersion, promoteLine, templateChanged, useTemplate, cloneBuiltin, saveAsTemplate,
    titleSuggestions, tagSuggestions, blockSuggestions, referenceBlock, openLink, linkMention,
    setCustomTitle, keepOutline, toggledTask, restoreVersion,
    shared, liveState, liveStatus, reopen: () => reopen(), isShared: () => liveState() !== null,
  };
}

export type NoteSession = ReturnType<typeof noteSession>;
