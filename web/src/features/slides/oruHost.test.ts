// The assistant's reading of a Slides deck through the real engine over a
// store in memory, and the refusals (kept, not a deck, unreadable content).
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import { themesSlice } from "../../core/data/themes";
import { testEngine } from "../../../scripts/test-engine.mjs";
import { pngOf } from "../../../../engines/image/tests/fixtures.mjs";
import slidesArea from "./index";
import { slidesHost } from "./oruHost";
import { animationOrder, diagram, newSlide, parseDeck, serializeDeck, shape, textBox, type Deck, type SlideElement } from "./deck";
import { DECK_DEFAULT_TRANSITION } from "./motion";

const oru = await loadOru();

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
beforeEach(async () => {
  ({ s, store } = await workspace.open({ slices: [themesSlice] }));
});
const host = () => ({ ...oruHostServices(s), ...slidesArea.oruHosts(s) });
// The image engine of the build tree: the front end's tests map no module
// for the page's own handle.
const imaging = await testEngine("image");
const image = imaging.module.createImageModule(imaging.engine) as { validateImage: never; process(b: Uint8Array, ops: unknown[], out: unknown): Uint8Array };
const withImages = () => ({ ...oruHostServices(s), slides: slidesHost(s, async () => image) });
const run = oruSteps(host);
const first = newSlide("s1", "Fern care");
const deck: Deck = {
  version: 1, width: 1920, height: 1080, transition: { ...DECK_DEFAULT_TRANSITION },
  slides: [
    { ...first, elements: [textBox("sub", { x: 160, y: 700, text: "A   short\ntalk" }), ...first.elements] },
    { ...newSlide("s2"), notes: "Ask about misting.", elements: [shape("a"), shape("b"), diagram("d"), textBox("t", { text: "  " })] },
  ],
};
const made = async (content: string, title = "Talk", format = "slides") => String((await s.files.create({ title, format, content, profileId: "human" })).id);

describe("Slides reading", () => {
  it("is offered only with the Slides area's host", () => {
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === "slide_read");
    expect([offered(host()), offered(oruHostServices(s)), oru.oruToolUndoable("slide_read")]).toEqual([true, false, false]);
  });

  it("reads each slide's texts top to bottom, what else it holds and its notes; refuses a kept File, another kind and unreadable content", async () => {
    const id = await made(serializeDeck(deck));
    const empty = await made("", "New talk");
    const kept = await made(serializeDeck(deck), "Kept");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const note = String((await s.files.create({ content: "# Ferns\n", profileId: "human" })).id);
    const odd = await made('{"version":1,"slides":[]}', "Odd");
    await run([
      ["slide_read", { id }, true, 'Slides of "Talk":\n1. Fern care / A short talk\n2. (no text) [2 shapes] [1 diagram] (notes: Ask about misting.)'],
      ["slide_read", { id: empty }, true, '"New talk" has no slides yet.'],
      ["slide_read", { id: kept }, false, "Could not read the deck: no file with that id."],
      ["slide_read", { id: note }, false, 'Could not read the deck: "Ferns" is not a Slides deck.'],
      ["slide_read", { id: odd }, false, "Could not read the deck: the deck's content cannot be read."],
    ]);
  });
});

