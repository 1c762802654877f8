// The note screen ("/notes/:id"): the title, the editor, the status line,
// the modes, and the references, linked-tasks and version-history panels.
import { Show, createSignal, onCleanup, onMount } from "solid-js";
import type { EditorView } from "@codemirror/view";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/context";
import type { OpenedFile, TaskRecord } from "../../core/model/records";
import type { UnlinkedMention } from "../../core/workspace/fileIndex";
import { deriveTitle } from "../../core/notes/title";
import { countWords, readingLabel, wordsLabel } from "../../core/notes/wordCount";
import { minimalChange } from "../../core/notes/merge";
import { linkForMention } from "../../core/notes/mentions";
import { promotableLine, setTaskDone, taskLine } from "../../core/notes/taskLines";
import { blocks, withBlockId } from "../../core/notes/blocks";
import { EMPTY_TEMPLATE_FIELDS, splitFrontMatter, withFrontMatter, type TemplateFields } from "../../core/notes/frontMatter";
import { fillTemplate, templateVariables } from "../../core/notes/templateVariables";
import { NOTE_TEMPLATES_FOLDER, isBuiltinTemplate, isTemplatesFolder } from "../../core/notes/systemIds";
import { NotAvailable } from "../../ui/NotAvailable";
import { NOTICE_TEXT, NoteSaver, type SaveNotice } from "../../core/workspace/saver";
import type { ResolutionChoice } from "../../core/store/merges";
import { createNoteEditor, setMode, type EditorModes } from "./editor/setup";
import { watchKeyboardInset } from "../../ui/editor/keyboardInset";
import { ObjectUrls } from "./editor/images";
import { rankBlocks } from "./editor/completion";
import { flashRange, zoomTo } from "./editor/focusing";
import { blockSubtree, nearestReference, taskLineRange } from "../../core/notes/targets";
import { ReferencesPanel, MENTION_CHANGED } from "./ReferencesPanel";
import { TasksPanel } from "./TasksPanel";
import { HistoryPanel } from "../../ui/history/HistoryPanel";
import { DEFAULT_PREFS, PREFS_FAILED, prefsStyle, readEditorPrefs } from "./prefs";
import { writePending } from "../../platform/bridge/closing";
import "./notes.css";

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
const TEXT_FOLLOW_MS = 120;
export const FOCUS_MODE_EVENT = "fg:focus-mode";
export const NOTE_UPDATED_EVENT = "fg:note-updated";

export default function NoteView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <NoteScreen runtime={runtime} id={props.params.id} />;
}

type Status = "loading" | "ready" | "gone" | "failed" | "unsupported";

function NoteScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [status, setStatus] = createSignal<Status>("loading");
  const [text, setText] = createSignal("");
  const [opened, setOpened] = createSignal<OpenedFile | null>(null);
  const [saveState, setSaveState] = createSignal<"saved" | "pending" | "saving" | "skipped">("saved");
  const [notice, setNotice] = createSignal<{ title?: string; text: string } | null>(null);
  const [indexVersion, setIndexVersion] = createSignal(0);
  const [modes, setModes] = createSignal<EditorModes>({ focus: false, typewriter: false, outline: false });
  const [mentionError, setMentionError] = createSignal<string | null>(null);
  const [template, setTemplate] = createSignal<TemplateFields | null>(null);
  const [zoomed, setZoomed] = createSignal<string | null>(null);
  const [prefs, setPrefs] = createSignal(DEFAULT_PREFS);
  let host!: HTMLDivElement;
  let view: EditorView | null = null;
  let saver: NoteSaver | null = null;
  let closed = false;
  let refreshOnBlur = false;
  let request = 0;
  // Images of the note from the workspace's media, as object URLs revoked
  // when the screen closes.
  const urls = new ObjectUrls((_scheme, id) => s.media.blob(id));

  const lockedTitle = () => {
    const f = opened()?.file;
    return f && f.titleLocked ? f.title : null;
  };
  const shownTitle = () => lockedTitle() ?? deriveTitle(text());
  const words = () => countWords(text());
  const profileId = () => opened()?.file.profileId ?? "human";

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
  async function keepVersion(choice: ResolutionChoice) {
    const current = opened();
    if (!current || !view || !saver) return;
    try {
      await saver.flush();
      const content = await s.files.resolveConflicts(opened() ?? current, compose(view.state.doc.toString()), choice);
      replaceText(content);
      saver.edited();
      await saver.flush();
      setNotice(null);
    } catch {
      setNotice({ text: RESOLVE_FAILED });
    }
  }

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
    if (!view) return;
    const change = minimalChange(view.state.doc.toString(), editorPart(stored));
    if (change) view.dispatch({ changes: change });
  };

  async function open() {
    const mine = ++request;
    try {
      // An editor of this note just left (Back, a link) may still be
      // writing it: read what it wrote.
      await writePending();
      const catalog = await s.files.getCatalog(props.id);
      if (mine !== request || closed) return;
      if (!catalog) return navigate("/desk?tab=files", { replace: true });
      const file = await s.files.open(props.id);
      if (mine !== request || closed) return;
      if (!file || file.file.trashedAt) return setStatus("gone");
      if (file.file.format !== "markdown") {
        setStatus("unsupported");
        return;
      }
      setOpened(file);
      tellMerged(file.catalog);
      if (isTemplatesFolder(file.file.folderId) || isBuiltinTemplate(file.file.id)) setTemplate({ ...EMPTY_TEMPLATE_FIELDS });
      setText(editorPart(file.file.content));
      setModes((m) => ({ ...m, outline: !!file.file.outliner }));
      mountEditor(file);
      setStatus("ready");
      followAddress();
    } catch (e) {
      if (mine !== request) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "gone" : "failed");
    }
  }

  function mountEditor(file: OpenedFile) {
    saver = new NoteSaver({
      files: s.files,
      text: () => view?.state.doc.toString() ?? editorPart(file.file.content),
      compose,
      lockedTitle,
      replaceText,
      beforeSave: (o, first) => s.history.beforeSave(o, first),
      saved: async (next, content) => {
        setOpened(next);
        await s.index.notifyMutation("note", next.file.id, { catalog: next.catalog, content });
      },
      notice: showNotice,
      idle: () => setSaveState(notice()?.text === NOTICE_TEXT.blank ? "skipped" : "saved"),
    }, file);
    view = createNoteEditor(host, editorPart(file.file.content), {
      changed() {
        scheduleText();
        setSaveState("pending");
        setNotice((n) => (n?.text === NOTICE_TEXT.blank ? null : n));
        saver?.edited();
      },
      blurred() {
        void flush().then(() => {
          if (refreshOnBlur) void refresh();
        });
      },
      saveNow: () => void flush(),
      leaveFocusMode() {
        if (!modes().focus) return false;
        toggle("focus");
        return true;
      },
      openLink: (title) => void openLink(title),
      openTag: (name) => navigate(`/tags/${encodeURIComponent(name)}`),
      sources: {
        target: () => (closed || !opened() ? null : { noteId: props.id, profileId: profileId() }),
        ready: () => s.index.state === "ready",
        titles: (q) => titleSuggestions(q),
        tags: (q) => tagSuggestions(q),
        blocks: (q) => blockSuggestions(q),
      },
      chooseBlock: (b) => referenceBlock(b),
      urls,
      suggestionDelay: () => (modes().focus ? 1000 : 500),
      promoteLine: (at) => void promoteLine(at),
    }, modes(), isBuiltinTemplate(file.file.id));
  }

  // A line of the note made a task linked from it (its box gives the
  // task's state); the line gets the task's marker. The link needs the
  // saved note, so what is pending is written first.
  async function promoteLine(at = view?.state.selection.main.head ?? 0) {
    if (!view || !opened()) return;
    const line = view.state.doc.lineAt(Math.min(at, view.state.doc.length));
    const promoted = promotableLine(line.text);
    if (!promoted) {
      setNotice({ text: MAKE_TASK_NOTHING });
      return;
    }
    try {
      await flush();
      const task = await s.tasks.createFromFile(props.id, { title: promoted.text, completed: promoted.done, profileId: profileId() });
      const now = view.state.doc.lineAt(Math.min(line.from, view.state.doc.length));
      if (now.text === line.text)
        view.dispatch({ changes: { from: now.from, to: now.to, insert: taskLine(promoted.text, String(task.id), promoted.done, promoted.indent) } });
      await flush();
      setIndexVersion((v) => v + 1);
    } catch {
      setNotice({ text: MAKE_TASK_FAILED });
    }
  }

  // The address may point into the note: "highlight" (a task id) flashes
  // the task's line, "anchor" with "ref" and "refKind" the mention or tag
  // nearest to that offset, and "#block=" zooms onto a block.
  function followAddress() {
    if (!view) return;
    const params = new URLSearchParams(location.search);
    const text = view.state.doc.toString();
    const task = params.get("highlight");
    const ref = params.get("ref");
    const anchor = params.get("anchor");
    const target = task ? taskLineRange(text, task)
      : ref && anchor !== null ? nearestReference(text, ref, params.get("refKind"), Number(anchor) || 0) : null;
    if (target) flashRange(view, target);
    const block = /^#block=(.+)$/.exec(location.hash);
    if (block) zoomToBlock(decodeURIComponent(block[1]));
  }

  // Zooming shows one block with what is under it, in outline mode; the
  // address keeps the block while zoomed (without rebuilding the screen).
  function zoomToBlock(blockId: string | null) {
    if (!view) return;
    const range = blockId ? blockSubtree(view.state.doc.toString(), blockId) : null;
    if (blockId && !range) return;
    if (range && !modes().outline) {
      setModes((m) => ({ ...m, outline: true }));
      setMode(view, "outline", true);
    }
    zoomTo(view, range);
    setZoomed(range ? blockId : null);
    const address = location.pathname + location.search + (range ? `#block=${encodeURIComponent(blockId!)}` : "");
    if (address !== location.pathname + location.search + location.hash) history.replaceState(history.state, "", address);
    if (range) view.focus();
  }

  // The block at the cursor, when it carries an id.
  function zoomHere() {
    if (!view) return;
    const at = view.state.selection.main.head;
    const list = blocks(view.state.doc.toString());
    const here = [...list].reverse().find((b) => b.from <= at && b.id);
    if (here?.id) zoomToBlock(here.id);
    else setNotice({ text: "Only a block with an id (one that has been referenced) can be zoomed into." });
  }

  function templateChanged(fields: Partial<TemplateFields>) {
    setTemplate((t) => (t ? { ...t, ...fields } : t));
    setSaveState("pending");
    saver?.edited();
  }

  async function useTemplate() {
    try {
      await flush();
      if (!(await s.files.getCatalog(props.id))) {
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
      if (replace) await s.files.trash(props.id);
      await s.index.notifyMutation("note", String(made.id));
      if (replace) await s.index.notifyMutation("note", props.id);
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

  // The status line and the title follow the text a moment after typing
  // pauses: counting a long note on every keystroke would slow typing.
  let textTimer: ReturnType<typeof setTimeout> | null = null;
  function scheduleText() {
    if (textTimer !== null) return;
    textTimer = setTimeout(() => {
      textTimer = null;
      if (view) setText(view.state.doc.toString());
    }, TEXT_FOLLOW_MS);
  }
  const docText = () => (view ? view.state.doc.toString() : text());

  async function flush() {
    if (!saver) return;
    if (saver.pending) setSaveState("saving");
    await saver.flush();
  }

  // Another screen or tab changed notes: read the File again unless this
  // editor holds a draft or the focus (then when the focus leaves).
  async function refresh() {
    if (!saver || closed) return;
    if (view?.hasFocus) {
      refreshOnBlur = true;
      return;
    }
    refreshOnBlur = false;
    if (saver.pending) return;
    try {
      const catalog = await s.files.getCatalog(props.id);
      const current = opened();
      if (!catalog || !current || JSON.stringify(catalog) === JSON.stringify(current.catalog)) return;
      const next = await s.files.open(props.id);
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

  const titleSuggestions = (q: string) => {
    const query = q.toLowerCase();
    const seen = new Set<string>();
    const out: string[] = [];
    for (const f of s.index.notes()) {
      const t = f.title || f.derivedTitle;
      if (!t || f.id === props.id || f.profileId !== profileId() || seen.has(t.toLowerCase())) continue;
      if (t.toLowerCase().includes(query)) { seen.add(t.toLowerCase()); out.push(t); }
      if (out.length >= 30) break;
    }
    return out;
  };
  let tagNames: string[] = [];
  const tagSuggestions = (q: string) => tagNames.filter((n) => n.toLowerCase().startsWith(q.toLowerCase())).slice(0, 30);
  const blockSuggestions = (q: string) => {
    const all: { id: string | null; fileId: string; text: string; blockIndex: number; from: number }[] = [];
    for (const f of s.index.notes()) {
      if (f.id === props.id || f.body === null) continue;
      f.blocks.forEach((b, i) => {
        // Blocks without an id get one written into their note: only the
        // user's own notes, never the system's.
        if (!b.id && (f.profileId !== profileId() || f.profileId === "ferngrove")) return;
        all.push({ id: b.id, fileId: f.id, text: b.text.replace(/\n.*$/s, "").replace(/^\s*(?:[-*+]|\d+[.)])\s+/, ""), blockIndex: i, from: b.from });
      });
    }
    return rankBlocks(all, q);
  };

  async function referenceBlock(b: { id: string | null; fileId: string; text: string; from?: number }): Promise<string | null> {
    if (b.id) return b.id;
    try {
      const target = await s.files.open(b.fileId, { hydrate: false });
      if (!target) throw new Error("block_ref_target_not_resident");
      const list = blocks(target.file.content);
      const found = list.find((x) => x.from === (b as { from?: number }).from && x.text.includes(b.text)) ?? list.find((x) => x.text.includes(b.text));
      if (!found) throw new Error("block_ref_target_moved");
      const id = crypto.randomUUID();
      const content = withBlockId(target.file.content, found, id);
      const saved = await s.files.save(target, { content });
      await s.index.notifyMutation("note", b.fileId, { catalog: saved.catalog, content });
      return id;
    } catch {
      setNotice({ title: "Could not reference that block", text: "It moved, or its note cannot be edited here. Try again from the note itself." });
      return null;
    }
  }

  async function openLink(title: string) {
    await flush();
    const same = s.index.findByTitle(title, profileId()).find((f) => f.id !== props.id);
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

  async function setCustomTitle(value: string) {
    const current = opened();
    if (!current || !saver) return;
    await flush();
    const title = value.trim();
    const fields = title ? { title, titleLocked: true } : { title: deriveTitle(docText()), titleLocked: false };
    if (fields.title === current.file.title && fields.titleLocked === current.file.titleLocked) return;
    try {
      const next = await s.files.save(saver.opened, fields);
      saver.reopened(next);
      setOpened(next);
      await s.index.notifyMutation("note", next.file.id, { catalog: next.catalog, content: next.file.content });
    } catch {
      setNotice({ text: NOTICE_TEXT.failed });
    }
  }

  function toggle(mode: keyof EditorModes) {
    const on = !modes()[mode];
    setModes((m) => ({ ...m, [mode]: on }));
    if (view) setMode(view, mode, on);
    if (mode === "outline" && !on && zoomed()) zoomToBlock(null);
    if (mode === "focus") window.dispatchEvent(new CustomEvent(FOCUS_MODE_EVENT, { detail: { active: on } }));
    if (mode === "outline" && saver) {
      void s.files.save(saver.opened, { outliner: on }).then((next) => { saver?.reopened(next); setOpened(next); }).catch(() => undefined);
    }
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
    if (again.status !== "ready" || again.entityId !== props.id) throw new Error("Version is no longer available");
    try {
      const current = await s.history.readCurrent("file", props.id);
      if (!current) throw new Error("current");
      await s.history.snapshotBeforeRestore("file", props.id, current);
    } catch {
      throw new Error(RESTORE_NOT_SAVED);
    }
    try {
      const stored = await s.files.open(props.id);
      if (!stored || !saver) throw new Error("reopen");
      const locked = stored.file.titleLocked ? null : deriveTitle(again.content);
      const next = await s.history.restore(stored, again, locked);
      saver.reopened(next);
      setOpened(next);
      replaceText(again.content);
      // The editor now shows what is stored.
      await saver.flush();
      await s.index.notifyMutation("note", props.id, { catalog: next.catalog, content: again.content });
    } catch {
      throw new Error(RESTORE_FAILED);
    }
  }

  const coverage = () => {
    indexVersion();
    if (s.index.state !== "ready") return "Updating local references…";
    const n = s.index.deferredBodies();
    return n ? `${n} files have content not indexed on this device.` : null;
  };

  const onPageHide = () => void saver?.flush();
  const onVisibility = () => {
    if (document.visibilityState === "hidden") void saver?.flush();
  };
  const onNoteUpdated = () => void refresh();

  onMount(() => {
    void open();
    const offIndex = s.index.subscribe(() => setIndexVersion((v) => v + 1));
    const offChanges = s.changes.subscribe((names) => {
      if (names.has("files")) void refresh();
    });
    void s.index.load().catch(() => undefined);
    void s.userSettings.read().then((stored) => setPrefs(readEditorPrefs(stored)), () => setNotice({ text: PREFS_FAILED }));
    void s.tags.list({ profileId: "human" }).then((tags) => { tagNames = tags.filter((t) => !String(t.id).startsWith("tag-system-")).map((t) => t.name); });
    window.addEventListener("pagehide", onPageHide);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener(NOTE_UPDATED_EVENT, onNoteUpdated);
    const offKeyboard = watchKeyboardInset();
    onCleanup(() => {
      offIndex();
      offChanges();
      offKeyboard();
    });
  });

  onCleanup(() => {
    closed = true;
    if (textTimer !== null) clearTimeout(textTimer);
    window.removeEventListener("pagehide", onPageHide);
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener(NOTE_UPDATED_EVENT, onNoteUpdated);
    if (modes().focus) window.dispatchEvent(new CustomEvent(FOCUS_MODE_EVENT, { detail: { active: false } }));
    const closing = saver;
    const editor = view;
    // Leaving the screen writes what is pending before the editor goes.
    void (closing ? closing.close() : Promise.resolve()).finally(() => {
      editor?.destroy();
      void urls.revokeAll();
    });
  });

  return (
    <section class="note-screen" classList={{ "note-focus": modes().focus }} data-view="Editor" data-note-id={props.id} style={prefsStyle(prefs())}>
      <Show when={status() === "gone"}><p role="alert" class="note-state">{FILE_GONE}</p></Show>
      <Show when={status() === "failed"}>
        <div class="note-state">
          <p role="alert">{OPEN_FAILED}</p>
          <button type="button" onClick={() => { setStatus("loading"); void open(); }}>Try again</button>
        </div>
      </Show>
      <Show when={status() === "unsupported"}><p role="alert" class="note-state">{UNSUPPORTED_FORMAT}</p></Show>
      <Show when={status() === "loading"}><p class="note-state" aria-live="polite">Opening note…</p></Show>
      <div class="note-main" hidden={status() !== "ready"}>
        <header class="note-header">
          <input class="note-title" aria-label="Title" value={shownTitle()} placeholder="Untitled"
            onChange={(e) => void setCustomTitle(e.currentTarget.value)}
            onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); view?.focus(); } }} />
          <div class="note-modes" role="toolbar" aria-label="Editor modes">
            <button type="button" aria-pressed={modes().focus} onClick={() => toggle("focus")} title="Focus mode (Escape leaves it)">Focus</button>
            <button type="button" aria-pressed={modes().typewriter} onClick={() => toggle("typewriter")}>Typewriter</button>
            <button type="button" aria-pressed={modes().outline} onClick={() => toggle("outline")} title="Fold, zoom and move bullets with their children">Outline</button>
            <button type="button" disabled={isBuiltinTemplate(props.id)} onMouseDown={(e) => e.preventDefault()}
              onClick={() => void promoteLine()} title="Make the line at the cursor a task linked from this note">Make task</button>
            <Show when={modes().outline && !zoomed()}>
              <button type="button" onClick={zoomHere} title="Show only the block at the cursor">Zoom in</button>
            </Show>
          </div>
        </header>
        <Show when={template()} fallback={
          <div class="note-template-bar"><button type="button" onClick={() => void saveAsTemplate()}>Save as template</button></div>}>
          {(t) => (
            <div class="note-template-bar" role="group" aria-label="Template">
              <label>Icon <input value={t().icon} size={3} readOnly={isBuiltinTemplate(props.id)} onInput={(e) => templateChanged({ icon: e.currentTarget.value })} /></label>
              <label>Description <input value={t().description} readOnly={isBuiltinTemplate(props.id)} onInput={(e) => templateChanged({ description: e.currentTarget.value })} /></label>
              <button type="button" aria-pressed={t().category === "daily"} disabled={isBuiltinTemplate(props.id)}
                onClick={() => templateChanged({ category: t().category === "daily" ? "note" : "daily" })}>
                {t().category === "daily" ? "Daily-note template" : "Note template"}
              </button>
              <Show when={isBuiltinTemplate(props.id)}>
                <button type="button" onClick={() => void cloneBuiltin(false)}>Make my copy</button>
                <button type="button" onClick={() => void cloneBuiltin(true)}>Replace with my version</button>
              </Show>
              <button type="button" class="primary" onClick={() => void useTemplate()}>Use template</button>
            </div>
          )}
        </Show>
        <Show when={notice()}>
          {(n) => (
            <div class="note-notice" role="status">
              <Show when={n().title}><strong>{n().title}</strong> </Show>
              <span>{n().text}</span>
              <Show when={n().title === NOTICE_TEXT.conflictTitle && conflicted()}>
                <span class="note-resolve" role="group" aria-label="Keep one version">
                  <button type="button" data-keep="local" onClick={() => void keepVersion("local")}>Keep this device's</button>
                  <button type="button" data-keep="remote" onClick={() => void keepVersion("remote")}>Keep the other device's</button>
                  <button type="button" data-keep="both" onClick={() => void keepVersion("both")}>Keep both</button>
                </span>
              </Show>
              <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>×</button>
            </div>
          )}
        </Show>
        <Show when={zoomed()}>
          <div class="note-zoom-bar" role="status">
            <span>Showing one block of this note.</span>
            <button type="button" onClick={() => zoomToBlock(null)}>Show the whole note</button>
          </div>
        </Show>
        <div class="note-editor" ref={host} />
        <footer class="note-status" aria-live="polite">
          <span data-words>{wordsLabel(words())}</span>
          <span>{readingLabel(words())}</span>
          <span data-save-state={saveState()}>{{ saved: "Saved", saving: "Saving…", pending: "Unsaved changes", skipped: "Not saved" }[saveState()]}</span>
        </footer>
      </div>
      <Show when={status() === "ready" && !modes().focus}>
        <aside class="note-side">
          <ReferencesPanel node={{ type: "note", id: props.id }} version={indexVersion}
            references={(n) => s.index.backlinks(n)} mentions={(n) => s.index.unlinkedMentions(n)}
            outgoing={(n) => s.index.forwardLinks(n)} incoming={(n) => s.index.incomingNotes(n)}
            coverage={coverage} link={linkMention} error={mentionError} />
          <TasksPanel fileId={props.id} version={indexVersion} links={s.links} tasks={s.tasks}
            toggled={toggledTask} unlink={(t, del) => s.tasks.unlinkFromFile(props.id, t.id, del)} />
          <HistoryPanel class="note-panel" fileId={props.id} history={s.history} changes={s.changes} current={() => compose(text())} restore={restoreVersion} />
        </aside>
      </Show>
    </section>
  );
}
