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

// A Doc with one line, open on its screen.
async function opened() {
  const id = String((await s.files.create({ title: "Report", format: "docs", content: serializeDoc(parseDoc(JSON.stringify({ type: "doc", content: [para("One")] }))!), profileId: "human" })).id);
  const file = (await s.files.open(id))!;
  let held: DocState = parseDoc(file.file.content)!;
  const shown: (string | null)[] = [];
  const session = createRoot(() => documentSession<DocState>({
    files: s.files, history: s.history, changes: s.changes, id,
    parse: parseDoc, serialize: serializeDoc, reconcile: reconcileDocs,
    current: () => held, adopt: (d) => { held = d; }, editing: () => true,
    unreadable: () => shown.push("unreadable"), gone: () => shown.push("gone"),
    saveFailed: (k) => shown.push(k), titleFailed: () => shown.push("title"), saved: () => undefined,
    lock: (t) => shown.push(t),
  }));
  session.attach(file);
  const typed = (t: string) => { held = { ...held, doc: { ...held.doc, content: [...held.doc.content!, para(t)] } }; session.edited(); };
  const stored = async () => parseDoc((await s.files.open(id))!.file.content)!.doc;
  return { id, session, shown, typed, held: () => held.doc, stored };
}

describe("a Doc open on its screen while the assistant edits it", () => {
  it("saves what was typed first, shows what the assistant wrote, and saves later typing over it", async () => {
    const { id, session, shown, typed, held, stored } = await opened();
    typed("Two");
    await run([["doc_append", { id, text: "Three" }, true, 'Added 1 block to "Report", from line 3.']]);
    expect(shown).toEqual([BARRIER_NOTICE, null]);
    expect(docLines(await stored())).toBe("One\nTwo\nThree");
    expect(docLines(held())).toBe("One\nTwo\nThree");
    typed("Four");
    await session.flush();
    expect(docLines(await stored())).toBe("One\nTwo\nThree\nFour");
    await session.close();
  });

  it("names the typed line by the Doc as saved, and keeps the screen's link and bold under later typing", async () => {
    const { id, session, typed, held, stored } = await opened();
    typed("Two");
    await run([
      ["doc_format_blocks", { id, from: 2, bold: true }, true, 'Formatted line 2 of "Report": bold.'],
      ["doc_insert_link", { id, line: 1, url: "https://ferns.example/" }, true, 'Linked "One" on line 1 of "Report" to https://ferns.example/.'],
    ]);
    const marks = (d: JSONContent) => d.content!.map((b) => b.content!.map((t) => (t.marks ?? []).map((m) => m.type).join("+")).join(","));
    expect([marks(await stored()), marks(held())]).toEqual([["link", "bold"], ["link", "bold"]]);
    typed("Three");
    await session.flush();
    expect(marks(await stored())).toEqual(["link", "bold", ""]);
    await session.close();
  });
});
