// The Slides document: a deck of slides of the deck's size, each with its
// elements, its notes and, when it overrides the deck's, its transition.
// Edits answer new objects; duplicates get new ids.
import { DECK_DEFAULT_TRANSITION, DEFAULT_ANIMATION, type Animation, type Transition } from "./motion";

export type ElementKind = "text" | "image" | "shape" | "diagram";
export type VerticalAlign = "top" | "middle" | "bottom";

export interface SlideElement {
  id: string;
  kind: ElementKind;
  x: number;
  y: number;
  w: number;
  h: number;
  rotation: number;
  opacity: number;
  fill: string | null;
  stroke: string | null;
  strokeWidth: number;
  radius: number;
  // Text boxes: their text, heading level (0 is body text) and styles.
  text?: string;
  level?: 0 | 1 | 2 | 3;
  align?: "left" | "center" | "right";
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  color?: string;
  shape?: "rectangle" | "ellipse";
  // Images: "fg-local://" and the medium's id.
  src?: string;
  // Diagrams: Mermaid source.
  source?: string;
  animation?: Animation | null;
  // A place in the animation order other than reading order.
  order?: number | null;
}

export interface Slide {
  id: string;
  background: string;
  verticalAlign: VerticalAlign;
  padding: number;
  // Absent: the deck's transition.
  transition?: Transition | null;
  notes: string;
  elements: SlideElement[];
}

export interface Deck {
  version: 1;
  width: number;
  height: number;
  transition: Transition;
  slides: Slide[];
}

export const NEW_DIAGRAM = "flowchart LR\n  A[Idea] --> B[Plan] --> C[Build] --> D[Share]";

export const TEXT = {
  unreadable: "This File is not a presentation",
} as const;

export const LEVEL_SIZES = [32, 72, 56, 44] as const;

export function newSlide(id: string, title = "", background = "#ffffff"): Slide {
  const elements: SlideElement[] = title
    ? [textBox(`${id}-title`, { x: 160, y: 420, w: 1600, h: 200, text: title, level: 1, align: "center" })]
    : [];
  return { id, background, verticalAlign: "top", padding: 80, transition: null, notes: "", elements };
}

export function newDeck(newId: () => string): Deck {
  return { version: 1, width: 1920, height: 1080, transition: { ...DECK_DEFAULT_TRANSITION }, slides: [newSlide(`slide-${newId()}`, "Title")] };
}

const base = (id: string): Omit<SlideElement, "kind"> => ({ id, x: 160, y: 160, w: 800, h: 160, rotation: 0, opacity: 1, fill: null, stroke: null, strokeWidth: 0, radius: 0 });

export function textBox(id: string, patch: Partial<SlideElement> = {}): SlideElement {
  return { ...base(id), kind: "text", text: "", level: 0, align: "left", color: "#1f2328", ...patch };
}
export function shape(id: string, patch: Partial<SlideElement> = {}): SlideElement {
  return { ...base(id), kind: "shape", shape: "rectangle", w: 400, h: 240, fill: "#dbe4ff", stroke: "#4c5b9a", strokeWidth: 2, radius: 12, ...patch };
}
export function diagram(id: string, patch: Partial<SlideElement> = {}): SlideElement {
  return { ...base(id), kind: "diagram", w: 1000, h: 300, source: NEW_DIAGRAM, ...patch };
}

function check(ok: unknown): asserts ok {
  if (!ok) throw new Error(TEXT.unreadable);
}
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);

export type ReadDeck = { kind: "new" } | { kind: "deck"; deck: Deck } | { kind: "unreadable"; message: string };

