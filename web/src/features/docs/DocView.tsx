// The Doc screen ("/docs/:id"): a rich-text document on pages, saved after
// each pause in typing, with its title saved apart, version history, page
// setup, find and replace, an outline, printing, PDF and DOCX.
import { Show, createSignal, onCleanup, onMount } from "solid-js";
import type { CollabRuntime } from "../../core/collab/runtime";
import type { LiveState } from "../../core/collab/session";
import { editorShareHost, followLive, liveStatusText, openCaughtUp, ownsShare as owns, type OpenedLive } from "../../core/collab/editorShare";
import type { SharingHandle } from "../../core/sharing/open";
import { ShareDialog, type ShareHost } from "../../ui/share/ShareDialog";
import { Editor, Extension } from "@tiptap/core";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import type { OpenedFile } from "../../core/model/records";
import { documentSession } from "../../core/workspace/documentSession";
import { writePending } from "../../platform/bridge/closing";
import { log } from "../../platform/log";
import { NotAvailable } from "../../ui/NotAvailable";
import { HistoryPanel } from "../../ui/history/HistoryPanel";
import { CommentsPanel, type CommentsPanelApi } from "../../ui/comments/CommentsPanel";
import { isCommentShortcut } from "../../ui/comments/shortcut";
import type { CommentAnchor } from "../../core/workspace/comments";
import { describeDocComment, locateInDoc, selectionAnchor } from "./comments";
import { docExtensions } from "./extensions";
import { docLines, readStored, parseDoc, serializeDoc, storedLines, type DocState } from "./storedForm";
import { reconcileDocs } from "./reconcile";
import { DEFAULT_PAGE_SETUP, layoutChanged, pageBox, sameSetup, type PageSetup } from "./pageSetup";
import { paginationPlugin, relayoutNow } from "./pagination";
import { Toolbar } from "./Toolbar";
import { FindBar } from "./FindBar";
import { Outline } from "./Outline";
import { PageSetupDialog } from "./PageSetupDialog";
import { DocOutput } from "./DocOutput";
import { BARRIER_FAILED } from "../../core/workspace/barrier";
import { FRAGMENT, TEXT as SHARED, followShared, hasRichBody, seedShared, sharedFailed, sharedPalette, sharedSetup, writeSharedSetup } from "./shared";
import "./docs.css";

export const TEXT = {
  opening: "Opening document…",
  notFound: "Document not found",
  openFailed: "Could not open document.",
  protected: "This document's stored content couldn't be loaded safely, so editing is disabled to protect it. The stored version is intact — it may have been written by an external tool with a formatting bug.",
  trashed: "This document is in Trash. Restore it before editing.",
  trashedReopen: "Restore the document from Trash before reopening it.",
  saveFailed: "Your changes have not been saved. Keep this document open and retry.",
  gaveUp: "This document keeps changing on another device, so your changes were not saved yet. Keep this document open and retry.",
  refreshFailed: "Could not refresh this document. Your current text is kept.",
  restoreNotReady: "Document state is not ready for history restore",
  restoreTarget: "Docs restore target changed",
  noLongerDoc: (id: string) => `File ${id} is no longer an available document`,
  reconcileFailed: "The latest canonical document state could not be reconciled safely.",
} as const;

export const DEFAULT_TITLE = "Untitled Doc";

export default function DocView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  // Sharing (or no longer sharing) opens the Doc again, bound to its live
  // document or not: a new screen over the same id.
  const [generation, setGeneration] = createSignal({ n: 1, notice: null as string | null });
  const reopen = (notice: string | null = null) => setGeneration((g) => ({ n: g.n + 1, notice }));
  return <Show when={generation()} keyed>{(g) => <DocScreen runtime={runtime} id={props.params.id} reopen={reopen} notice={g.notice} />}</Show>;
}


type Status = "loading" | "ready" | "not-found" | "trashed" | "failed" | "protected";
type Notice = { text: string; action?: { label: string; run: () => void } };
type Panel = "none" | "outline" | "history" | "comments";

