// The Slides screen ("/slides/:id"): a deck edited slide by slide, with a
// properties panel, speaker notes, diagrams, and presenting.
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace, type WorkspaceRuntime } from "../../core/workspace/context";
import { documentSession } from "../../core/workspace/documentSession";
import { initRender, render, diagramMessage } from "../../core/render";
import { writePending } from "../../platform/bridge/closing";
import { log } from "../../platform/log";
import { NotAvailable } from "../../ui/NotAvailable";
import { confirmInApp } from "../../ui/ConfirmDialog";
import {
  addElement, diagram, duplicateElement, duplicateSlide, insertSlide, moveSlide, newDeck, newSlide, parseDeck, patchElement, patchSlide, readDeck,
  readingOrder, reconcileDeck, removeElement, removeSlide, reorderAnimation, serializeDeck, shape, textBox, animationOrder,
  type Deck, type Slide, type SlideElement,
} from "./deck";
import {
  ANIMATION_EFFECTS, ANIMATION_STARTS, DEFAULT_ANIMATION, DELAYS, DIRECTIONS, FIRST_SLIDE_NOTE, SPEEDS, TRANSITION_EFFECTS, deckDefaultLabel, hasDirection,
  speedOf, type Animation, type Transition,
} from "./motion";
import { ElementView, SlideContent, type SlideMedia } from "./SlideContent";
import { NOTES_PLACEHOLDER, Presenter } from "./Presenter";
import { EXACT_TIMING_KEY, NOTES_OPEN_KEY, PROPERTIES_PANEL_KEY } from "./keys";
import { CommentsPanel, type CommentsPanelApi } from "../../ui/comments/CommentsPanel";
import { isCommentShortcut } from "../../ui/comments/shortcut";
import type { CommentAnchor } from "../../core/workspace/comments";
import "./slides.css";

export const TEXT = {
  opening: "Opening presentation…",
  notFound: "Presentation not found",
  notDeck: "This File is not a presentation",
  trashed: "This presentation is in Trash. Restore it before editing.",
  rendererFailed: "The presentation renderer could not load. Retry opening this presentation.",
  draftFirst: "Save the current presentation draft before reloading.",
  saveFailed: "Could not save the local presentation",
  changed: "Presentation changed before saving",
  opFailed: "Presentation operation failed",
} as const;

export const DEFAULT_TITLE = "Untitled Slides";

export default function SlidesView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  return <SlidesScreen runtime={runtime} id={props.params.id} />;
}

type Status = "loading" | "ready" | "not-found" | "not-deck" | "trashed" | "renderer" | "failed";
type Notice = { text: string; action?: { label: string; run: () => void } };

const flag = (key: string, fallback: boolean) => {
  const v = localStorage.getItem(key);
  return v === null ? fallback : v === "true";
};

