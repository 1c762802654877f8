// Sharing from the Desk end to end in Debian's Chromium against the service
// double (strict mode): Ada and Bob connect. Ada shares a note from its row
// on the Desk and a folder of two notes with "Share folder"; her Shared
// Files lists the three under "Shared by you". Bob gets "Ada Lovelace's
// Files" among the Desk's scopes, and in Shared Files, with "Shared with
// you", the three grouped by how he knows her, each saying whose it is and
// the folder it came in; once he files Ada under Friends they move to that
// group, and all of it is there after a reload. The folder keeps its
// share: a note Ada makes in it (written in the editor at once) and one in
// its sub-folder reach Bob. A note embedding a note and a Sheet shares the
// note along and says the Sheet could not be; the Sheet goes to Bob as a
// copy. A share to someone no longer connected is refused with its text.
// Usage: node sharing-files.mjs <dist> <web-dir>
import { connectAdaAndBob, connectSuite, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, check } = suite;
const LONG = { timeout: 90_000 };
const dialog = "[data-dialog=share]";

const rowsOf = (page) => page.$$eval(".desk-list .desk-file", (rows) => rows.map((r) => ({
  title: r.querySelector(".desk-title")?.textContent?.trim(),
  note: r.querySelector("[data-shared-note]")?.textContent ?? null,
  group: (() => { let p = r.previousElementSibling; while (p && !p.matches(".desk-group-heading")) p = p.previousElementSibling; return p?.textContent ?? null; })(),
})));

async function sharedScope(page, withYou) {
  await page.selectOption(".desk-scope select", "shared");
  await page.waitForSelector("[data-shared-with-you]", WAIT);
  if ((await page.isChecked("[data-shared-with-you]")) !== withYou) await page.click("[data-shared-with-you]");
}

