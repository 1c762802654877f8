// The assistant's reading of a Slides deck through the real engine over a
// store in memory, and the refusals (kept, not a deck, unreadable content).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import slidesArea from "./index";
import { diagram, newSlide, parseDeck, serializeDeck, shape, textBox, type Deck } from "./deck";
import { DECK_DEFAULT_TRANSITION } from "./motion";

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
beforeEach(async () => {
  ({ s, store } = await workspace.open());
});
const host = () => ({ ...oruHostServices(s), ...slidesArea.oruHosts(s) });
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
