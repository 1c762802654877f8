// The Page screen ("/pages/:id"): text and block atoms in one editor, read
// as the page renders or written and arranged inline; saved after each
// pause, with the block rules checked by the render engine and a theme
// block that can become the app's theme.
import { Show, createSignal, onCleanup, onMount } from "solid-js";
import { render as mountSolid } from "solid-js/web";
import { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import type { OpenedFile } from "../../core/model/records";
import { documentSession } from "../../core/workspace/documentSession";
import { initRender, render } from "../../core/render";
import { useOptionalTheme } from "../../core/theme/ThemeProvider";
import { writePending } from "../../platform/bridge/closing";
import { log } from "../../platform/log";
import { NotAvailable } from "../../ui/NotAvailable";
import { canAdd, menuEntries, refusalText, type MenuEntry } from "./blocks";
import { BlockView, type BlockHost } from "./BlockView";
import { ConfigureDialog } from "./ConfigureDialog";
import { pageExtensions, type AtomAttrs } from "./extensions";
import { LinkEditor, openLinkTarget, type LinkTarget } from "./LinkEditor";
import { ATOM, TEXT, parsePage, reconcilePages, reconcileShared, saveRefusal, serializePage, type PageState } from "./model";
import { SlashMenu, type SlashState } from "./SlashMenu";
import * as Y from "yjs";
import type { CollabRuntime } from "../../core/collab/runtime";
import type { LiveState } from "../../core/collab/session";
import { editorShareHost, followLive, liveStatusText, openCaughtUp, type OpenedLive } from "../../core/collab/editorShare";
import type { SharingHandle } from "../../core/sharing/open";
import { ShareDialog, type ShareHost } from "../../ui/share/ShareDialog";
import "./pages.css";

export const DEFAULT_TITLE = "Untitled Page";
export const VIEW_TEXT = {
  opening: "Opening page…",
  openFailed: "Could not open this Page.",
  engine: "The page engine could not be loaded, so this Page cannot be shown. Reload to try again.",
  view: "Read the page as it renders",
  edit: "Write and arrange blocks inline",
  applied: (name: string) => `“${name}” is now the app theme.`,
  reset: "The standard themes are back.",
  themeFailed: "This page’s theme could not become the app theme.",
  limit: "A Page holds one header, one schedule and one theme block.",
  sharingNotReady: "Page sharing is not ready",
  changedBeforeSharing: "Page changed before sharing",
  changedWhileSharing: "This page changed while it was being shared. Its latest edits are saved; share it again to include them.",
  shared: "The page is shared.",
  sharedFailed: (n: number) => `The page was shared, but ${n} invitation${n === 1 ? "" : "s"} didn't go out. Share again to retry.`,
} as const;

// The live document's fragment a shared Page's blocks are in.
export const PAGE_FRAGMENT = "prosemirror";

export default function PageView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  // Sharing opens the Page again, bound to its live document: a new screen
  // over the same id.
  const [generation, setGeneration] = createSignal({ n: 1, notice: null as string | null });
  const reopen = (notice: string | null = null) => setGeneration((g) => ({ n: g.n + 1, notice }));
  return <Show when={generation()} keyed>{(g) => <PageScreen runtime={runtime} id={props.params.id} reopen={reopen} notice={g.notice} />}</Show>;
}


type Status = "loading" | "ready" | "not-found" | "not-page" | "trashed" | "failed" | "invalid" | "engine";
type Notice = { text: string; action?: { label: string; run: () => void } };

const pageJson = (p: PageState) => ({ version: 1, editor: "inline", ...p.extra, doc: p.doc });