describe("Slides edits", () => {
  const edits = ["slide_add", "slide_remove", "slide_reorder", "slide_duplicate", "slide_set_text", "slide_set_notes"];
  const stored = async (id: string) => parseDeck((await s.files.open(id))!.file.content)!;
  const texts = (d: Deck) => d.slides.map((x) => x.elements.filter((e) => e.kind === "text").map((e) => e.text).join(" / "));

  it("are offered with the Slides area's host and undoable", () => {
    const names = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => edits.includes(n));
    expect([names(host()), names(oruHostServices(s)), edits.map((n) => oru.oruToolUndoable(n))]).toEqual([edits, [], edits.map(() => true)]);
  });

  it.each<{ name: string; steps: [string, Record<string, unknown>, string][]; after: (d: Deck) => void }>([
    {
      name: "slides added after one, first and last, with a title",
      steps: [
        ["slide_add", { after: 1, title: "Watering" }, 'Added slide 2 to "Talk"; it has 3 slides.'],
        ["slide_add", { after: 0 }, 'Added slide 1 to "Talk"; it has 4 slides.'],
        ["slide_add", {}, 'Added slide 5 to "Talk"; it has 5 slides.'],
      ],
      after: (d) => expect(texts(d)).toEqual(["", "A   short\ntalk / Fern care", "Watering", "  ", ""]),
    },
    {
      name: "a slide removed",
      steps: [["slide_remove", { slide: 1 }, 'Removed slide 1 of "Talk"; it has 1 slide left.']],
      after: (d) => expect(d.slides.map((x) => x.id)).toEqual(["s2"]),
    },
    {
      name: "a slide copied after itself and one moved",
      steps: [
        ["slide_duplicate", { slide: 1 }, 'Copied slide 1 of "Talk" as slide 2; it has 3 slides.'],
        ["slide_reorder", { slide: 3, to: 1 }, 'Moved slide 3 of "Talk" to place 1.'],
      ],
      after: (d) => {
        expect(d.slides.map((x) => x.id).filter((id) => id === "s1" || id === "s2")).toEqual(["s2", "s1"]);
        expect(texts(d)).toEqual(["  ", "A   short\ntalk / Fern care", "A   short\ntalk / Fern care"]);
        expect(new Set(d.slides.flatMap((x) => x.elements.map((e) => e.id))).size).toBe(d.slides.reduce((n, x) => n + x.elements.length, 0));
      },
    },
    {
      name: "a text set by its place among the slide's texts",
      steps: [["slide_set_text", { slide: 1, box: 2, text: "Moss and ferns" }, 'Set text 2 of slide 1 in "Talk" (it read "A   short\ntalk").']],
      after: (d) => expect(texts(d)[0]).toBe("Moss and ferns / Fern care"),
    },
    {
      name: "notes set and cleared",
      steps: [
        ["slide_set_notes", { slide: 1, notes: " Start slow. " }, 'Set the notes of slide 1 in "Talk" (it had none).'],
        ["slide_set_notes", { slide: 2, notes: "" }, 'Cleared the notes of slide 2 in "Talk" (they read "Ask about misting.").'],
      ],
      after: (d) => expect(d.slides.map((x) => x.notes)).toEqual(["Start slow.", ""]),
    },
  ])("$name: the stored deck after, and the version before the first edit restored", async ({ steps, after }) => {
    const id = await made(serializeDeck(deck));
    await run(steps.map(([n, a, t]) => [n, { ...a, id }, true, t]));
    after(await stored(id));
    expect(await restoreFirstVersion(s, id)).toBe(steps.length);
    expect(await stored(id)).toEqual(deck);
  });

  it("refuses what the deck does not take and changes nothing", async () => {
    const id = await made(serializeDeck(deck));
    const one = await made(serializeDeck({ ...deck, slides: [deck.slides[0]] }), "Short");
    const shared = await made(serializeDeck(deck), "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "deck-1", role: "owner" } }));
    await run([
      ["slide_remove", { id, slide: 3 }, false, "Could not remove the slide: there is no slide 3; the deck has slides 1 to 2."],
      ["slide_remove", { id: one, slide: 1 }, false, "Could not remove the slide: a deck keeps at least one slide."],
      ["slide_add", { id, after: 5 }, false, "Could not add the slide: there is no slide 5; the deck has slides 1 to 2."],
      ["slide_reorder", { id, slide: 1, to: 3 }, false, "Could not move the slide: 3 is not a slide's place; the deck has slides 1 to 2."],
      ["slide_duplicate", { id, slide: 4 }, false, "Could not copy the slide: there is no slide 4; the deck has slides 1 to 2."],
      ["slide_set_text", { id, slide: 2, box: 1, text: "x" }, false, "Could not set the text: slide 2 has no text."],
      ["slide_set_text", { id, slide: 1, box: 3, text: "x" }, false, "Could not set the text: slide 1 has texts 1 to 2, not 3."],
      ["slide_set_text", { id, slide: 1, box: 1, text: "" }, false, /^Invalid arguments for slide_set_text: text: /],
      ["slide_set_notes", { id: shared, slide: 1, notes: "x" }, false,
        'Could not set the notes: "Shared" is shared, so it is changed on its screen, together with the others.'],
    ]);
    for (const f of [id, shared]) expect(await stored(f)).toEqual(deck);
  });
});

