// Shared Docs end to end in Debian's Chromium against the service double
// (strict mode): Ada and Bob connect; Ada shares a Doc with Bob to edit.
// Bob finds it under the Desk's Shared Files and opens it in the Doc
// editor; each sees the other's typing and Ada sees Bob's cursor with his
// name, the status line says "Live · 1 peer"; Ada's page setup (A4
// landscape) reaches Bob's pages, while Bob, not the owner, cannot change
// it; what both wrote is there after each reloads, and Bob's own stored copy
// holds it as the envelope. A version Ada restores reaches Bob. Removed from the share, Bob's Doc says "No
// longer shared" and can no longer be edited, over a reload too.
// Usage: node sharing-docs.mjs <dist> <web-dir>
import { adaAndBob, connectSuite, openSharedFromDesk, removeFromShare, shareWith, showsText, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, check } = suite;
const LONG = { timeout: 90_000 };
const EDITOR = ".fg-docs-editor .tiptap";

// The blocks' texts, without the others' cursors drawn inside them.
const editorText = (page) => page.$eval(EDITOR, (e) => [...e.children].filter((c) => !/^fg-page-/.test(c.className)).map((c) => {
  const copy = c.cloneNode(true);
  for (const caret of copy.querySelectorAll(".ProseMirror-yjs-cursor")) caret.remove();
  return copy.textContent;
}).join("|").replace(/\|$/, ""));
const shows = (page, text) => showsText(page, EDITOR, text, LONG);
const status = (page, text) => page.waitForSelector(`.docs-header [data-live-status]:text-is("${text}")`, LONG);
const pageWidth = (page) => page.$eval(".fg-docs-editor", (e) => e.getBoundingClientRect().width);

