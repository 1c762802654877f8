// A shared Doc's live document: the owner's seed holds the whole Doc (its
// nodes, marks and attributes, the page setup and palette), a peer reads
// the same back after the update travels, and the page setup read from it
// is checked as a stored one is.
import { describe, expect, it } from "vitest";
import * as Y from "yjs";
import { yDocToProsemirrorJSON } from "@tiptap/y-tiptap";
import { DEFAULT_PAGE_SETUP } from "./pageSetup";
import { FRAGMENT, META_MAP, PALETTE_MAP, SETUP_KEY, followShared, hasRichBody, seedShared, sharedPalette, sharedSetup, writeSharedSetup } from "./shared";
import type { DocState } from "./storedForm";

const state: DocState = {
  doc: {
    type: "doc",
    content: [
      { type: "heading", attrs: { level: 2, textAlign: "center", keepTogether: true }, content: [{ type: "text", text: "Plan" }] },
      { type: "paragraph", attrs: { textAlign: null, keepTogether: false }, content: [
        { type: "text", text: "Bold", marks: [{ type: "bold" }] }, { type: "text", text: " and plain" }] },
      { type: "pageBreak" },
      { type: "paragraph", attrs: { textAlign: null, keepTogether: false } },
    ],
  },
  pageSetup: { ...DEFAULT_PAGE_SETUP, pageSize: "a4", orientation: "landscape", marginTop: 0.5 },
  palette: { "#aa0000": 2 },
};

// The seed as a peer gets it: one update, applied to a document of its own.
function peerOf(seeded: Y.Doc): Y.Doc {
  const peer = new Y.Doc();
  Y.applyUpdate(peer, Y.encodeStateAsUpdate(seeded));
  return peer;
}

describe("a shared Doc's live document", () => {
  it("holds the Doc its owner shared, read back the same by a peer", () => {
    const seeded = new Y.Doc();
    expect(hasRichBody(seeded)).toBe(false);
    seedShared(state)(seeded);
    const peer = peerOf(seeded);
    expect(hasRichBody(peer)).toBe(true);
    const back = yDocToProsemirrorJSON(peer, FRAGMENT) as { content: { type: string; content?: unknown }[] };
    expect(back.content[0]).toMatchObject({ type: "heading", attrs: { level: 2, textAlign: "center", keepTogether: true } });
    expect(back.content[1].content).toEqual(state.doc.content![1].content);
    expect(back.content.map((n) => n.type)).toEqual(["heading", "paragraph", "pageBreak", "paragraph"]);
    expect(sharedSetup(peer)).toEqual({ setup: state.pageSetup });
    expect(sharedPalette(peer)).toEqual({ "#aa0000": 2 });
  });

  it("reads its page setup as a stored one: defaults for what is missing, a wrong value refused", () => {
    const cases: [unknown, unknown][] = [
      [undefined, { setup: DEFAULT_PAGE_SETUP }],
      [{ orientation: "landscape" }, { setup: { ...DEFAULT_PAGE_SETUP, orientation: "landscape" } }],
      [{ marginTop: 0.2 }, { error: "Stored Docs page setup marginTop must be a finite number between 0.25 and 3" }],
      [{ headerEnabled: "yes" }, { error: "Stored Docs page setup headerEnabled must be a boolean" }],
    ];
    for (const [stored, read] of cases) {
      const doc = new Y.Doc();
      if (stored !== undefined) doc.getMap(META_MAP).set(SETUP_KEY, stored);
      expect(sharedSetup(doc), JSON.stringify(stored)).toEqual(read);
    }
    const doc = new Y.Doc();
    const palette = doc.getMap(PALETTE_MAP);
    palette.set("#00ff00", 1);
    palette.set("#FF0000", 1);
    palette.set("#0000ff", -1);
    expect(sharedPalette(doc)).toEqual({ "#00ff00": 1 });
  });

  it("tells a page setup or palette change, not the other things kept beside them", () => {
    const doc = new Y.Doc();
    let told = 0;
    const off = followShared(doc, () => told++);
    doc.getMap(META_MAP).set("title", "Other");
    expect(told).toBe(0);
    writeSharedSetup(doc, { ...DEFAULT_PAGE_SETUP, pageSize: "legal" });
    doc.getMap(PALETTE_MAP).set("#112233", 3);
    expect(told).toBe(2);
    off();
    writeSharedSetup(doc, DEFAULT_PAGE_SETUP);
    expect(told).toBe(2);
  });
});
