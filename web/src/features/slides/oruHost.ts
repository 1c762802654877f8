// The assistant's reading of a Slides deck and its edits. Each slide's texts
// are read in the order they stand on it (top to bottom, then left to
// right), with what else it holds and its speaker notes, from the stored
// deck; an edit names a slide by its number and a text by its number among
// the texts read, and is written as the screen writes it
// (core/workspace/assistantEdit). Other elements (images, shapes, diagrams)
// are named by their kind and their number among that kind on the slide,
// in the same reading order.
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { diagramMessage, initRender, render } from "../../core/render";
import { requireImageEngine } from "../../core/engines/image";
import type { ImageModule } from "@ferngrove/image-wasm/module";
import { DARK_THEME, LIGHT_THEME } from "../../core/theme/themes";
import {
  addElement, animationOrder, diagram, duplicateSlide, insertSlide, newSlide, parseDeck, patchElement, patchSlide, readDeck, readingOrder, removeSlide,
  serializeDeck, textBox, type Deck, type ElementKind, type Slide, type SlideElement,
} from "./deck";
import {
  ANIMATION_EFFECTS, ANIMATION_STARTS, DEFAULT_ANIMATION, DELAYS, DIRECTIONS, FIRST_SLIDE_NOTE, SPEEDS, TRANSITION_EFFECTS, hasDirection, speedOf,
  type Animation, type AnimationEffect, type Direction, type Speed, type Transition, type TransitionEffect,
} from "./motion";

const DECK: StoredKind<Deck> = { parse: parseDeck, serialize: serializeDeck, unreadable: "the deck's content cannot be read, so it is left as it is" };

export interface SlideEdit { slide: number; text?: string; box?: number; notes?: string; title?: string; after?: number; to?: number }
export interface Composed { title?: string; body?: string; notes?: string }
export interface ElementName { kind?: ElementKind; number: number }
export interface SlideMotion extends ElementName {
  slide?: number; effect: string; speed?: Speed; direction?: Direction; start?: "on-click" | "with-previous" | "after-previous"; delay?: number; duration?: number;
}

// The image kinds the screen's own picker takes.
const IMAGE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"];
const LOCAL_MEDIUM = /fg-local:\/\/([A-Za-z0-9._-]+)/g;
const HEX = /^#[0-9a-fA-F]{6}$/;
const START_OF = { "on-click": "on-click", "with-previous": "on-enter", "after-previous": "after-previous" } as const;
const label = (list: readonly { value: string | number; label: string }[], v: string | number | undefined) => list.find((x) => x.value === v)?.label ?? String(v);

// The texts as the assistant reads them: filled text boxes in reading order.
const textsOf = (slide: Slide): SlideElement[] =>
  [...slide.elements].sort((a, b) => a.y - b.y || a.x - b.x).filter((e) => e.kind === "text" && !!e.text?.trim());
const newId = () => crypto.randomUUID().slice(0, 8);
const readingSort = (els: SlideElement[]) => [...els].sort((a, b) => a.y - b.y || a.x - b.x);
// The elements of one kind as the assistant numbers them: texts as read,
// the others in the same reading order.
const ofKind = (slide: Slide, kind: ElementKind): SlideElement[] =>
  kind === "text" ? textsOf(slide) : readingSort(slide.elements.filter((e) => e.kind === kind));
const nameOf = (slide: Slide, el: SlideElement) => `${el.kind} ${ofKind(slide, el.kind).findIndex((e) => e.id === el.id) + 1}`;

// The colours the deck already wears near a slide, so a composed slide looks
// like its neighbours: the slide's background, its heading's and its body
// text's colours.
function lookNear(deck: Deck, index: number) {
  const near = [deck.slides[index], ...deck.slides].filter(Boolean) as Slide[];
  const colour = (heading: boolean) => near.flatMap((sl) => sl.elements).find((e) => e.kind === "text" && ((e.level ?? 0) > 0) === heading && e.color)?.color;
  return { background: near[0]?.background ?? "#ffffff", heading: colour(true) ?? colour(false) ?? "#1f2328", body: colour(false) ?? colour(true) ?? "#1f2328" };
}