export function readDeck(content: string): ReadDeck {
  if (!content.trim()) return { kind: "new" };
  try {
    const v = JSON.parse(content) as unknown;
    check(isObj(v) && v.version === 1 && finite(v.width) && finite(v.height) && isObj(v.transition) && Array.isArray(v.slides) && v.slides.length > 0);
    for (const s of v.slides as unknown[]) {
      check(isObj(s) && typeof s.id === "string" && Array.isArray(s.elements) && typeof s.background === "string");
      for (const e of s.elements as unknown[])
        check(isObj(e) && typeof e.id === "string" && ["text", "image", "shape", "diagram"].includes(e.kind as string) && finite(e.x) && finite(e.y) && finite(e.w) && finite(e.h));
    }
    return { kind: "deck", deck: v as unknown as Deck };
  } catch {
    return { kind: "unreadable", message: TEXT.unreadable };
  }
}

export const parseDeck = (content: string): Deck | undefined => {
  const r = readDeck(content);
  return r.kind === "deck" ? r.deck : r.kind === "new" ? newDeck(() => "base") : undefined;
};
export const serializeDeck = (d: Deck) => JSON.stringify(d);

// The transition that plays into slide `index`; none into the first.
export function transitionInto(deck: Deck, index: number): Transition {
  if (index <= 0) return { effect: "none", duration: 0 };
  return deck.slides[index]?.transition ?? deck.transition;
}

export function patchSlide(deck: Deck, slideId: string, patch: Partial<Slide>): Deck {
  return { ...deck, slides: deck.slides.map((s) => (s.id === slideId ? { ...s, ...patch } : s)) };
}

export function patchElement(deck: Deck, slideId: string, elementId: string, patch: Partial<SlideElement>): Deck {
  return { ...deck, slides: deck.slides.map((s) => (s.id === slideId ? { ...s, elements: s.elements.map((e) => (e.id === elementId ? { ...e, ...patch } : e)) } : s)) };
}

export function addElement(deck: Deck, slideId: string, el: SlideElement): Deck {
  return { ...deck, slides: deck.slides.map((s) => (s.id === slideId ? { ...s, elements: [...s.elements, el] } : s)) };
}

export function removeElement(deck: Deck, slideId: string, elementId: string): Deck {
  return { ...deck, slides: deck.slides.map((s) => (s.id === slideId ? { ...s, elements: s.elements.filter((e) => e.id !== elementId) } : s)) };
}

export function insertSlide(deck: Deck, after: number, slide: Slide): Deck {
  const slides = [...deck.slides];
  slides.splice(after + 1, 0, slide);
  return { ...deck, slides };
}

// A copy of the slide beside it, itself and every element under new ids.
export function duplicateSlide(deck: Deck, index: number, newId: () => string): Deck {
  const s = deck.slides[index];
  if (!s) return deck;
  return insertSlide(deck, index, { ...s, id: `slide-${newId()}`, elements: s.elements.map((e) => ({ ...e, id: `el-${newId()}` })) });
}

export function duplicateElement(deck: Deck, slideId: string, elementId: string, newId: () => string): { deck: Deck; id: string | null } {
  const el = deck.slides.find((s) => s.id === slideId)?.elements.find((e) => e.id === elementId);
  if (!el) return { deck, id: null };
  const id = `el-${newId()}`;
  return { deck: addElement(deck, slideId, { ...el, id, x: el.x + 40, y: el.y + 40 }), id };
}

export function removeSlide(deck: Deck, index: number): Deck {
  if (deck.slides.length <= 1) return deck;
  return { ...deck, slides: deck.slides.filter((_, i) => i !== index) };
}

export function moveSlide(deck: Deck, index: number, by: -1 | 1): Deck {
  const j = index + by;
  if (j < 0 || j >= deck.slides.length) return deck;
  const slides = [...deck.slides];
  [slides[index], slides[j]] = [slides[j], slides[index]];
  return { ...deck, slides };
}

// The animated elements in the order they play: reading order (top to
// bottom, then left to right) unless an element was given a place.
export function animationOrder(slide: Slide): SlideElement[] {
  const animated = slide.elements.filter((e) => e.animation && e.animation.effect !== "none");
  const reading = [...animated].sort((a, b) => (Math.abs(a.y - b.y) > 8 ? a.y - b.y : a.x - b.x));
  const placed = reading.map((e, i) => ({ e, key: e.order ?? i }));
  return placed.sort((a, b) => a.key - b.key || reading.indexOf(a.e) - reading.indexOf(b.e)).map((p) => p.e);
}

