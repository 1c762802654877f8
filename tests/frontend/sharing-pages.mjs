// Shared Pages end to end in Debian's Chromium against the service double
// (strict mode): Ada and Bob connect; Ada shares a Page of text and a header
// block with Bob to edit. Bob opens it from the Desk's Shared Files in the
// Page editor with its blocks; each sees the other's typing, a block Bob
// adds through the "/" menu reaches Ada, and the status line says
// "Live · 1 peer"; all of it is kept over reloads and in Bob's stored copy.
// Usage: node sharing-pages.mjs <dist> <web-dir>
import { adaAndBob, connectSuite, openSharedFromDesk, shareWith, showsText, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, check } = suite;
const LONG = { timeout: 90_000 };
const EDITOR = ".page-editor .tiptap";

// The page's blocks: an atom by its kind, text by its words (the others'
// cursors left out).
const blocks = (page) => page.$eval(EDITOR, (e) => [...e.children].map((c) => {
  if (c.classList.contains("page-atom")) return `[${c.dataset.kind}]`;
  const copy = c.cloneNode(true);
  for (const caret of copy.querySelectorAll(".ProseMirror-yjs-cursor")) caret.remove();
  return copy.textContent;
}).filter((t, i, all) => t !== "" || i < all.length - 1).join("|"));
const shows = (page, text) => showsText(page, EDITOR, text, LONG);
const status = (page, text) => page.waitForSelector(`.page-toolbar [data-live-status]:text-is("${text}")`, LONG);
const saved = (page) => page.waitForSelector('.page-screen[data-save-state="saved"]', LONG);

await suite.run(async () => {
  const { ada, bob } = await adaAndBob(suite);

  const id = await ada.evaluate(async () => {
    const doc = { type: "doc", content: [
      { type: "paragraph", content: [{ type: "text", text: "Welcome to the bakery." }] },
      { type: "pageBlock", attrs: { id: "block-header", kind: "header", block: { name: "Rye & Co", tagline: "Bread since 1990" } } },
      { type: "paragraph" },
    ] };
    const made = await window.__fgEngines.workspace.services.files.create({ title: "Bakery", format: "page", content: JSON.stringify({ version: 1, editor: "inline", doc }) });
    return String(made.id);
  });
  await visit(ada, `${web.url}/pages/${id}`);
  await ada.waitForSelector(`.page-screen[data-status=ready] ${EDITOR} .page-atom[data-kind="header"] h1`, LONG);
  await shareWith(ada, ".page-toolbar button[data-action=share]", "Bob Builder", "editor");
  await ada.waitForSelector(".page-notice:has-text('The page is shared.')", WAIT);
  await status(ada, "Live");
  await ada.waitForSelector(`${EDITOR} .page-atom[data-kind="header"] h1:text-is("Rye & Co")`, LONG);
  check("Ada's Page is live once shared, with its text and header", (await blocks(ada)) === "Welcome to the bakery.|[header]", await blocks(ada));

  await openSharedFromDesk(web.url, bob, "Bakery");
  await bob.waitForSelector(`.page-screen[data-status=ready] ${EDITOR} .page-atom[data-kind="header"] h1`, LONG);
  check("Bob's shared Page opens in the Page editor", /\/pages\/shared-/.test(bob.url()), bob.url());
  check("with Ada's text and header block", (await blocks(bob)) === "Welcome to the bakery.|[header]"
    && (await bob.textContent(`${EDITOR} .page-atom[data-kind="header"] h1`)) === "Rye & Co", await blocks(bob));
  await status(bob, "Live · 1 peer");
  await status(ada, "Live · 1 peer");
  check("both see one peer", true);

  await ada.click(`${EDITOR} > p:first-child`);
  await ada.keyboard.press("End");
  await ada.keyboard.type(" Fresh daily.");
  await shows(bob, "Welcome to the bakery. Fresh daily.");
  check("Ada's typing reaches Bob", true);
  // Bob adds a task list below the header through the "/" menu.
  await bob.click(`${EDITOR} > p:last-child`);
  await bob.keyboard.type("/tasks");
  await bob.waitForSelector(".page-slash");
  await bob.keyboard.press("Enter");
  await bob.waitForSelector(`${EDITOR} .page-atom[data-kind="tasks"]`, WAIT).catch(async (e) => {
    throw new Error(`${e.message}\nBob's page: ${await blocks(bob)}; notice: ${await bob.textContent(".page-notice").catch(() => "none")}`);
  });
  await ada.waitForSelector(`${EDITOR} .page-atom[data-kind="tasks"]`, LONG).catch(async (e) => {
    throw new Error(`${e.message}\nAda's page: ${await blocks(ada)}; Bob's: ${await blocks(bob)}`);
  });
  check("a block Bob adds reaches Ada", (await blocks(ada)) === "Welcome to the bakery. Fresh daily.|[header]|[tasks]", await blocks(ada));
  await bob.keyboard.type("Open from nine.");
  await shows(ada, "Open from nine.");
  check("and so does his text below it", (await blocks(ada)) === "Welcome to the bakery. Fresh daily.|[header]|[tasks]|Open from nine.", await blocks(ada));

  await saved(bob);
  await bob.reload();
  await unlockIfAsked(bob);
  await shows(bob, "Open from nine.");
  check("Bob's Page keeps both people's edits over a reload", (await blocks(bob)) === "Welcome to the bakery. Fresh daily.|[header]|[tasks]|Open from nine.", await blocks(bob));
  await status(bob, "Live · 1 peer");
  await saved(ada);
  await ada.reload();
  await unlockIfAsked(ada);
  await shows(ada, "Open from nine.");
  check("and so does Ada's", (await blocks(ada)) === "Welcome to the bakery. Fresh daily.|[header]|[tasks]|Open from nine.", await blocks(ada));
  await saved(bob);
  const stored = JSON.parse(await bob.evaluate(async (fileId) => (await window.__fgEngines.workspace.services.files.open(fileId)).file.content,
    new URL(bob.url()).pathname.split("/").pop()));
  const kinds = stored.doc.content.map((n) => (n.type === "pageBlock" ? `[${n.attrs.kind}]` : (n.content ?? []).map((c) => c.text).join("")));
  check("Bob's stored copy is the inline page with every block", stored.editor === "inline" && kinds.filter(Boolean).join("|") === "Welcome to the bakery. Fresh daily.|[header]|[tasks]|Open from nine."
    && stored.doc.content.find((n) => n.attrs?.kind === "header")?.attrs.block.name === "Rye & Co", JSON.stringify(stored).slice(0, 500));
});