function SlidesScreen(props: { runtime: WorkspaceRuntime; id: string }) {
  const s = props.runtime.services;
  const [status, setStatus] = createSignal<Status>("loading");
  const [deck, setDeck] = createSignal<Deck>(newDeck(() => "none"));
  const [current, setCurrent] = createSignal(0);
  const [selected, setSelected] = createSignal<string | null>(null);
  const [editing, setEditing] = createSignal<string | null>(null);
  const [notice, setNotice] = createSignal<Notice | null>(null);
  const [notesOpen, setNotesOpen] = createSignal(flag(NOTES_OPEN_KEY, true));
  const [propsOpen, setPropsOpen] = createSignal(flag(PROPERTIES_PANEL_KEY, true));
  const [commentsOpen, setCommentsOpen] = createSignal(false);
  const [exact, setExact] = createSignal(flag(EXACT_TIMING_KEY, false));
  const [presenting, setPresenting] = createSignal<{ start: number; presenter: boolean } | null>(null);
  const [stageWidth, setStageWidth] = createSignal(900);
  const urls = new Map<string, Promise<string | null>>();
  const made: string[] = [];
  const session = documentSession<Deck>({
    files: s.files, history: s.history, changes: s.changes, id: props.id,
    parse: parseDeck, serialize: serializeDeck, reconcile: reconcileDeck,
    current: () => deck(), adopt: (d) => adopt(d), editing: () => status() === "ready",
    unreadable: () => setStatus("not-deck"), gone: () => setStatus("trashed"),
    saveFailed: (kind, retry) => setNotice({ text: kind === "gave-up" ? TEXT.changed : TEXT.saveFailed, action: { label: "Retry save", run: retry } }),
    titleFailed: (retry) => setNotice({ text: TEXT.saveFailed, action: { label: "Retry save", run: retry } }),
    saved: () => setNotice(null),
    // Another device saved while this one holds a draft: the draft goes
    // first, then the stored deck is merged with it.
    draftAhead: () => setNotice({ text: TEXT.draftFirst, action: { label: "Save now", run: () => void session.flush() } }),
    refreshFailed: (retry) => setNotice({ text: TEXT.opFailed, action: { label: "Retry", run: retry } }),
  });
  const { title, setTitle, saveState, saveTitle } = session;
  const closed = () => session.closed;
  let stageBox: HTMLDivElement | undefined;
  let fileInput: HTMLInputElement | undefined;
  let counter = 0;
  const newId = () => `${Date.now().toString(36)}${(counter++).toString(36)}${Math.random().toString(36).slice(2, 7)}`;
  // The stage takes the largest size of the deck's shape its box allows.
  const stageSize = new ResizeObserver(() => {
    if (stageBox) setStageWidth(Math.max(320, Math.min(stageBox.clientWidth - 24, ((stageBox.clientHeight - 24) * deck().width) / deck().height)));
  });
  let undo: Deck[] = [];
  let redo: Deck[] = [];

  const media: SlideMedia = {
    url(src) {
      const m = /^fg-local:\/\/([A-Za-z0-9._-]+)$/.exec(src);
      if (!m) return Promise.resolve(null);
      let p = urls.get(m[1]);
      if (!p) {
        p = s.media.blob(m[1]).then((b) => {
          if (!b) return null;
          const u = URL.createObjectURL(b);
          made.push(u);
          return u;
        }).catch(() => null);
        urls.set(m[1], p);
      }
      return p;
    },
  };

  async function open() {
    setStatus("loading");
    try {
      await writePending();
      const [file, engine] = await Promise.all([s.files.open(props.id), initRender()]);
      if (closed()) return;
      if (!file) return setStatus("not-found");
      if (file.file.format !== "slides") return setStatus("not-deck");
      setTitle(file.file.title);
      if (file.file.trashedAt) return setStatus("trashed");
      if (!engine) return setStatus("renderer");
      const read = readDeck(file.file.content);
      if (read.kind === "unreadable") {
        log.warn("Slides refused:", read.message);
        return setStatus("not-deck");
      }
      session.attach(file);
      setStatus("ready");
      // Every kind is made with empty content: a new deck is saved at once.
      if (read.kind === "new") change(newDeck(newId), false);
      else setDeck(read.deck);
    } catch (e) {
      if (closed()) return;
      setStatus(e instanceof Error && e.message === "v2_file_not_found" ? "not-found" : "failed");
    }
  }

  function adopt(d: Deck) {
    setDeck(d);
    if (current() >= d.slides.length) setCurrent(d.slides.length - 1);
  }

  function change(next: Deck, keepUndo = true) {
    if (status() !== "ready" || next === deck()) return;
    if (keepUndo) {
      undo.push(deck());
      if (undo.length > 200) undo.shift();
      redo = [];
    }
    setDeck(next);
    session.edited();
  }

  const slide = (): Slide => deck().slides[current()] ?? deck().slides[0];
  const element = (): SlideElement | undefined => slide().elements.find((e) => e.id === selected());
  const scale = () => stageWidth() / deck().width;

  // Somewhere free on the slide for a new element, else a little below the
  // top left.
  function place(w: number, h: number): { x: number; y: number } {
    const sl = slide();
    const r = render.slideFreeRect({ width: deck().width, height: deck().height, padding: sl.padding }, sl.elements.map((e) => ({ x: e.x, y: e.y, width: e.w, height: e.h })), w, h, 24);
    return r ? { x: r.x, y: r.y } : { x: sl.padding + 40 * (sl.elements.length % 8), y: sl.padding + 40 * (sl.elements.length % 8) };
  }

  function insert(make: (id: string, at: { x: number; y: number }) => SlideElement, w: number, h: number) {
    const id = `el-${newId()}`;
    change(addElement(deck(), slide().id, make(id, place(w, h))));
    setSelected(id);
  }

  async function insertImage(file: File) {
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const bitmap = await createImageBitmap(new Blob([bytes], { type: file.type }));
      const mediaId = await s.media.put({ bytes, mediaType: file.type || "application/octet-stream", fileId: props.id });
      const k = Math.min(1, 800 / bitmap.width, 600 / bitmap.height);
      const w = Math.round(bitmap.width * k), h = Math.round(bitmap.height * k);
      bitmap.close();
      insert((id, at) => ({ ...shape(id, { ...at, w, h }), kind: "image", src: `fg-local://${mediaId}`, fill: null, stroke: null, strokeWidth: 0, radius: 0 }), w, h);
    } catch {
      setNotice({ text: TEXT.opFailed });
    }
  }

  function setEl(patch: Partial<SlideElement>) {
    const el = element();
    if (el) change(patchElement(deck(), slide().id, el.id, patch));
  }
  function setSlide(patch: Partial<Slide>) {
    change(patchSlide(deck(), slide().id, patch));
  }

  async function deleteSlideAt(i: number) {
    if (deck().slides.length <= 1) return setNotice({ text: "A presentation keeps at least one slide." });
    if (deck().slides[i].elements.length && !(await confirmInApp(`Delete slide ${i + 1}?`, "Delete slide"))) return;
    change(removeSlide(deck(), i));
    setCurrent(Math.min(i, deck().slides.length - 1));
    setSelected(null);
  }

  // Dragging an element on the stage.
  function startDrag(e: PointerEvent, el: SlideElement) {
    if (e.button !== 0 || editing() === el.id) return;
    e.stopPropagation();
    setSelected(el.id);
    const sx = e.clientX, sy = e.clientY;
    const before = deck();
    let moved = false;
    const target = e.currentTarget as HTMLElement;
    target.setPointerCapture(e.pointerId);
    const move = (ev: PointerEvent) => {
      const dx = (ev.clientX - sx) / scale(), dy = (ev.clientY - sy) / scale();
      if (!moved && Math.hypot(dx, dy) * scale() < 3) return;
      if (!moved) { undo.push(before); redo = []; }
      moved = true;
      change(patchElement(before, slide().id, el.id, { x: Math.round(el.x + dx), y: Math.round(el.y + dy) }), false);
    };
    const up = () => {
      target.removeEventListener("pointermove", move);
      target.removeEventListener("pointerup", up);
    };
    target.addEventListener("pointermove", move);
    target.addEventListener("pointerup", up);
  }

  // Comments on the selected element or the current slide (⌘⌥M).
  let comments: CommentsPanelApi | undefined;
  let pendingComment: CommentAnchor | null = null;
  function commentHere() {
    const anchor: CommentAnchor = { kind: "slide", slideId: slide().id, elementId: element() ? selected() : null };
    if (commentsOpen() && comments) return comments.compose(anchor);
    pendingComment = anchor;
    setCommentsOpen(true);
  }
  const elementName = (e: SlideElement) => {
    const text = e.kind === "text" ? (e.text ?? "").split("\n")[0].trim() : "";
    if (text) return text.length > 40 ? `${text.slice(0, 39)}…` : text;
    return { text: "Text box", image: "Image", shape: "Shape", diagram: "Diagram" }[e.kind];
  };
  const describeComment = (a: CommentAnchor) => {
    if (a.kind !== "slide") return "Whole presentation";
    const n = deck().slides.findIndex((x) => x.id === a.slideId);
    if (n < 0) return "removed element";
    if (!a.elementId) return `Slide ${n + 1}`;
    const el = deck().slides[n].elements.find((x) => x.id === a.elementId);
    return el ? `Slide ${n + 1} · ${elementName(el)}` : "removed element";
  };
  function revealComment(a: CommentAnchor) {
    if (a.kind !== "slide") return;
    const n = deck().slides.findIndex((x) => x.id === a.slideId);
    if (n < 0) return;
    setCurrent(n);
    setSelected(a.elementId && deck().slides[n].elements.some((x) => x.id === a.elementId) ? a.elementId : null);
  }
  function onKey(e: KeyboardEvent) {
    if (status() !== "ready" || presenting()) return;
    if (isCommentShortcut(e)) {
      e.preventDefault();
      return commentHere();
    }
    const inField = (e.target as HTMLElement).closest("input, textarea, select, [contenteditable=true]");
    const mod = e.ctrlKey || e.metaKey;
    if (mod && !e.altKey && e.key.toLowerCase() === "z" && !inField) {
      e.preventDefault();
      const from = e.shiftKey ? redo : undo, to = e.shiftKey ? undo : redo;
      const d = from.pop();
      if (d) { to.push(deck()); change(d, false); }
      return;
    }
    if (e.key === "F5" || (mod && e.key === "Enter")) {
      e.preventDefault();
      return setPresenting({ start: e.shiftKey ? current() : 0, presenter: false });
    }
    if (inField) return;
    if ((e.key === "Delete" || e.key === "Backspace") && element()) {
      e.preventDefault();
      change(removeElement(deck(), slide().id, element()!.id));
      return setSelected(null);
    }
    if (mod && e.key.toLowerCase() === "d" && element()) {
      e.preventDefault();
      const r = duplicateElement(deck(), slide().id, element()!.id, newId);
      change(r.deck);
      return setSelected(r.id);
    }
    if (!element() && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
      e.preventDefault();
      setCurrent(Math.max(0, Math.min(deck().slides.length - 1, current() + (e.key === "ArrowDown" ? 1 : -1))));
    }
  }

  const remember = (key: string, v: boolean) => localStorage.setItem(key, String(v));

  onMount(() => {
    void open();
    const off = session.follow();
    onCleanup(() => { off(); stageSize.disconnect(); });
  });
  onCleanup(() => {
    void session.close();
    made.forEach((u) => URL.revokeObjectURL(u));
  });

  const transitionChoice = () => slide().transition ? slide().transition!.effect : "default";
  const shownTransition = (): Transition => slide().transition ?? deck().transition;
  const animation = (): Animation | null => element()?.animation ?? null;
  const order = createMemo(() => animationOrder(slide()));

  return (
    <section class="slides-screen" data-view="Slides" data-slides-id={props.id} data-status={status()} data-save-state={saveState()} onKeyDown={onKey}>
      <Show when={status() === "loading"}><p class="slides-state" aria-live="polite">{TEXT.opening}</p></Show>
      <Show when={status() === "not-found"}><p role="alert" class="slides-state">{TEXT.notFound}</p></Show>
      <Show when={status() === "not-deck"}><p role="alert" class="slides-state">{TEXT.notDeck}</p></Show>
      <Show when={status() === "renderer" || status() === "failed"}>
        <p role="alert" class="slides-state">{status() === "renderer" ? TEXT.rendererFailed : TEXT.opFailed} <button type="button" onClick={() => void open()}>Retry</button></p>
      </Show>
      <Show when={status() === "trashed"}>
        <div role="alert" class="slides-state"><p>{TEXT.trashed}</p><button type="button" onClick={() => navigate("/trash")}>Open Trash</button></div>
      </Show>
      <Show when={status() === "ready"}>
        <header class="slides-header">
          <input class="slides-title" aria-label="Title" value={title()} placeholder={DEFAULT_TITLE}
            onChange={(e) => void saveTitle(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Enter") e.currentTarget.blur(); }} />
          <span class="slides-save" aria-live="polite">{{ saved: "Saved", pending: "Edited", saving: "Saving…", failed: "Not saved" }[saveState()]}</span>
          <button type="button" aria-pressed={notesOpen()} onClick={() => { setNotesOpen(!notesOpen()); remember(NOTES_OPEN_KEY, notesOpen()); }}>Notes</button>
          <button type="button" aria-pressed={propsOpen()} onClick={() => { setPropsOpen(!propsOpen()); remember(PROPERTIES_PANEL_KEY, propsOpen()); }}>Properties</button>
          <button type="button" aria-pressed={commentsOpen()} onClick={() => (commentsOpen() ? setCommentsOpen(false) : commentHere())}
            title="Comment on the slide or element (Ctrl+Alt+M)" aria-keyshortcuts="Control+Alt+M Meta+Alt+M">Comments</button>
          <button type="button" onClick={() => setPresenting({ start: current(), presenter: true })}>Presenter view</button>
          <button type="button" class="slides-present-button" title="Present (F5)" onClick={() => setPresenting({ start: 0, presenter: false })}>Present</button>
        </header>
        <Show when={notice()}>
          {(n) => <p role="alert" class="slides-notice">{n().text} <Show when={n().action}>{(a) => <button type="button" onClick={a().run}>{a().label}</button>}</Show>
            <button type="button" aria-label="Dismiss" class="slides-notice-close" onClick={() => setNotice(null)}>×</button></p>}
        </Show>
        <div class="slides-toolbar" role="toolbar" aria-label="Insert">
          <button type="button" onClick={() => insert((id, at) => textBox(id, { ...at, w: 1200, h: 160, text: "Heading", level: 1 }), 1200, 160)}>Heading</button>
          <button type="button" onClick={() => insert((id, at) => textBox(id, { ...at, w: 800, h: 200, text: "Text" }), 800, 200)}>Text box</button>
          <button type="button" onClick={() => insert((id, at) => shape(id, at), 400, 240)}>Shape</button>
          <button type="button" onClick={() => fileInput?.click()}>Image</button>
          <button type="button" onClick={() => insert((id, at) => diagram(id, at), 1000, 300)}>Diagram</button>
          <span class="slides-sep" />
          <button type="button" disabled={!element()} onClick={() => { const r = duplicateElement(deck(), slide().id, selected()!, newId); change(r.deck); setSelected(r.id); }}>Duplicate element</button>
          <button type="button" disabled={!element()} onClick={() => { change(removeElement(deck(), slide().id, selected()!)); setSelected(null); }}>Delete element</button>
        </div>
        <div class="slides-body">
          <nav class="slides-list" aria-label="Slides">
            <ol>
              <For each={deck().slides}>
                {(sl, i) => (
                  <li aria-current={i() === current() ? "true" : undefined}>
                    <button type="button" class="slides-thumb" aria-label={`Slide ${i() + 1}`} onClick={() => { setCurrent(i()); setSelected(null); }}>
                      <span class="slides-thumb-number">{i() + 1}</span>
                      <SlideContent deck={deck()} slide={sl} scale={150 / deck().width} media={media} />
                    </button>
                  </li>
                )}
              </For>
            </ol>
            <button type="button" onClick={() => { const sl = newSlide(`slide-${newId()}`, "", slide().background); change(insertSlide(deck(), current(), sl)); setCurrent(current() + 1); setSelected(null); }}>Add slide</button>
            <div class="slides-list-actions">
              <button type="button" onClick={() => { change(duplicateSlide(deck(), current(), newId)); setCurrent(current() + 1); }}>Duplicate</button>
              <button type="button" aria-label="Move slide up" disabled={current() === 0} onClick={() => { change(moveSlide(deck(), current(), -1)); setCurrent(current() - 1); }}>↑</button>
              <button type="button" aria-label="Move slide down" disabled={current() === deck().slides.length - 1} onClick={() => { change(moveSlide(deck(), current(), 1)); setCurrent(current() + 1); }}>↓</button>
              <button type="button" onClick={() => void deleteSlideAt(current())}>Delete</button>
            </div>
          </nav>
          <div class="slides-main">
            <div class="slides-stage-box" ref={(el) => { stageBox = el; stageSize.observe(el); }} onPointerDown={() => { setSelected(null); setEditing(null); }}>
              <div class="slide-frame slides-stage" style={{ width: `${deck().width * scale()}px`, height: `${deck().height * scale()}px` }}>
                <div class="slide-canvas" style={{ width: `${deck().width}px`, height: `${deck().height}px`, transform: `scale(${scale()})`, background: slide().background }}>
                  {/* By id: an edit makes a new element object, which must not remount
                      the box being typed into. */}
                  <For each={slide().elements.map((e) => e.id)}>
                    {(elId) => {
                      const found = () => slide().elements.find((e) => e.id === elId);
                      return <Show when={found()}>{(el) => (
                      <ElementView el={el()} slide={slide()} media={media} attrs={{
                        "aria-selected": selected() === elId, tabIndex: 0,
                        onPointerDown: (e: PointerEvent) => startDrag(e, el()),
                        onDblClick: () => { if (el().kind === "text") setEditing(elId); },
                        onFocus: () => setSelected(elId),
                      }}>
                        <Show when={editing() === elId}>
                          <textarea class="slides-text-editor" aria-label="Slide text" value={el().text ?? ""} ref={(t) => queueMicrotask(() => { t.focus(); t.select(); })}
                            onPointerDown={(e) => e.stopPropagation()}
                            onInput={(e) => change(patchElement(deck(), slide().id, elId, { text: e.currentTarget.value }))}
                            onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); setEditing(null); } }} onBlur={() => setEditing(null)} />
                        </Show>
                      </ElementView>
                    )}</Show>;
                    }}
                  </For>
                </div>
              </div>
            </div>
            <Show when={notesOpen()}>
              <label class="slides-notes">
                <span>Speaker notes</span>
                <textarea aria-label="Speaker notes" placeholder={NOTES_PLACEHOLDER} value={slide().notes} onInput={(e) => setSlide({ notes: e.currentTarget.value })} />
              </label>
            </Show>
          </div>
          <Show when={commentsOpen()}>
            <aside class="slides-props slides-comments" aria-label="Comments">
              <CommentsPanel fileId={props.id} comments={s.comments} changes={s.changes} target={() => ({ kind: "file" })}
                describe={describeComment} reveal={revealComment}
                ref={(api) => { comments = api; if (pendingComment) { api.compose(pendingComment); pendingComment = null; } }} />
            </aside>
          </Show>
          <Show when={propsOpen()}>
            <aside class="slides-props" aria-label="Properties">
              <Show when={element()} fallback={
                <>
                  <h3>Slide {current() + 1}</h3>
                  <label>Background <input type="color" aria-label="Slide background" value={slide().background} onChange={(e) => setSlide({ background: e.currentTarget.value })} /></label>
                  <label>Text position <select aria-label="Text vertical alignment" value={slide().verticalAlign} onChange={(e) => setSlide({ verticalAlign: e.currentTarget.value as Slide["verticalAlign"] })}>
                    <option value="top">Top</option><option value="middle">Middle</option><option value="bottom">Bottom</option></select></label>
                  <label>Padding <input type="number" min="0" max="400" aria-label="Padding" value={slide().padding} onChange={(e) => setSlide({ padding: Math.max(0, Number(e.currentTarget.value) || 0) })} /></label>
                  <h4>Transition</h4>
                  <label>Effect <select name="slide-transition" value={transitionChoice()} onChange={(e) => {
                    const v = e.currentTarget.value;
                    setSlide({ transition: v === "default" ? null : { effect: v as Transition["effect"], duration: shownTransition().duration, direction: shownTransition().direction ?? "right" } });
                  }}>
                    <option value="default">{deckDefaultLabel(deck().transition)}</option>
                    <For each={TRANSITION_EFFECTS}>{(t) => <option value={t.value}>{t.label}</option>}</For>
                  </select></label>
                  <Show when={current() === 0}><p class="slides-hint">{FIRST_SLIDE_NOTE}</p></Show>
                  <TransitionFields transition={shownTransition()} exact={exact()} disabled={!slide().transition}
                    onChange={(t) => setSlide({ transition: t })} />
                  <h4>Deck default</h4>
                  <label>Effect <select name="deck-transition" value={deck().transition.effect}
                    onChange={(e) => change({ ...deck(), transition: { ...deck().transition, effect: e.currentTarget.value as Transition["effect"] } })}>
                    <For each={TRANSITION_EFFECTS}>{(t) => <option value={t.value}>{t.label}</option>}</For>
                  </select></label>
                  <TransitionFields transition={deck().transition} exact={exact()} onChange={(t) => change({ ...deck(), transition: t })} />
                  <label class="slides-check"><input type="checkbox" checked={exact()} onChange={(e) => { setExact(e.currentTarget.checked); remember(EXACT_TIMING_KEY, e.currentTarget.checked); }} /> Show exact times</label>
                </>
              }>
                {(el) => (
                  <>
                    <h3>{{ text: "Text box", image: "Image", shape: "Shape", diagram: "Diagram" }[el().kind]}</h3>
                    <div class="slides-grid">
                      <For each={[["x", "X"], ["y", "Y"], ["w", "Width"], ["h", "Height"], ["rotation", "Rotation"]] as const}>
                        {([k, label]) => <label>{label} <input type="number" aria-label={label} value={Math.round(el()[k])} onChange={(e) => setEl({ [k]: Number(e.currentTarget.value) || 0 })} /></label>}
                      </For>
                      <label>Opacity <input type="number" min="0" max="100" aria-label="Opacity" value={Math.round((el().opacity ?? 1) * 100)}
                        onChange={(e) => setEl({ opacity: Math.max(0, Math.min(100, Number(e.currentTarget.value) || 0)) / 100 })} /></label>
                    </div>
                    <Show when={el().kind !== "diagram" && el().kind !== "image"}>
                      <div class="slides-grid">
                        <label>Fill <input type="color" aria-label="Fill" value={el().fill ?? "#ffffff"} onChange={(e) => setEl({ fill: e.currentTarget.value })} /></label>
                        <label>Stroke <input type="color" aria-label="Stroke" value={el().stroke ?? "#000000"} onChange={(e) => setEl({ stroke: e.currentTarget.value, strokeWidth: el().strokeWidth || 2 })} /></label>
                        <label>Stroke width <input type="number" min="0" max="40" aria-label="Stroke width" value={el().strokeWidth} onChange={(e) => setEl({ strokeWidth: Math.max(0, Number(e.currentTarget.value) || 0) })} /></label>
                        <label>Corner radius <input type="number" min="0" max="500" aria-label="Corner radius" value={el().radius} onChange={(e) => setEl({ radius: Math.max(0, Number(e.currentTarget.value) || 0) })} /></label>
                      </div>
                    </Show>
                    <Show when={el().kind === "text"}>
                      <label>Style <select aria-label="Text style" value={String(el().level ?? 0)} onChange={(e) => setEl({ level: Number(e.currentTarget.value) as 0 | 1 | 2 | 3 })}>
                        <option value="0">Body</option><option value="1">Heading 1</option><option value="2">Heading 2</option><option value="3">Heading 3</option></select></label>
                      <label>Alignment <select aria-label="Text alignment" value={el().align ?? "left"} onChange={(e) => setEl({ align: e.currentTarget.value as SlideElement["align"] })}>
                        <option value="left">Left</option><option value="center">Centre</option><option value="right">Right</option></select></label>
                      <div class="slides-marks">
                        <button type="button" aria-pressed={!!el().bold} onClick={() => setEl({ bold: !el().bold })}><b>B</b></button>
                        <button type="button" aria-pressed={!!el().italic} onClick={() => setEl({ italic: !el().italic })}><i>I</i></button>
                        <button type="button" aria-pressed={!!el().underline} onClick={() => setEl({ underline: !el().underline })}><u>U</u></button>
                        <button type="button" aria-pressed={!!el().strike} onClick={() => setEl({ strike: !el().strike })}><s>S</s></button>
                        <input type="color" aria-label="Text colour" value={el().color ?? "#1f2328"} onChange={(e) => setEl({ color: e.currentTarget.value })} />
                      </div>
                      <label>Text <textarea aria-label="Text" value={el().text ?? ""} onInput={(e) => setEl({ text: e.currentTarget.value })} /></label>
                    </Show>
                    <Show when={el().kind === "shape"}>
                      <label>Shape <select aria-label="Shape" value={el().shape ?? "rectangle"} onChange={(e) => setEl({ shape: e.currentTarget.value as "rectangle" | "ellipse" })}>
                        <option value="rectangle">Rectangle</option><option value="ellipse">Ellipse</option></select></label>
                    </Show>
                    <Show when={el().kind === "diagram"}>
                      <label>Mermaid source <textarea class="slides-diagram-source" aria-label="Diagram source" spellcheck={false} value={el().source ?? ""}
                        onInput={(e) => setEl({ source: e.currentTarget.value })} /></label>
                      <p class="slides-hint" data-diagram-check>{(() => { const r = render.mermaidParse(el().source ?? ""); return r.ok ? "The diagram reads." : diagramMessage(r, true); })()}</p>
                    </Show>
                    <h4>Animation</h4>
                    <label>Effect <select name="animation-effect" value={animation()?.effect ?? "none"} onChange={(e) => {
                      const v = e.currentTarget.value as Animation["effect"];
                      setEl({ animation: v === "none" ? null : { ...(animation() ?? DEFAULT_ANIMATION), effect: v } });
                    }}><For each={ANIMATION_EFFECTS}>{(a) => <option value={a.value}>{a.label}</option>}</For></select></label>
                    <Show when={animation()}>
                      {(a) => (
                        <>
                          <Show when={hasDirection(a().effect)}>
                            <label>Direction <select aria-label="Animation direction" value={a().direction ?? "left"} onChange={(e) => setEl({ animation: { ...a(), direction: e.currentTarget.value as Animation["direction"] } })}>
                              <For each={DIRECTIONS}>{(d) => <option value={d.value}>{d.label}</option>}</For></select></label>
                          </Show>
                          <label>Start <select aria-label="Animation start" value={a().start} onChange={(e) => setEl({ animation: { ...a(), start: e.currentTarget.value as Animation["start"] } })}>
                            <For each={ANIMATION_STARTS}>{(d) => <option value={d.value}>{d.label}</option>}</For></select></label>
                          <label>Delay <select aria-label="Animation delay" value={String(a().delay)} onChange={(e) => setEl({ animation: { ...a(), delay: Number(e.currentTarget.value) } })}>
                            <For each={DELAYS}>{(d) => <option value={String(d.value)}>{d.label}</option>}</For></select></label>
                          <label>Duration (ms) <input type="number" min="50" max="10000" step="50" aria-label="Animation duration" value={a().duration}
                            onChange={(e) => setEl({ animation: { ...a(), duration: Math.max(50, Math.min(10000, Number(e.currentTarget.value) || 300)) } })} /></label>
                          <p class="slides-hint">Plays {order().findIndex((x) => x.id === el().id) + 1} of {order().length}</p>
                          <div class="slides-marks">
                            <button type="button" onClick={() => setSlide({ elements: reorderAnimation(slide(), el().id, -1).elements })}>Play earlier</button>
                            <button type="button" onClick={() => setSlide({ elements: reorderAnimation(slide(), el().id, 1).elements })}>Play later</button>
                            <button type="button" onClick={() => setSlide({ elements: readingOrder(slide()).elements })}>Use reading order</button>
                          </div>
                        </>
                      )}
                    </Show>
                  </>
                )}
              </Show>
            </aside>
          </Show>
        </div>
        <input type="file" accept="image/png,image/jpeg,image/gif,image/webp" hidden ref={fileInput}
          onChange={(e) => { const f = e.currentTarget.files?.[0]; e.currentTarget.value = ""; if (f) void insertImage(f); }} />
      </Show>
      <Show when={presenting()}>
        {(p) => <Presenter deck={deck()} start={p().start} presenterView={p().presenter} media={media} onExit={() => setPresenting(null)} />}
      </Show>
    </section>
  );
}