describe("Slides compositions, themes, pictures and motion", () => {
  const composing = ["slide_compose_deck", "slide_compose", "slide_set_theme", "slide_add_image", "slide_add_diagram", "slide_set_transition",
    "slide_set_animation", "slide_set_build_order"];
  const runAll = oruSteps(withImages);
  const stored = async (id: string) => parseDeck((await s.files.open(id))!.file.content)!;
  const onSlide = (d: Deck, n: number, kind: string) => d.slides[n - 1].elements.filter((e) => e.kind === kind);
  // A real 1 × 1 PNG, and the engine's own 1600 × 900 enlargement of it.
  const png = Uint8Array.from(atob("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="), (c) => c.charCodeAt(0));
  const wide = image.process(png, [{ type: "resize", width: 1600, height: 900, fit: "fill" }], { format: "png" });
  const photos = async () => {
    const note = String((await s.files.create({ title: "Garden", content: "", profileId: "human" })).id);
    const small = await s.media.put({ bytes: png, mediaType: "image/png", fileId: note });
    const big = await s.media.put({ bytes: wide, mediaType: "image/png", fileId: note });
    const text = await s.media.put({ bytes: new TextEncoder().encode("not a picture"), mediaType: "image/png", fileId: note });
    // A header claiming 60,000 × 60,000 pixels: a decompression bomb.
    const bomb = await s.media.put({ bytes: pngOf(60_000, 60_000), mediaType: "image/png", fileId: note });
    await s.files.save((await s.files.open(note))!, { content: `![moss](fg-local://${small})\n![bed](fg-local://${big})\n![odd](fg-local://${text})\n![huge](fg-local://${bomb})\n` });
    return note;
  };
  const animated: Deck = {
    ...deck,
    slides: [deck.slides[0], { ...deck.slides[1], elements: [
      textBox("t1", { x: 160, y: 100, text: "Why ferns" }), shape("a", { x: 100, y: 500 }), shape("b", { x: 900, y: 500 }), textBox("t2", { x: 160, y: 300, text: "Shade" }),
    ] }],
  };

  it("are offered with the Slides area's host and undoable", () => {
    const names = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => composing.includes(n));
    expect([names(host()), names(oruHostServices(s)), composing.map((n) => oru.oruToolUndoable(n))]).toEqual([composing, [], composing.map(() => true)]);
  });

  it.each<{ name: string; start?: Deck; steps: (ids: { id: string; note: string; theme: string }) => [string, Record<string, unknown>, string][]; after: (d: Deck, ids: { id: string }) => void | Promise<void> }>([
    {
      name: "a deck composed from an outline, its size and default transition kept",
      steps: () => [["slide_compose_deck", { slides: [{ title: "Ferns at home", body: "A short talk" }, { title: "Light", body: "Bright shade\nNo midday sun", notes: "Point at the window." }, { title: "Questions" }] },
        'Composed "Talk" anew: 3 slides (it had 2).']],
      after: (d) => {
        expect(d.slides.map((x) => x.elements.map((e) => [e.level, e.text]))).toEqual([
          [[1, "Ferns at home"], [0, "A short talk"]], [[1, "Light"], [0, "Bright shade\nNo midday sun"]], [[1, "Questions"]]]);
        expect([d.slides[1].notes, d.slides[2].elements[0].align, d.width, d.transition]).toEqual(["Point at the window.", "center", 1920, DECK_DEFAULT_TRANSITION]);
        expect(new Set(d.slides.flatMap((x) => [x.id, ...x.elements.map((e) => e.id)])).size).toBe(8);
      },
    },
    {
      name: "a slide composed at the end in the deck's dark theme, and one composed anew",
      steps: () => [
        ["slide_set_theme", { theme: "dark" }, 'Gave "Talk" the theme "Dark": the backgrounds, texts and shapes of 2 slides.'],
        ["slide_compose", { title: "Watering", body: "From below", notes: "Slowly." }, 'Added the composed slide 3 to "Talk"; it has 3 slides.'],
        ["slide_compose", { slide: 2, title: "Misting" }, 'Composed slide 2 of "Talk" anew (it held 4 elements).'],
      ],
      after: (d) => {
        expect(d.slides.map((x) => x.background)).toEqual(["#1c1c1e", "#1c1c1e", "#1c1c1e"]);
        expect(d.slides[2].elements.map((e) => [e.text, e.color])).toEqual([["Watering", "#e3ece5"], ["From below", "#c2cbc4"]]);
        expect([d.slides[1].elements.map((e) => e.text), d.slides[1].notes, d.slides[1].id]).toEqual([["Misting"], "Ask about misting.", "s2"]);
      },
    },
    {
      name: "a theme File's colours on every slide, images and diagrams left alone",
      steps: ({ theme }) => [["slide_set_theme", { theme }, 'Gave "Talk" the theme "Moss": the backgrounds, texts and shapes of 2 slides.']],
      after: (d) => {
        expect(d.slides.map((x) => x.background)).toEqual(["#f4f7ee", "#f4f7ee"]);
        expect(d.slides[0].elements.map((e) => e.color)).toEqual(["#33402a", "#20301a"]);
        expect(onSlide(d, 2, "shape").map((e) => [e.fill, e.stroke])).toEqual([["#dfe8cf", "#4d6b2f"], ["#dfe8cf", "#4d6b2f"]]);
        expect(onSlide(d, 2, "diagram")[0]).toEqual(deck.slides[1].elements[2]);
      },
    },
    {
      name: "pictures of another File copied into the deck, the large one scaled to 800 × 450, each somewhere free",
      steps: ({ note }) => [
        ["slide_add_image", { slide: 2, from: note }, 'Added image 1 of "Garden" to slide 2 of "Talk" (1 × 1).'],
        ["slide_add_image", { slide: 2, from: note, image: 2 }, 'Added image 2 of "Garden" to slide 2 of "Talk" (800 × 450).'],
      ],
      after: async (d, { id }) => {
        const pictures = onSlide(d, 2, "image");
        expect(pictures.map((e) => [e.w, e.h])).toEqual([[1, 1], [800, 450]]);
        const media = await store.transaction(async (tx) => Promise.all(pictures.map((e) => tx.get("media", e.src!.slice("fg-local://".length)))));
        expect(media.map((m) => [m?.fileId, m?.mediaType, m?.byteLength])).toEqual([[id, "image/png", png.length], [id, "image/png", wide.length]]);
        const [a, b] = pictures;
        expect(a.x + a.w <= b.x || b.x + b.w <= a.x || a.y + a.h <= b.y || b.y + b.h <= a.y).toBe(true);
      },
    },
    {
      name: "a diagram from Mermaid source",
      steps: () => [["slide_add_diagram", { slide: 2, source: "flowchart TD\n  Spore --> Fern" }, 'Added a diagram to slide 2 of "Talk"; it has 2 diagrams.']],
      after: (d) => expect(onSlide(d, 2, "diagram").map((e) => [e.source, e.w, e.h])).toEqual([[diagram("d").source, 1000, 300], ["flowchart TD\n  Spore --> Fern", 1000, 300]]),
    },
    {
      name: "transitions of the deck and of slides, a speed and a direction, and back to the deck's",
      steps: () => [
        ["slide_set_transition", { effect: "zoom", speed: "slow" }, 'Set the default transition of "Talk" to Zoom, slow.'],
        ["slide_set_transition", { slide: 2, effect: "push", direction: "top" }, 'Set the transition into slide 2 of "Talk" to Push, slow, Top to bottom.'],
        ["slide_set_transition", { slide: 1, effect: "fade", speed: "fast" },
          'Set the transition into slide 1 of "Talk" to Fade, fast. The presentation starts on this slide, so no transition plays into it.'],
        ["slide_set_transition", { slide: 1, effect: "default" }, 'Slide 1 of "Talk" follows the deck default (Zoom) again.'],
      ],
      after: (d) => expect([d.transition, d.slides.map((x) => x.transition)]).toEqual([{ effect: "zoom", duration: 600 }, [null, { effect: "push", duration: 600, direction: "top" }]]),
    },
    {
      name: "animations set, changed and removed, and the order they play in",
      start: animated,
      steps: () => [
        ["slide_set_animation", { slide: 2, number: 2, effect: "fly-in", direction: "bottom" }, 'Set the animation of text 2 on slide 2 of "Talk" to Fly in, Bottom to top, On click, No delay, 300 ms; it plays 1 of 1.'],
        ["slide_set_animation", { slide: 2, kind: "shape", number: 2, effect: "zoom", start: "after-previous", delay: 500, duration: 800 },
          'Set the animation of shape 2 on slide 2 of "Talk" to Zoom, After previous, 500 ms, 800 ms; it plays 2 of 2.'],
        ["slide_set_animation", { slide: 2, number: 1, effect: "wipe", start: "with-previous" }, 'Set the animation of text 1 on slide 2 of "Talk" to Wipe, Left to right, With previous, No delay, 300 ms; it plays 1 of 3.'],
        ["slide_set_build_order", { slide: 2, order: [{ kind: "shape", number: 2 }, { number: 1 }, { number: 2 }] }, 'Slide 2 of "Talk" now plays shape 2, text 1, text 2.'],
        ["slide_set_animation", { slide: 2, number: 1, effect: "none" }, 'Removed the animation of text 1 on slide 2 of "Talk"; 2 elements are animated on it.'],
      ],
      after: (d) => {
        const els = d.slides[1].elements;
        expect(animationOrder(d.slides[1]).map((e) => e.id)).toEqual(["b", "t2"]);
        expect(els.map((e: SlideElement) => e.animation ?? null)).toEqual([null, null,
          { effect: "zoom", direction: "left", start: "after-previous", delay: 500, duration: 800 },
          { effect: "fly-in", direction: "bottom", start: "on-click", delay: 0, duration: 300 }]);
      },
    },
    {
      name: "the reading order back",
      start: { ...animated, slides: [animated.slides[0], { ...animated.slides[1], elements: animated.slides[1].elements.map((e, i) => ({ ...e, animation: { effect: "fade", start: "on-click", delay: 0, duration: 300 }, order: 3 - i })) }] },
      steps: () => [["slide_set_build_order", { slide: 2, reading: true }, 'Slide 2 of "Talk" plays in reading order again: text 1, text 2, shape 1, shape 2.']],
      after: (d) => expect(animationOrder(d.slides[1]).map((e) => e.id)).toEqual(["t1", "t2", "a", "b"]),
    },
  ])("$name: the stored deck after, and the version before the first edit restored", async ({ start = deck, steps, after }) => {
    const id = await made(serializeDeck(start));
    const note = await photos();
    const theme = String((await s.themes.create({ name: "Moss", group: "light", colors: {
      bgPrimary: "#f4f7ee", fgPrimary: "#20301a", fgSecondary: "#33402a", accentSubtle: "#dfe8cf", accentPrimary: "#4d6b2f" } })).id);
    const list = steps({ id, note, theme });
    await runAll(list.map(([n, a, t]) => [n, { ...a, id }, true, t]));
    await after(await stored(id), { id });
    expect(await restoreFirstVersion(s, id)).toBe(list.length);
    expect(await stored(id)).toEqual(start);
  });

  it("refuses what the deck, the image or the theme does not allow and changes nothing", async () => {
    const id = await made(serializeDeck(animated));
    const note = await photos();
    const bare = String((await s.files.create({ title: "Plain", content: "No pictures.", profileId: "human" })).id);
    const kept = String((await s.files.create({ title: "Kept", content: "![x](fg-local://nope)", profileId: "human" })).id);
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    await runAll([
      ["slide_compose_deck", { id, slides: [{ notes: "only notes" }] }, false, "Could not compose the deck: a slide needs a title or body text."],
      ["slide_compose", { id, slide: 4, title: "x" }, false, "Could not compose the slide: there is no slide 4; the deck has slides 1 to 2."],
      ["slide_set_theme", { id, theme: note }, false, 'Could not set the theme: "Garden" is not a theme.'],
      ["slide_set_theme", { id, theme: "sepia" }, false, "Could not set the theme: the theme: no file with that id."],
      ["slide_add_image", { id, slide: 1, from: kept }, false, "Could not add the image: the image's File: no file with that id."],
      ["slide_add_image", { id, slide: 1, from: bare }, false, 'Could not add the image: "Plain" shows no image kept in the workspace.'],
      ["slide_add_image", { id, slide: 1, from: note, image: 5 }, false, 'Could not add the image: "Garden" shows images 1 to 4, not 5.'],
      ["slide_add_image", { id, slide: 1, from: note, image: 3 }, false, "Could not add the image: that image is not a PNG, JPEG, GIF or WebP picture."],
      ["slide_add_image", { id, slide: 1, from: note, image: 4 }, false, /^Could not add the image: that image cannot be used: The image is too large: 60000 × 60000 pixels/],
      ["slide_add_image", { id, slide: 3, from: note }, false, "Could not add the image: there is no slide 3; the deck has slides 1 to 2."],
      ["slide_add_diagram", { id, slide: 1, source: "flowchart LR\n  A --> " }, false, /^Could not add the diagram: the diagram cannot be read: Line 2: /],
      ["slide_set_transition", { id, effect: "default" }, false, "Could not set the transition: the deck default is what slides follow; give the deck an effect."],
      ["slide_set_transition", { id, slide: 2, effect: "fade", direction: "left" }, false, "Could not set the transition: Fade has no direction."],
      ["slide_set_animation", { id, slide: 2, kind: "image", number: 1, effect: "fade" }, false, "Could not set the animation: slide 2 has no image."],
      ["slide_set_animation", { id, slide: 2, kind: "shape", number: 3, effect: "fade" }, false, "Could not set the animation: slide 2 has shapes 1 to 2, not 3."],
      ["slide_set_animation", { id, slide: 2, number: 1, effect: "zoom", direction: "top" }, false, "Could not set the animation: Zoom has no direction."],
      ["slide_set_animation", { id, slide: 2, number: 1, effect: "fade", delay: 300 }, false, /^Invalid arguments for slide_set_animation: delay: /],
      ["slide_set_build_order", { id, slide: 2, reading: true }, false, "Could not set the order: nothing on slide 2 is animated."],
    ]);
    expect(await stored(id)).toEqual(animated);
    await runAll([["slide_set_animation", { id, slide: 2, number: 1, effect: "fade" }, true, /^Set the animation of text 1/],
      ["slide_set_animation", { id, slide: 2, kind: "shape", number: 1, effect: "fade" }, true, /plays 2 of 2\.$/]]);
    const before = await stored(id);
    await runAll([
      ["slide_set_build_order", { id, slide: 2, order: [{ number: 1 }] }, false, "Could not set the order: name each animated element once: text 1, shape 1."],
      ["slide_set_build_order", { id, slide: 2, order: [{ number: 1 }, { number: 1 }] }, false, "Could not set the order: name each animated element once: text 1, shape 1."],
      ["slide_set_build_order", { id, slide: 2, order: [{ number: 1 }, { number: 2 }] }, false, "Could not set the order: name each animated element once: text 1, shape 1."],
      ["slide_set_build_order", { id, slide: 2 }, false, "Could not set the order: give either the order or reading."],
    ]);
    expect(await stored(id)).toEqual(before);
  });
});
