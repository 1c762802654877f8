// The Doc screen ("/docs/:id"): a rich-text document on pages, saved after
// each pause in typing, with its title saved apart, version history, page
// setup, find and replace, an outline, printing, PDF and DOCX.
import { Show, createSignal, onCleanup, onMount } from "solid-js";
import { Editor, Extension } from "@tiptap/core";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import type { OpenedFile } from "../../core/model/records";
import { DocumentSaver, type DocumentNotice } from "../../core/workspace/documentSaver";
import { writePending } from "../../platform/bridge/closing";
import { log } from "../../platform/log";
import { NotAvailable } from "../../ui/NotAvailable";
import { HistoryPanel } from "../../ui/history/HistoryPanel";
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
import { BARRIER_FAILED, OruBarrier } from "./barrier";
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
  titleTarget: "Docs title target changed",
  restoreNotReady: "Document state is not ready for history restore",
  restoreTarget: "Docs restore target changed",
  noLongerDoc: (id: string) => `File ${id} is no longer an available document`,
  reconcileFailed: "The latest canonical document state could not be reconciled safely.",
} as const;

export const DEFAULT_TITLE = "Untitled Doc";

export default function DocView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <DocScreen runtime={runtime} id={props.params.id} />;
}

type Status = "loading" | "ready" | "not-found" | "trashed" | "failed" | "protected";
type Notice = { text: string; action?: { label: string; run: () => void } };
type Panel = "none" | "outline" | "history";

function DocScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [status, setStatus] = createSignal<Status>("loading");
  const [title, setTitle] = createSignal("");
  const [saveState, setSaveState] = createSignal<"saved" | "pending" | "saving" | "failed">("saved");
  const [notice, setNotice] = createSignal<Notice | null>(null);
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
  let saver: DocumentSaver<DocState> | null = null;
  let detach: (() => void) | null = null;
  let closed = false;
  let host: HTMLDivElement | undefined;

  const current = (): DocState => ({ doc: editor()!.getJSON(), pageSetup: setup(), palette });
  const editable = () => status() === "ready" && !locked();

  async function open() {
    setStatus("loading");
    try {
      await writePending();
      const file = await s.files.open(props.id);
      if (closed) return;
      if (!file || file.file.format !== "docs") return setStatus("not-found");
      setTitle(file.file.title);
      if (file.file.trashedAt) return setStatus("trashed");
      const read = readStored(file.file.content);
      if ("error" in read) {
        log.warn("Doc opened read-only:", read.error);
        // An empty page that takes no typing; no saver is made, so nothing
        // can be written over the stored text.
        mountEditor(null, file);
        return setStatus("protected");
      }
      setSetup(read.state.pageSetup);
      palette = read.state.palette;
      mountEditor(read.state, file);
      setStatus("ready");
    } catch (e) {
      if (closed) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "not-found" : "failed");
    }
  }

  function mountEditor(state: DocState | null, file: OpenedFile) {
    if (!host) return;
    const ed = new Editor({
      element: host,
      extensions: [...docExtensions(), paginationExtension()],
      content: state?.doc ?? "",
      editable: !!state,
      editorProps: { attributes: { "aria-label": "Document", "aria-multiline": "true", role: "textbox", spellcheck: "true" } },
    });
    ed.on("update", () => {
      if (!saver || closed) return;
      setSaveState("pending");
      saver.edited();
    });
    ed.on("transaction", () => setTick((t) => t + 1));
    setEditor(ed);
    if (!state) return;
    saver = new DocumentSaver<DocState>({
      files: s.files,
      parse: parseDoc,
      serialize: serializeDoc,
      current,
      reconcile: reconcileDocs,
      adopt: (d) => adopt(d),
      saved: () => setNotice(null),
      idle: () => setSaveState("saved"),
      beforeSave: (opened, firstSave) => s.history.beforeSave(opened, firstSave),
      notice: showNotice,
    }, file);
    detach = saver.attach();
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
    if (JSON.stringify(ed.getJSON()) !== JSON.stringify(d.doc)) {
      ed.commands.setContent(d.doc, { emitUpdate: false });
      const size = ed.state.doc.content.size;
      try { ed.commands.setTextSelection({ from: Math.min(from, size), to: Math.min(to, size) }); } catch { /* the start then */ }
    }
    if (layoutChanged(before, d.pageSetup) || !sameSetup(before, d.pageSetup)) setPages(relayoutNow(ed.view, d.pageSetup));
  }

  function showNotice(n: DocumentNotice) {
    if (n.kind === "unreadable") {
      editor()?.setEditable(false);
      return setStatus("protected");
    }
    if (n.kind === "gone") {
      editor()?.setEditable(false);
      return setStatus("trashed");
    }
    setSaveState("failed");
    setNotice({ text: n.kind === "gave-up" ? TEXT.gaveUp : TEXT.saveFailed, action: { label: "Retry save", run: () => void flush() } });
  }

  async function flush() {
    if (!saver) return;
    if (saver.pending) setSaveState("saving");
    await saver.flush();
    if (!saver.pending) setSaveState("saved");
  }

  // Another screen or device changed the File: read it again unless this
  // screen holds unsaved edits.
  async function refresh() {
    if (!saver || closed || saver.pending || status() !== "ready") return;
    try {
      const next = await s.files.open(props.id);
      if (!next || closed || saver.pending) return;
      if (next.file.title !== title()) setTitle(next.file.title);
      if (next.file.content === saver.opened.file.content) return;
      if (next.file.trashedAt) {
        editor()?.setEditable(false);
        return setStatus("trashed");
      }
      const d = parseDoc(next.file.content);
      if (!d) {
        editor()?.setEditable(false);
        return setStatus("protected");
      }
      saver.reopened(next);
      adopt(d);
    } catch {
      setNotice({ text: TEXT.refreshFailed, action: { label: "Retry refresh", run: () => { setNotice(null); void refresh(); } } });
    }
  }

  async function saveTitle(next: string) {
    const t = next.trim();
    if (!t || t === title()) return;
    const target = props.id;
    try {
      if (closed || saver?.opened.file.id !== target) throw new Error(TEXT.titleTarget);
      await s.files.rename(target, t);
      if (closed) return;
      setTitle(t);
      const reopened = await s.files.open(target);
      if (reopened && saver && !saver.pending) saver.reopened(reopened);
    } catch (e) {
      if (e instanceof Error && e.message === TEXT.titleTarget) return log.warn(TEXT.titleTarget);
      setNotice({ text: TEXT.saveFailed, action: { label: "Retry save", run: () => void saveTitle(t) } });
    }
  }

  function changeSetup(next: PageSetup) {
    const ed = editor();
    if (!ed || !editable()) return;
    setSetup(next);
    setPages(relayoutNow(ed.view, next));
    setSaveState("pending");
    saver?.edited();
  }

  async function restoreVersion(snapshot: { id: string }) {
    const ed = editor();
    if (!ed || !saver || status() !== "ready") throw new Error(TEXT.restoreNotReady);
    await flush();
    const again = await s.history.resolve(snapshot.id);
    const d = again.status === "ready" ? parseDoc(again.content) : undefined;
    if (!d) throw new Error("This version could not be loaded. Try again.");
    if (closed) throw new Error(TEXT.restoreTarget);
    const current = await s.history.readCurrent("file", props.id);
    if (current) await s.history.snapshotBeforeRestore("file", props.id, current);
    const stored = await s.files.open(props.id);
    if (!stored) throw new Error(TEXT.noLongerDoc(props.id));
    if (closed || saver.opened.file.id !== stored.file.id) throw new Error(TEXT.restoreTarget);
    const next = await s.history.restore(stored, again, null);
    saver.reopened(next);
    adopt(d);
  }

  // The assistant edits the stored Doc: editing stops while it acts, and
  // the stored version is read back when it is done.
  const barrier = new OruBarrier({
    active: () => status() === "ready" && !!saver,
    lock: (text) => {
      setLocked(text);
      setSetupOpen(false);
      setFinding(false);
      editor()?.setEditable(false);
    },
    unlock: () => {
      setLocked(null);
      if (status() === "ready") editor()?.setEditable(true);
    },
    saveTitle: async () => {
      const el = document.querySelector<HTMLInputElement>(".docs-title");
      if (el && el.value.trim() && el.value.trim() !== title()) await saveTitle(el.value);
    },
    flush: async () => {
      await saver!.flush();
      if (saver!.pending) throw new Error("pending");
    },
    reopen: async () => {
      const next = await s.files.open(props.id);
      if (!next || next.file.trashedAt || next.file.format !== "docs") throw new Error(TEXT.noLongerDoc(props.id));
      const d = parseDoc(next.file.content);
      if (!d) throw new Error(TEXT.reconcileFailed);
      saver!.reopened(next);
      setTitle(next.file.title);
      adopt(d);
    },
  });

  onMount(() => {
    void open();
    const off = s.changes.subscribe((names) => {
      if (names.has("files")) void refresh();
    });
    const offBarrier = barrier.attach(window);
    onCleanup(() => { off(); offBarrier(); });
  });
  onCleanup(() => {
    closed = true;
    detach?.();
    const closing = saver?.close();
    void closing?.finally(() => editor()?.destroy());
    if (!closing) editor()?.destroy();
  });

  const box = () => pageBox(setup());
  const onKey = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === "f" && (status() === "ready" || status() === "protected")) {
      e.preventDefault();
      if (finding()) document.querySelector<HTMLInputElement>(".docs-find input[type=search]")?.focus();
      else setFinding(true);
    }
  };
  const docTitle = () => title() || DEFAULT_TITLE;

  return (
    <section class="docs-screen" data-view="Docs" data-doc-id={props.id} data-save-state={saveState()} data-status={status()} data-pages={pages()} onKeyDown={onKey}>
      <Show when={status() === "loading"}><p class="docs-state" aria-live="polite">{TEXT.opening}</p></Show>
      <Show when={status() === "not-found"}><p role="alert" class="docs-state">{TEXT.notFound}</p></Show>
      <Show when={status() === "failed"}>
        <p role="alert" class="docs-state">{TEXT.openFailed} <button type="button" onClick={() => void open()}>Retry</button></p>
      </Show>
      <Show when={status() === "trashed"}>
        <div role="alert" class="docs-state">
          <p>{saver ? TEXT.trashedReopen : TEXT.trashed}</p>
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
          <button type="button" aria-pressed={panel() === "outline"} onClick={() => setPanel(panel() === "outline" ? "none" : "outline")}>Outline</button>
          <button type="button" aria-pressed={panel() === "history"} disabled={status() !== "ready"}
            onClick={() => setPanel(panel() === "history" ? "none" : "history")}>Version history</button>
          <button type="button" disabled={!editable()} onClick={() => setSetupOpen(true)}>Page setup</button>
          <DocOutput editor={editor} title={docTitle} setup={setup} ready={() => status() === "ready"} editable={editable}
            imported={(t) => { if (title() === DEFAULT_TITLE || title() === "") void saveTitle(t); }} />
        </header>
        <Show when={status() === "protected"}><p role="alert" class="docs-protected">{TEXT.protected}</p></Show>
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
        <Show when={panel() === "history" && saver}>
          <HistoryPanel class="docs-side" fileId={props.id} history={s.history} changes={s.changes}
            current={() => docLines(current().doc)} asLines={storedLines} restore={restoreVersion} />
        </Show>
      </div>
      <Show when={setupOpen()}>
        <PageSetupDialog setup={setup()} onClose={() => setSetupOpen(false)} onApply={(next) => { setSetupOpen(false); changeSetup(next); }} />
      </Show>
    </section>
  );
}
