// A shared Doc in its live document: the rich text in the fragment
// "prosemirror", the palette in the map "palette" and the page setup under
// "docsPageSetup" in the map "meta". The owner seeds it from the Doc as it
// stands; everyone's editor edits the fragment, and the page setup and the
// palette are read from the maps as they change.
import { getSchema } from "@tiptap/core";
import { prosemirrorJSONToYXmlFragment } from "@tiptap/y-tiptap";
import type * as Y from "yjs";
import { docExtensions } from "./extensions";
import { readPageSetup, type PageSetup } from "./pageSetup";
import { readPalette, type DocState, type Palette } from "./storedForm";

export const FRAGMENT = "prosemirror";
export const PALETTE_MAP = "palette";
export const META_MAP = "meta";
export const SETUP_KEY = "docsPageSetup";

export const TEXT = {
  sharingNotReady: "Document sharing is not ready",
  metadataNotReady: "Sharing metadata is not ready",
  authorityChanged: "Document selection or authority changed before sharing",
  noRichBody: "The shared document has no compatible rich-text body. Its original content is preserved; shared initialization needs its V2 owner.",
  setupUnavailable: "Shared page setup is unavailable",
  setupWaiting: "Shared page layout editing is waiting for its collaboration owner.",
  shared: "The document is shared.",
} as const;

export const sharedFailed = (failed: number) =>
  `The document was shared, but ${failed} invitation${failed === 1 ? "" : "s"} didn't go out. Share again to retry.`;

// The live document's first state, from the Doc as this editor holds it.
export function seedShared(state: DocState): (doc: Y.Doc) => void {
  return (doc) => {
    doc.transact(() => {
      prosemirrorJSONToYXmlFragment(getSchema(docExtensions()), state.doc, doc.getXmlFragment(FRAGMENT));
      doc.getMap(META_MAP).set(SETUP_KEY, { ...state.pageSetup });
      const palette = doc.getMap<number>(PALETTE_MAP);
      for (const [colour, n] of Object.entries(state.palette)) palette.set(colour, n);
    });
  };
}

export const hasRichBody = (doc: Y.Doc) => doc.getXmlFragment(FRAGMENT).length > 0;

// The page setup the live document holds: missing fields take the
// defaults, a wrong value is refused as a stored one is.
export function sharedSetup(doc: Y.Doc): { setup: PageSetup } | { error: string } {
  return readPageSetup(doc.getMap(META_MAP).get(SETUP_KEY));
}

export const sharedPalette = (doc: Y.Doc): Palette => readPalette(doc.getMap(PALETTE_MAP).toJSON());

// Only the collaboration owner writes the page setup.
export function writeSharedSetup(doc: Y.Doc, setup: PageSetup) {
  doc.getMap(META_MAP).set(SETUP_KEY, { ...setup });
}

// Calls `changed` when another person (or this one) changes the page setup
// or the palette; answers the unsubscribe.
export function followShared(doc: Y.Doc, changed: () => void): () => void {
  const meta = doc.getMap(META_MAP);
  const palette = doc.getMap(PALETTE_MAP);
  const onMeta = (e: Y.YMapEvent<unknown>) => { if (e.keysChanged.has(SETUP_KEY)) changed(); };
  const onPalette = () => changed();
  meta.observe(onMeta);
  palette.observe(onPalette);
  return () => {
    meta.unobserve(onMeta);
    palette.unobserve(onPalette);
  };
}
