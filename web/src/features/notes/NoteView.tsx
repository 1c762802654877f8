// The note screen ("/notes/:id"): the title, the editor, the status line,
// the modes, and the references, linked-tasks and version-history panels.
// What the note does (opening, saving, the side paths) is its session's.
import { Show, Suspense, createEffect, createMemo, createSignal, on, onCleanup, onMount } from "solid-js";
import { FOCUS_MODE_EVENT } from "../../core/events";
import type { EditorView } from "@codemirror/view";
import { Prec } from "@codemirror/state";
import { keymap } from "@codemirror/view";
import { yCollab, yUndoManagerKeymap } from "y-codemirror.next";
import * as Y from "yjs";
import type { CollabRuntime } from "../../core/collab/runtime";
import type { SharedCommentsHandle } from "../../core/collab/comments";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/context";
import { readingLabel, wordsLabel } from "../../core/notes/reading";
import { blocks } from "../../core/notes/blocks";
import { isBuiltinTemplate, isReadOnlyNote } from "../../core/notes/systemIds";
import { Embed } from "../../ui/Embed";
import { NotAvailable } from "../../ui/NotAvailable";
import { NOTICE_TEXT } from "../../core/workspace/saver";
import { createNoteEditor, setMode, setReadOnly, type EditorModes } from "./editor/setup";
import { ShareDialog, type ShareHost } from "../../ui/share/ShareDialog";
import { shareContacts, shareEmbedded, shareIdentity, sharedNotice } from "../../core/collab/fileShare";
import type { SharingHandle } from "../../core/sharing/open";
import { watchKeyboardInset } from "../../ui/editor/keyboardInset";
import { ObjectUrls } from "./editor/images";
import { flashRange, zoomTo } from "./editor/focusing";
import { blockSubtree, nearestReference, taskLineRange } from "../../core/notes/targets";
import { ReferencesPanel } from "./ReferencesPanel";
import { TasksPanel } from "./TasksPanel";
import { HistoryPanel } from "../../ui/history/HistoryPanel";
import { CommentsPanel, type CommentsPanelApi } from "../../ui/comments/CommentsPanel";
import { isCommentShortcut } from "../../ui/comments/shortcut";
import { locatePassage, passageAnchor, passageLabel } from "../../ui/comments/anchors";
import type { CommentAnchor } from "../../core/workspace/comments";
import { prefsStyle } from "./prefs";
import { FILE_GONE, NO_LONGER_SHARED, OPEN_FAILED, UNSUPPORTED_FORMAT, ZOOM_NEEDS_ID, noteSession, type NoteEditorPort, type OpenedLive } from "./noteSession";
import "./notes.css";

export const NOTE_UPDATED_EVENT = "fg:note-updated";

export default function NoteView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <NoteScreen runtime={runtime} id={props.params.id} />;
}

function NoteScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [modes, setModes] = createSignal<EditorModes>({ focus: false, typewriter: false, outline: false });
  const [zoomed, setZoomed] = createSignal<string | null>(null);
  let host!: HTMLDivElement;
  let view: EditorView | null = null;
  // Images of the note from the workspace's media, as object URLs revoked
  // when the screen closes.
  const urls = new ObjectUrls((_scheme, id) => s.media.blob(id));

  const port = (v: EditorView): NoteEditorPort => ({
    text: () => v.state.doc.toString(),
    hasFocus: () => v.hasFocus,
    cursor: () => v.state.selection.main.head,
    lineAt: (at) => {
      const line = v.state.doc.lineAt(Math.min(Math.max(at, 0), v.state.doc.length));
      return { from: line.from, to: line.to, text: line.text };
    },
    change: (change) => v.dispatch({ changes: change }),
    // Once the screen shows the editor again (a hidden one takes no focus).
    focusAt: (offset) => requestAnimationFrame(() => {
      if (closed || view !== v) return;
      v.dispatch({ selection: { anchor: Math.min(offset, v.state.doc.length) }, scrollIntoView: true });
      v.focus();
    }),
  });

  const collab = props.runtime.collab as CollabRuntime | undefined;
  const [sharing, setSharing] = createSignal(false);
  // A shared note's editor edits its live text, shows the others' cursors
  // and undoes only this person's changes.
  const liveBinding = (live: OpenedLive | null) => {
    if (!live) return [];
    const undo = new Y.UndoManager(live.session.text);
    return [Prec.high(keymap.of(yUndoManagerKeymap)), yCollab(live.session.text, live.session.awareness, { undoManager: undo })];
  };

  const note = noteSession(s, props.id, {
    mount(file, text, live) {
      setModes((m) => ({ ...m, outline: !!file.file.outliner }));
      view?.destroy();
      view = createNoteEditor(host, text, {
        changed: () => note.edited(),
        blurred: () => note.blurred(),
        saveNow: () => void note.flush(),
        leaveFocusMode() {
          if (!modes().focus) return false;
          toggle("focus");
          return true;
        },
        openLink: (title) => void note.openLink(title),
        openTag: (name) => navigate(`/tags/${encodeURIComponent(name)}`),
        sources: {
          target: () => (!closed && note.opened() ? { noteId: props.id, profileId: note.profileId() } : null),
          ready: () => s.index.state === "ready",
          titles: note.titleSuggestions,
          tags: note.tagSuggestions,
          blocks: note.blockSuggestions,
        },
        chooseBlock: (b) => note.referenceBlock(b),
        urls,
        suggestionDelay: () => (modes().focus ? 1000 : 500),
        promoteLine: (at) => void note.promoteLine(at),
      }, modes(), isReadOnlyNote(file.file.id), liveBinding(live));
      return port(view);
    },
    readOnly: (on) => { if (view) setReadOnly(view, on || isReadOnlyNote(props.id)); },
    ready: () => followAddress(),
  }, collab);

  const shareHost = (): ShareHost => {
    const live = note.shared();
    const owner = !live || live.entry.owner === live.fingerprint;
    return {
      kind: "note", ways: ["collaborate", "copy"],
      self: live?.fingerprint ?? props.runtime.messaging?.current()?.fingerprint() ?? null,
      owner, shared: !!live,
      contacts: () => shareContacts(props.runtime.messaging),
      identity: () => shareIdentity(props.runtime.messaging),
      members: async () => (live && collab ? collab.members(props.id) : []),
      async share(recipients) {
        if (!collab) throw new Error("File sharing is not ready");
        await note.flush();
        const content = note.compose(view?.state.doc.toString() ?? "");
        const { failed } = await collab.shareFile({ fileId: props.id, title: note.shownTitle(), content, recipients });
        const left = await shareEmbedded({ collab, files: s.files }, { fileId: props.id, content, recipients });
        if (!live) await note.reopen();
        note.setNotice({ text: sharedNotice(failed, left) });
      },
      changeRole: (fp, role) => collab!.changeMemberRole(props.id, fp, role),
      remove: (fp) => collab!.removeMember(props.id, fp),
      async stopSharing() {
        await collab!.stopSharing(props.id);
        await note.reopen();
      },
      async leave() {
        await collab!.leave(props.id);
        navigate("/desk?tab=files");
      },
      async sendCopy(recipients) {
        const sharing = props.runtime.sharing as SharingHandle | undefined;
        if (!sharing) throw new Error("Sending needs Connect, which needs the service.");
        await note.flush();
        return sharing.fileCopies.send(props.id, recipients);
      },
    };
  };
  // A shared note's comments reach every member through the share; the
  // note's own stay on this account's devices.
  const [sharedThreads, setSharedThreads] = createSignal<SharedCommentsHandle | null>(null);
  const [canComment, setCanComment] = createSignal(true);
  createEffect(on(() => note.shared(), (live) => {
    if (!live || !collab) return;
    let handle: SharedCommentsHandle | null = null;
    let gone = false;
    void collab.comments(props.id).then((h) => {
      if (gone) return h?.close();
      handle = h;
      if (!h) return;
      const follow = () => setCanComment(h.state()?.canComment ?? live.session.state().canComment);
      h.subscribe(follow);
      follow();
      setSharedThreads(h);
    }, (e: unknown) => console.warn("[notes] shared comments", e));
    onCleanup(() => {
      gone = true;
      handle?.close();
      setSharedThreads(null);
      setCanComment(true);
    });
  }));
  const words = createMemo(() => note.words());
  let closed = false;
  let comments: CommentsPanelApi | undefined;

  // A comment is on the selected passage, else on the whole note.
  function commentHere() {
    const sel = view?.state.selection.main;
    const anchor = view && sel ? passageAnchor(view.state.doc.toString(), sel.from, sel.to) : { kind: "file" as const };
    comments?.compose(anchor);
  }
  function revealComment(anchor: CommentAnchor) {
    const at = view ? locatePassage(view.state.doc.toString(), anchor) : null;
    if (view && at) flashRange(view, at);
  }
  const onCommentKey = (e: KeyboardEvent) => {
    if (!isCommentShortcut(e) || note.status() !== "ready") return;
    e.preventDefault();
    commentHere();
  };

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
    else note.setNotice({ text: ZOOM_NEEDS_ID });
  }

  function toggle(mode: keyof EditorModes) {
    const on = !modes()[mode];
    setModes((m) => ({ ...m, [mode]: on }));
    if (view) setMode(view, mode, on);
    if (mode === "outline" && !on && zoomed()) zoomToBlock(null);
    if (mode === "focus") window.dispatchEvent(new CustomEvent(FOCUS_MODE_EVENT, { detail: { active: on } }));
    if (mode === "outline") note.keepOutline(on);
  }

  const onPageHide = () => note.saveSoon();
  const onVisibility = () => {
    if (document.visibilityState === "hidden") note.saveSoon();
  };
  const onNoteUpdated = () => void note.refresh();

  onMount(() => {
    void collab?.start();
    const stop = note.start();
    window.addEventListener("pagehide", onPageHide);
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener(NOTE_UPDATED_EVENT, onNoteUpdated);
    const offKeyboard = watchKeyboardInset();
    onCleanup(() => {
      stop();
      offKeyboard();
    });
  });

  onCleanup(() => {
    closed = true;
    window.removeEventListener("pagehide", onPageHide);
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener(NOTE_UPDATED_EVENT, onNoteUpdated);
    if (modes().focus) window.dispatchEvent(new CustomEvent(FOCUS_MODE_EVENT, { detail: { active: false } }));
    const editor = view;
    // Leaving the screen writes what is pending before the editor goes.
    void note.close().finally(() => {
      editor?.destroy();
      void urls.revokeAll();
    });
  });

  return (
    <section class="note-screen" classList={{ "note-focus": modes().focus }} data-view="Editor" data-note-id={props.id} style={prefsStyle(note.prefs())}
      onKeyDown={onCommentKey}>
      <Show when={note.status() === "gone"}><p role="alert" class="note-state">{FILE_GONE}</p></Show>
      <Show when={note.status() === "failed"}>
        <div class="note-state">
          <p role="alert">{OPEN_FAILED}</p>
          <button type="button" onClick={note.retry}>Try again</button>
        </div>
      </Show>
      <Show when={note.status() === "unsupported"}><p role="alert" class="note-state">{UNSUPPORTED_FORMAT}</p></Show>
      <Show when={note.status() === "loading"}><p class="note-state" aria-live="polite">Opening note…</p></Show>
      <div class="note-main" hidden={note.status() !== "ready"}>
        <header class="note-header">
          <input class="note-title" aria-label="Title" value={note.shownTitle()} placeholder="Untitled"
            onChange={(e) => void note.setCustomTitle(e.currentTarget.value)}
            onKeyDown={(e) => { if (e.key === "Enter") { e.preventDefault(); view?.focus(); } }} />
          <div class="note-modes" role="toolbar" aria-label="Editor modes">
            <button type="button" aria-pressed={modes().focus} onClick={() => toggle("focus")} title="Focus mode (Escape leaves it)">Focus</button>
            <button type="button" aria-pressed={modes().typewriter} onClick={() => toggle("typewriter")}>Typewriter</button>
            <button type="button" aria-pressed={modes().outline} onClick={() => toggle("outline")} title="Fold, zoom and move bullets with their children">Outline</button>
            <button type="button" disabled={isBuiltinTemplate(props.id)} onMouseDown={(e) => e.preventDefault()}
              onClick={() => void note.promoteLine()} title="Make the line at the cursor a task linked from this note">Make task</button>
            <Show when={collab && !isBuiltinTemplate(props.id)}>
              <button type="button" data-action="share" disabled={note.liveState()?.revoked} onClick={() => setSharing(true)}>Share</button>
            </Show>
            <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={commentHere}
              title="Comment on the selection (Ctrl+Alt+M)" aria-keyshortcuts="Control+Alt+M Meta+Alt+M">Comment</button>
            <Show when={modes().outline && !zoomed()}>
              <button type="button" onClick={zoomHere} title="Show only the block at the cursor">Zoom in</button>
            </Show>
          </div>
        </header>
        <Show when={note.template()} fallback={
          <div class="note-template-bar"><button type="button" onClick={() => void note.saveAsTemplate()}>Save as template</button></div>}>
          {(t) => (
            <div class="note-template-bar" role="group" aria-label="Template">
              <label>Icon <input value={t().icon} size={3} readOnly={isBuiltinTemplate(props.id)} onInput={(e) => note.templateChanged({ icon: e.currentTarget.value })} /></label>
              <label>Description <input value={t().description} readOnly={isBuiltinTemplate(props.id)} onInput={(e) => note.templateChanged({ description: e.currentTarget.value })} /></label>
              <button type="button" aria-pressed={t().category === "daily"} disabled={isBuiltinTemplate(props.id)}
                onClick={() => note.templateChanged({ category: t().category === "daily" ? "note" : "daily" })}>
                {t().category === "daily" ? "Daily-note template" : "Note template"}
              </button>
              <Show when={isBuiltinTemplate(props.id)}>
                <button type="button" onClick={() => void note.cloneBuiltin(false)}>Make my copy</button>
                <button type="button" onClick={() => void note.cloneBuiltin(true)}>Replace with my version</button>
              </Show>
              <button type="button" class="primary" onClick={() => void note.useTemplate()}>Use template</button>
            </div>
          )}
        </Show>
        <Embed slot="note.assistant" with={{
          fileId: props.id, file: () => (note.opened()?.file as Record<string, unknown> | undefined) ?? null,
          flush: () => note.flush(), reopen: () => note.reopen(),
        }} />
        <Show when={note.notice()}>
          {(n) => (
            <div class="note-notice" role="status">
              <Show when={n().title}><strong>{n().title}</strong> </Show>
              <span>{n().text}</span>
              <Show when={n().title === NOTICE_TEXT.conflictTitle && note.conflicted()}>
                <span class="note-resolve" role="group" aria-label="Keep one version">
                  <button type="button" data-keep="local" onClick={() => void note.keepVersion("local")}>Keep this device's</button>
                  <button type="button" data-keep="remote" onClick={() => void note.keepVersion("remote")}>Keep the other device's</button>
                  <button type="button" data-keep="both" onClick={() => void note.keepVersion("both")}>Keep both</button>
                </span>
              </Show>
              <button type="button" aria-label="Dismiss" onClick={() => note.setNotice(null)}>×</button>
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
          <Show when={note.liveStatus()}>
            {(t) => <span data-live-status classList={{ "note-revoked": t() === NO_LONGER_SHARED }}>{t()}</span>}
          </Show>
          <span data-save-state={note.saveState()}>{{ saved: "Saved", saving: "Saving…", pending: "Unsaved changes", skipped: "Not saved" }[note.saveState()]}</span>
        </footer>
      </div>
      <Show when={sharing()}>
        <ShareDialog title={note.shownTitle()} host={shareHost()} close={() => setSharing(false)} />
      </Show>
      <Show when={note.status() === "ready" && !modes().focus}>
        <aside class="note-side">
          {/* The panels load on their own: their first reads (a shared
              note's comments arrive a moment after its text) would
              otherwise hold the whole screen, editor and all, in the
              route's loading state. */}
          <Suspense fallback={<p class="note-state" role="status">Loading…</p>}>
          <ReferencesPanel node={{ type: "note", id: props.id }} version={note.indexVersion}
            references={(n) => s.index.backlinks(n)} mentions={(n) => s.index.unlinkedMentions(n)}
            outgoing={(n) => s.index.forwardLinks(n)} incoming={(n) => s.index.incomingNotes(n)}
            coverage={note.coverage} link={note.linkMention} error={note.mentionError} />
          <TasksPanel fileId={props.id} version={note.indexVersion} links={s.links} tasks={s.tasks}
            toggled={note.toggledTask} unlink={(t, del) => s.tasks.unlinkFromFile(props.id, t.id, del)} />
          <Show when={sharedThreads()} keyed fallback={
            <CommentsPanel class="note-panel" fileId={props.id} comments={s.comments} changes={s.changes} target={() => ({ kind: "file" })}
              describe={(a) => passageLabel(a, note.text(), "Whole note")} reveal={revealComment} readOnly={isBuiltinTemplate(props.id) || !!note.shared()}
              ref={(api) => (comments = api)} />}>
            {(shared) => (
              <CommentsPanel class="note-panel" fileId={props.id} comments={shared.comments} changes={shared.changes} target={() => ({ kind: "file" })}
                describe={(a) => passageLabel(a, note.text(), "Whole note")} reveal={revealComment}
                readOnly={!canComment() || !!note.liveState()?.revoked} me={shared.fingerprint} ref={(api) => (comments = api)} />
            )}
          </Show>
          <HistoryPanel class="note-panel" fileId={props.id} history={s.history} changes={s.changes} current={() => note.compose(note.text())} restore={note.restoreVersion} />
          </Suspense>
        </aside>
      </Show>
    </section>
  );
}
