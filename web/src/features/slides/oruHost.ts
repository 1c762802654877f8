// The assistant's reading of a Slides deck and its edits. Each slide's texts
// are read in the order they stand on it (top to bottom, then left to
// right), with what else it holds and its speaker notes, from the stored
// deck; an edit names a slide by its number and a text by its number among
// the texts read, and is written as the screen writes it
// (core/workspace/assistantEdit).
import type { WorkspaceServices } from "../../core/workspace/services";
import { editStored, type StoredKind } from "../../core/workspace/assistantEdit";
import { duplicateSlide, insertSlide, newSlide, parseDeck, patchElement, patchSlide, readDeck, removeSlide, serializeDeck, type Deck, type Slide, type SlideElement } from "./deck";

const DECK: StoredKind<Deck> = { parse: parseDeck, serialize: serializeDeck, unreadable: "the deck's content cannot be read, so it is left as it is" };

export interface SlideEdit { slide: number; text?: string; box?: number; notes?: string; title?: string; after?: number; to?: number }

// The texts as the assistant reads them: filled text boxes in reading order.
const textsOf = (slide: Slide): SlideElement[] =>
  [...slide.elements].sort((a, b) => a.y - b.y || a.x - b.x).filter((e) => e.kind === "text" && !!e.text?.trim());
const newId = () => crypto.randomUUID().slice(0, 8);

export function slidesHost(s: WorkspaceServices) {
  function slideOf(deck: Deck, n: number): Slide {
    const slide = Number.isInteger(n) && n >= 1 ? deck.slides[n - 1] : undefined;
    if (!slide) throw new Error(`there is no slide ${n}; the deck has slides 1 to ${deck.slides.length}`);
    return slide;
  }
  const edit = <R>(fileId: string, change: (deck: Deck) => { doc: Deck; result: R }) => editStored(s, fileId, DECK, change);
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
  };
}
