// The Canvas screen ("/drawings/:id"): a drawing board of pages and layers,
// saved after each pause, with its title saved apart.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import { documentSession } from "../../core/workspace/documentSession";
import { displayTitle, filePath } from "../../core/model/fileKinds";
import { writePending } from "../../platform/bridge/closing";
import { log } from "../../platform/log";
import { NotAvailable } from "../../ui/NotAvailable";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { Drawing, type DrawHost, type EmbedPreview } from "../../ui/drawing/render";
import { CORNERS, DASHES, SLOPPINESS, TEXT_SIZES, type DrawStyle, type Sloppiness, type TextAlign, type TextSize } from "../../ui/drawing/elements";
import { copyPng, drawingPng } from "../../ui/drawing/png";
import { Board, type Camera } from "./Board";
import { TOOLS, VIEWING_TOOLS, actionFor, type Action, type Tool } from "./tools";
import { BACKGROUNDS, CANVAS_TYPES, HEX_COLOUR, PAPERS, SIZES, type CanvasType } from "./types";
import {
  TEXT as MODEL_TEXT, addElements, addLayer, addPage, bounds, deleteLayer, deletePage, duplicate, embeddedFileIds, layerDeletion,
  layerElementsText, moveLayer, newCanvas, pageElements, parseCanvas, patchLayer, readCanvas, reconcileCanvas, removeElements,
  renamePage, reorder, seedFrom, group, ungroup, serializeCanvas, settle, unionBox, updateElements, type CanvasDoc, type CanvasElement, type ZMove,
} from "./model";
import { embedPreview, EMBEDDABLE } from "./preview";
import { RECENT_COLOURS_KEY, SLOPPINESS_KEY, defaultSloppiness } from "./keys";
import "./canvas.css";
import { CommentsPanel, type CommentsPanelApi } from "../../ui/comments/CommentsPanel";
import { isCommentShortcut } from "../../ui/comments/shortcut";
import type { CommentAnchor } from "../../core/workspace/comments";

export const TEXT = {
  opening: "Opening canvas…",
  notFound: "Canvas not found",
  openFailed: "Could not open this Canvas.",
  trashed: "This Canvas is in Trash. Restore it before editing.",
  readOnly: "Canvas is read only",
  saveFailed: "Your changes have not been saved. Keep this Canvas open and retry.",
  gaveUp: "This Canvas keeps changing on another device, so your changes were not saved yet. Keep this Canvas open and retry.",
  choose: "Choose a canvas",
  copied: "Copied as PNG.",
  copyFailed: (why: string) => `Could not copy the image. ${why}`,
  nothingToCopy: "There is nothing on this page to copy.",
  imageFailed: "This image could not be added. Try another file.",
  embedEmpty: "No other Files can be shown here yet.",
} as const;

export const DEFAULT_TITLE = "Untitled Canvas";

export default function CanvasView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <CanvasScreen runtime={runtime} id={props.params.id} />;
}

type Status = "loading" | "choose" | "ready" | "readonly" | "not-found" | "trashed" | "failed";
type Notice = { text: string; tone?: "error" | "info"; action?: { label: string; run: () => void } };

const readRecent = (): string[] => {
  try {
    const v = JSON.parse(localStorage.getItem(RECENT_COLOURS_KEY) ?? "[]") as unknown;
    return Array.isArray(v) ? v.filter((c): c is string => typeof c === "string" && HEX_COLOUR.test(c)).slice(0, 8) : [];
  } catch {
    return [];
  }
};

function CanvasScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [status, setStatus] = createSignal<Status>("loading");
  const [doc, setDoc] = createSignal<CanvasDoc>(newCanvas(CANVAS_TYPES[0], () => "none"));
  const [notice, setNotice] = createSignal<Notice | null>(null);
  const [unreadable, setUnreadable] = createSignal("");
  const [pageId, setPageId] = createSignal("");
  const [layerId, setLayerId] = createSignal("");
  const [tool, setTool] = createSignal<Tool>("select");
  const [selection, setSelection] = createSignal<ReadonlySet<string>>(new Set());
  const [camera, setCamera] = createSignal<Camera>({ x: -40, y: -40, zoom: 1 });
  const [style, setStyle] = createSignal<DrawStyle>({ stroke: "#1f2328", strokeWidth: 2, fill: null, dash: "solid", corners: "sharp", sloppiness: defaultSloppiness() });
  const [textStyle, setTextStyle] = createSignal<{ textSize: TextSize; align: TextAlign; bold: boolean; italic: boolean }>({ textSize: "medium", align: "left", bold: false, italic: false });
  const [recent, setRecent] = createSignal<string[]>(readRecent());
  const [panel, setPanel] = createSignal<"none" | "layers" | "settings" | "comments">("layers");
  const [picking, setPicking] = createSignal(false);
  const [renaming, setRenaming] = createSignal<string | null>(null);
  const [panning, setPanning] = createSignal(false);
  const [tick, setTick] = createSignal(0);
  const [previews, setPreviews] = createSignal(new Map<string, EmbedPreview>());
  const images = new Map<string, ImageBitmap | "loading" | "missing">();
  const drawing = new Drawing();
  let undo: CanvasDoc[] = [];
  let redo: CanvasDoc[] = [];
  const session = documentSession<CanvasDoc>({
    files: s.files, history: s.history, changes: s.changes, id: props.id,
    parse: parseCanvas, serialize: serializeCanvas, reconcile: (b, l, r) => settle(reconcileCanvas(b, l, r)),
    current: () => doc(), adopt: (d) => show(d), editing: () => status() === "ready",
    unreadable: () => setStatus("readonly"), gone: () => setStatus("trashed"),
    saveFailed: (kind, retry) => setNotice({ text: kind === "gave-up" ? TEXT.gaveUp : TEXT.saveFailed, tone: "error", action: { label: "Retry save", run: retry } }),
    titleFailed: (retry) => setNotice({ text: TEXT.saveFailed, tone: "error", action: { label: "Retry save", run: retry } }),
    saved: () => setNotice(null),
  });
  const { title, setTitle, saveState, saveTitle } = session;
  const closed = () => session.closed;
  let surface: HTMLCanvasElement | undefined;
  let fileInput: HTMLInputElement | undefined;
  let counter = 0;
  const newId = () => `${Date.now().toString(36)}${(counter++).toString(36)}${Math.random().toString(36).slice(2, 7)}`;

  const readOnly = () => status() !== "ready";
  const refuse = () => setNotice({ text: TEXT.readOnly, tone: "error" });

  async function open() {
    setStatus("loading");
    try {
      await writePending();
      const file = await s.files.open(props.id);
      if (closed()) return;
      if (!file || file.file.format !== "drawing") return setStatus("not-found");
      setTitle(file.file.title);
      if (file.file.trashedAt) return setStatus("trashed");
      const read = readCanvas(file.file.content);
      if (read.kind === "unreadable") {
        log.warn("Canvas opened read-only:", read.message);
        setUnreadable(read.message);
        return setStatus("readonly");
      }
      session.attach(file);
      if (read.kind === "new") return setStatus("choose");
      show(read.doc);
      setStatus("ready");
    } catch (e) {
      if (closed()) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "not-found" : "failed");
    }
  }

  function show(d: CanvasDoc) {
    setDoc(d);
    if (!d.pages.some((p) => p.id === pageId())) setPageId(d.pages[0].id);
    if (!d.layers.some((l) => l.id === layerId())) setLayerId(d.layers[d.layers.length - 1].id);
    void loadPreviews(d);
  }

  // Every change of the document goes through here: kept for undo, saved.
  function change(next: CanvasDoc, keepUndo = true) {
    if (readOnly()) return refuse();
    const before = doc();
    if (next === before) return;
    if (keepUndo) {
      undo.push(before);
      if (undo.length > 200) undo.shift();
      redo = [];
    }
    setDoc(next);
    session.edited();
  }
  // A drag changes the document many times; undo takes it back whole.
  let dragBase: CanvasDoc | null = null;
  function changeLive(next: CanvasDoc) {
    if (readOnly()) return refuse();
    if (!dragBase) {
      dragBase = doc();
      undo.push(dragBase);
      redo = [];
      const settleDrag = () => { dragBase = null; window.removeEventListener("pointerup", settleDrag, true); };
      window.addEventListener("pointerup", settleDrag, true);
    }
    change(next, false);
  }

  function choose(type: CanvasType) {
    const d = newCanvas(type, newId);
    setStatus("ready");
    setPageId(d.pages[0].id);
    setLayerId(d.layers[0].id);
    change(d, false);
    void session.flush();
  }

  // Images and previews ---------------------------------------------

  function imageFor(src: string): CanvasImageSource | null {
    const m = /^fg-local:\/\/([A-Za-z0-9._-]+)$/.exec(src);
    if (!m) return null;
    const got = images.get(m[1]);
    if (got instanceof ImageBitmap) return got;
    if (!got) {
      images.set(m[1], "loading");
      void s.media.blob(m[1]).then(async (blob) => {
        images.set(m[1], blob ? await createImageBitmap(blob) : "missing");
        setTick((t) => t + 1);
      }).catch(() => images.set(m[1], "missing"));
    }
    return null;
  }

  async function loadPreviews(d: CanvasDoc) {
    const ids = embeddedFileIds(d, props.id);
    if (!ids.length) return;
    const next = new Map(previews());
    for (const id of ids) next.set(id, await embedPreview(s.files, id));
    if (!closed()) setPreviews(next);
  }

  const host = createMemo<DrawHost>(() => {
    const p = previews();
    const dark = /^#([0-3][0-9a-f]){3}$/i.test(doc().background);
    return { image: imageFor, embed: (id) => p.get(id) ?? null, ink: dark ? "#e6edf3" : "#1f2328", paper: dark ? "#2b2f36" : "#ffffff" };
  });

  async function insertImage(file: File) {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const bitmap = await createImageBitmap(new Blob([bytes], { type: file.type }));
      const mediaId = await s.media.put({ bytes, mediaType: file.type || "application/octet-stream", fileId: props.id });
      images.set(mediaId, bitmap);
      const scale = Math.min(1, 480 / Math.max(bitmap.width, bitmap.height));
      const c = camera();
      const id = `el-${newId()}`;
      const el: CanvasElement = { id, kind: "image", pageId: pageId(), layerId: layerId(), x: c.x + 80 / c.zoom, y: c.y + 80 / c.zoom,
        w: Math.round(bitmap.width * scale), h: Math.round(bitmap.height * scale), style: style(), seed: seedFrom(id), src: `fg-local://${mediaId}` };
      change(addElements(doc(), [el]));
      setSelection(new Set([id]));
      setTool("select");
    } catch {
      setNotice({ text: TEXT.imageFailed, tone: "error" });
    }
  }

  function insertEmbed(fileId: string, mode: "card" | "plain") {
    setPicking(false);
    const c = camera();
    const id = `el-${newId()}`;
    const el: CanvasElement = { id, kind: "embed", pageId: pageId(), layerId: layerId(), x: c.x + 80 / c.zoom, y: c.y + 80 / c.zoom, w: 320, h: 220,
      style: style(), seed: seedFrom(id), fileId, embedMode: mode };
    const next = addElements(doc(), [el]);
    change(next);
    setSelection(new Set([id]));
    setTool("select");
    void loadPreviews(next);
  }

  // Tools, styles, actions ---------------------------------------------

  function pickTool(t: Tool) {
    if (readOnly() && !VIEWING_TOOLS.has(t)) return refuse();
    if (t === "image") return fileInput?.click();
    if (t === "embed") return setPicking(true);
    setTool(t);
  }

  const layerEditable = (el: CanvasElement) => {
    const l = doc().layers.find((x) => x.id === el.layerId);
    return !!l && !l.locked && !l.hidden;
  };
  const selectedIds = () => new Set([...selection()].filter((id) => doc().elements.some((e) => e.id === id && layerEditable(e))));

  function applyStyle(patch: Partial<DrawStyle>) {
    setStyle({ ...style(), ...patch });
    if (patch.sloppiness !== undefined) localStorage.setItem(SLOPPINESS_KEY, String(patch.sloppiness));
    for (const c of [patch.stroke, patch.fill]) if (c && HEX_COLOUR.test(c)) rememberColour(c);
    const ids = selectedIds();
    if (ids.size && !readOnly()) change(updateElements(doc(), ids, (e) => ({ ...e, style: { ...e.style, ...patch } })));
  }
  function applyText(patch: Partial<ReturnType<typeof textStyle>>) {
    setTextStyle({ ...textStyle(), ...patch });
    const ids = new Set([...selectedIds()].filter((id) => doc().elements.find((e) => e.id === id)?.kind === "text"));
    if (!ids.size || readOnly()) return;
    const ctx = surface?.getContext("2d");
    change(updateElements(doc(), ids, (e) => {
      const next = { ...e, ...patch };
      if (!ctx) return next;
      ctx.font = `${next.italic ? "italic " : ""}${next.bold ? "bold " : ""}${TEXT_SIZES[next.textSize ?? "medium"].px}px system-ui, sans-serif`;
      const lines = (next.text ?? "").split("\n");
      return { ...next, w: Math.max(...lines.map((l) => ctx.measureText(l).width), 8), h: lines.length * TEXT_SIZES[next.textSize ?? "medium"].px * 1.25 };
    }));
  }
  function rememberColour(c: string) {
    const list = [c.toLowerCase(), ...recent().filter((x) => x !== c.toLowerCase())].slice(0, 8);
    setRecent(list);
    localStorage.setItem(RECENT_COLOURS_KEY, JSON.stringify(list));
  }

  function zoomBy(f: number) {
    const c = camera();
    const w = (surface?.clientWidth ?? 800) / 2, h = (surface?.clientHeight ?? 600) / 2;
    const zoom = Math.min(8, Math.max(0.1, c.zoom * f));
    setCamera({ zoom, x: c.x + w / c.zoom - w / zoom, y: c.y + h / c.zoom - h / zoom });
  }
  function zoomFit() {
    const d = doc();
    const box = unionBox(pageElements(d, pageId()).map(bounds)) ?? (d.width > 0 ? { x: 0, y: 0, w: d.width, h: d.height } : null);
    const w = surface?.clientWidth ?? 800, h = surface?.clientHeight ?? 600;
    if (!box) return setCamera({ x: -40, y: -40, zoom: 1 });
    const zoom = Math.min(8, Math.max(0.1, Math.min(w / (box.w + 80), h / (box.h + 80))));
    setCamera({ zoom, x: box.x + box.w / 2 - w / 2 / zoom, y: box.y + box.h / 2 - h / 2 / zoom });
  }

  async function copyAsPng() {
    const d = doc();
    const els = pageElements(d, pageId());
    const chosen = selection().size ? els.filter((e) => selection().has(e.id)) : els;
    const box = unionBox(chosen.map(bounds));
    if (!box) return setNotice({ text: TEXT.nothingToCopy, tone: "info" });
    const pad = 16;
    try {
      await copyPng(drawingPng(drawing, chosen, { x: box.x - pad, y: box.y - pad, w: box.w + pad * 2, h: box.h + pad * 2 }, host(), d.background));
      setNotice({ text: TEXT.copied, tone: "info" });
    } catch (e) {
      setNotice({ text: TEXT.copyFailed(e instanceof Error ? e.message : String(e)), tone: "error" });
    }
  }

  function run(a: Action) {
    const edits: ReadonlySet<Action> = new Set(["group", "ungroup", "undo", "redo", "duplicate", "forward", "backward", "front", "back", "delete"]);
    if (edits.has(a) && readOnly()) return refuse();
    switch (a) {
      case "undo": {
        const prev = undo.pop();
        if (!prev) return;
        redo.push(doc());
        return change(prev, false);
      }
      case "redo": {
        const next = redo.pop();
        if (!next) return;
        undo.push(doc());
        return change(next, false);
      }
      case "duplicate": {
        const ids = selectedIds();
        if (!ids.size) return;
        const r = duplicate(doc(), ids, newId);
        change(r.doc);
        return setSelection(r.ids);
      }
      case "forward": case "backward": case "front": case "back": {
        const ids = selectedIds();
        if (ids.size) change(reorder(doc(), ids, a as ZMove));
        return;
      }
      case "delete": {
        const ids = selectedIds();
        if (!ids.size) return;
        change(removeElements(doc(), ids));
        return setSelection(new Set<string>());
      }
      case "group": {
        const ids = selectedIds();
        if (ids.size > 1) change(group(doc(), ids, `group-${newId()}`));
        return;
      }
      case "ungroup": {
        const ids = selectedIds();
        if (ids.size) change(ungroup(doc(), ids));
        return;
      }
      case "selectAll":
        return setSelection(new Set(pageElements(doc(), pageId()).filter(layerEditable).map((e) => e.id)));
      case "copyPng":
        return void copyAsPng();
      case "zoomIn": return zoomBy(1.25);
      case "zoomOut": return zoomBy(0.8);
      case "zoom100": return setCamera({ ...camera(), zoom: 1 });
      case "zoomFit": return zoomFit();
    }
  }

  // Comments on the selected element (⌘⌥M), else on the whole Canvas.
  let comments: CommentsPanelApi | undefined;
  let pendingComment: CommentAnchor | null = null;
  function commentHere() {
    const first = doc().elements.find((e) => selection().has(e.id));
    const anchor: CommentAnchor = first ? { kind: "element", pageId: first.pageId, elementId: first.id } : { kind: "file" };
    if (panel() === "comments" && comments) return comments.compose(anchor);
    pendingComment = anchor;
    setPanel("comments");
  }
  const describeComment = (a: CommentAnchor) => {
    if (a.kind !== "element") return "Whole canvas";
    const el = doc().elements.find((e) => e.id === a.elementId);
    if (!el) return "removed element";
    const page = doc().pages.findIndex((p) => p.id === el.pageId);
    const name = el.text?.trim() ? `${el.kind} “${el.text.trim().slice(0, 40)}”` : el.kind;
    return doc().pages.length > 1 ? `Page ${page + 1} · ${name}` : name;
  };
  function revealComment(a: CommentAnchor) {
    if (a.kind !== "element") return;
    const el = doc().elements.find((e) => e.id === a.elementId);
    if (!el) return;
    setPageId(el.pageId);
    setSelection(new Set([el.id]));
  }
  function onKey(e: KeyboardEvent) {
    if (status() !== "ready" && status() !== "readonly") return;
    if (isCommentShortcut(e)) {
      e.preventDefault();
      return commentHere();
    }
    const target = e.target as HTMLElement;
    if (target.closest("input, textarea, select, [contenteditable=true]")) return;
    if (e.key === " " && !e.repeat) {
      setPanning(true);
      e.preventDefault();
      return;
    }
    const a = actionFor(e);
    if (a) {
      e.preventDefault();
      return run(a);
    }
    if (e.key === "Escape") return setSelection(new Set<string>());
    if (!e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
      const t = TOOLS.find((x) => x.key === e.key.toLowerCase());
      if (t) {
        e.preventDefault();
        pickTool(t.id);
      }
    }
  }
  const onKeyUp = (e: KeyboardEvent) => { if (e.key === " ") setPanning(false); };

  // Pages and layers ---------------------------------------------------

  function newPage() {
    const id = `page-${newId()}`;
    change(addPage(doc(), id));
    setPageId(id);
    setSelection(new Set<string>());
  }
  async function removePage(id: string) {
    const d = doc();
    const page = d.pages.find((p) => p.id === id);
    if (!page) return;
    const r = deletePage(d, id);
    if (!r.ok) return setNotice({ text: r.message, tone: "error" });
    const n = d.elements.filter((e) => e.pageId === id).length;
    if (n && !(await confirmInApp(`Delete ${page.name}? Its ${n} element${n === 1 ? "" : "s"} will be deleted too.`, "Delete page", { subject: page.name }))) return;
    change(r.doc);
    if (pageId() === id) setPageId(r.doc.pages[0].id);
  }
  function newLayer() {
    const id = `layer-${newId()}`;
    change(addLayer(doc(), id));
    setLayerId(id);
  }
  async function removeLayer(id: string) {
    const d = doc();
    const layer = d.layers.find((l) => l.id === id);
    if (!layer) return;
    const r = deleteLayer(d, id);
    if (!r.ok) return setNotice({ text: r.message, tone: "error" });
    const { elements } = layerDeletion(d, id);
    // One question, however many pages the layer's elements are on.
    if (elements && !(await confirmInApp(`Delete ${layer.name}? ${layerElementsText(elements)}`, "Delete layer", { subject: layer.name }))) return;
    change(r.doc);
    if (layerId() === id) setLayerId(r.doc.layers[r.doc.layers.length - 1].id);
  }

  const [files, setFiles] = createSignal<{ id: string; title: string; format: string }[]>([]);
  async function openPicker() {
    const list = await s.files.list({});
    setFiles(list.filter((f) => f.id !== props.id && !f.trashedAt && !f.deleted && EMBEDDABLE.has(String(f.format)))
      .map((f) => ({ id: String(f.id), title: displayTitle(f), format: String(f.format) })));
  }

  onMount(() => {
    void open();
    const off = session.follow(() => void loadPreviews(doc()));
    window.addEventListener("keyup", onKeyUp);
    onCleanup(() => { off(); window.removeEventListener("keyup", onKeyUp); });
  });
  onCleanup(() => {
    void session.close();
    for (const b of images.values()) if (b instanceof ImageBitmap) b.close();
  });

  const selected = () => doc().elements.filter((e) => selection().has(e.id));
  const embedded = createMemo(() => embeddedFileIds(doc(), props.id));
  const currentLayer = () => doc().layers.find((l) => l.id === layerId());

  return (
    <section class="canvas-screen" data-view="Drawing" data-canvas-id={props.id} data-status={status()} data-save-state={saveState()}
      data-tool={tool()} onKeyDown={onKey}>
      <Show when={status() === "loading"}><p class="canvas-state" aria-live="polite">{TEXT.opening}</p></Show>
      <Show when={status() === "not-found"}><p role="alert" class="canvas-state">{TEXT.notFound}</p></Show>
      <Show when={status() === "failed"}>
        <p role="alert" class="canvas-state">{TEXT.openFailed} <button type="button" onClick={() => void open()}>Retry</button></p>
      </Show>
      <Show when={status() === "trashed"}>
        <div role="alert" class="canvas-state">
          <p>{TEXT.trashed}</p>
          <button type="button" onClick={() => navigate("/trash")}>Open Trash</button>
        </div>
      </Show>
      <Show when={status() === "choose"}>
        <div class="canvas-choose">
          <h2>{TEXT.choose}</h2>
          <ul class="canvas-types">
            <For each={CANVAS_TYPES}>
              {(t) => (
                <li>
                  <button type="button" class="canvas-type" data-canvas-type={t.id} onClick={() => choose(t)}>
                    <span class="canvas-type-swatch" data-paper={t.paper} style={{ background: t.background }} />
                    <strong>{t.name}</strong>
                    <span>{t.description}</span>
                  </button>
                </li>
              )}
            </For>
          </ul>
        </div>
      </Show>
      <Show when={status() === "ready" || status() === "readonly"}>
        <header class="canvas-header">
          <input class="canvas-title" aria-label="Title" value={title()} placeholder={DEFAULT_TITLE} readOnly={readOnly()}
            onChange={(e) => void saveTitle(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Enter") e.currentTarget.blur(); }} />
          <span class="canvas-save" aria-live="polite" data-save={saveState()}>
            {readOnly() ? TEXT.readOnly : { saved: "Saved", pending: "Edited", saving: "Saving…", failed: "Not saved" }[saveState()]}
          </span>
          <button type="button" aria-pressed={panel() === "layers"} onClick={() => setPanel(panel() === "layers" ? "none" : "layers")}>Layers</button>
          <button type="button" aria-pressed={panel() === "settings"} onClick={() => setPanel(panel() === "settings" ? "none" : "settings")}>Canvas settings</button>
          <button type="button" aria-pressed={panel() === "comments"} onClick={() => (panel() === "comments" ? setPanel("none") : commentHere())}
            title="Comment on the selected element (Ctrl+Alt+M)" aria-keyshortcuts="Control+Alt+M Meta+Alt+M">Comments</button>
        </header>
        <Show when={status() === "readonly" && unreadable()}><p role="alert" class="canvas-protected">{MODEL_TEXT.unreadable} ({unreadable()})</p></Show>
        <Show when={notice()}>
          {(n) => (
            <p role={n().tone === "error" ? "alert" : "status"} class="canvas-notice" data-tone={n().tone ?? "info"}>
              {n().text} <Show when={n().action}>{(a) => <button type="button" onClick={a().run}>{a().label}</button>}</Show>
              <button type="button" class="canvas-notice-close" aria-label="Dismiss" onClick={() => setNotice(null)}>×</button>
            </p>
          )}
        </Show>
        <div class="canvas-toolbar" role="toolbar" aria-label="Canvas tools">
          <For each={TOOLS}>
            {(t) => (
              <button type="button" data-tool={t.id} aria-pressed={tool() === t.id} title={`${t.label} (${t.key.toUpperCase()})`}
                disabled={readOnly() && !VIEWING_TOOLS.has(t.id)} onClick={() => pickTool(t.id)}>{t.label}</button>
            )}
          </For>
          <span class="canvas-sep" />
          <button type="button" onClick={() => run("undo")} disabled={readOnly()} title="Undo (Ctrl+Z)">Undo</button>
          <button type="button" onClick={() => run("redo")} disabled={readOnly()} title="Redo (Ctrl+Shift+Z)">Redo</button>
          <button type="button" onClick={() => run("duplicate")} disabled={readOnly() || !selection().size} title="Duplicate (Ctrl+D)">Duplicate</button>
          <button type="button" onClick={() => run("front")} disabled={readOnly() || !selection().size} title="Bring to front (Ctrl+Shift+])">To front</button>
          <button type="button" onClick={() => run("forward")} disabled={readOnly() || !selection().size} title="Bring forward (Ctrl+])">Forward</button>
          <button type="button" onClick={() => run("backward")} disabled={readOnly() || !selection().size} title="Send backward (Ctrl+[)">Backward</button>
          <button type="button" onClick={() => run("back")} disabled={readOnly() || !selection().size} title="Send to back (Ctrl+Shift+[)">To back</button>
          <button type="button" onClick={() => run("group")} disabled={readOnly() || selection().size < 2} title="Group (Ctrl+G)">Group</button>
          <button type="button" onClick={() => run("ungroup")} disabled={readOnly() || !selected().some((e) => e.groupId)} title="Ungroup (Ctrl+Shift+G)">Ungroup</button>
          <button type="button" onClick={() => run("delete")} disabled={readOnly() || !selection().size} title="Delete (Delete)">Delete</button>
          <button type="button" onClick={() => run("copyPng")} title="Copy as PNG (Shift+Alt+C)">Copy as PNG</button>
          <span class="canvas-sep" />
          <button type="button" aria-label="Zoom out" onClick={() => run("zoomOut")}>−</button>
          <button type="button" class="canvas-zoom" aria-label="Zoom to 100 %" title="Zoom to 100 % (Ctrl+0)" onClick={() => run("zoom100")}>{Math.round(camera().zoom * 100)} %</button>
          <button type="button" aria-label="Zoom in" onClick={() => run("zoomIn")}>+</button>
          <button type="button" onClick={() => run("zoomFit")} title="Zoom to fit (Shift+1)">Fit</button>
        </div>
        <div class="canvas-stylebar" aria-label="Style">
          <label>Stroke <input type="color" aria-label="Stroke colour" value={selected()[0]?.style.stroke ?? style().stroke} disabled={readOnly()}
            onChange={(e) => applyStyle({ stroke: e.currentTarget.value })} /></label>
          <Show when={recent().length}>
            <span class="canvas-recent" aria-label="Recent colours">
              <For each={recent()}>{(c) => <button type="button" class="canvas-swatch" style={{ background: c }} aria-label={`Stroke ${c}`} disabled={readOnly()} onClick={() => applyStyle({ stroke: c })} />}</For>
            </span>
          </Show>
          <label>Width <select aria-label="Stroke width" value={String(selected()[0]?.style.strokeWidth ?? style().strokeWidth)} disabled={readOnly()}
            onChange={(e) => applyStyle({ strokeWidth: Number(e.currentTarget.value) })}>
            <For each={[1, 2, 4, 8]}>{(w) => <option value={String(w)}>{w}</option>}</For>
          </select></label>
          <label>Fill <select aria-label="Fill" value={(selected()[0]?.style.fill ?? style().fill) ? "colour" : "none"} disabled={readOnly()}
            onChange={(e) => applyStyle({ fill: e.currentTarget.value === "none" ? null : style().fill ?? "#ffd8a8" })}>
            <option value="none">None</option><option value="colour">Colour</option>
          </select></label>
          <Show when={selected()[0]?.style.fill ?? style().fill}>
            <input type="color" aria-label="Fill colour" value={selected()[0]?.style.fill ?? style().fill ?? "#ffd8a8"} disabled={readOnly()}
              onChange={(e) => applyStyle({ fill: e.currentTarget.value })} />
          </Show>
          <label>Dash <select aria-label="Dash" value={selected()[0]?.style.dash ?? style().dash} disabled={readOnly()}
            onChange={(e) => applyStyle({ dash: e.currentTarget.value as DrawStyle["dash"] })}>
            <For each={DASHES}>{(d) => <option value={d.value}>{d.label}</option>}</For>
          </select></label>
          <label>Corners <select aria-label="Corners" value={selected()[0]?.style.corners ?? style().corners} disabled={readOnly()}
            onChange={(e) => applyStyle({ corners: e.currentTarget.value as DrawStyle["corners"] })}>
            <For each={CORNERS}>{(d) => <option value={d.value}>{d.label}</option>}</For>
          </select></label>
          <label>Sloppiness <select aria-label="Sloppiness" value={String(selected()[0]?.style.sloppiness ?? style().sloppiness)} disabled={readOnly()}
            onChange={(e) => applyStyle({ sloppiness: Number(e.currentTarget.value) as Sloppiness })}>
            <For each={SLOPPINESS}>{(d) => <option value={String(d.value)}>{d.label}</option>}</For>
          </select></label>
          <label>Text <select aria-label="Text size" value={selected()[0]?.textSize ?? textStyle().textSize} disabled={readOnly()}
            onChange={(e) => applyText({ textSize: e.currentTarget.value as TextSize })}>
            <For each={Object.entries(TEXT_SIZES)}>{([k, v]) => <option value={k}>{v.label}</option>}</For>
          </select></label>
          <select aria-label="Alignment" value={selected()[0]?.align ?? textStyle().align} disabled={readOnly()}
            onChange={(e) => applyText({ align: e.currentTarget.value as TextAlign })}>
            <option value="left">Left</option><option value="center">Centre</option><option value="right">Right</option>
          </select>
          <button type="button" aria-pressed={selected()[0]?.bold ?? textStyle().bold} disabled={readOnly()} onClick={() => applyText({ bold: !(selected()[0]?.bold ?? textStyle().bold) })}><b>B</b></button>
          <button type="button" aria-pressed={selected()[0]?.italic ?? textStyle().italic} disabled={readOnly()} onClick={() => applyText({ italic: !(selected()[0]?.italic ?? textStyle().italic) })}><i>I</i></button>
        </div>
        <div class="canvas-body">
          <Board doc={doc} pageId={pageId} layerId={layerId} tool={tool} style={style} text={textStyle} selection={selection} select={setSelection}
            camera={camera} setCamera={setCamera} readOnly={readOnly} refuse={refuse} change={changeLive} newId={newId} host={host}
            redrawTick={tick} panning={panning} ref={(el) => (surface = el)} />
          <ul class="canvas-described" aria-label="Files shown on this page">
            <For each={pageElements(doc(), pageId()).filter((e) => e.kind === "embed" && e.fileId)}>
              {(e) => <li data-embed={e.fileId}>{previews().get(e.fileId!)?.title ?? "Loading…"}: {(previews().get(e.fileId!)?.lines ?? []).join(" ")}</li>}
            </For>
          </ul>
          <Show when={panel() === "layers"}>
            <aside class="canvas-side" aria-label="Layers">
              <h3>Layers</h3>
              <ul class="canvas-layers">
                <For each={[...doc().layers].reverse()}>
                  {(l) => (
                    <li data-layer={l.id} aria-current={l.id === layerId() ? "true" : undefined}>
                      <Show when={renaming() === l.id} fallback={
                        <button type="button" class="canvas-layer-name" title="Double-click to rename" onClick={() => setLayerId(l.id)}
                          onDblClick={() => (readOnly() ? refuse() : setRenaming(l.id))}>{l.name}</button>}>
                        <RenameField value={l.name} label="Layer name" done={(n) => { setRenaming(null); if (n && n !== l.name) change(patchLayer(doc(), l.id, { name: n })); }} />
                      </Show>
                      <button type="button" aria-pressed={l.hidden} aria-label={`${l.hidden ? "Show" : "Hide"} ${l.name}`} disabled={readOnly()}
                        onClick={() => change(patchLayer(doc(), l.id, { hidden: !l.hidden }))}>{l.hidden ? "Hidden" : "Shown"}</button>
                      <button type="button" aria-pressed={l.locked} aria-label={`${l.locked ? "Unlock" : "Lock"} ${l.name}`} disabled={readOnly()}
                        onClick={() => change(patchLayer(doc(), l.id, { locked: !l.locked }))}>{l.locked ? "Locked" : "Unlocked"}</button>
                      <button type="button" aria-label={`Move ${l.name} up`} disabled={readOnly()} onClick={() => change(moveLayer(doc(), l.id, 1))}>↑</button>
                      <button type="button" aria-label={`Move ${l.name} down`} disabled={readOnly()} onClick={() => change(moveLayer(doc(), l.id, -1))}>↓</button>
                      <button type="button" aria-label={`Delete ${l.name}`} disabled={readOnly()} onClick={() => void removeLayer(l.id)}>×</button>
                    </li>
                  )}
                </For>
              </ul>
              <button type="button" disabled={readOnly()} onClick={newLayer}>Add layer</button>
              <Show when={currentLayer()?.locked || currentLayer()?.hidden}>
                <p class="canvas-hint">Drawing goes to the current layer; {currentLayer()?.name} is {currentLayer()?.locked ? "locked" : "hidden"}.</p>
              </Show>
            </aside>
          </Show>
          <Show when={panel() === "comments"}>
            <aside class="canvas-side canvas-comments" aria-label="Comments">
              <CommentsPanel fileId={props.id} comments={s.comments} changes={s.changes} target={() => ({ kind: "file" })}
                describe={describeComment} reveal={revealComment} readOnly={status() !== "ready"}
                ref={(api) => { comments = api; if (pendingComment) { api.compose(pendingComment); pendingComment = null; } }} />
            </aside>
          </Show>
          <Show when={panel() === "settings"}>
            <aside class="canvas-side" aria-label="Canvas settings">
              <h3>Canvas settings</h3>
              <label>Paper <select name="paper" value={doc().paper} disabled={readOnly()} onChange={(e) => change({ ...doc(), paper: e.currentTarget.value as CanvasDoc["paper"] })}>
                <For each={PAPERS}>{(p) => <option value={p.value}>{p.label}</option>}</For>
              </select></label>
              <label>Background <select name="background" disabled={readOnly()}
                value={BACKGROUNDS.find((b) => b.colour === doc().background)?.id ?? "custom"}
                onChange={(e) => { const b = BACKGROUNDS.find((x) => x.id === e.currentTarget.value); if (b) change({ ...doc(), background: b.colour }); }}>
                <For each={BACKGROUNDS}>{(b) => <option value={b.id}>{b.label}</option>}</For>
                <option value="custom">Custom…</option>
              </select></label>
              <label>Custom colour <input type="text" name="background-hex" value={doc().background} disabled={readOnly()} pattern="#[0-9a-fA-F]{6}"
                onChange={(e) => {
                  const v = e.currentTarget.value.trim();
                  if (HEX_COLOUR.test(v)) change({ ...doc(), background: v.toLowerCase() });
                  else setNotice({ text: "Enter a colour as # and six hexadecimal digits, like #fbf7ec.", tone: "error" });
                }} /></label>
              <label>Size <select name="size" disabled={readOnly()} value={SIZES.find((z) => z.width === doc().width && z.height === doc().height)?.id ?? "custom"}
                onChange={(e) => { const z = SIZES.find((x) => x.id === e.currentTarget.value); if (z) change({ ...doc(), width: z.width, height: z.height }); }}>
                <For each={SIZES}>{(z) => <option value={z.id}>{z.label}</option>}</For>
                <Show when={!SIZES.some((z) => z.width === doc().width && z.height === doc().height)}><option value="custom">{doc().width} × {doc().height}</option></Show>
              </select></label>
              <h4>Embedded Files</h4>
              <Show when={embedded().length} fallback={<p class="canvas-hint">This Canvas shows no other Files.</p>}>
                <ul class="canvas-embedded">
                  <For each={embedded()}>{(id) => <li><a href={filePath({ id, format: previews().get(id)?.format })}>{previews().get(id)?.title ?? id}</a></li>}</For>
                </ul>
              </Show>
            </aside>
          </Show>
        </div>
        <nav class="canvas-pages" aria-label="Pages">
          <For each={doc().pages}>
            {(p) => (
              <span class="canvas-page-tab">
                <Show when={renaming() === p.id} fallback={
                  <button type="button" aria-current={p.id === pageId() ? "page" : undefined} title="Double-click to rename"
                    onClick={() => { setPageId(p.id); setSelection(new Set<string>()); }}
                    onDblClick={() => (readOnly() ? refuse() : setRenaming(p.id))}>{p.name}</button>}>
                  <RenameField value={p.name} label="Page name" done={(n) => { setRenaming(null); if (n && n !== p.name) change(renamePage(doc(), p.id, n)); }} />
                </Show>
                <button type="button" aria-label={`Delete ${p.name}`} disabled={readOnly()} onClick={() => void removePage(p.id)}>×</button>
              </span>
            )}
          </For>
          <button type="button" aria-label="Add page" disabled={readOnly()} onClick={newPage}>+</button>
        </nav>
        <input type="file" accept="image/png,image/jpeg,image/gif,image/webp" hidden ref={fileInput}
          onChange={(e) => { const f = e.currentTarget.files?.[0]; e.currentTarget.value = ""; if (f) void insertImage(f); }} />
      </Show>
      <Show when={picking()}>
        <EmbedPicker load={openPicker} files={files} onPick={insertEmbed} onClose={() => setPicking(false)} />
      </Show>
    </section>
  );
}

// A name edited in place: Enter or leaving the field keeps it, Escape
// keeps the old one.
function RenameField(props: { value: string; label: string; done: (name: string | null) => void }) {
  let settled = false;
  const finish = (v: string | null) => {
    if (settled) return;
    settled = true;
    props.done(v === null ? null : v.trim() || null);
  };
  return (
    <input class="canvas-rename" aria-label={props.label} value={props.value} ref={(el) => queueMicrotask(() => { el.focus(); el.select(); })}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(e.currentTarget.value);
        if (e.key === "Escape") finish(null);
      }} onBlur={(e) => finish(e.currentTarget.value)} />
  );
}

