import { describe, expect, it } from "vitest";
import { deckDefaultLabel, formatTimer, played, speedOf, transitionFrames, DECK_DEFAULT_TRANSITION } from "./motion";
import {
  addElement, animationOrder, duplicateSlide, newDeck, newSlide, readDeck, readingOrder, reconcileDeck, reorderAnimation, serializeDeck, steps,
  textBox, transitionInto, type Slide,
} from "./deck";

describe("transition speeds", () => {
  it.each([
    [100, "Fast"], [200, "Fast"], [249, "Fast"], [250, "Normal"], [300, "Normal"], [450, "Normal"], [451, "Slow"], [600, "Slow"], [1000, "Slow"],
    [Number.NaN, "Normal"],
  ])("%d ms shows as %s", (ms, label) => expect(speedOf(ms).label).toBe(label));
  it("the deck's default is a 300 ms fade", () => {
    expect(DECK_DEFAULT_TRANSITION).toEqual({ effect: "fade", duration: 300 });
    expect(deckDefaultLabel(DECK_DEFAULT_TRANSITION)).toBe("Deck default (Fade)");
  });
});

describe("reduced motion", () => {
  it.each([
    ["push", false, "push"], ["push", true, "fade"], ["slide", true, "fade"], ["zoom", true, "fade"], ["fly-in", true, "fade"], ["wipe", true, "fade"],
    ["fade", true, "fade"], ["none", true, "none"], ["zoom", false, "zoom"],
  ] as const)("%s with reduced motion %s plays as %s", (effect, reduced, want) => expect(played(effect, reduced)).toBe(want));
  it("a push moves both slides the same way", () => {
    const f = transitionFrames("push", "right")!;
    expect(f.incoming[0]).toEqual({ transform: "translate(100%, 0)" });
    expect(f.outgoing![1]).toEqual({ transform: "translate(-100%, 0)" });
    expect(transitionFrames("none")).toBeNull();
  });
});

describe("the presenter's timer", () => {
  it.each([[0, "0:00"], [59_999, "0:59"], [60_000, "1:00"], [725_000, "12:05"], [3_599_000, "59:59"], [3_723_000, "1:02:03"], [36_000_000, "10:00:00"], [-5, "0:00"]])(
    "%d ms reads %s", (ms, text) => expect(formatTimer(ms)).toBe(text));
});

describe("decks", () => {
  let n = 0;
  const id = () => `n${++n}`;
  it("plays no transition into the first slide, the deck's into the others unless a slide has its own", () => {
    let d = newDeck(id);
    d = { ...d, slides: [...d.slides, newSlide("s2"), { ...newSlide("s3"), transition: { effect: "push", duration: 600, direction: "left" } }] };
    expect(transitionInto(d, 0).effect).toBe("none");
    expect(transitionInto(d, 1)).toEqual(DECK_DEFAULT_TRANSITION);
    expect(transitionInto(d, 2).effect).toBe("push");
  });
  it("gives a duplicated slide and its elements new ids", () => {
    const d = duplicateSlide(newDeck(id), 0, id);
    const [a, b] = d.slides;
    expect(b.id).not.toBe(a.id);
    expect(b.elements.map((e) => e.id)).not.toEqual(a.elements.map((e) => e.id));
    expect(b.elements.map((e) => e.text)).toEqual(a.elements.map((e) => e.text));
  });
  it("reads what it writes and keeps other JSON unread", () => {
    const d = newDeck(id);
    expect(readDeck(serializeDeck(d))).toEqual({ kind: "deck", deck: d });
    expect(readDeck("").kind).toBe("new");
    expect(readDeck('{"type":"doc"}')).toEqual({ kind: "unreadable", message: "This File is not a presentation" });
  });
  it("merges both sides' new slides and each side's own edit", () => {
    const b = newDeck(id);
    const local = { ...b, slides: [{ ...b.slides[0], notes: "mine" }, newSlide("mine")] };
    const remote = { ...b, transition: { effect: "zoom" as const, duration: 200 }, slides: [{ ...b.slides[0], background: "#000000" }, newSlide("theirs")] };
    const m = reconcileDeck(b, local, remote);
    expect(m.slides.map((s) => s.id).sort()).toEqual([b.slides[0].id, "mine", "theirs"].sort());
    expect([m.slides[0].notes, m.slides[0].background, m.transition.effect]).toEqual(["mine", "#000000", "zoom"]);
  });
});

describe("animation order", () => {
  const anim = (start: "on-click" | "on-enter" | "after-previous", delay = 0) => ({ effect: "fade" as const, start, delay, duration: 300 });
  const slide = (): Slide => {
    let s = newSlide("s");
    const d = { ...newDeck(() => "x"), slides: [s] };
    const els = [
      textBox("low", { y: 600, x: 100, animation: anim("on-click") }),
      textBox("top-right", { y: 100, x: 900, animation: anim("on-enter", 250) }),
      textBox("top-left", { y: 100, x: 100, animation: anim("on-click") }),
      textBox("still", { y: 50, x: 50 }),
    ];
    s = els.reduce((acc, e) => addElement(acc, "s", e), d).slides[0];
    return s;
  };
  it("follows reading order until reordered, and back", () => {
    expect(animationOrder(slide()).map((e) => e.id)).toEqual(["top-left", "top-right", "low"]);
    const later = reorderAnimation(slide(), "top-left", 1);
    expect(animationOrder(later).map((e) => e.id)).toEqual(["top-right", "top-left", "low"]);
    expect(animationOrder(readingOrder(later)).map((e) => e.id)).toEqual(["top-left", "top-right", "low"]);
  });
  it("groups a click's animation with those that come with it", () => {
    const st = steps(slide());
    expect(st.map((s) => s.items.map((i) => `${i.element.id}@${i.at}`))).toEqual([[], ["top-left@0", "top-right@250"], ["low@0"]]);
  });
});
