// Shared notes end to end in Debian's Chromium against the service double
// (strict mode): Ada and Bob connect; Ada shares a note with Bob to edit.
// Bob finds it under the Desk's Shared Files and opens it on its first
// arrival; each sees the other's typing and cursor, and the status line
// says "Live · 1 peer"; what they wrote is there after a reload. Ada's
// comment reaches Bob, his reply reaches her and stays over a reload; made
// a viewer, Bob can no longer comment. Ada removes Bob: his note says "No longer shared" and can no longer be
// edited, also after a reload, while it keeps the text it had. Then Ada
// sends Bob a copy of another note: he saves it once from the chat into a
// File of his own, which Ada's later edits do not reach.
// Usage: node sharing-notes.mjs <dist> <web-dir>
import { adaAndBob, connectSuite, openSharedFromDesk, removeFromShare, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, api, check } = suite;
const LONG = { timeout: 90_000 };

// The note's text as shown, without the others' cursors drawn inside it.
const editorText = (page) => page.evaluate(() => [...document.querySelectorAll(".cm-content .cm-line")].map((l) => {
  if (l.querySelector(".cm-placeholder")) return "";
  const c = l.cloneNode(true);
  for (const caret of c.querySelectorAll(".cm-ySelectionCaret")) caret.remove();
  return c.textContent;
}).join("\n"));
const shows = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll(".cm-content .cm-line")].some((l) => l.textContent.includes(t)), text, LONG);
const status = (page, text) => page.waitForSelector(`.note-status [data-live-status]:text-is("${text}")`, LONG);
const readOnly = (page) => page.getAttribute(".cm-content", "aria-readonly").then((v) => v === "true");
async function typeAtEnd(page, text) {
  await page.click(".cm-content");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

await suite.run(async () => {
  const { ada, bob } = await adaAndBob(suite);

  // Ada's note, shared with Bob to edit.
  const id = await ada.evaluate(async () => String((await window.__fgEngines.workspace.services.files.create({ title: "", content: "# Trip plans\n\nPack the tent\n" })).id));
  await visit(ada, `${web.url}/notes/${id}`);
  await shows(ada, "Pack the tent");
  await ada.click(".note-modes button[data-action=share]");
  await ada.waitForSelector("[data-dialog=share] label:has-text('Bob Builder')", WAIT);
  const way = await ada.textContent("[data-dialog=share] .share-way");
  check("the dialog offers collaborating, end-to-end encrypted", way.includes("Collaborate") && way.includes("End-to-end encrypted: only the people listed can open this note"), way);
  await ada.check("[data-dialog=share] label:has-text('Bob Builder') input");
  await ada.selectOption("[data-dialog=share] select[aria-label='Role for Bob Builder']", "editor");
  await ada.click("[data-dialog=share] button:has-text('Share')");
  await ada.waitForSelector(".note-notice:has-text('The note is shared.')", WAIT);
  await status(ada, "Live");
  check("Ada's note is live once shared", true);
  await shows(ada, "Pack the tent");
  check("and keeps its text", (await editorText(ada)).includes("# Trip plans"));

  // Bob finds it among the files shared with him and opens it as it arrives.
  await openSharedFromDesk(web.url, bob, "Trip plans");
  await bob.waitForSelector(".note-screen .note-main:not([hidden])", LONG);
  check("Bob's first opening of the shared note stays on the note", /\/notes\/shared-/.test(bob.url()), bob.url());
  await shows(bob, "Pack the tent");
  check("Bob reads the note Ada shared", (await editorText(bob)).startsWith("# Trip plans"), await editorText(bob));
  await status(bob, "Live · 1 peer");
  await status(ada, "Live · 1 peer");
  check("both see one peer", true);

  await typeAtEnd(ada, "Buy gas");
  await shows(bob, "Buy gas");
  check("Ada's typing reaches Bob", true);
  await bob.click(".cm-content");
  await bob.keyboard.press("Control+Home");
  await bob.keyboard.press("End");
  await bob.keyboard.type(" and maps");
  await shows(ada, "# Trip plans and maps");
  check("Bob's typing reaches Ada", true);
  await ada.waitForSelector(".cm-ySelectionInfo:has-text('Bob Builder')", LONG);
  check("Ada sees Bob's cursor with his name", true);
  await bob.waitForSelector(".cm-ySelectionInfo:has-text('Ada Lovelace')", LONG);
  check("Bob sees Ada's cursor with hers", true);
  const caret = await ada.$eval(".cm-ySelectionCaret", (e) => getComputedStyle(e).borderLeftColor || getComputedStyle(e).backgroundColor);
  check("Bob's cursor has his colour", /rgb/.test(caret), caret);

  // From the first moment of the next page on, whether the editor, once
  // shown, ever leaves the screen (for 8 s).
  await bob.addInitScript(() => {
    const gone = (window.__editorGone = { shown: false, missing: 0 });
    const look = setInterval(() => {
      const there = !!document.querySelector(".note-main:not([hidden]) .cm-editor .cm-line");
      if (there) gone.shown = true;
      else if (gone.shown) gone.missing++;
    }, 10);
    setTimeout(() => clearInterval(look), 8000);
  });
  await bob.reload();
  await unlockIfAsked(bob);
  await shows(bob, "Buy gas");
  check("Bob's note keeps both people's text over a reload", (await editorText(bob)).includes("# Trip plans and maps"), await editorText(bob));
  // Its comments and the other panels arrive a moment later, beside the
  // text: once shown, the editor stayed on the screen meanwhile.
  await bob.waitForTimeout(3000);
  const gone = await bob.evaluate(() => window.__editorGone);
  check("the editor stays on the screen while the rest of the note loads", gone?.shown === true && gone.missing === 0, JSON.stringify(gone));
  await status(bob, "Live · 1 peer");

  // Comments travel with the share: Ada's reaches Bob, his reply reaches her.
  const panel = "[data-comments-panel]";
  const comment = (page, body) => page.waitForSelector(`${panel} .comment-body:text-is("${body}")`, LONG).catch(async (e) => {
    throw new Error(`${e.message}\nthe panel: ${await page.$eval(panel, (p) => p.textContent).catch(() => "none")}`);
  });
  await ada.fill(`${panel} textarea[aria-label='New comment']`, "Check the dates");
  await ada.click(`${panel} button:has-text('Comment')`);
  await comment(ada, "Check the dates");
  await comment(bob, "Check the dates");
  const author = await bob.textContent(`${panel} .comment:has(.comment-body:text-is("Check the dates")) .comment-meta strong`);
  check("Ada's comment reaches Bob under her name", author === "Ada Lovelace", author);
  await bob.fill(`${panel} textarea[aria-label=Reply]`, "Moved to Friday");
  await bob.click(`${panel} .comment-reply button:has-text('Reply')`);
  await comment(ada, "Moved to Friday");
  check("Bob's reply reaches Ada in the thread", !!(await ada.$(`${panel} .comment-thread:has(.comment-body:text-is("Check the dates")) .comment-is-reply .comment-body:text-is("Moved to Friday")`)));
  await ada.reload();
  await unlockIfAsked(ada);
  await comment(ada, "Moved to Friday");
  check("the thread is there after a reload", !!(await ada.$(`${panel} .comment-body:text-is("Check the dates")`)));

  // Made a viewer, Bob reads the thread's opening but can no longer comment.
  await ada.click(".note-modes button[data-action=share]");
  await ada.selectOption("[data-dialog=share] select[aria-label='Role of Bob Builder']", "viewer");
  await ada.click("[data-dialog=share] button:has-text('Close')");
  await bob.reload();
  await unlockIfAsked(bob);
  await comment(bob, "Check the dates");
  await bob.waitForFunction((p) => !document.querySelector(`${p} textarea[aria-label='New comment']`), panel, LONG);
  check("a viewer's comments panel offers no composer", !(await bob.$(`${panel} textarea[aria-label=Reply]`)));
  await ada.click(".note-modes button[data-action=share]");
  await ada.selectOption("[data-dialog=share] select[aria-label='Role of Bob Builder']", "editor");
  await ada.click("[data-dialog=share] button:has-text('Close')");
  await status(ada, "Live · 1 peer");

  // Ada takes Bob out: his note is no longer shared.
  await removeFromShare(ada, ".note-modes button[data-action=share]", "Bob Builder");
  await status(bob, "No longer shared");
  check("the removed person's note says No longer shared", true);
  check("and cannot be edited", await readOnly(bob));
  await status(ada, "Live");
  await typeAtEnd(ada, "\nOnly Ada now");
  await bob.reload();
  await unlockIfAsked(bob);
  await status(bob, "No longer shared");
  check("it stays no longer shared over a reload", await readOnly(bob));
  const kept = await editorText(bob);
  check("keeping the text it had, without what came after", kept.includes("Buy gas") && !kept.includes("Only Ada now"), kept);
  check("Ada's note is still hers to edit", !(await readOnly(ada)));

  // A copy, sent from the same dialog: Bob saves it from the chat.
  const copyOf = await ada.evaluate(async () => String((await window.__fgEngines.workspace.services.files.create({ title: "", content: "# Packing list\n\nTent, stove, maps\n" })).id));
  await visit(ada, `${web.url}/notes/${copyOf}`);
  await shows(ada, "Tent, stove");
  await ada.click(".note-modes button[data-action=share]");
  await ada.check("[data-dialog=share] input[name=way][value=copy]");
  const copyWay = await ada.textContent("[data-dialog=share] .share-way");
  check("the dialog offers sending a copy", copyWay.includes("Sends a copy as it is now. Each person gets their own file; your later edits stay with you."), copyWay);
  await ada.check("[data-dialog=share] [aria-label='People to send a copy to'] label:has-text('Bob Builder') input");
  await ada.click("[data-dialog=share] button:has-text('Send a copy')");
  await ada.waitForSelector("[data-dialog=share] [data-copy-sent]", WAIT);
  check("the copy is sent", true);
  await ada.click("[data-dialog=share] button:has-text('Close')");
  await typeAtEnd(ada, "\nAda's later line");

  await visit(bob, web.url + "/connect");
  await bob.click("[data-conversation]");
  const card = "[data-message] [data-shared-file]";
  await bob.waitForSelector(`${card}:has-text('Packing list')`, LONG);
  check("Bob's chat shows who sent him a file", (await bob.textContent(card)).includes("Ada Lovelace sent you a file"), await bob.textContent(card));
  await bob.click(`${card} button:has-text('Save to my files')`);
  await bob.waitForSelector(`${card} [data-saved-file]:has-text('Saved to your files — open')`, WAIT);
  await bob.reload();
  await unlockIfAsked(bob);
  await bob.waitForSelector(`${card} [data-saved-file]`, LONG);
  check("the copy stays saved over a reload, without a second Save", !(await bob.$(`${card} button:has-text('Save to my files')`)));
  await bob.click(`${card} [data-saved-file] a`);
  await shows(bob, "Tent, stove, maps");
  const copied = await editorText(bob);
  check("the saved copy opens with the note as it was sent", copied.startsWith("# Packing list") && !copied.includes("Ada's later line"), copied);
  check("and is Bob's own to edit", !(await readOnly(bob)));
});