function EmbedPicker(props: { load: () => Promise<void>; files: () => { id: string; title: string; format: string }[]; onPick: (id: string, mode: "card" | "plain") => void; onClose: () => void }) {
  const [query, setQuery] = createSignal("");
  const [mode, setMode] = createSignal<"card" | "plain">("card");
  onMount(() => void props.load());
  const shown = () => props.files().filter((f) => f.title.toLowerCase().includes(query().toLowerCase()));
  return (
    <div class="workspace-overlay canvas-dialog-backdrop" onKeyDown={(e) => { if (e.key === "Escape") props.onClose(); }}>
      <div class="canvas-dialog" role="dialog" aria-modal="true" aria-labelledby="canvas-embed-title">
        <h2 id="canvas-embed-title">Embed a File</h2>
        <input type="search" aria-label="Find a File" placeholder="Find a File" value={query()} onInput={(e) => setQuery(e.currentTarget.value)} ref={(el) => queueMicrotask(() => el.focus())} />
        <fieldset class="canvas-embed-mode">
          <legend>Show as</legend>
          <label><input type="radio" name="embed-mode" checked={mode() === "card"} onChange={() => setMode("card")} /> Card</label>
          <label><input type="radio" name="embed-mode" checked={mode() === "plain"} onChange={() => setMode("plain")} /> Plain</label>
        </fieldset>
        <Show when={shown().length} fallback={<p class="canvas-hint">{TEXT.embedEmpty}</p>}>
          <ul class="canvas-embed-list">
            <For each={shown()}>{(f) => <li><button type="button" data-embed-file={f.id} onClick={() => props.onPick(f.id, mode())}>{f.title}</button></li>}</For>
          </ul>
        </Show>
        <div class="canvas-dialog-actions"><button type="button" onClick={props.onClose}>Cancel</button></div>
      </div>
    </div>
  );
}
