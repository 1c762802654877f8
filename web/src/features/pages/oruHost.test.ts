// The assistant's reading of a Page through the real engine over a store in
// memory: its blocks in order with their words, and the refusals (kept, not
// a Page, content the editor does not read).
import { beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { oruHostServices } from "../../core/workspace/oruHost";
import type { WorkspaceServices } from "../../core/workspace/services";
import { testWorkspace } from "../../core/workspace/testing/workspace";
import { oruSteps, restoreFirstVersion } from "../../core/workspace/testing/oru";
import type { RecordStore } from "../../core/store/records";
import { installFileKinds } from "../../core/model/fileKinds";
import { render } from "../../core/render";
import { parsePage } from "./model";
import pagesArea from "./index";
import docsArea from "../docs/index";
import scriptsArea from "../scripts/index";

const oru = await loadOru();

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
beforeEach(async () => {
  ({ s, store } = await workspace.open());
});
const host = () => ({ ...oruHostServices(s), ...pagesArea.oruHosts(s) });
const run = oruSteps(host);
const atom = (id: string, kind: string, block: Record<string, unknown>) => ({ type: "pageBlock", attrs: { id, kind, block } });
const doc = {
  type: "doc",
  content: [
    atom("h", "header", { name: "Rye & Co", tagline: "Bread daily" }),
    { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Opening" }] },
    { type: "paragraph", content: [{ type: "text", text: "Come by " }, { type: "text", text: "early", marks: [{ type: "italic" }] }] },
    { type: "paragraph" },
    atom("pic", "image", { src: "fg-local://m1", alt: "A loaf" }),
    atom("d", "divider", {}),
  ],
};
const made = async (content: string, title = "Bakery", format = "page") => String((await s.files.create({ title, format, content, profileId: "human" })).id);

describe("Page reading", () => {
  it("is offered only with the Pages area's host", () => {
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === "page_get_outline");
    expect([offered(host()), offered(oruHostServices(s)), oru.oruToolUndoable("page_get_outline")]).toEqual([true, false, false]);
  });

  it("lists a stored Page's blocks with their words; refuses a kept File, another kind and unreadable content", async () => {
    const id = await made(JSON.stringify({ version: 1, editor: "inline", doc }));
    const formKept = await made(JSON.stringify({ version: 1, blocks: [{ id: "f", kind: "faq", block: {} }] }), "Form page");
    const empty = await made("", "Empty");
    const kept = await made(JSON.stringify({ version: 1, doc }), "Kept");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const sheet = await made("", "Budget", "sheet");
    const odd = await made('{"version":2}', "Odd");
    await run([
      ["page_get_outline", { id }, true, 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Image: A loaf\n5. Divider'],
      ["page_get_outline", { id: formKept }, true, 'Blocks of "Form page":\n1. FAQ'],
      ["page_get_outline", { id: empty }, true, '"Empty" has no blocks yet.'],
      ["page_get_outline", { id: kept }, false, "Could not read the Page: no file with that id."],
      ["page_get_outline", { id: sheet }, false, 'Could not read the Page: "Budget" is not a Page.'],
      ["page_get_outline", { id: odd }, false, "Could not read the Page: the Page's content cannot be read."],
    ]);
    expect((await s.files.open(odd))!.file.content).toBe('{"version":2}');
  });
});

describe("Page edits", () => {
  const outline = async (id: string) => {
    const action = oru.toolCallToAction({ id: "call", name: "page_get_outline", arguments: { id } })!;
    return (JSON.parse(await oru.executeActionHosted(action, host(), "2027-01-10T09:00:00.000Z")) as { content: string }).content;
  };
  const start = 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Image: A loaf\n5. Divider';

  it("are offered with the Pages area's host and undoable", () => {
    const edits = ["page_add_block", "page_update_block", "page_remove_block"];
    const names = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => edits.includes(n));
    expect([names(host()), names(oruHostServices(s)), edits.map((n) => oru.oruToolUndoable(n))]).toEqual([edits, [], [true, true, true]]);
  });

  it.each<{ name: string; steps: [string, Record<string, unknown>, string][]; after: string }>([
    {
      name: "text added after a block and at the end",
      steps: [
        ["page_add_block", { after: 3, text: "## Menu\nRye, spelt." }, 'Added 2 blocks to "Bakery", from block 4.'],
        ["page_add_block", { text: "See you soon." }, 'Added 1 block to "Bakery", from block 8.'],
      ],
      after: 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Heading 2: Menu\n5. Text: Rye, spelt.\n6. Image: A loaf\n7. Divider\n8. Text: See you soon.',
    },
    {
      name: "a heading's words replaced",
      steps: [["page_update_block", { block: 2, text: "Hours" }, 'Replaced the words of block 2 of "Bakery" (it read "Opening").']],
      after: 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Hours\n3. Text: Come by early\n4. Image: A loaf\n5. Divider',
    },
    {
      name: "a configured block removed",
      steps: [["page_remove_block", { block: 4 }, 'Removed block 4 of "Bakery" (Image: "A loaf").']],
      after: 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Divider',
    },
  ])("$name: the stored Page after, and the version before the first edit restored", async ({ steps, after }) => {
    const id = await made(JSON.stringify({ version: 1, editor: "inline", doc }));
    await run(steps.map(([n, a, t]) => [n, { ...a, id }, true, t]));
    expect(await outline(id)).toBe(after);
    expect(await restoreFirstVersion(s, id)).toBe(steps.length);
    expect(await outline(id)).toBe(start);
  });

  it("refuses what the Page does not take and changes nothing", async () => {
    const content = JSON.stringify({ version: 1, editor: "inline", doc });
    const id = await made(content);
    const one = await made(JSON.stringify({ version: 1, editor: "inline", doc: { type: "doc", content: [doc.content[1]] } }), "One");
    const shared = await made(content, "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "p-1", role: "owner" } }));
    await run([
      ["page_update_block", { id, block: 1, text: "x" }, false, "Could not change the block: block 1 is a configured block, set up on the Page's screen."],
      ["page_update_block", { id, block: 9, text: "x" }, false, "Could not change the block: there is no block 9; the Page has blocks 1 to 5."],
      ["page_add_block", { id, after: 6, text: "x" }, false, "Could not add to the Page: there is no block 6; the Page has blocks 1 to 5."],
      ["page_add_block", { id, text: "\n \n" }, false, "Could not add to the Page: the text is empty."],
      ["page_remove_block", { id: one, block: 1 }, false, "Could not remove the block: it is the Page's last block, and a Page is not emptied."],
      ["page_remove_block", { id: shared, block: 1 }, false,
        'Could not remove the block: "Shared" is shared, so it is changed on its screen, together with the others.'],
    ]);
    for (const f of [id, shared]) expect((await s.files.open(f))!.file.content).toBe(content);
    expect(parsePage((await s.files.open(one))!.file.content)!.doc.content).toHaveLength(1);
  });
});

describe("Pages composed, themed and their links listed", () => {
  installFileKinds([...pagesArea.fileKinds, ...docsArea.fileKinds, ...scriptsArea.fileKinds]);
  const outline = async (id: string) => {
    const action = oru.toolCallToAction({ id: "call", name: "page_get_outline", arguments: { id } })!;
    return (JSON.parse(await oru.executeActionHosted(action, host(), "2027-01-10T09:00:00.000Z")) as { content: string }).content;
  };
  const stored = async (id: string) => parsePage((await s.files.open(id))!.file.content)!;
  const atoms = async (id: string) => ((await stored(id)).doc.content ?? []).filter((n) => n.type === "pageBlock").map((n) => [n.attrs!.kind, n.attrs!.block]);
  const start = 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 2: Opening\n3. Text: Come by early\n4. Image: A loaf\n5. Divider';
  const bakery = () => made(JSON.stringify({ version: 1, editor: "inline", doc }));
  const theme = (block: Record<string, unknown>) => atom("t", "theme", { palette: "warm", source: "page", primary: "#2d5a27", accent: "#c8a24a", background: "plain", themeFileId: "theme-1", ...block });

  it("are offered with the Pages area's host; composing and the theme are undoable, the links a reading", () => {
    const tools = ["page_compose", "page_set_theme", "page_link_inventory"];
    const names = (h: Record<string, unknown>) => oru.offeredTools(h).map((t) => t.name).filter((n) => tools.includes(n));
    expect([names(host()), names(oruHostServices(s)), tools.map((n) => oru.oruToolUndoable(n))]).toEqual([tools, [], [true, true, false]]);
  });

  it.each<{ name: string; blocks: Record<string, unknown>[]; theme?: Record<string, unknown>; said: string; after: string; kinds: unknown[] }>([
    {
      name: "written text in the editor's blocks and configured blocks with their fields",
      blocks: [
        { kind: "header", fields: { name: "Rye & Co", tagline: "Bread daily", links: [{ kind: "instagram", value: "@rye" }, { kind: "email", value: "hi@rye.example" }] } },
        { text: "# Welcome\nFresh **rye** and *spelt*; [order](https://rye.example/order(now)).\n- Rye\n- Spelt\n1. Knead\n> Worth the wait\n---" },
        { kind: "inventory", fields: { layout: "list", categories: [{ name: "Loaves", items: [{ name: "Rye", price: 4.5, image: "fg-local://m1" }] }] } },
        { kind: "action", fields: { label: "Call us", action: "phone", phone: "+49 30 1234" } },
      ],
      said: 'Composed "Bakery" anew: 9 blocks, with the Warm palette for its theme.',
      after: 'Blocks of "Bakery":\n1. Header: Rye & Co\n2. Heading 1: Welcome\n3. Text: Fresh rye and spelt; order.\n4. Text: Rye Spelt\n5. Text: Knead\n6. Text: Worth the wait\n7. Inventory\n8. Button: Call us\n9. Theme',
      kinds: [
        ["header", expect.objectContaining({ name: "Rye & Co", tagline: "Bread daily", links: [{ kind: "instagram", value: "@rye" }, { kind: "email", value: "hi@rye.example" }] })],
        ["inventory", expect.objectContaining({ layout: "list", showPrices: true, categories: [{ name: "Loaves", items: [{ name: "Rye", price: 4.5, image: "fg-local://m1" }] }] })],
        ["action", expect.objectContaining({ label: "Call us", action: "phone", phone: "+49 30 1234", style: "primary" })],
        // The Page's theme stays, with what made it the app's theme.
        ["theme", expect.objectContaining({ palette: "warm", themeFileId: "theme-1" })],
      ],
    },
    {
      name: "a theme given over the one the Page has",
      blocks: [{ text: "Open daily" }],
      theme: { palette: "dark", primary: "#abc", background: "tinted" },
      said: 'Composed "Bakery" anew: 2 blocks, with the Dark palette for its theme.',
      after: 'Blocks of "Bakery":\n1. Text: Open daily\n2. Theme',
      kinds: [["theme", { palette: "dark", source: "page", primary: "#aabbcc", accent: "#c8a24a", background: "tinted", themeFileId: "theme-1" }]],
    },
    {
      name: "addresses the Page would not open left out, markup kept as the words it is",
      blocks: [
        { text: "<script>alert(1)</script> [Menu](javascript:alert(2)) [Mail](mailto:hi@rye.example)" },
        { kind: "links", fields: { links: [{ kind: "website", value: " JaVa\tScript:alert(3)" }, { kind: "phone", value: "+49 30 1234" }] } },
        { kind: "image", fields: { src: "data:image/svg+xml,<svg onload=alert(4)>", link: "vbscript:x", title: "Loaf" } },
        { kind: "action", fields: { label: "Order", url: "javascript:alert(5)" } },
      ],
      said: 'Composed "Bakery" anew: 5 blocks, with the Warm palette for its theme. Left out 5 addresses the Page would not open (it opens only web, mail and phone addresses): ' +
        '"javascript:alert(2)", "JaVa\tScript:alert(3)", "data:image/svg+xml,<svg onload=alert(4)>", "vbscript:x", "javascript:alert(5)".',
      after: 'Blocks of "Bakery":\n1. Text: <script>alert(1)</script> Menu Mail\n2. Links\n3. Image: Loaf\n4. Button: Order\n5. Theme',
      kinds: [
        ["links", { links: [{ kind: "website", value: "" }, { kind: "phone", value: "+49 30 1234" }] }],
        ["image", expect.objectContaining({ src: "", link: "", title: "Loaf" })],
        ["action", expect.objectContaining({ label: "Order", url: "" })],
        ["theme", expect.objectContaining({ palette: "warm" })],
      ],
    },
  ])("$name: the stored Page after, and the version before restored", async ({ blocks, theme: given, said, after, kinds }) => {
    const id = await made(JSON.stringify({ version: 1, editor: "inline", doc: { ...doc, content: [...doc.content, theme({})] } }));
    await run([["page_compose", { id, blocks, ...(given ? { theme: given } : {}) }, true, said]]);
    expect(await outline(id)).toBe(after);
    expect(await atoms(id)).toEqual(kinds);
    const page = await stored(id);
    // What the Page's editor would hold, and what its published form shows.
    const content = JSON.stringify(page);
    expect([/javascript|vbscript|data:/i.test(content), /<script/i.test(render.pageToHtml({ version: 1, editor: "inline", doc: page.doc }))]).toEqual([false, false]);
    expect(await restoreFirstVersion(s, id)).toBe(1);
    expect(await outline(id)).toBe(start + "\n6. Theme");
  });

  it("writes the text's marks and links as the editor's own", async () => {
    const id = await bakery();
    await run([["page_compose", { id, blocks: [{ text: "## Hours\nOpen **early**, [map](https://rye.example/map)" }] }, true, 'Composed "Bakery" anew: 2 blocks.']]);
    expect((await stored(id)).doc.content).toEqual([
      { type: "heading", attrs: { level: 2 }, content: [{ type: "text", text: "Hours" }] },
      { type: "paragraph", content: [{ type: "text", text: "Open " }, { type: "text", marks: [{ type: "bold" }], text: "early" }, { type: "text", text: ", " },
        { type: "text", marks: [{ type: "link", attrs: { href: "https://rye.example/map", target: "_blank", rel: "noopener noreferrer nofollow", class: null, title: null } }], text: "map" }] },
    ]);
  });

  it.each<{ name: string; steps: [string, Record<string, unknown>, string][]; kind: Record<string, unknown> }>([
    {
      name: "a theme added to a Page without one, its short colour written out",
      steps: [["page_set_theme", { palette: "cool", primary: "#abc" }, 'Added a theme to "Bakery": the Cool palette, its own colours #aabbcc and #c8a24a, a plain background. The Page\'s "Use as app theme" makes it the app\'s theme.']],
      kind: { palette: "cool", source: "page", primary: "#aabbcc", accent: "#c8a24a", background: "plain" },
    },
    {
      name: "the theme changed twice",
      steps: [
        ["page_set_theme", { accent: "#112233", background: "tinted" }, 'Added a theme to "Bakery": the Warm palette, its own colours #2d5a27 and #112233, the background tinted with the primary colour. The Page\'s "Use as app theme" makes it the app\'s theme.'],
        ["page_set_theme", { source: "app", palette: "dark" }, 'Set the theme of "Bakery": the Dark palette, matching the app theme. The Page\'s "Use as app theme" makes it the app\'s theme.'],
      ],
      kind: { palette: "dark", source: "app", primary: "#2d5a27", accent: "#112233", background: "tinted" },
    },
  ])("$name: the stored theme, and the Page before restored", async ({ steps, kind }) => {
    const id = await bakery();
    await run(steps.map(([n, a, t]) => [n, { ...a, id }, true, t]));
    expect(await atoms(id)).toEqual([...(await atoms(await bakery())), ["theme", kind]]);
    expect(await outline(id)).toBe(start + "\n6. Theme");
    expect(await restoreFirstVersion(s, id)).toBe(steps.length);
    expect(await outline(id)).toBe(start);
  });

  it("refuses what the Page's screen would not take and changes nothing", async () => {
    const content = JSON.stringify({ version: 1, editor: "inline", doc });
    const id = await made(content);
    const shared = await made(content, "Shared");
    await store.transaction(async (tx) => tx.put("files", { ...(await tx.get("files", shared))!, collab: { scopeId: "p-1", role: "owner" } }));
    const report = await made("", "Report", "docs");
    const gone = await made("", "Old", "docs");
    await s.files.trash(gone);
    const why = "Could not compose the Page: ";
    await run([
      ["page_compose", { id, blocks: [{ kind: "header", fields: { name: "A" } }, { kind: "header", fields: { name: "B" } }] }, false, why + "a Page holds one Header block."],
      ["page_compose", { id, blocks: [{ text: "x" }], theme: { primary: "#12345" } }, false, why + "Colors must be hex values like #2d5a27."],
      ["page_compose", { id, blocks: [{ text: "x", kind: "text" }] }, false, why + "block 1 is either text or a configured block of a kind."],
      ["page_compose", { id, blocks: [{ text: "x", fields: { a: 1 } }] }, false, why + "block 1 is text, which has no fields."],
      ["page_compose", { id, blocks: [{ kind: "theme" }] }, false, "Invalid arguments for page_compose: blocks[0].kind: must be one of the allowed values."],
      ["page_compose", { id, blocks: [{ text: "x" }, { kind: "inventory", fields: { prices: true } }] }, false,
        why + "block 2 (Inventory): prices is not one of its fields (layout, showPrices, categories)."],
      ["page_compose", { id, blocks: [{ kind: "inventory", fields: { categories: [{ items: [{ name: "Rye", price: "4.50" }] }] } }] }, false,
        why + "block 1 (Inventory): categories 1: items 1: price is a number of at least 0."],
      ["page_compose", { id, blocks: [{ kind: "action", fields: { style: "loud" } }] }, false, why + 'block 1 (Button): style is one of "primary", "secondary", "outline".'],
      ["page_compose", { id, blocks: [{ kind: "file", fields: { fileId: "nope" } }] }, false, why + "block 1 (Embed File): there is no File with the id nope."],
      ["page_compose", { id, blocks: [{ kind: "file", fields: { fileId: gone } }] }, false, why + 'block 1 (Embed File): "Old" is in Trash.'],
      ["page_compose", { id, blocks: [{ kind: "stream", fields: { fileId: report } }] }, false, why + 'block 1 (Run Script): "Report" is not a Script.'],
      ["page_compose", { id, blocks: [{ kind: "notes", fields: { folderId: "f-none" } }] }, false, why + "block 1 (Files): there is no folder with the id f-none."],
      ["page_compose", { id, blocks: [{ kind: "tasks", fields: { tagIds: ["t-none"] } }] }, false, why + "block 1 (Tasks): there is no tag with the id t-none."],
      ["page_compose", { id, blocks: [{ text: "\n  \n" }] }, false, why + "nothing given would show on the Page, and a Page is not emptied."],
      ["page_compose", { id: shared, blocks: [{ text: "x" }] }, false, why + '"Shared" is shared, so it is changed on its screen, together with the others.'],
      ["page_compose", { id: report, blocks: [{ text: "x" }] }, false, why + '"Report" is not a Page.'],
      ["page_set_theme", { id }, false, "Could not set the Page's theme: nothing to set: give the palette, the colours or the background."],
      ["page_set_theme", { id, primary: "#2d5a2780" }, false, "Could not set the Page's theme: The primary colour must be opaque: use #rgb or #rrggbb."],
      ["page_set_theme", { id, accent: "green" }, false, "Could not set the Page's theme: Colors must be hex values like #2d5a27."],
      ["page_set_theme", { id: shared, palette: "dark" }, false, `Could not set the Page's theme: "Shared" is shared, so it is changed on its screen, together with the others.`],
    ]);
    for (const f of [id, shared]) expect((await s.files.open(f))!.file.content).toBe(content);
    expect(await s.history.snapshotsForEntity("file", id)).toEqual([]);
  });

  it("lists the Page's links by block, each checked as the Page shows it", async () => {
    const menu = await made("", "Menu", "docs");
    const kept = await made("", "Ledger", "docs");
    await s.files.save((await s.files.open(kept))!, { oruAccess: false });
    const old = await made("", "Old", "docs");
    await s.files.trash(old);
    const script = await made("", "Bake", "stream");
    const folder = await s.folders.create({ name: "Recipes" });
    const tag = await s.tags.create({ name: "bread", profileId: "human" });
    const link = (text: string, href: string) => ({ type: "text", text, marks: [{ type: "link", attrs: { href } }] });
    const id = await made(JSON.stringify({ version: 1, editor: "inline", doc: { type: "doc", content: [
      atom("h", "header", { name: "Rye & Co", links: [{ kind: "instagram", value: "@rye" }, { kind: "email", value: "hi@rye.example" }] }),
      { type: "paragraph", content: [{ type: "text", text: "See " }, link("the map", "https://rye.example/map"), { type: "text", text: " or " }, link("this", "javascript:alert(1)")] },
      atom("g", "gallery", { images: [{ src: "https://rye.example/a.jpg", alt: "Crust", link: "https://rye.example/crust" }] }),
      atom("b", "action", { label: "Order", action: "link", url: "https://rye.example/order" }),
      atom("f1", "file", { fileId: menu, title: "Our menu" }),
      atom("f2", "file", { fileId: "gone-1" }),
      atom("f3", "file", { fileId: kept }),
      atom("f4", "file", { fileId: old }),
      atom("s1", "stream", { fileId: script }),
      atom("s2", "stream", { fileId: menu }),
      atom("n", "notes", { folderId: folder.id, tagIds: [tag.id, "t-gone"] }),
      atom("t", "tasks", { tagIds: ["t-gone"] }),
      atom("d", "divider", {}),
    ] } }));
    const all = [
      '1. block 1, Header: "Instagram" → @rye (shown as words, not an address)',
      '2. block 1, Header: "Email" → mailto:hi@rye.example',
      '3. block 2, Text: "the map" → https://rye.example/map',
      '4. block 2, Text: "this" → javascript:alert(1) (shown as words: a Page opens only web, mail and phone addresses)',
      '5. block 3, Gallery: "Crust" → https://rye.example/crust',
      '6. block 4, Button: "Order" → https://rye.example/order',
      `7. block 5, Embed File: "Our menu" → Docs /docs/${menu}`,
      "8. block 6, Embed File: File gone-1 (gone: the Page shows “This File is no longer here.”)",
      `9. block 7, Embed File: File ${kept} (a File kept from Oru)`,
      `10. block 8, Embed File: "Old" → Docs /docs/${old} (in Trash)`,
      `11. block 9, Run Script: "Bake" → Script /streams/${script}`,
      `12. block 10, Run Script: "Menu" → Docs /docs/${menu} (not a Script, so its button runs nothing)`,
      `13. block 11, Files: "Recipes" → folder ${folder.id}`,
      `14. block 11, Files: "bread" → tag ${tag.id}`,
      "15. block 11, Files: tag t-gone (gone: no File has it)",
      "16. block 12, Tasks: tag t-gone (gone: no task matches the block)",
    ];
    const empty = await made(JSON.stringify({ version: 1, editor: "inline", doc }), "Plain");
    await run([
      ["page_link_inventory", { id }, true, 'Links of "Bakery":\n' + all.join("\n")],
      ["page_link_inventory", { id, query: "RYE.example/" }, true, 'Links of "Bakery" holding "RYE.example/":\n' + [all[2], all[4], all[5]].map((l, i) => l.replace(/^\d+/, String(i + 1))).join("\n")],
      ["page_link_inventory", { id, limit: 2 }, true, 'Links of "Bakery":\n' + all.slice(0, 2).join("\n") + "\n(and 14 more; a query or a higher limit shows them)"],
      ["page_link_inventory", { id, query: "nowhere" }, true, 'No link of "Bakery" holds "nowhere".'],
      ["page_link_inventory", { id: empty }, true, '"Plain" has no links.'],
      ["page_link_inventory", { id: menu }, false, 'Could not list the Page\'s links: "Menu" is not a Page.'],
    ]);
  });
});
