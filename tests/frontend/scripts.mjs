// Scripts end to end in Debian's Chromium, signed in to the service double
// (strict mode): a Script made from "New file", written in the editor with
// `fg.` completion, run, two of its three changes applied and stored, the
// apply refused after an edit, a decision round answered by the double and
// cached when asked again, a compile error pointing at its column past a
// non-ASCII character, Format, the guide's closing kept, a backtracking
// regular expression ended by the worker while the page stays responsive,
// and the source kept over a reload.
// Usage: node scripts.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { finalChecks, setUpVault, signInWithCode, visit } = await import(new URL("./admit.mjs", import.meta.url));

// The app's own policy: the script worker, its compiler's WebAssembly and
// the language service worker must all pass it.
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const web = { url: origin };
const api = await startDouble(["--strict", "--control", "--origin", origin]);
const result = checks();
const check = result.check;
const errors = [];
const chromium = await launchChromium(webDir);
const svc = "window.__fgEngines.workspace.services";

const text = (page, sel) => page.textContent(sel).then((t) => t?.trim() ?? null, () => null);
const source = (page) => page.$eval(".script-editor .cm-content", (el) => el.innerText.replace(/\n$/, ""));
// The whole source replaced, as a paste would.
async function setSource(page, code) {
  await page.click(".script-editor .cm-content");
  await page.keyboard.press("Control+a");
  await page.keyboard.press("Delete");
  await page.keyboard.insertText(code);
}
// The first run starts the compiler (14 MB of WebAssembly) in the worker,
// which takes far longer on a loaded machine than a run itself.
async function run(page) {
  await page.click("button.script-run");
  await page.waitForSelector(".script-screen[data-running=''] .script-result", { timeout: 120_000 });
}
const labels = (page) => page.$$eval(".script-changes li", (ls) => ls.map((l) => l.textContent.trim()));
const titles = (page) => page.evaluate(`${svc}.tasks.list({ profileId: "human" }).then((ts) => ts.map((t) => t.title).sort())`);

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) errors.push(`policy: ${m.text()}`); });
  await page.goto(web.url + "/");
  await signInWithCode(page, api, "scripts@example.test");
  await setUpVault(page);

  // "New file" offers a Script once its screen exists.
  await visit(page, `${web.url}/desk?tab=files`);
  await page.click('button[aria-haspopup=menu]:has-text("New file")');
  await page.click('[role=menuitem][data-new="stream"]');
  await page.waitForFunction(() => location.pathname.startsWith("/streams/"));
  const id = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
  await page.waitForSelector(".script-screen[data-status=ready] .script-editor .cm-content");
  check("a new Script opens with the guide", (await text(page, ".script-guide h2")) === "Script guide");
  // Marked, to see below that the screen keeps its one editor (a screen
  // mounted anew would lose the caret and the undo history).
  await page.$eval(".script-editor .cm-content", (el) => { el.fgFirstEditor = true; });

  // Completion after "fg.".
  await page.click(".script-editor .cm-content");
  await page.keyboard.type("fg.creat");
  await page.waitForSelector(".cm-tooltip-autocomplete");
  const offered = await page.$$eval(".cm-tooltip-autocomplete li .cm-completionLabel", (ls) => ls.map((l) => l.textContent));
  check("fg. completes the API's members", ["createEvent", "createFile", "createTask"].every((n) => offered.includes(n)), JSON.stringify(offered));
  await page.keyboard.press("Escape");

  // Three changes; two of them applied.
  await setSource(page, [
    "const open: number = fg.tasks.filter((t) => !t.completed).length;",
    "fg.createTask(\"Call the bank\", 3);",
    "fg.createTask(\"Book dentist\");",
    "fg.createFile(\"Weekly review\", `Open tasks: ${open}`);",
    "console.log(\"proposed\", 3);",
  ].join("\n"));
  await run(page);
  check("Run lists the changes for review", JSON.stringify(await labels(page)) === JSON.stringify(['task "Call the bank" (p3)', 'task "Book dentist"', 'note "Weekly review"']),
    JSON.stringify(await labels(page)));
  check("the log shows its level", (await text(page, ".script-logs li")) === "log proposed 3", await text(page, ".script-logs li"));
  check("every change starts selected", (await text(page, ".script-apply-button")) === "Apply all (3)");
  await page.click(".script-changes li:nth-child(2) input[type=checkbox]");
  check("leaving one out offers the rest", (await text(page, ".script-apply-button")) === "Apply 2 selected");
  await page.click(".script-apply-button");
  await page.waitForSelector(".script-outcome");
  check("the apply says what it did", (await text(page, ".script-outcome")) === "Applied 2 changes.", await text(page, ".script-outcome"));
  check("the review is consumed", (await page.$(".script-apply-button")) === null && (await page.getAttribute(".script-result", "data-consumed")) === "true");
  check("the two chosen changes are stored, the third is not", JSON.stringify(await titles(page)) === JSON.stringify(["Call the bank"]), JSON.stringify(await titles(page)));
  const notes = await page.evaluate(`${svc}.files.list({ profileId: "human" }).then((fs) => fs.filter((f) => f.title === "Weekly review").length)`);
  check("the note is made", notes === 1, String(notes));

  // An edit after the run refuses the apply.
  await run(page);
  await page.click(".script-editor .cm-content");
  await page.keyboard.press("Control+End");
  await page.keyboard.type(" // edited");
  await page.waitForSelector(".script-result[data-stale=true]");
  check("an edit makes the result stale", (await text(page, ".script-stale")) === "Script source or authority changed. Run again to review current inputs.");
  await page.click(".script-apply-button");
  await page.waitForSelector(".script-apply-error");
  check("the apply is refused after an edit", (await text(page, ".script-apply-error")) === "Script source changed. Run again before applying.");
  check("and nothing more is stored", JSON.stringify(await titles(page)) === JSON.stringify(["Call the bank"]), JSON.stringify(await titles(page)));

  // A decision round through the service, answered from its cache the second time.
  await setSource(page, [
    "const a = fg.decide({ title: \"Tax return\" }, { lane: { type: \"pick\", question: \"Which lane?\", criteria: { home: \"At home\", work: \"At work\" } } });",
    "fg.createTask(\"Lane \" + a.lane);",
  ].join("\n"));
  await run(page);
  const decided = await labels(page);
  check("the run finishes with the service's answer", decided.length === 1 && /^task "Lane (home|work)"$/.test(decided[0]), JSON.stringify(decided));
  check("the round is listed", (await text(page, ".script-decisions summary")) === "1 decision asked");
  await run(page);
  check("asked again, the same answer comes from the cache",
    JSON.stringify(await labels(page)) === JSON.stringify(decided) && (await page.getAttribute(".script-decisions li", "data-cached")) === "true");
  const { requests } = await api.control("GET", "requests");
  check("each run asked the service once", requests.filter((r) => r.method === "POST" && r.path === "/api/v1/oru/decide").length === 2);

  // A compile error's column counts characters, not bytes.
  await setSource(page, "// ünïcode\nconst s = \"ü\" );");
  await run(page);
  check("a compile error points at its line and column",
    (await text(page, ".script-error pre")) === "This script doesn't compile.\nLine 2, column 15: Expected \";\" but found \")\"", await text(page, ".script-error pre"));
  check("its line is marked in the editor", (await page.getAttribute(".script-error-line", "data-error-line")) === "2");
  await page.click(".script-error button:has-text('Go to line 2')");

  // Format rewrites the source.
  await setSource(page, "const x=1;if(x){fg.createTask(\"y\")}");
  await page.click("button:has-text('Format')");
  await page.waitForFunction(() => document.querySelector(".script-editor .cm-content").innerText.includes("if (x) {"), null, { timeout: 60_000 });
  check("Format rewrites the source", (await source(page)) === "const x = 1; if (x) { fg.createTask(\"y\"); }" || (await source(page)).includes("fg.createTask(\"y\");"), await source(page));

  // A regular expression the engine cannot interrupt: the worker is ended,
  // the page answers meanwhile.
  await setSource(page, "console.log(\"started\");\n/(a+)+$/.test(\"a\".repeat(40) + \"b\");");
  await page.click("button.script-run");
  await page.waitForSelector("button.script-stop");
  const t0 = Date.now();
  const lag = await page.evaluate(() => new Promise((resolve) => { const s = performance.now(); setTimeout(() => resolve(performance.now() - s), 50); }));
  check("the page answers while the script runs", lag < 1000 && Date.now() - t0 < 2000, String(lag));
  await page.waitForSelector(".script-screen[data-running=''] .script-error", { timeout: 30_000 });
  check("the run is stopped with its text",
    (await text(page, ".script-error pre")) === "This script ran too long and was stopped. Look for a loop that never ends.", await text(page, ".script-error pre"));
  // Stop ends a run at once.
  await page.click("button.script-run");
  await page.click("button.script-stop");
  await page.waitForSelector(".script-screen[data-running=''] .script-error");
  check("Stop ends the run", (await text(page, ".script-error pre")) === "This script was stopped before it finished.", await text(page, ".script-error pre"));
  check("the editor is the one the screen opened with, through runs, applies, decisions, Format and stops",
    await page.$eval(".script-editor .cm-content", (el) => el.fgFirstEditor === true));

  // A save that fails keeps the draft, which can be saved as a copy.
  await page.evaluate(`(() => { const f = ${svc}.files; f.realSave = f.save; f.save = () => Promise.reject(new Error("The disk is full")); })()`);
  await setSource(page, "fg.createTask(\"Draft\");");
  await page.waitForSelector("[data-save-problem]");
  check("a failed save keeps the draft", (await text(page, "[data-save-problem] p")) === "Could not save to the original script: The disk is full. Your draft is kept.",
    await text(page, "[data-save-problem] p"));
  await page.click("button:has-text('Save draft as new script')");
  await page.waitForSelector("[data-notice] button:has-text('Open saved copy')");
  check("the draft is saved as a separate script", (await text(page, "[data-notice] p")) === "Draft saved as a separate script. The original was not overwritten.");
  await page.evaluate(`(() => { const f = ${svc}.files; f.save = f.realSave; })()`);
  await page.click("[data-notice] button:has-text('Open saved copy')");
  await page.waitForFunction((original) => location.pathname.startsWith("/streams/") && !location.pathname.endsWith(encodeURIComponent(original)), id);
  await page.waitForSelector(".script-screen[data-status=ready] .script-editor .cm-content");
  check("the copy holds the draft under its own title",
    (await text(page, ".script-title")) === "Untitled Script (recovered copy)" && (await source(page)) === "fg.createTask(\"Draft\");", `${await text(page, ".script-title")}: ${await source(page)}`);
  await visit(page, `${web.url}/streams/${encodeURIComponent(id)}`);
  await page.waitForSelector(".script-screen[data-status=ready] .script-editor .cm-content");

  // The guide's closing and the source are kept over a reload.
  await page.click(".script-guide button:has-text('Close')");
  const last = "fg.createTask(\"Kept\");";
  await setSource(page, last);
  await page.waitForSelector(".script-screen[data-save-state=saved]");
  await visit(page, `${web.url}/streams/${encodeURIComponent(id)}`);
  await page.waitForSelector(".script-screen[data-status=ready] .script-editor .cm-content");
  check("the source is kept over a reload", (await source(page)) === last, await source(page));
  check("the guide stays closed", (await page.$(".script-guide")) === null);
  const stored = await page.evaluate(`${svc}.files.open(${JSON.stringify(id)}).then((f) => [f.file.format, f.file.content])`);
  check("it is stored as a Script", JSON.stringify(stored) === JSON.stringify(["stream", last]), JSON.stringify(stored));
  await finalChecks(check, api, errors);
} catch (e) {
  check("scripts suite ran", false, e.stack);
} finally {
  await chromium.close();
  server.close();
  await api.stop();
}
process.exit(result.failures ? 1 : 0);
