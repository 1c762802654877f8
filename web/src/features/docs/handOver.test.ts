// The assistant's edit of a Doc its screen holds open, through the real
// engine over a store in memory and the screen session every structured
// File's screen shares: the words typed and not yet saved are saved before
// the assistant reads the Doc, the screen takes what it wrote, and what is
// typed after is saved on top of it.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createRoot } from "solid-js";
import type { JSONContent } from "@tiptap/core";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps } from "../../core/workspace/testing/oru";
import { documentSession } from "../../core/workspace/documentSession";
import { BARRIER_NOTICE } from "../../core/workspace/barrier";
import docsArea from "./index";
import { reconcileDocs } from "./reconcile";
import { docLines, parseDoc, serializeDoc, type DocState } from "./storedForm";

const workspace = testWorkspace();
let s: WorkspaceServices;
beforeEach(async () => {
  ({ s } = await workspace.open());
  // The page the screen and the assistant's host meet in.
  vi.stubGlobal("window", Object.assign(new EventTarget(), { document: new EventTarget() }));
});
afterEach(() => void vi.unstubAllGlobals());
const run = oruSteps(() => ({ ...oruHostServices(s), ...docsArea.oruHosts(s) }));
const para = (t: string): JSONContent => ({ type: "paragraph", content: [{ type: "text", text: t }] });

describe("a Doc open on its screen while the assistant edits it", () => {
  it("saves what was typed first, shows what the assistant wrote, and saves later typing over it", async () => {
    const id = String((await s.files.create({ title: "Report", format: "docs", content: serializeDoc(parseDoc(JSON.stringify({ type: "doc", content: [para("One")] }))!), profileId: "human" })).id);
    const opened = (await s.files.open(id))!;
    let held: DocState = parseDoc(opened.file.content)!;
    const shown: (string | null)[] = [];
    const session = createRoot(() => documentSession<DocState>({
      files: s.files, history: s.history, changes: s.changes, id,
      parse: parseDoc, serialize: serializeDoc, reconcile: reconcileDocs,
      current: () => held, adopt: (d) => { held = d; }, editing: () => true,
      unreadable: () => shown.push("unreadable"), gone: () => shown.push("gone"),
      saveFailed: (k) => shown.push(k), titleFailed: () => shown.push("title"), saved: () => undefined,
      lock: (t) => shown.push(t),
    }));
    session.attach(opened);
    const typed = (t: string) => { held = { ...held, doc: { ...held.doc, content: [...held.doc.content!, para(t)] } }; session.edited(); };
    const stored = async () => docLines(parseDoc((await s.files.open(id))!.file.content)!.doc);

    typed("Two");
    await run([["doc_append", { id, text: "Three" }, true, 'Added 1 block to "Report", from line 3.']]);
    expect(shown).toEqual([BARRIER_NOTICE, null]);
    expect(await stored()).toBe("One\nTwo\nThree");
    expect(docLines(held.doc)).toBe("One\nTwo\nThree");
    typed("Four");
    await session.flush();
    expect(await stored()).toBe("One\nTwo\nThree\nFour");
    await session.close();
  });
});