// A slide laid out from a title, body text and notes: a title alone stands
// in the middle as a new slide's title does; with body text the title heads
// the slide and the text fills the space below it.
function composedSlide(deck: Deck, at: number, c: Composed, id = `slide-${newId()}`): Slide {
  const title = (c.title ?? "").trim(), body = (c.body ?? "").replace(/\s+$/, "").replace(/^\s*\n/, "");
  if (!title && !body.trim()) throw new Error("a slide needs a title or body text");
  const look = lookNear(deck, at);
  const x = 160, w = deck.width - 320;
  const elements: SlideElement[] = [];
  if (title && !body.trim()) elements.push(textBox(`${id}-title`, { x, y: Math.round(deck.height / 2 - 120), w, h: 200, text: title, level: 1, align: "center", color: look.heading }));
  else {
    if (title) elements.push(textBox(`${id}-title`, { x, y: 80, w, h: 160, text: title, level: 1, color: look.heading }));
    elements.push(textBox(`${id}-body`, { x, y: title ? 280 : 120, w, h: deck.height - (title ? 400 : 240), text: body, color: look.body }));
  }
  return { ...newSlide(id, "", look.background), notes: (c.notes ?? "").trim(), elements };
}

// Somewhere free on the slide for a new element, as the screen places one.
function place(deck: Deck, slide: Slide, w: number, h: number): { x: number; y: number } {
  const r = render.slideFreeRect({ width: deck.width, height: deck.height, padding: slide.padding }, slide.elements.map((e) => ({ x: e.x, y: e.y, width: e.w, height: e.h })), w, h, 24);
  return r ? { x: r.x, y: r.y } : { x: slide.padding + 40 * (slide.elements.length % 8), y: slide.padding + 40 * (slide.elements.length % 8) };
}

// A theme's colours as a deck wears them: the app's two themes or a theme
// File's definition, each colour one the screen's colour fields hold.
function deckColours(name: string, colors: Record<string, string>) {
  const pick = (...tokens: string[]) => tokens.map((t) => colors[t]).find((c) => typeof c === "string" && HEX.test(c))?.toLowerCase();
  const background = pick("bgPrimary"), heading = pick("fgPrimary");
  if (!background || !heading) throw new Error(`the theme ${JSON.stringify(name)} has no opaque background and text colours`);
  return { name, background, heading, body: pick("fgSecondary", "fgPrimary")!, fill: pick("accentSubtle", "bgSecondary") ?? background, stroke: pick("accentPrimary", "fgPrimary")! };
}