// "Play earlier" / "Play later": one place up or down the played order;
// "Use reading order" forgets every place given.
export function reorderAnimation(slide: Slide, elementId: string, by: -1 | 1): Slide {
  const order = animationOrder(slide);
  const i = order.findIndex((e) => e.id === elementId);
  const j = i + by;
  if (i < 0 || j < 0 || j >= order.length) return slide;
  [order[i], order[j]] = [order[j], order[i]];
  const place = new Map(order.map((e, k) => [e.id, k]));
  return { ...slide, elements: slide.elements.map((e) => (place.has(e.id) ? { ...e, order: place.get(e.id)! } : e)) };
}
export function readingOrder(slide: Slide): Slide {
  return { ...slide, elements: slide.elements.map((e) => (e.order === undefined || e.order === null ? e : { ...e, order: null })) };
}

// The steps of a slide: each click starts an "on click" animation with the
// "with previous" and "after previous" ones that follow it; those before the
// first click play as the slide comes in.
export interface Step {
  items: { element: SlideElement; at: number }[];
}
export function steps(slide: Slide): Step[] {
  const out: Step[] = [{ items: [] }];
  let prevEnd = 0;
  let prevStart = 0;
  for (const e of animationOrder(slide)) {
    const a = e.animation ?? DEFAULT_ANIMATION;
    if (a.start === "on-click") {
      out.push({ items: [] });
      prevStart = a.delay;
    } else if (a.start === "on-enter") prevStart = prevStart + a.delay;
    else prevStart = prevEnd + a.delay;
    const cur = out[out.length - 1];
    const at = a.start === "on-click" ? a.delay : prevStart;
    cur.items.push({ element: e, at });
    prevEnd = at + a.duration;
  }
  return out;
}

// Merging with a deck saved elsewhere: slides and their elements by id,
// this side's change winning where it made one.
export function reconcileDeck(baseDeck: Deck, local: Deck, remote: Deck): Deck {
  const json = (v: unknown) => JSON.stringify(v);
  const mergeList = <T extends { id: string }>(b: readonly T[], l: readonly T[], r: readonly T[], inner?: (b: T, l: T, r: T) => T): T[] => {
    const bm = new Map(b.map((x) => [x.id, x]));
    const lm = new Map(l.map((x) => [x.id, x]));
    const out: T[] = [];
    for (const x of r) {
      const mine = lm.get(x.id);
      const was = bm.get(x.id);
      if (!mine) {
        if (was && json(was) === json(x)) continue;
        out.push(x);
      } else if (was && inner) out.push(inner(was, mine, x));
      else out.push(json(mine) !== json(was) ? mine : x);
    }
    const seen = new Set(r.map((x) => x.id));
    l.forEach((x, i) => {
      if (!seen.has(x.id) && !bm.has(x.id)) out.splice(Math.min(i, out.length), 0, x);
    });
    return out;
  };
  const slideMerge = (b: Slide, l: Slide, r: Slide): Slide => {
    const pick = <K extends keyof Slide>(k: K) => (json(l[k]) !== json(b[k]) ? l[k] : r[k]);
    return { id: r.id, background: pick("background"), verticalAlign: pick("verticalAlign"), padding: pick("padding"), transition: pick("transition"),
      notes: pick("notes"), elements: mergeList(b.elements, l.elements, r.elements) };
  };
  const pick = <K extends keyof Deck>(k: K) => (json(local[k]) !== json(baseDeck[k]) ? local[k] : remote[k]);
  const slides = mergeList(baseDeck.slides, local.slides, remote.slides, slideMerge);
  return { version: 1, width: pick("width"), height: pick("height"), transition: pick("transition"), slides: slides.length ? slides : remote.slides };
}