function DocScreen(props: { runtime: WorkspaceRuntime; id: string; reopen: (notice?: string | null) => void; notice: string | null }) {
  const s = props.runtime.services;
  const collab = props.runtime.collab as CollabRuntime | undefined;
  // The live session of a shared Doc, once bound to the editor.
  const [live, setLive] = createSignal<OpenedLive | null>(null);
  const [liveState, setLiveState] = createSignal<LiveState | null>(null);
  const [sharing, setSharing] = createSignal(false);
  const [protectedText, setProtectedText] = createSignal<string>(TEXT.protected);
  let unbindLive: (() => void) | null = null;
  const ownsShare = () => owns(live());
  const liveWritable = () => { const st = liveState(); return !st || (st.canWrite && !st.revoked); };
  const [status, setStatus] = createSignal<Status>("loading");
  const [notice, setNotice] = createSignal<Notice | null>(props.notice ? { text: props.notice } : null);
  const [setup, setSetup] = createSignal<PageSetup>({ ...DEFAULT_PAGE_SETUP });
  const [pages, setPages] = createSignal(1);
  const [panel, setPanel] = createSignal<Panel>("none");
  const [finding, setFinding] = createSignal(false);
  const [setupOpen, setSetupOpen] = createSignal(false);
  const [editor, setEditor] = createSignal<Editor | null>(null);
  // Bumped on every transaction so toolbar states and the outline follow.
  const [tick, setTick] = createSignal(0);
  const [locked, setLocked] = createSignal<string | null>(null);
  let palette: DocState["palette"] = {};
  const protect = (state: Status) => {
    editor()?.setEditable(false);
    setStatus(state);
  };
  const session = documentSession<DocState>({
    files: s.files, history: s.history, changes: s.changes, id: props.id,
    parse: parseDoc, serialize: serializeDoc,
    // A shared Doc's content is its live document's: the stored copy
    // follows it, never the other way.
    reconcile: (base, local, remote) => (live() ? local : reconcileDocs(base, local, remote)),
    current: () => current(), adopt: (d) => adopt(d), editing: () => status() === "ready" && !liveState(),
    unreadable: () => protect("protected"), gone: () => protect("trashed"),
    saveFailed: (kind, retry) => setNotice({ text: kind === "gave-up" ? TEXT.gaveUp : TEXT.saveFailed, action: { label: "Retry save", run: retry } }),
    titleFailed: (retry) => setNotice({ text: TEXT.saveFailed, action: { label: "Retry save", run: retry } }),
    // A save that went through clears a failed save's notice, not others.
    saved: () => setNotice((n) => (n?.action?.label === "Retry save" ? null : n)),
    refreshFailed: (retry) => setNotice({ text: TEXT.refreshFailed, action: { label: "Retry refresh", run: () => { setNotice(null); retry(); } } }),
    // The assistant edits the stored Doc: editing stops while it acts, and
    // the stored version is read back when it is done.
    lock: (text) => {
      setLocked(text);
      if (text === null) {
        if (status() === "ready") editor()?.setEditable(liveWritable());
        return;
      }
      setSetupOpen(false);
      setFinding(false);
      editor()?.setEditable(false);
    },
    live: () => !!live(),
    beforeHandOver: async () => {
      const el = document.querySelector<HTMLInputElement>(".docs-title");
      if (el && el.value.trim() && el.value.trim() !== title()) await saveTitle(el.value);
    },
    readBackTexts: { gone: TEXT.noLongerDoc(props.id), unreadable: TEXT.reconcileFailed },
  });
  const { title, setTitle, saveState, saveTitle, flush } = session;
  let host: HTMLDivElement | undefined;

  const current = (): DocState => ({ doc: editor()!.getJSON(), pageSetup: setup(), palette });
  const editable = () => status() === "ready" && !locked() && liveWritable();

  async function open() {
    setStatus("loading");
    try {
      await writePending();
      const file = await s.files.open(props.id);
      if (session.closed) return;
      if (!file || file.file.format !== "docs") return setStatus("not-found");
      setTitle(file.file.title);
      if (file.file.trashedAt) return setStatus("trashed");
      const read = readStored(file.file.content);
      const opening = await openLive(file);
      if (session.closed) return opening?.session.close();
      if (opening?.session.state().synced) return bindLive(opening, file);
      if (opening) follow(opening);
      if ("error" in read) {
        log.warn("Doc opened read-only:", read.error);
        // An empty page that takes no typing; no saver is made, so nothing
        // can be written over the stored text.
        mountEditor(null, file);
        return setStatus("protected");
      }
      setSetup(read.state.pageSetup);
      palette = read.state.palette;
      // A Doc no longer shared with this account shows what it last held,
      // read-only (its session says so).
      mountEditor(read.state, file);
      setStatus("ready");
    } catch (e) {
      if (session.closed) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "not-found" : "failed");
    }
  }

  // The live session of a shared Doc, caught up (or revoked); null for a
  // Doc that is not shared.
  const openLive = (file: OpenedFile) => collab
    ? openCaughtUp({ collab, fileId: props.id, known: !!file.catalog.collab, gone: () => session.closed, failed: () => setNotice({ text: SHARED.sharingNotReady }) })
    : Promise.resolve(null);

  // The session's state follows on the screen: editing stops for a viewer
  // and once the Doc is no longer shared.
  function follow(opening: OpenedLive) {
    const prev = unbindLive;
    const end = followLive(opening, setLiveState, (on) => { if (!session.closed && status() === "ready") editor()?.setEditable(on && !locked()); });
    unbindLive = () => { prev?.(); end(); };
  }

  // A shared Doc's editor edits the live document; its page setup and
  // palette come from the live document's maps as they change.
  function bindLive(opening: OpenedLive, file: OpenedFile) {
    const doc = opening.session.doc;
    setLive(opening);
    follow(opening);
    if (!hasRichBody(doc)) {
      const read = readStored(file.file.content);
      if (!("error" in read)) setSetup(read.state.pageSetup);
      mountEditor(null, file, "error" in read ? null : read.state.doc);
      setProtectedText(SHARED.noRichBody);
      return setStatus("protected");
    }
    const takeMaps = () => {
      const read = sharedSetup(doc);
      palette = sharedPalette(doc);
      if ("error" in read) {
        log.warn("Shared Doc page setup:", read.error);
        return setNotice({ text: SHARED.setupUnavailable });
      }
      const before = setup();
      if (sameSetup(before, read.setup)) return;
      setSetup(read.setup);
      const ed = editor();
      if (ed) setPages(relayoutNow(ed.view, read.setup));
    };
    takeMaps();
    const off = followShared(doc, () => {
      takeMaps();
      if (!session.closed) session.edited();
    });
    const prev = unbindLive;
    unbindLive = () => { off(); prev?.(); };
    mountEditor(null, file, null, opening);
    setStatus("ready");
    // The stored copy follows what the live document holds.
    if (serializeDoc(current()) !== file.file.content) session.edited();
  }

  function mountEditor(state: DocState | null, file: OpenedFile, shown: DocState["doc"] | null = null, bound: OpenedLive | null = null) {
    if (!host) return;
    const binding = bound ? { doc: bound.session.doc, field: FRAGMENT, awareness: bound.session.awareness } : undefined;
    const ed = new Editor({
      element: host,
      extensions: [...docExtensions(binding), paginationExtension()],
      ...(binding ? {} : { content: state?.doc ?? shown ?? "" }),
      editable: binding ? liveWritable() : !!state,
      enableContentCheck: !!binding,
      editorProps: { attributes: { "aria-label": "Document", "aria-multiline": "true", role: "textbox", spellcheck: "true" } },
    });
    if (binding) {
      // Content the schema does not take stops the binding: the shared
      // document is left as it is and shown nowhere here.
      ed.on("contentError", ({ disableCollaboration }) => {
        disableCollaboration();
        ed.setEditable(false);
        setProtectedText(SHARED.noRichBody);
        setStatus("protected");
      });
    }
    ed.on("update", () => {
      if (!session.closed) session.edited();
    });
    ed.on("transaction", () => setTick((t) => t + 1));
    setEditor(ed);
    if (!state && !binding) return;
    session.attach(file);
  }

  // Pagination reads the page setup through this extension's plugin.
  const paginationExtension = () => Extension.create({ name: "docsPagination", addProseMirrorPlugins: () => [paginationPlugin(() => setup(), setPages)] });

  // The editor takes a document saved or stored in place of its own; the
  // selection stays where it was as far as the new text reaches.
  function adopt(d: DocState) {
    const ed = editor();
    if (!ed) return;
    const { from, to } = ed.state.selection;
    const before = setup();
    palette = d.palette;
    setSetup(d.pageSetup);
    if (!live() && JSON.stringify(ed.getJSON()) !== JSON.stringify(d.doc)) {
      ed.commands.setContent(d.doc, { emitUpdate: false });
      const size = ed.state.doc.content.size;
      try { ed.commands.setTextSelection({ from: Math.min(from, size), to: Math.min(to, size) }); } catch { /* the start then */ }
    }
    if (layoutChanged(before, d.pageSetup) || !sameSetup(before, d.pageSetup)) setPages(relayoutNow(ed.view, d.pageSetup));
  }

  // In a shared Doc only the collaboration owner lays out the pages.
  function openSetup() {
    if (live() && !ownsShare()) return setNotice({ text: SHARED.setupWaiting });
    setSetupOpen(true);
  }

  function changeSetup(next: PageSetup) {
    const ed = editor();
    if (!ed || !editable()) return;
    const l = live();
    if (l) {
      if (!ownsShare()) return setNotice({ text: SHARED.setupWaiting });
      writeSharedSetup(l.session.doc, next);
    }
    setSetup(next);
    setPages(relayoutNow(ed.view, next));
    session.edited();
  }

  async function restoreVersion(snapshot: { id: string }) {
    const ed = editor();
    const l = live();
    if (!ed || !session.saver || status() !== "ready" || (l && !liveWritable())) throw new Error(TEXT.restoreNotReady);
    await flush();
    const again = await s.history.resolve(snapshot.id);
    const d = again.status === "ready" ? parseDoc(again.content) : undefined;
    if (!d) throw new Error("This version could not be loaded. Try again.");
    if (session.closed) throw new Error(TEXT.restoreTarget);
    const current = await s.history.readCurrent("file", props.id);
    if (current) await s.history.snapshotBeforeRestore("file", props.id, current);
    const stored = await s.files.open(props.id);
    if (!stored) throw new Error(TEXT.noLongerDoc(props.id));
    if (session.closed || session.saver!.opened.file.id !== stored.file.id) throw new Error(TEXT.restoreTarget);
    const next = await s.history.restore(stored, again, null);
    session.saver!.reopened(next);
    if (!l) return adopt(d);
    // A shared Doc restores into its live document, so that everyone has
    // the version (the stored copy follows it); its page setup is the
    // owner's to restore.
    ed.commands.setContent(d.doc);
    if (ownsShare() && !sameSetup(setup(), d.pageSetup)) changeSetup(d.pageSetup);
  }

  onMount(() => {
    void collab?.start();
    void open();
    const off = session.follow();
    onCleanup(off);
  });
  onCleanup(() => {
    unbindLive?.();
    unbindLive = null;
    const closing = session.saver ? session.close() : null;
    void closing?.finally(() => editor()?.destroy());
    if (!closing) {
      void session.close();
      editor()?.destroy();
    }
  });

  const box = () => pageBox(setup());
  // Comments on the selected passage (⌘⌥M), else on the whole document.
  let comments: CommentsPanelApi | undefined;
  let pendingComment: CommentAnchor | null = null;
  function commentHere() {
    const anchor = selectionAnchor(editor());
    if (panel() === "comments" && comments) return comments.compose(anchor);
    pendingComment = anchor;
    setPanel("comments");
  }
  function revealComment(anchor: CommentAnchor) {
    const ed = editor();
    const at = ed ? locateInDoc(ed, anchor) : null;
    if (ed && at) ed.chain().focus().setTextSelection(at).scrollIntoView().run();
  }
  const onKey = (e: KeyboardEvent) => {
    if (isCommentShortcut(e) && status() === "ready") {
      e.preventDefault();
      return commentHere();
    }
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f" && (status() === "ready" || status() === "protected")) {
      e.preventDefault();
      if (finding()) document.querySelector<HTMLInputElement>(".docs-find input[type=search]")?.focus();
      else setFinding(true);
    }
  };
  const docTitle = () => title() || DEFAULT_TITLE;

  const shareHost = (): ShareHost => {
    const l = live();
    return editorShareHost({
      kind: "document", fileId: props.id, collab: collab!, messaging: props.runtime.messaging, live: l,
      sendCopy: (props.runtime.sharing as SharingHandle | undefined)?.fileCopies.send, flush,
      stopped: () => props.reopen(), left: () => navigate("/desk?tab=files"),
      async share(recipients) {
        if (!collab || !session.saver) throw new Error(SHARED.sharingNotReady);
        await flush();
        const state = current();
        if (session.closed || status() !== "ready") throw new Error(SHARED.authorityChanged);
        const { failed } = await collab.shareFile({
          fileId: props.id, title: docTitle(), content: serializeDoc(state), format: "docs", seed: seedShared(state), recipients,
        });
        const said = failed ? sharedFailed(failed) : SHARED.shared;
        if (!l) props.reopen(said);
        else setNotice({ text: said });
      },
    });
  };
  const liveStatus = () => liveStatusText(liveState());

  return (
    <section class="docs-screen" data-view="Docs" data-doc-id={props.id} data-save-state={saveState()} data-status={status()} data-pages={pages()} onKeyDown={onKey}>
      <Show when={status() === "loading"}><p class="docs-state" aria-live="polite">{TEXT.opening}</p></Show>
      <Show when={status() === "not-found"}><p role="alert" class="docs-state">{TEXT.notFound}</p></Show>
      <Show when={status() === "failed"}>
        <p role="alert" class="docs-state">{TEXT.openFailed} <button type="button" onClick={() => void open()}>Retry</button></p>
      </Show>
      <Show when={status() === "trashed"}>
        <div role="alert" class="docs-state">
          <p>{session.saver ? TEXT.trashedReopen : TEXT.trashed}</p>
          <button type="button" onClick={() => navigate("/trash")}>Open Trash</button>
        </div>
      </Show>
      <Show when={status() === "ready" || status() === "protected"}>
        <header class="docs-header">
          <input class="docs-title" aria-label="Title" value={title()} placeholder={DEFAULT_TITLE} readOnly={!editable()}
            onChange={(e) => void saveTitle(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Enter") e.currentTarget.blur(); }} />
          <span class="docs-save" aria-live="polite" data-save={saveState()}>
            {{ saved: "Saved", pending: "Edited", saving: "Saving…", failed: "Not saved" }[saveState()]}
          </span>
          <span class="docs-pages">{pages() === 1 ? "1 page" : `${pages()} pages`}</span>
          <Show when={liveStatus()}>{(t) => <span class="docs-live" data-live-status aria-live="polite">{t()}</span>}</Show>
          <Show when={collab}>
            <button type="button" data-action="share" disabled={status() !== "ready" || (!live() && !session.saver)} onClick={() => setSharing(true)}>Share</button>
          </Show>
          <button type="button" aria-pressed={panel() === "outline"} onClick={() => setPanel(panel() === "outline" ? "none" : "outline")}>Outline</button>
          <button type="button" aria-pressed={panel() === "comments"} disabled={status() !== "ready"} onMouseDown={(e) => e.preventDefault()}
            onClick={() => (panel() === "comments" ? setPanel("none") : commentHere())}
            title="Comment on the selection (Ctrl+Alt+M)" aria-keyshortcuts="Control+Alt+M Meta+Alt+M">Comments</button>
          <button type="button" aria-pressed={panel() === "history"} disabled={status() !== "ready"}
            onClick={() => setPanel(panel() === "history" ? "none" : "history")}>Version history</button>
          <button type="button" disabled={!editable()} onClick={openSetup}>Page setup</button>
          <DocOutput editor={editor} title={docTitle} setup={setup} ready={() => status() === "ready"} editable={editable}
            imported={(t) => { if (title() === DEFAULT_TITLE || title() === "") void saveTitle(t); }} />
        </header>
        <Show when={status() === "protected"}><p role="alert" class="docs-protected">{protectedText()}</p></Show>
        <Show when={locked()}>{(t) => <p role="status" class="docs-locked" data-barrier={t() === BARRIER_FAILED ? "failed" : "active"}>{t()}</p>}</Show>
        <Show when={notice()}>
          {(n) => (
            <p role="alert" class="docs-notice">{n().text} <Show when={n().action}>{(a) => <button type="button" onClick={a().run}>{a().label}</button>}</Show></p>
          )}
        </Show>
        <Toolbar editor={editor} tick={tick} disabled={() => !editable()} onFind={() => setFinding(true)} />
        <Show when={finding()}><FindBar editor={editor} tick={tick} editable={editable} onClose={() => { setFinding(false); editor()?.commands.focus(); }} /></Show>
      </Show>
      <div class="docs-body" hidden={status() !== "ready" && status() !== "protected"}>
        <Show when={panel() === "outline"}><Outline editor={editor} tick={tick} /></Show>
        <div class="docs-canvas">
          <div class="fg-docs-editor" ref={host} data-align-header={setup().headerAlign}
            style={{ width: `${box().widthPx}px`, "--fg-page-left": `${box().left}px`, "--fg-page-right": `${box().right}px` }} />
        </div>
        <Show when={panel() === "comments"}>
          <CommentsPanel class="docs-side docs-comments" fileId={props.id} comments={s.comments} changes={s.changes} target={() => ({ kind: "file" })}
            describe={(a) => { tick(); return describeDocComment(editor(), a); }} reveal={revealComment} readOnly={!editable()}
            ref={(api) => { comments = api; if (pendingComment) { api.compose(pendingComment); pendingComment = null; } }} />
        </Show>
        <Show when={panel() === "history" && session.saver}>
          <HistoryPanel class="docs-side" fileId={props.id} history={s.history} changes={s.changes}
            current={() => docLines(current().doc)} asLines={storedLines} restore={restoreVersion} />
        </Show>
      </div>
      <Show when={sharing()}>
        <ShareDialog title={docTitle()} host={shareHost()} close={() => setSharing(false)} />
      </Show>
      <Show when={setupOpen()}>
        <PageSetupDialog setup={setup()} onClose={() => setSetupOpen(false)} onApply={(next) => { setSetupOpen(false); changeSetup(next); }} />
      </Show>
    </section>
  );
}
