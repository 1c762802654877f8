// Scripts in the real window (the automation copy through WebKitWebDriver,
// Xvfb), signed in to the service double: a script typed into the editor
// runs in the window's script worker, two of its three changes are applied
// and stored, an edit refuses the apply, a decision round is answered by
// the double, and the source is kept over a reload.
// Usage: node scripts-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { checker, sleep } from "./support/driver.mjs";
import { openInWindow, windowOnDouble, windowSteps } from "./window-admit.mjs";

const [driverBin, app] = process.argv.slice(2);
const CONTROL = "\uE009";
const RELEASE = "\uE000";
const DELETE = "\uE017";

const result = checker();
const { check } = result;
let signedIn;
try {
  signedIn = await windowOnDouble(driverBin, app, { prefix: "fg-scripts-wd-", email: "window-scripts@example.test" });
  const { api, drv, driven } = signedIn;
  const { exec, run, until } = driven;
  const js = JSON.stringify;
  const { press, shows } = windowSteps(driven);
  const textOf = (sel) => exec(`return document.querySelector(${js(sel)})?.textContent.trim() ?? null;`);
  const labels = () => exec(`return [...document.querySelectorAll(".script-changes li")].map((l) => l.textContent.trim());`);
  // Keys typed into the editor as a person types them.
  const keys = async (text) => {
    const el = await drv.wd("POST", `/session/${driven.id}/element`, { using: "css selector", value: ".script-editor .cm-content" });
    await drv.wd("POST", `/session/${driven.id}/element/${Object.values(el)[0]}/value`, { text });
  };
  const replace = async (code) => {
    await keys(`${CONTROL}a${RELEASE}${DELETE}`);
    await keys(code);
    await until(`return document.querySelector(".script-editor .cm-content").innerText.trim() === ${js(code)} ? true : null;`, "the typed source");
  };
  const runScript = async () => {
    await press("Run");
    await shows(".script-screen[data-running=''] .script-result", 60_000);
  };
  const taskTitles = () => run(`return (await window.__fgEngines.workspace.services.tasks.list({ profileId: "human" })).map((t) => t.title).sort();`);

  const id = await run(`return (await window.__fgEngines.workspace.services.files.create({ title: "Morning", content: "", format: "stream" })).id;`);
  const open = () => openInWindow(driven, `fgapp://localhost/streams/${encodeURIComponent(id)}`, ".script-screen[data-status=ready] .script-editor .cm-content");
  await open();
  // Marked, to see at the end that the screen keeps its one editor (a
  // screen mounted anew would lose the caret and the undo history).
  await exec(`document.querySelector(".script-editor .cm-content").fgFirstEditor = true; return true;`);
  await replace(`fg.createTask("Stretch", 2); fg.createTask("Skip breakfast"); fg.createFile("Morning log", "Slept well");`);
  await runScript();
  check("the window runs the script and lists its changes",
    JSON.stringify(await labels()) === JSON.stringify(['task "Stretch" (p2)', 'task "Skip breakfast"', 'note "Morning log"']), JSON.stringify(await labels()));
  await exec(`document.querySelector(".script-changes li:nth-child(2) input").click(); return true;`);
  await press("Apply 2 selected");
  await shows(".script-outcome");
  check("two of three are applied", (await textOf(".script-outcome")) === "Applied 2 changes.", await textOf(".script-outcome"));
  check("and stored", JSON.stringify(await taskTitles()) === JSON.stringify(["Stretch"]), JSON.stringify(await taskTitles()));

  await runScript();
  await keys(" ");
  await shows(".script-result[data-stale=true]");
  await press("Apply all (3)");
  await shows(".script-apply-error");
  check("an edit after the run refuses the apply", (await textOf(".script-apply-error")) === "Script source changed. Run again before applying.");

  await replace(`const a = fg.decide({ day: fg.today }, { walk: { type: "yesNo", question: "Walk today?" } }); fg.createTask(a.walk >= 0 ? "Asked" : "No answer");`);
  await runScript();
  check("a decision round through the service", JSON.stringify(await labels()) === JSON.stringify(['task "Asked"']) && (await textOf(".script-decisions summary")) === "1 decision asked",
    JSON.stringify([await labels(), await textOf(".script-error pre")]));

  await sleep(700);
  await shows(".script-screen[data-save-state=saved]");
  check("the editor is the one the screen opened with, through runs, applies and a decision round",
    await exec(`return document.querySelector(".script-editor .cm-content")?.fgFirstEditor === true;`));
  const kept = await exec(`return document.querySelector(".script-editor .cm-content").innerText.trim();`);
  await open();
  check("the source is kept over a reload", (await exec(`return document.querySelector(".script-editor .cm-content").innerText.trim();`)) === kept, kept);
  const { violations } = await api.control("GET", "violations");
  check("no request broke the service contract", violations.length === 0, JSON.stringify(violations));
} catch (e) {
  check("run", false, String(e.stack ?? e));
} finally {
  await signedIn?.close();
}
process.exit(result.failures ? 1 : 0);