// `images` is the image engine (the page's own unless a test hands one in).
export function slidesHost(s: WorkspaceServices, images: () => Promise<Pick<ImageModule, "validateImage">> = requireImageEngine) {
  function slideOf(deck: Deck, n: number): Slide {
    const slide = Number.isInteger(n) && n >= 1 ? deck.slides[n - 1] : undefined;
    if (!slide) throw new Error(`there is no slide ${n}; the deck has slides 1 to ${deck.slides.length}`);
    return slide;
  }
  // What an edit answers is worded by the engine; its fields differ by case.
  type Done = { doc: Deck; result: object };
  const edit = (fileId: string, change: (deck: Deck) => Done | Promise<Done>) => editStored(s, fileId, DECK, change);
  return {
    async read(fileId: string) {
      const opened = await s.files.open(fileId);
      if (!opened) throw new Error("the deck is gone");
      const r = readDeck(opened.file.content);
      if (r.kind === "unreadable") throw new Error("the deck's content cannot be read");
      if (r.kind === "new") return [];
      return r.deck.slides.map((slide) => {
        const count = (kind: string) => slide.elements.filter((e) => e.kind === kind).length;
        return {
          texts: textsOf(slide).map((e) => e.text!.trim().replace(/\s+/g, " ")),
          images: count("image"), shapes: count("shape"), diagrams: count("diagram"), notes: slide.notes?.trim() ?? "",
        };
      });
    },
    // A new slide after the one named (at the end without it), with a title.
    add: (fileId: string, e: SlideEdit) => edit(fileId, (deck) => {
      const after = e.after === undefined ? deck.slides.length : e.after;
      if (after !== 0) slideOf(deck, after);
      const background = deck.slides[Math.max(0, after - 1)]?.background ?? "#ffffff";
      const doc = insertSlide(deck, after - 1, newSlide(`slide-${newId()}`, (e.title ?? "").trim(), background));
      return { doc, result: { slide: after + 1, slides: doc.slides.length } };
    }),
    remove: (fileId: string, e: SlideEdit) => edit(fileId, (deck) => {
      slideOf(deck, e.slide);
      if (deck.slides.length <= 1) throw new Error("a deck keeps at least one slide");
      return { doc: removeSlide(deck, e.slide - 1), result: { slide: e.slide, slides: deck.slides.length - 1 } };
    }),
    // A slide moved to another place (its number after the move).
    reorder: (fileId: string, e: SlideEdit) => edit(fileId, (deck) => {
      const slide = slideOf(deck, e.slide);
      const to = e.to ?? e.slide;
      if (!Number.isInteger(to) || to < 1 || to > deck.slides.length) throw new Error(`${to} is not a slide's place; the deck has slides 1 to ${deck.slides.length}`);
      const slides = deck.slides.filter((x) => x.id !== slide.id);
      slides.splice(to - 1, 0, slide);
      return { doc: { ...deck, slides }, result: { slide: e.slide, to } };
    }),
    // A copy right after the slide, its elements under new ids.
    duplicate: (fileId: string, e: SlideEdit) => edit(fileId, (deck) => {
      slideOf(deck, e.slide);
      const doc = duplicateSlide(deck, e.slide - 1, newId);
      return { doc, result: { slide: e.slide, copy: e.slide + 1, slides: doc.slides.length } };
    }),
    // The text of one text box, by its number among the slide's texts.
    setText: (fileId: string, e: SlideEdit) => edit(fileId, (deck) => {
      const slide = slideOf(deck, e.slide);
      const texts = textsOf(slide);
      const box = e.box ?? 1;
      const el = Number.isInteger(box) && box >= 1 ? texts[box - 1] : undefined;
      if (!el) throw new Error(texts.length ? `slide ${e.slide} has texts 1 to ${texts.length}, not ${box}` : `slide ${e.slide} has no text`);
      const text = (e.text ?? "").trim();
      if (!text) throw new Error("the text is empty");
      return { doc: patchElement(deck, slide.id, el.id, { text }), result: { slide: e.slide, box, before: el.text!.trim() } };
    }),
    setNotes: (fileId: string, e: SlideEdit) => edit(fileId, (deck) => {
      const slide = slideOf(deck, e.slide);
      return { doc: patchSlide(deck, slide.id, { notes: (e.notes ?? "").trim() }), result: { slide: e.slide, before: slide.notes?.trim() ?? "" } };
    }),
    // The whole deck laid out anew from an outline; its size and default
    // transition stay. The deck it replaces is the version kept.
    composeDeck: (fileId: string, e: { slides: Composed[] }) => edit(fileId, (deck) => {
      if (!e.slides?.length) throw new Error("a deck keeps at least one slide");
      const slides: Slide[] = [];
      for (const c of e.slides) slides.push(composedSlide({ ...deck, slides: slides.length ? slides : deck.slides }, slides.length ? slides.length - 1 : 0, c));
      return { doc: { ...deck, slides }, result: { slides: slides.length, before: deck.slides.length } };
    }),
    // One slide laid out from a title and body text: a new one after the
    // slide named (at the end without it), or the slide named made anew,
    // keeping its background and transition.
    compose: (fileId: string, e: Composed & { slide?: number; after?: number }) => edit(fileId, (deck) => {
      if (e.slide !== undefined) {
        const old = slideOf(deck, e.slide);
        const made = composedSlide(deck, e.slide - 1, e, old.id);
        const doc = patchSlide(deck, old.id, { elements: made.elements, notes: e.notes === undefined ? old.notes : made.notes });
        return { doc, result: { slide: e.slide, slides: doc.slides.length, replaced: old.elements.length } };
      }
      const after = e.after ?? deck.slides.length;
      if (after !== 0) slideOf(deck, after);
      const doc = insertSlide(deck, after - 1, composedSlide(deck, Math.max(0, after - 1), e));
      return { doc, result: { slide: after + 1, slides: doc.slides.length } };
    }),
    // A theme's colours on every slide: backgrounds, heading and body text,
    // shapes' fill and outline; images and diagrams keep theirs.
    setTheme: async (fileId: string, e: { theme: string }) => {
      const key = e.theme.trim();
      let colours: ReturnType<typeof deckColours>;
      if (key.toLowerCase() === "light" || key.toLowerCase() === "dark") {
        colours = deckColours(key.toLowerCase() === "light" ? "Light" : "Dark", (key.toLowerCase() === "light" ? LIGHT_THEME : DARK_THEME).colors);
      } else {
        const opened = await s.files.open(key);
        let def: { name?: unknown; colors?: unknown } | undefined;
        try { def = JSON.parse(opened?.file.content ?? "") as typeof def; } catch { def = undefined; }
        if (!def || typeof def.colors !== "object" || def.colors === null) throw new Error("the theme's colours cannot be read");
        colours = deckColours(typeof def.name === "string" && def.name.trim() ? def.name.trim() : opened!.file.title, def.colors as Record<string, string>);
      }
      return edit(fileId, (deck) => {
        const slides = deck.slides.map((sl) => ({
          ...sl, background: colours.background,
          elements: sl.elements.map((el) =>
            el.kind === "text" ? { ...el, color: (el.level ?? 0) > 0 ? colours.heading : colours.body }
            : el.kind === "shape" ? { ...el, fill: colours.fill, stroke: colours.stroke } : el),
        }));
        return { doc: { ...deck, slides }, result: { theme: colours.name, slides: slides.length } };
      });
    },
    // An image from one of the user's Files (the first, or the one numbered,
    // of the images the File shows), copied into the deck as the screen's
    // picker copies one, at most 800 × 600 and somewhere free.
    async addImage(fileId: string, e: { slide: number; from: string; image?: number }) {
      const source = await s.files.open(e.from);
      if (!source) throw new Error("the image's File is gone");
      const media = [...new Set([...source.file.content.matchAll(LOCAL_MEDIUM)].map((m) => m[1]))];
      const n = e.image ?? 1;
      if (!media.length) throw new Error(`${JSON.stringify(source.file.title)} shows no image kept in the workspace`);
      if (!Number.isInteger(n) || n < 1 || n > media.length) throw new Error(`${JSON.stringify(source.file.title)} shows images 1 to ${media.length}, not ${n}`);
      const blob = await s.media.blob(media[n - 1]);
      if (!blob) throw new Error("that image's bytes are not on this device");
      const bytes = new Uint8Array(await blob.arrayBuffer());
      const verdict = (await images()).validateImage?.(bytes, null);
      // The engine's check, not the stored type, says what the bytes are; a
      // header claiming more pixels than it takes is refused before any
      // slide has to draw it.
      if (verdict && !verdict.valid && verdict.mimeType && IMAGE_TYPES.includes(verdict.mimeType)) throw new Error(`that image cannot be used: ${verdict.error}`);
      if (!verdict?.valid || !IMAGE_TYPES.includes(verdict.mimeType)) throw new Error("that image is not a PNG, JPEG, GIF or WebP picture");
      if (!(await initRender())) throw new Error("the presentation renderer is not ready");
      const k = Math.min(1, 800 / verdict.width, 600 / verdict.height);
      const w = Math.max(1, Math.round(verdict.width * k)), h = Math.max(1, Math.round(verdict.height * k));
      let mediaId: string | undefined;
      return edit(fileId, async (deck) => {
        const slide = slideOf(deck, e.slide);
        mediaId ??= await s.media.put({ bytes, mediaType: verdict.mimeType, fileId });
        const el: SlideElement = { id: `el-${newId()}`, kind: "image", ...place(deck, slide, w, h), w, h, rotation: 0, opacity: 1, fill: null, stroke: null, strokeWidth: 0, radius: 0, src: `fg-local://${mediaId}` };
        return { doc: addElement(deck, slide.id, el), result: { slide: e.slide, image: n, from: source.file.title, width: w, height: h } };
      });
    },
    // A Mermaid diagram, checked as the screen's source field checks it.
    async addDiagram(fileId: string, e: { slide: number; source: string }) {
      if (!(await initRender())) throw new Error("the presentation renderer is not ready");
      const parsed = render.mermaidParse(e.source);
      if (!parsed.ok) throw new Error(`the diagram cannot be read: ${diagramMessage(parsed, true)}`);
      return edit(fileId, (deck) => {
        const slide = slideOf(deck, e.slide);
        const el = diagram(`el-${newId()}`, { ...place(deck, slide, 1000, 300), source: e.source });
        return { doc: addElement(deck, slide.id, el), result: { slide: e.slide, diagrams: ofKind(slide, "diagram").length + 1 } };
      });
    },
    // A slide's transition (or, without a slide, the deck's default), as the
    // properties panel sets it: a speed gives the duration, else the one
    // shown stays; a direction only for the effects that move.
    setTransition: (fileId: string, e: SlideMotion) => edit(fileId, (deck) => {
      const effect = e.effect as TransitionEffect | "default";
      if (e.direction && !hasDirection(effect)) throw new Error(`${effect === "default" ? "the deck default" : label(TRANSITION_EFFECTS, effect)} has no direction`);
      const ms = (t: Transition) => (e.speed ? SPEEDS.find((x) => x.value === e.speed)!.ms : t.duration);
      const said = (t: Transition | null, index: number) => ({
        effect: t ? label(TRANSITION_EFFECTS, t.effect) : "", speed: t && t.effect !== "none" ? speedOf(t.duration).label.toLowerCase() : "",
        direction: t && hasDirection(t.effect) ? label(DIRECTIONS, t.direction ?? "right") : "", first: t && index === 0 ? FIRST_SLIDE_NOTE : "",
      });
      if (e.slide === undefined) {
        if (effect === "default") throw new Error("the deck default is what slides follow; give the deck an effect");
        const t: Transition = { ...deck.transition, effect, duration: ms(deck.transition), ...(e.direction ? { direction: e.direction } : {}) };
        return { doc: { ...deck, transition: t }, result: { slide: 0, ...said(t, -1) } };
      }
      const slide = slideOf(deck, e.slide);
      const shown = slide.transition ?? deck.transition;
      const t: Transition | null = effect === "default" ? null : { effect, duration: ms(shown), direction: e.direction ?? shown.direction ?? "right" };
      return { doc: patchSlide(deck, slide.id, { transition: t }), result: { slide: e.slide, deckDefault: t ? "" : label(TRANSITION_EFFECTS, deck.transition.effect), ...said(t, e.slide - 1) } };
    }),
    // One element's animation as the properties panel sets it: what is not
    // given stays as it was (or as a new animation starts).
    setAnimation: (fileId: string, e: SlideMotion) => edit(fileId, (deck) => {
      const slide = slideOf(deck, e.slide ?? 0);
      const el = elementOf(slide, e.slide!, e);
      const effect = e.effect as AnimationEffect;
      if (effect === "none") {
        const doc = patchElement(deck, slide.id, el.id, { animation: null });
        return { doc, result: { slide: e.slide, element: nameOf(slide, el), effect: "None", plays: 0, of: animationOrder(doc.slides.find((x) => x.id === slide.id)!).length } };
      }
      if (e.direction && !hasDirection(effect)) throw new Error(`${label(ANIMATION_EFFECTS, effect)} has no direction`);
      if (e.delay !== undefined && !DELAYS.some((d) => d.value === e.delay)) throw new Error(`the delay is one of ${DELAYS.map((d) => d.value).join(", ")} ms`);
      const was = el.animation ?? DEFAULT_ANIMATION;
      const a: Animation = {
        ...was, effect, ...(e.direction ? { direction: e.direction } : {}), ...(e.start ? { start: START_OF[e.start] } : {}),
        ...(e.delay !== undefined ? { delay: e.delay } : {}), ...(e.duration !== undefined ? { duration: e.duration } : {}),
      };
      const doc = patchElement(deck, slide.id, el.id, { animation: a });
      const order = animationOrder(doc.slides.find((x) => x.id === slide.id)!);
      return {
        doc, result: {
          slide: e.slide, element: nameOf(slide, el), effect: label(ANIMATION_EFFECTS, a.effect), direction: hasDirection(a.effect) ? label(DIRECTIONS, a.direction ?? "left") : "",
          start: label(ANIMATION_STARTS, a.start), delay: label(DELAYS, a.delay), duration: a.duration, plays: order.findIndex((x) => x.id === el.id) + 1, of: order.length,
        },
      };
    }),
    // The order a slide's animations play in: every animated element named
    // once, or back to reading order.
    setBuildOrder: (fileId: string, e: { slide: number; order?: ElementName[]; reading?: boolean }) => edit(fileId, (deck) => {
      const slide = slideOf(deck, e.slide);
      // An empty text box cannot be named; animated, it follows the named ones.
      const named = (x: SlideElement) => x.kind !== "text" || !!x.text?.trim();
      const animated = animationOrder(slide).filter(named);
      const names = (els: SlideElement[]) => els.filter(named).map((x) => nameOf(slide, x));
      if (!animated.length) throw new Error(`nothing on slide ${e.slide} is animated`);
      if (!!e.reading === !!e.order) throw new Error("give either the order or reading");
      let next: Slide;
      if (e.reading) next = readingOrder(slide);
      else {
        const picked = e.order!.map((x) => elementOf(slide, e.slide, x));
        const all = new Set(animated.map((x) => x.id));
        if (picked.length !== all.size || new Set(picked.map((x) => x.id)).size !== picked.length || picked.some((x) => !all.has(x.id)))
          throw new Error(`name each animated element once: ${names(animated).join(", ")}`);
        const placeOf = new Map([...picked, ...animationOrder(slide).filter((x) => !named(x))].map((x, k) => [x.id, k]));
        next = { ...slide, elements: slide.elements.map((x) => (placeOf.has(x.id) ? { ...x, order: placeOf.get(x.id)! } : x)) };
      }
      return { doc: patchSlide(deck, slide.id, { elements: next.elements }), result: { slide: e.slide, order: names(animationOrder(next)).join(", "), reading: !!e.reading } };
    }),
  };
}

function elementOf(slide: Slide, n: number, e: ElementName): SlideElement {
  const kind = e.kind ?? "text";
  const els = ofKind(slide, kind);
  const el = Number.isInteger(e.number) && e.number >= 1 ? els[e.number - 1] : undefined;
  if (!el) throw new Error(els.length ? `slide ${n} has ${kind}s 1 to ${els.length}, not ${e.number}` : `slide ${n} has no ${kind}`);
  return el;
}