await suite.run(async () => {
  const ada = await suite.person("ada@example.test");
  const bob = await suite.person("bob@example.test");
  if (process.env.FG_TEST_VERBOSE) for (const [who, p] of [["ada", ada], ["bob", bob]]) p.on("console", (m) => console.log(`${who}: ${m.text()}`));
  await connectAdaAndBob(web.url, ada, bob);

  const made = await ada.evaluate(async () => {
    const s = window.__fgEngines.workspace.services;
    const folder = await s.folders.create({ name: "Trips", parentId: null, profileId: "human" });
    const note = async (content, folderId = null) => String((await s.files.create({ title: "", content, folderId })).id);
    return { folder: String(folder.id), budget: await note("# Budget\n\nTents 200\n"), lake: await note("# Lake\n\nSwim\n", String(folder.id)), hills: await note("# Hills\n\nWalk\n", String(folder.id)) };
  });

  // A note shared from its row.
  await visit(ada, `${web.url}/desk?tab=files`);
  await ada.click(`.desk-file[data-file='${made.budget}'] button[data-action=share]`);
  await ada.waitForSelector(`${dialog} label:has-text('Bob Builder')`, WAIT);
  const way = await ada.textContent(`${dialog} .share-way`);
  check("the Desk's Share dialog offers collaborating and a copy", way.includes("only the people listed can open this note") && way.includes("Send a copy"), way);
  await ada.check(`${dialog} [aria-label='People to add'] label:has-text('Bob Builder') input`);
  await ada.click(`${dialog} button:text-is('Share')`);
  await ada.waitForSelector(".desk-notice:has-text('The note is shared.')", WAIT);
  check("the note is shared from the Desk", true);

  // A folder of two notes.
  await visit(ada, `${web.url}/desk?tab=files&folder=${made.folder}`);
  await ada.click("button[data-action=share-folder]");
  await ada.waitForSelector(`${dialog}[data-share-kind=folder] label:has-text('Bob Builder')`, WAIT);
  check("a folder is shared only to work on together", !(await ada.$(`${dialog} input[value=copy]`)));
  await ada.check(`${dialog} [aria-label='People to add'] label:has-text('Bob Builder') input`);
  await ada.selectOption(`${dialog} select[aria-label='Role for Bob Builder']`, "viewer");
  const heading = await ada.textContent(`${dialog} h2`);
  check("the dialog names whom the folder is shared with", heading === "Share folder with Bob Builder", heading);
  await ada.click(`${dialog} button:text-is('Share folder')`);
  await ada.waitForSelector(".desk-notice:has-text('The folder is shared: 2 notes.')", LONG);
  check("both notes of the folder are shared", true);

  await visit(ada, `${web.url}/desk?tab=files`);
  await sharedScope(ada, false);
  await ada.waitForFunction(() => document.querySelectorAll(".desk-list .desk-file").length === 3, null, LONG);
  await ada.waitForSelector(".desk-group-heading[data-shared-group='Shared by you']", WAIT);
  const adaRows = await rowsOf(ada);
  check("Ada's Shared Files lists the three under Shared by you", adaRows.every((r) => r.group === "Shared by you"), JSON.stringify(adaRows));
  check("the folder's notes say the folder", adaRows.filter((r) => r.note === "in Trips").length === 2, JSON.stringify(adaRows));
  await sharedScope(ada, true);
  await ada.waitForSelector(".desk-empty", WAIT);
  check("with Shared with you, nothing of Ada's own is left", !(await ada.$(".desk-list .desk-file")));

  // Bob: Ada's Files, and the three shared with him.
  await visit(bob, `${web.url}/desk?tab=files`);
  await sharedScope(bob, true);
  for (let i = 0; (await bob.$$(".desk-list .desk-file")).length < 3; i++) {
    if (i > 12) throw new Error(`the shared notes never reached Bob's Desk: ${JSON.stringify(await rowsOf(bob))}`);
    await bob.waitForFunction(() => document.querySelectorAll(".desk-list .desk-file").length >= 3, null, { timeout: 10_000 }).catch(async () => {
      await bob.reload();
      await unlockIfAsked(bob);
      await sharedScope(bob, true);
    });
  }
  let bobRows = await rowsOf(bob);
  check("Bob's Shared with you holds the three, unclassified", bobRows.length === 3 && bobRows.every((r) => r.group === "Unclassified"), JSON.stringify(bobRows));
  check("each says it is Ada's, the folder's with the folder",
    bobRows.filter((r) => r.note === "Ada Lovelace's · in Trips").length === 2 && bobRows.some((r) => r.title === "Budget" && r.note === "Ada Lovelace's"), JSON.stringify(bobRows));
  const scopes = await bob.$$eval(".desk-scope select option", (o) => o.map((x) => x.textContent));
  check("Bob's Desk offers Ada Lovelace's Files", scopes.includes("Ada Lovelace's Files"), JSON.stringify(scopes));
  await bob.selectOption(".desk-scope select", { label: "Ada Lovelace's Files" });
  await bob.waitForFunction(() => document.querySelectorAll(".desk-list .desk-file").length === 3, null, WAIT);
  check("whose Files list the three", !(await bob.$(".desk-group-heading")));

  // Filed under Friends, Ada's Files move to that group.
  const adaFp = await bob.evaluate(async () => {
    const m = await window.__fgEngines.workspace.messaging.open();
    return String((await m.read.contacts()).find((c) => String(c.displayName).startsWith("Ada")).fingerprint);
  });
  await visit(bob, `${web.url}/people/${adaFp}`);
  await bob.click("button:has-text('Edit details')");
  await bob.selectOption("select[name=relationship]", "Friends");
  await bob.click("button:has-text('Save details')");
  await bob.waitForSelector("text=Relationship: Friends", WAIT);
  await visit(bob, `${web.url}/desk?tab=files`);
  await sharedScope(bob, true);
  await bob.waitForSelector(".desk-group-heading[data-shared-group=Friends]", LONG);
  await bob.reload();
  await unlockIfAsked(bob);
  await sharedScope(bob, true);
  await bob.waitForSelector(".desk-group-heading[data-shared-group=Friends]", LONG);
  bobRows = await rowsOf(bob);
  check("after a reload they are grouped under Friends", bobRows.length === 3 && bobRows.every((r) => r.group === "Friends"), JSON.stringify(bobRows));

  // The folder keeps its share: a note Ada makes in it from the Desk and one
  // filed in a sub-folder reach Bob too. The one she writes in the editor
  // right away keeps what she typed, and that reaches Bob as well.
  const days = await ada.evaluate(async (parentId) => {
    const s = window.__fgEngines.workspace.services;
    const sub = await s.folders.create({ name: "Days", parentId, profileId: "human" });
    await s.files.create({ title: "", content: "# Day one\n\nHike to the ridge\n", folderId: String(sub.id) });
    return String(sub.id);
  }, made.folder);
  await visit(ada, `${web.url}/desk?tab=files&folder=${made.folder}`);
  await ada.click("button:has-text('New file')");
  await ada.click("[data-new=markdown]");
  await ada.waitForSelector(".note-main:not([hidden]) .cm-content", LONG);
  await ada.click(".cm-content");
  await ada.keyboard.type("# Ferry times");
  await ada.keyboard.press("Enter");
  await ada.keyboard.type("Departs 9:10");
  await ada.waitForSelector(".note-status [data-live-status]", LONG);
  await ada.keyboard.type(", back 17:40");
  const adaText = () => ada.evaluate(() => [...document.querySelectorAll(".cm-content .cm-line")].map((l) => {
    const c = l.cloneNode(true);
    for (const caret of c.querySelectorAll(".cm-ySelectionCaret, .cm-ySelectionInfo")) caret.remove();
    return c.textContent;
  }).join("\n"));
  await ada.waitForFunction(() => document.querySelector(".cm-content")?.textContent.includes("Departs 9:10, back 17:40"), null, WAIT);
  const typed = await adaText();
  check("a note made in the shared folder becomes shared as Ada writes it, nothing she typed lost", typed === "# Ferry times\nDeparts 9:10, back 17:40", typed);
  check("with the editor still hers to type in", await ada.evaluate(() => document.activeElement?.closest(".cm-content") !== null));

  await visit(bob, `${web.url}/desk?tab=files`);
  await sharedScope(bob, true);
  const later = ["Ferry times", "Day one"];
  for (let i = 0; !later.every((t) => bobRows.some((r) => r.title === t)); i++) {
    if (i > 12) throw new Error(`the folder's later notes never reached Bob: ${JSON.stringify(bobRows)}`);
    await bob.waitForFunction((n) => document.querySelectorAll(".desk-list .desk-file").length >= n, 5, { timeout: 10_000 }).catch(async () => {
      await bob.reload();
      await unlockIfAsked(bob);
      await sharedScope(bob, true);
    });
    bobRows = await rowsOf(bob);
  }
  // The rows follow the Files read and their captions the keychain's shares,
  // read after it: a row that has just arrived may show its owner a moment
  // before its folder.
  await bob.waitForFunction((titles) => titles.every((t) => [...document.querySelectorAll(".desk-list .desk-file")]
    .some((r) => r.querySelector(".desk-title")?.textContent?.trim() === t && r.querySelector("[data-shared-note]")?.textContent === "Ada Lovelace's · in Trips")),
  later, { timeout: 10_000 }).catch(() => {});
  bobRows = await rowsOf(bob);
  check("the notes added to the folder and its sub-folder reach Bob, in the folder's share",
    later.every((t) => bobRows.find((r) => r.title === t)?.note === "Ada Lovelace's · in Trips"), JSON.stringify(bobRows));
  await bob.click(".desk-file a.desk-title:has-text('Ferry times')");
  await bob.waitForFunction(() => document.querySelector(".cm-content")?.textContent.includes("back 17:40"), null, LONG);
  check("Bob reads all Ada typed", true);
  const dayRow = await ada.evaluate(async (folderId) => (await window.__fgEngines.workspace.services.files.list({ format: "markdown" })).filter((f) => f.folderId === folderId).length, days);
  check("the sub-folder's note stays in its folder for Ada", dayRow === 1, String(dayRow));

  // A shared note's embedded Files: a note goes along, a Sheet cannot.
  const guide = await ada.evaluate(async () => {
    const s = window.__fgEngines.workspace.services;
    await s.files.create({ title: "", content: "# Packing\n\nTent\n" });
    const costs = await s.files.create({ title: "Costs", format: "sheet", content: "" });
    const guide = await s.files.create({ title: "", content: "# Guide\n\n{{embed [[Packing]]}}\n\n{{embed [[Costs]]}}\n" });
    return { id: String(guide.id), costs: String(costs.id) };
  });
  await visit(ada, `${web.url}/desk?tab=files`);
  await ada.click(`.desk-file[data-file='${guide.id}'] button[data-action=share]`);
  await ada.check(`${dialog} [aria-label='People to add'] label:has-text('Bob Builder') input`);
  await ada.click(`${dialog} button:text-is('Share')`);
  const told = await ada.waitForSelector(".desk-notice", LONG).then((e) => e.textContent());
  check("sharing a note whose Sheet cannot come along says so", told.includes("The main file was shared, but 1 embedded file(s) could not be shared."), told);
  await ada.click(".desk-notice button:has-text('Dismiss')");
  await sharedScope(ada, false);
  await ada.waitForSelector(".desk-file a.desk-title:has-text('Packing')", LONG);
  check("the embedded note is shared along", true);

  // The Sheet itself is sent as a copy.
  await ada.selectOption(".desk-scope select", "human").catch(() => ada.selectOption(".desk-scope select", { index: 0 }));
  await ada.click(`.desk-file[data-file='${guide.costs}'] button[data-action=share]`);
  await ada.waitForSelector(`${dialog}[data-share-kind=sheet] [aria-label='People to send a copy to'] label:has-text('Bob Builder')`, WAIT);
  check("a Sheet is offered only as a copy", !(await ada.$(`${dialog} input[value=collaborate]`)) && (await ada.isChecked(`${dialog} input[value=copy]`)));
  await ada.check(`${dialog} [aria-label='People to send a copy to'] label:has-text('Bob Builder') input`);
  await ada.click(`${dialog} button:has-text('Send a copy')`);
  await ada.waitForSelector(`${dialog} [data-copy-sent]`, LONG);
  await ada.click(`${dialog} button:has-text('Close')`);
  await visit(bob, web.url + "/connect");
  await bob.click("[data-conversation]");
  const card = "[data-message] [data-shared-file]:has-text('Costs')";
  await bob.waitForSelector(card, LONG);
  await bob.click(`${card} button:has-text('Save to my files')`);
  const saved = await bob.waitForSelector(`${card} [data-saved-file] a`, WAIT).then((a) => a.getAttribute("href"));
  check("Bob saves the Sheet's copy as a Sheet of his own", String(saved).startsWith("/sheets/"), String(saved));

  // Someone chosen who is no longer connected by the time of sharing.
  const other = await ada.evaluate(async () => String((await window.__fgEngines.workspace.services.files.create({ title: "", content: "# Other\n" })).id));
  await visit(ada, `${web.url}/desk?tab=files`);
  await ada.click(`.desk-file[data-file='${other}'] button[data-action=share]`);
  await ada.check(`${dialog} [aria-label='People to add'] label:has-text('Bob Builder') input`);
  await ada.evaluate(async () => {
    const m = await window.__fgEngines.workspace.messaging.open();
    const bob = (await m.read.contacts()).find((c) => String(c.displayName).startsWith("Bob"));
    await m.setBlocked(String(bob.fingerprint), true);
  });
  await ada.click(`${dialog} button:text-is('Share')`);
  const refused = await ada.waitForSelector(`${dialog} [role=alert]`, WAIT).then((e) => e.textContent());
  check("a share to someone no longer available is refused", refused === "Some selected people are no longer available. Review the selection before sharing.", refused);
});