// Speed (or exact duration) and direction of a transition.
function TransitionFields(props: { transition: Transition; exact: boolean; disabled?: boolean; onChange: (t: Transition) => void }) {
  return (
    <>
      <Show when={props.transition.effect !== "none"}>
        <Show when={props.exact} fallback={
          <label>Speed <select aria-label="Speed" disabled={props.disabled} value={speedOf(props.transition.duration).value}
            onChange={(e) => props.onChange({ ...props.transition, duration: SPEEDS.find((s) => s.value === e.currentTarget.value)!.ms })}>
            <For each={SPEEDS}>{(s) => <option value={s.value}>{s.label}</option>}</For></select></label>}>
          <label>Duration (ms) <input type="number" min="0" max="10000" step="50" aria-label="Duration" disabled={props.disabled} value={props.transition.duration}
            onChange={(e) => props.onChange({ ...props.transition, duration: Math.max(0, Math.min(10000, Number(e.currentTarget.value) || 0)) })} /></label>
        </Show>
      </Show>
      <Show when={hasDirection(props.transition.effect)}>
        <label>Direction <select aria-label="Direction" disabled={props.disabled} value={props.transition.direction ?? "right"}
          onChange={(e) => props.onChange({ ...props.transition, direction: e.currentTarget.value as Transition["direction"] })}>
          <For each={DIRECTIONS}>{(d) => <option value={d.value}>{d.label}</option>}</For></select></label>
      </Show>
    </>
  );
}