await suite.run(async () => {
  const { ada, bob } = await adaAndBob(suite);

  // Ada's Doc, shared with Bob to edit.
  const id = await ada.evaluate(async () => {
    const doc = { type: "doc", content: [{ type: "heading", attrs: { level: 1 }, content: [{ type: "text", text: "Trip plans" }] },
      { type: "paragraph", content: [{ type: "text", text: "Pack the tent" }] }] };
    const made = await window.__fgEngines.workspace.services.files.create({ title: "Trip plans", format: "docs", content: JSON.stringify({ type: "docs-envelope", doc }) });
    return String(made.id);
  });
  await visit(ada, `${web.url}/docs/${id}`);
  await shows(ada, "Pack the tent");
  await shareWith(ada, ".docs-header button[data-action=share]", "Bob Builder", "editor", async () => {
    const way = await ada.textContent("[data-dialog=share] .share-way");
    check("the dialog offers collaborating on the document", way.includes("only the people listed can open this document"), way);
  });
  await ada.waitForSelector(".docs-notice:has-text('The document is shared.')", WAIT);
  await status(ada, "Live");
  await shows(ada, "Pack the tent");
  check("Ada's Doc is live once shared, with its text", (await editorText(ada)) === "Trip plans|Pack the tent", await editorText(ada));

  // Bob finds it among the files shared with him and opens it.
  await openSharedFromDesk(web.url, bob, "Trip plans");
  await bob.waitForSelector(`.docs-screen[data-status=ready] ${EDITOR}`, LONG);
  check("Bob's shared Doc opens in the Doc editor", /\/docs\/shared-/.test(bob.url()), bob.url());
  await shows(bob, "Pack the tent");
  check("Bob reads the Doc Ada shared", (await editorText(bob)) === "Trip plans|Pack the tent", await editorText(bob));
  await status(bob, "Live · 1 peer");
  await status(ada, "Live · 1 peer");
  check("both see one peer", true);

  await ada.click(`${EDITOR} p`);
  await ada.keyboard.press("Control+End");
  await ada.keyboard.press("Enter");
  await ada.keyboard.type("Buy gas");
  await shows(bob, "Buy gas");
  check("Ada's typing reaches Bob", true);
  await bob.click(`${EDITOR} h1`);
  await bob.keyboard.press("End");
  await bob.keyboard.type(" and maps");
  await shows(ada, "Trip plans and maps");
  check("Bob's typing reaches Ada", (await editorText(ada)) === "Trip plans and maps|Pack the tent|Buy gas", await editorText(ada));
  await ada.waitForSelector(`${EDITOR} .ProseMirror-yjs-cursor:has-text('Bob Builder')`, LONG);
  check("Ada sees Bob's cursor with his name", true);

  // The owner lays out the pages; Bob's follow and he cannot change them.
  await ada.click('.docs-header button:has-text("Page setup")');
  await ada.selectOption('select[name="page-size"]', "a4");
  await ada.check('input[name="orientation"][value="landscape"]');
  await ada.click('.docs-dialog button[type="submit"]');
  check("Ada's pages are A4 landscape", (await pageWidth(ada)) === 1123, String(await pageWidth(ada)));
  await bob.waitForFunction(() => document.querySelector(".fg-docs-editor")?.getBoundingClientRect().width === 1123, null, LONG);
  check("and so are Bob's", true);
  await bob.click('.docs-header button:has-text("Page setup")');
  const refused = await bob.waitForSelector(".docs-notice", WAIT).then((e) => e.textContent());
  check("Bob's page setup waits for the owner", refused.includes("Shared page layout editing is waiting for its collaboration owner.") && !(await bob.$(".docs-dialog")), refused);

  // Kept over reloads, on both sides, and in Bob's stored copy.
  await bob.waitForSelector('.docs-screen[data-save-state="saved"]', LONG);
  await bob.reload();
  await unlockIfAsked(bob);
  await shows(bob, "Buy gas");
  check("Bob's Doc keeps both people's text over a reload", (await editorText(bob)) === "Trip plans and maps|Pack the tent|Buy gas", await editorText(bob));
  check("and the owner's page setup", (await pageWidth(bob)) === 1123, String(await pageWidth(bob)));
  await status(bob, "Live · 1 peer");
  await bob.click(`${EDITOR} p`);
  await bob.keyboard.press("Control+End");
  await bob.keyboard.type(" and water");
  await shows(ada, "Buy gas and water");
  check("Bob's typing after the reload reaches Ada", true);
  await ada.waitForSelector('.docs-screen[data-save-state="saved"]', LONG);
  await ada.reload();
  await unlockIfAsked(ada);
  await shows(ada, "Buy gas and water");
  check("Ada's Doc keeps it over a reload", (await editorText(ada)) === "Trip plans and maps|Pack the tent|Buy gas and water", await editorText(ada));
  await bob.waitForSelector('.docs-screen[data-save-state="saved"]', LONG);
  const stored = await bob.evaluate(async (fileId) => (await window.__fgEngines.workspace.services.files.open(fileId)).file.content, new URL(bob.url()).pathname.split("/").pop());
  const envelope = JSON.parse(stored);
  const texts = envelope.doc.content.map((n) => (n.content ?? []).map((c) => c.text).join(""));
  check("Bob's stored copy is the envelope of the shared Doc", envelope.type === "docs-envelope" && texts.join("|") === "Trip plans and maps|Pack the tent|Buy gas and water"
    && envelope.pageSetup.pageSize === "a4" && envelope.pageSetup.orientation === "landscape", stored.slice(0, 400));

  // Ada restores the Doc as it was before it was shared: the version goes
  // into the live document, so Bob has it too.
  await ada.click('.docs-header button:has-text("Version history")');
  await ada.waitForSelector(".history-row", LONG);
  const rows = await ada.$$(".history-row");
  await rows[rows.length - 1].click();
  await ada.click('.history-panel button:has-text("Restore this version")');
  await ada.waitForFunction((sel) => !document.querySelector(sel)?.textContent.includes("Buy gas"), EDITOR, LONG);
  check("Ada's restored version is the Doc as she shared it", (await editorText(ada)) === "Trip plans|Pack the tent", await editorText(ada));
  await bob.waitForFunction((sel) => !document.querySelector(sel)?.textContent.includes("Buy gas"), EDITOR, LONG);
  check("and it reaches Bob", (await editorText(bob)) === "Trip plans|Pack the tent", await editorText(bob));
  await ada.click('.docs-header button:has-text("Version history")');

  // Ada takes Bob out: his Doc is no longer shared and no longer his to
  // edit, over a reload too, keeping the text it had.
  await removeFromShare(ada, ".docs-header button[data-action=share]", "Bob Builder");
  await status(bob, "No longer shared");
  const editable = (page) => page.getAttribute(EDITOR, "contenteditable").then((v) => v === "true");
  await bob.waitForFunction((sel) => document.querySelector(sel)?.getAttribute("contenteditable") === "false", EDITOR, WAIT);
  check("the removed person's Doc says No longer shared and cannot be edited", true);
  await ada.click(`${EDITOR} p`);
  await ada.keyboard.press("Control+End");
  await ada.keyboard.press("Enter");
  await ada.keyboard.type("Only Ada now");
  await ada.waitForSelector('.docs-screen[data-save-state="saved"]', LONG);
  await bob.reload();
  await unlockIfAsked(bob);
  await status(bob, "No longer shared");
  await shows(bob, "Pack the tent");
  check("it stays so over a reload", !(await editable(bob)));
  check("keeping the text it had, without what came after", (await editorText(bob)) === "Trip plans|Pack the tent", await editorText(bob));
  check("Ada's Doc is still hers to edit", await editable(ada));
});
