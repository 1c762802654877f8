// The assistant's reading of a Slides deck through the real engine over a
// store in memory, and the refusals (kept, not a deck, unreadable content).
import { beforeEach, describe, expect, it } from "vitest";
import oru from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps } from "../../core/workspace/testing/oru";
import slidesArea from "./index";
import { diagram, newSlide, serializeDeck, shape, textBox, type Deck } from "./deck";
import { DECK_DEFAULT_TRANSITION } from "./motion";

const workspace = testWorkspace();
let s: WorkspaceServices;
beforeEach(async () => {
  ({ s } = await workspace.open());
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