function PageScreen(props: { runtime: WorkspaceRuntime; id: string; reopen: (notice?: string | null) => void; notice: string | null }) {
  const s = props.runtime.services;
  const collab = props.runtime.collab as CollabRuntime | undefined;
  const [live, setLive] = createSignal<OpenedLive | null>(null);
  const [liveState, setLiveState] = createSignal<LiveState | null>(null);
  const [sharing, setSharing] = createSignal(false);
  let unbindLive: (() => void) | null = null;
  const kept = new Set<string>([VIEW_TEXT.limit, VIEW_TEXT.shared, VIEW_TEXT.changedWhileSharing, TEXT.changedElsewhere]);
  const liveWritable = () => { const st = liveState(); return !st || (st.canWrite && !st.revoked); };
  const theme = useOptionalTheme();
  const [status, setStatus] = createSignal<Status>("loading");
  const [mode, setMode] = createSignal<"edit" | "view">("edit");
  const [notice, setNotice] = createSignal<Notice | null>(props.notice ? { text: props.notice } : null);
  const [editor, setEditor] = createSignal<Editor | null>(null);
  const [missing, setMissing] = createSignal<Map<string, string>>(new Map());
  const [counts, setCounts] = createSignal<Record<string, number>>({});
  const [slash, setSlash] = createSignal<SlashState | null>(null);
  const [active, setActive] = createSignal(0);
  const [configuring, setConfiguring] = createSignal<{ id: string; kind: string; block: Record<string, unknown> } | null>(null);
  const [configError, setConfigError] = createSignal<string | null>(null);
  const [linking, setLinking] = createSignal<LinkTarget | null>(null);
  const [themeStatus, setThemeStatus] = createSignal<string | null>(null);
  let extra: Record<string, unknown> = {};
  let dismissedAt = -1;
  let host: HTMLDivElement | undefined;

  const newId = () => `block-${crypto.randomUUID()}`;
  const current = (): PageState => ({ doc: editor()!.getJSON(), extra });
  const editable = () => status() === "ready" && mode() === "edit" && liveWritable();
  const readable = (p: PageState) => { try { render.pageValidate(pageJson(p)); return true; } catch { return false; } };
  const protect = (state: Status) => {
    editor()?.setEditable(false);
    setStatus(state);
  };
  const session = documentSession<PageState>({
    files: s.files, history: s.history, changes: s.changes, id: props.id,
    parse: parsePage, serialize: serializePage, reconcile: (base, local, remote) => (live() ? sharedReconcile(base, local, remote) : reconcilePages(base, local, remote)),
    current: () => current(), adopt: (p) => adopt(p), editing: () => status() === "ready" && !liveState(),
    unreadable: () => protect("invalid"), gone: () => protect("trashed"),
    saveFailed: (kind, retry) =>
      setNotice({ text: kind === "gave-up" ? TEXT.changedElsewhere : TEXT.notWritable, action: { label: "Retry save", run: retry } }),
    titleFailed: (_retry, e) => setNotice({ text: TEXT.rename(e instanceof Error ? e.message : String(e)) }),
    // A save that went through clears what a failed one said, not what
    // sharing or the block limit said.
    saved: () => { if (!notice()?.text || !kept.has(notice()!.text)) setNotice(null); },
  });
  const { title, setTitle, saveState, saveTitle } = session;

  // Flags and counts from the engine's projection of the page as it is.
  function project() {
    const ed = editor();
    if (!ed) return;
    try {
      const p = JSON.parse(render.pageProject(pageJson(current()))) as { blocks: { id: string; missing: string | null }[]; counts: Record<string, number> };
      setMissing(new Map(p.blocks.flatMap((b) => (b.missing ? [[b.id, b.missing] as const] : []))));
      setCounts(p.counts);
    } catch (e) {
      log.warn("Page projection failed:", e);
    }
  }

  async function open() {
    setStatus("loading");
    try {
      await writePending();
      if (!(await initRender())) return setStatus("engine");
      const file = await s.files.open(props.id);
      if (session.closed) return;
      if (!file) return setStatus("not-found");
      if (file.file.format !== "page") return setStatus("not-page");
      setTitle(file.file.title);
      if (file.file.trashedAt) return setStatus("trashed");
      const state = parsePage(file.file.content);
      if (!state || !readable(state)) {
        log.warn("Page opened read-only: its content is not a page");
        return setStatus("invalid");
      }
      extra = state.extra;
      const opening = await openLive(file);
      if (session.closed) return opening?.session.close();
      if (opening) unbindLive = followLive(opening, setLiveState, (on) => { if (!session.closed && status() === "ready") editor()?.setEditable(on && mode() === "edit"); });
      const bound = opening?.session.state().synced ? opening : null;
      if (bound) {
        if (!bound.session.doc.getXmlFragment(PAGE_FRAGMENT).length) {
          log.warn("Shared Page has no blocks in its live document");
          return setStatus("invalid");
        }
        setLive(bound);
      }
      // A Page no longer shared with this account shows what it last held,
      // read-only (its session says so).
      mountEditor(state, file, bound);
      setStatus("ready");
      project();
      // The stored copy follows what the live document holds.
      if (bound && serializePage(current()) !== file.file.content) session.edited();
    } catch (e) {
      if (session.closed) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "not-found" : "failed");
    }
  }

  const blockHost: BlockHost = {
    services: s,
    pageId: props.id,
    editable,
    missing: (id) => missing().get(id) ?? null,
    configure: (id) => {
      const found = findAtom(id);
      if (!found) return;
      if (saveState() === "failed") return setNotice({ text: TEXT.failedSave });
      setConfigError(null);
      setConfiguring({ id, kind: found.attrs.kind, block: found.attrs.block });
    },
    duplicate: (pos) => { editor()?.commands.duplicateBlockAt(pos); },
    remove: (pos) => { editor()?.commands.deleteBlockAt(pos); },
    move: (pos, by) => {
      const ed = editor();
      if (!ed) return;
      ed.chain().setNodeSelection(pos).moveBlock(by).run();
    },
    applyTheme: () => void applyTheme(),
    resetTheme: () => { void theme?.applyCustom(null); setThemeStatus(VIEW_TEXT.reset); },
    themeStatus,
    go: (path) => navigate(path),
  };

  function findAtom(id: string): { pos: number; attrs: AtomAttrs } | null {
    const ed = editor();
    let found: { pos: number; attrs: AtomAttrs } | null = null;
    ed?.state.doc.forEach((n, offset) => { if (!found && n.type.name === ATOM && n.attrs.id === id) found = { pos: offset, attrs: n.attrs as AtomAttrs }; });
    return found;
  }

  // The live session of a shared Page, once it caught up with the service
  // (or the service said this account is no longer in the share). Null for
  // a Page that is not shared.
  const openLive = (file: OpenedFile) => collab
    ? openCaughtUp({ collab, fileId: props.id, known: !!file.catalog.collab, gone: () => session.closed, failed: () => setNotice({ text: VIEW_TEXT.sharingNotReady }) })
    : Promise.resolve(null);

  function sharedReconcile(base: PageState, local: PageState, remote: PageState): PageState {
    const r = reconcileShared(base, local, remote);
    if (r.keptElsewhere) setNotice({ text: TEXT.changedElsewhere });
    return r.state;
  }

  function mountEditor(state: PageState, file: OpenedFile, bound: OpenedLive | null = null) {
    if (!host) return;
    const ed = new Editor({
      element: host,
      extensions: pageExtensions({
        newId,
        live: bound ? { doc: bound.session.doc, field: PAGE_FRAGMENT, awareness: bound.session.awareness } : undefined,
        refused: () => setNotice({ text: VIEW_TEXT.limit }),
        host: {
          mount(dom, attrs, place) {
            const [a, setA] = createSignal(attrs());
            const dispose = mountSolid(() => <BlockView attrs={a} place={place} host={blockHost} />, dom);
            return { update: (next) => setA(next), destroy: dispose };
          },
        },
      }),
      ...(bound ? {} : { content: state.doc }),
      editable: liveWritable(),
      editorProps: {
        attributes: { "aria-label": "Page", "aria-multiline": "true", role: "textbox", spellcheck: "true", class: "page-editor-body" },
        handleKeyDown: (_view, e) => slashKey(e) || linkKey(e),
      },
    });
    ed.on("update", () => {
      project();
      const saver = session.saver;
      if (!saver || session.closed) return;
      const refusal = saveRefusal(current(), saver.opened ? parsePage(saver.opened.file.content) : undefined, readable);
      if (refusal) {
        session.refused();
        return setNotice({ text: refusal });
      }
      if (notice()?.text === TEXT.unreadableChange || notice()?.text === TEXT.emptied) setNotice(null);
      session.edited();
    });
    ed.on("transaction", () => followSlash(ed));
    setEditor(ed);
    session.attach(file);
  }

  function adopt(p: PageState) {
    const ed = editor();
    if (!ed) return;
    extra = p.extra;
    // A shared Page's content is its live document's.
    if (live() || JSON.stringify(ed.getJSON()) === JSON.stringify(p.doc)) return;
    const { from } = ed.state.selection;
    ed.commands.setContent(p.doc, { emitUpdate: false });
    try { ed.commands.setTextSelection(Math.min(from, ed.state.doc.content.size)); } catch { /* the start then */ }
    project();
  }

  // "/" at the start of a word opens the menu; it follows the typing until
  // the word ends, the caret leaves it or Escape closes it there.
  function followSlash(ed: Editor) {
    const { $from, empty } = ed.state.selection;
    if (!empty || !$from.parent.isTextblock || $from.parent.type.name === "codeBlock" || !ed.isEditable) return setSlash(null);
    const before = $from.parent.textBetween(0, $from.parentOffset, undefined, "\ufffc");
    const m = /(?:^|\s)\/([^\s/]*)$/.exec(before);
    if (!m) { dismissedAt = -1; return setSlash(null); }
    const from = $from.pos - m[1].length - 1;
    if (from === dismissedAt) return setSlash(null);
    const at = ed.view.coordsAtPos(from);
    const was = slash();
    setSlash({ from, to: $from.pos, query: m[1], left: at.left, top: at.bottom + 4 });
    if (!was || was.from !== from || was.query !== m[1]) setActive(0);
  }

  const entries = () => menuEntries(slash()?.query ?? "", counts());

  function slashKey(e: KeyboardEvent): boolean {
    const st = slash();
    if (!st) return false;
    const list = entries();
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      if (list.length) setActive((i) => (i + (e.key === "ArrowDown" ? 1 : list.length - 1)) % list.length);
      return true;
    }
    if ((e.key === "Enter" || e.key === "Tab") && list.length) { pick(list[Math.min(active(), list.length - 1)]); return true; }
    if (e.key === "Escape") { dismissedAt = st.from; setSlash(null); return true; }
    return false;
  }

  function linkKey(e: KeyboardEvent): boolean {
    const ed = editor();
    if (!ed || !(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== "k") return false;
    setLinking(openLinkTarget(ed));
    return true;
  }

  function pick(entry: MenuEntry) {
    const ed = editor();
    const st = slash();
    if (!ed || !st) return;
    setSlash(null);
    const chain = ed.chain().focus().deleteRange({ from: st.from, to: st.to });
    if (entry.atom) {
      if (!canAdd(entry.atom, counts())) { chain.run(); return setNotice({ text: VIEW_TEXT.limit }); }
      let block: Record<string, unknown> = {};
      try { block = render.pageDefaultBlock(entry.atom); } catch (e) { log.warn("No default block:", e); }
      const id = newId();
      chain.insertAtom({ id, kind: entry.atom, block }).run();
      // Typing goes on below the new block, never over it.
      const placed = findAtom(id);
      if (placed) {
        const after = placed.pos + ed.state.doc.nodeAt(placed.pos)!.nodeSize;
        ed.view.dispatch(ed.state.tr.setSelection(TextSelection.near(ed.state.doc.resolve(after))));
      }
      // A block that needs its content opens its form at once.
      if (missing().has(id)) blockHost.configure(id);
      return;
    }
    switch (entry.text) {
      case "paragraph": chain.setParagraph().run(); break;
      case "heading1": chain.setHeading({ level: 1 }).run(); break;
      case "heading2": chain.setHeading({ level: 2 }).run(); break;
      case "heading3": chain.setHeading({ level: 3 }).run(); break;
      case "bulletList": chain.toggleBulletList().run(); break;
      case "orderedList": chain.toggleOrderedList().run(); break;
      case "taskList": chain.toggleTaskList().run(); break;
      case "blockquote": chain.setBlockquote().run(); break;
      case "codeBlock": chain.setCodeBlock().run(); break;
      case "horizontalRule": chain.setHorizontalRule().run(); break;
      case "toggle": chain.wrapIn("toggle").run(); break;
      case "callout": chain.wrapIn("callout").run(); break;
    }
  }

  // The form's copy goes through the engine's block rules before it
  // replaces the block (colours normalised, refusals shown in the form).
  function saveConfigured(block: Record<string, unknown>) {
    const c = configuring();
    const ed = editor();
    if (!c || !ed) return;
    let kept: Record<string, unknown>;
    try {
      const page = JSON.parse(render.pageUpdateBlock(pageJson(current()), c.id, block)) as { doc: { content: { type: string; attrs?: AtomAttrs }[] } };
      kept = page.doc.content.find((n) => n.type === ATOM && n.attrs?.id === c.id)!.attrs!.block;
    } catch (e) {
      return setConfigError(refusalText(e instanceof Error ? e.message : String(e)));
    }
    const found = findAtom(c.id);
    if (!found) return setConfiguring(null);
    ed.view.dispatch(ed.state.tr.setNodeMarkup(found.pos, undefined, { ...found.attrs, block: kept }));
    setConfiguring(null);
    ed.commands.focus();
  }

  async function applyTheme() {
    const ed = editor();
    if (!ed || !theme) return;
    if (saveState() === "failed") return setNotice({ text: TEXT.failedSave });
    try {
      const def = JSON.parse(render.pageThemeDefinition({ ...pageJson(current()), title: title() || DEFAULT_TITLE })) as
        { name: string; group: "light" | "dark"; colors: Record<string, string> };
      const themeAtom = (() => { let f: { pos: number; attrs: AtomAttrs } | null = null; ed.state.doc.forEach((n, o) => { if (n.type.name === ATOM && n.attrs.kind === "theme") f = { pos: o, attrs: n.attrs as AtomAttrs }; }); return f as { pos: number; attrs: AtomAttrs } | null; })();
      const known = typeof themeAtom?.attrs.block.themeFileId === "string" ? (themeAtom.attrs.block.themeFileId as string) : null;
      const record = known ? await s.themes.update(known, def).catch(() => s.themes.create(def)) : await s.themes.create(def);
      const id = String(record.id);
      if (themeAtom && known !== id) ed.view.dispatch(ed.state.tr.setNodeMarkup(themeAtom.pos, undefined, { ...themeAtom.attrs, block: { ...themeAtom.attrs.block, themeFileId: id } }));
      await theme.applyCustom({ id, name: def.name, group: def.group, colors: def.colors });
      const warnings = render.themeDefinitionWarnings(def);
      setThemeStatus(VIEW_TEXT.applied(def.name) + (warnings.length ? ` ${warnings.length === 1 ? "One colour pair is" : `${warnings.length} colour pairs are`} hard to read.` : ""));
    } catch (e) {
      log.warn("Page theme not applied:", e);
      const m = e instanceof Error ? e.message : String(e);
      setThemeStatus(/^(page_theme_colour_not_hex|theme_token_not_opaque)/.test(m) ? refusalText(m) : VIEW_TEXT.themeFailed);
    }
  }

  function switchMode(next: "edit" | "view") {
    setMode(next);
    setSlash(null);
    editor()?.setEditable(next === "edit" && status() === "ready" && liveWritable());
  }

  const shareHost = (): ShareHost => {
    const l = live();
    return editorShareHost({
      kind: "page", fileId: props.id, collab: collab!, messaging: props.runtime.messaging, live: l,
      sendCopy: (props.runtime.sharing as SharingHandle | undefined)?.fileCopies.send, flush: () => session.flush(),
      stopped: () => props.reopen(), left: () => navigate("/desk?tab=files"),
      async share(recipients) {
        if (!collab || !session.saver) throw new Error(VIEW_TEXT.sharingNotReady);
        await session.flush();
        if (session.closed || status() !== "ready" || session.saver.pending) throw new Error(VIEW_TEXT.changedBeforeSharing);
        const shared = serializePage(current());
        // The render engine writes the page as the live document's first update.
        const first = render.pageMigrateToYjs(pageJson(current()));
        const { failed } = await collab.shareFile({
          fileId: props.id, title: title() || DEFAULT_TITLE, content: shared, format: "page", seed: (doc) => Y.applyUpdate(doc, first), recipients,
        });
        const said = failed ? VIEW_TEXT.sharedFailed(failed) : VIEW_TEXT.shared;
        kept.add(said);
        if (l) {
          setNotice({ text: said });
          return;
        }
        // Edits saved while the share was being made are not in it.
        const now = await s.files.open(props.id).catch(() => null);
        props.reopen(now && now.file.content !== shared ? VIEW_TEXT.changedWhileSharing : said);
      },
    });
  };
  const liveStatus = () => liveStatusText(liveState());

  onMount(() => {
    void collab?.start();
    void open();
    onCleanup(session.follow());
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

  return (
    <section class="page-screen" data-view="PageView" data-page-id={props.id} data-status={status()} data-mode={mode()} data-save-state={saveState()}>
      <Show when={status() === "loading"}><p class="page-state" aria-live="polite">{VIEW_TEXT.opening}</p></Show>
      <Show when={status() === "not-found"}><h1 role="alert" class="page-state">{TEXT.notFound}</h1></Show>
      <Show when={status() === "not-page"}><h1 role="alert" class="page-state">{TEXT.notPage}</h1></Show>
      <Show when={status() === "engine"}><p role="alert" class="page-state">{VIEW_TEXT.engine}</p></Show>
      <Show when={status() === "invalid"}><h1 role="alert" class="page-state">{TEXT.invalid}</h1></Show>
      <Show when={status() === "failed"}>
        <p role="alert" class="page-state">{VIEW_TEXT.openFailed} <button type="button" onClick={() => void open()}>Retry</button></p>
      </Show>
      <Show when={status() === "trashed"}>
        <div role="alert" class="page-state"><p>{TEXT.trashed}</p><button type="button" onClick={() => navigate("/trash")}>Open Trash</button></div>
      </Show>
      <Show when={status() === "ready"}>
        <header class="page-toolbar">
          <input class="page-title" aria-label="Title" value={title()} placeholder={DEFAULT_TITLE}
            onChange={(e) => void saveTitle(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Enter") e.currentTarget.blur(); }} />
          <span class="page-save" aria-live="polite" data-save={saveState()}>
            {{ saved: "Saved", pending: "Edited", saving: "Saving…", failed: "Not saved" }[saveState()]}
          </span>
          <Show when={liveStatus()}>{(t) => <span class="page-save page-live" data-live-status aria-live="polite">{t()}</span>}</Show>
          <Show when={collab}>
            <button type="button" data-action="share" disabled={!session.saver && !live()} onClick={() => setSharing(true)}>Share</button>
          </Show>
          <div class="page-modes" role="group" aria-label="Mode">
            <button type="button" title={VIEW_TEXT.view} aria-pressed={mode() === "view"} onClick={() => switchMode("view")}>View</button>
            <button type="button" title={VIEW_TEXT.edit} aria-pressed={mode() === "edit"} onClick={() => switchMode("edit")}>Edit</button>
          </div>
          <Show when={mode() === "edit"}>
            <div class="page-format" role="group" aria-label="Text">
              <button type="button" aria-label="Bold" onMouseDown={(e) => e.preventDefault()} onClick={() => editor()?.chain().focus().toggleBold().run()}><strong>B</strong></button>
              <button type="button" aria-label="Italic" onMouseDown={(e) => e.preventDefault()} onClick={() => editor()?.chain().focus().toggleItalic().run()}><em>I</em></button>
              <button type="button" aria-label="Link" onMouseDown={(e) => e.preventDefault()} onClick={() => { const ed = editor(); if (ed) setLinking(openLinkTarget(ed)); }}>Link</button>
            </div>
          </Show>
        </header>
        <Show when={notice()}>{(n) => (
          <p role="alert" class="page-notice">{n().text} <Show when={n().action}>{(a) => <button type="button" onClick={a().run}>{a().label}</button>}</Show>
            <button type="button" aria-label="Dismiss" onClick={() => setNotice(null)}>×</button></p>
        )}</Show>
        <Show when={linking()}>{(t) => <LinkEditor target={t()} current={editor} onClose={() => { setLinking(null); editor()?.commands.focus(); }} />}</Show>
      </Show>
      <div class="page-canvas" hidden={status() !== "ready"}>
        <div class="page-editor" ref={host} />
      </div>
      <Show when={slash()}>{(st) => <SlashMenu state={st()} entries={entries()} active={active()} pick={pick} />}</Show>
      <Show when={sharing()}>
        <ShareDialog title={title() || DEFAULT_TITLE} host={shareHost()} close={() => setSharing(false)} />
      </Show>
      <Show when={configuring()}>{(c) => (
        <ConfigureDialog kind={c().kind} block={c().block} services={s} error={configError()}
          onSave={saveConfigured} onClose={() => { setConfiguring(null); editor()?.commands.focus(); }} />
      )}</Show>
    </section>
  );
}
