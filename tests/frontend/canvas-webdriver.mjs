// Canvases in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases: a type chosen, ink and a rectangle drawn with the pointer,
// kept over a reload; Copy as PNG by its keys.
// Usage: node canvas-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-canvas-wd-");
const result = checker();
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.openLocalGeneration();
  const id = await s.createFile({ title: "Sketches", content: "", format: "drawing" });
  const open = async (status) => {
    await s.go(`fgapp://localhost/drawings/${encodeURIComponent(id)}`);
    await s.until(`return document.querySelector('.canvas-screen[data-canvas-id="${id}"][data-status="${status}"]') ? true : null;`, `the canvas (${status})`, 90_000);
  };
  const count = () => s.exec(`return Number(document.querySelector(".canvas-surface").dataset.elements);`);
  // A pointer drag through the given points, relative to the surface's top left.
  const drag = async (points) => {
    const surface = await s.find(".canvas-surface");
    const rect = await s.exec(`const r = document.querySelector(".canvas-surface").getBoundingClientRect(); return { w: r.width, h: r.height };`);
    const at = ([x, y]) => ({ type: "pointerMove", duration: 40, origin: { [ELEMENT]: surface }, x: Math.round(x - rect.w / 2), y: Math.round(y - rect.h / 2) });
    await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      at(points[0]), { type: "pointerDown", button: 0 }, ...points.slice(1).map(at), { type: "pointerUp", button: 0 },
    ] }] });
    await s.wd("DELETE", `/session/${s.id}/actions`);
  };

  await open("choose");
  await s.click('[data-canvas-type="notebook"]');
  await s.until(`return document.querySelector('.canvas-screen[data-status="ready"] .canvas-surface') ? true : null;`, "the board");
  await s.click('.canvas-toolbar [data-tool="pen"]');
  await drag([[100, 100], [140, 130], [190, 160], [240, 150]]);
  await s.click('.canvas-toolbar [data-tool="rectangle"]');
  await drag([[300, 100], [420, 190]]);
  result.check("ink and a rectangle are drawn", (await count()) === 2, String(await count()));
  await sleep(600);
  await s.until(`return document.querySelector('.canvas-screen[data-save-state="saved"]') ? true : null;`, "the save");
  await open("ready");
  result.check("the drawing is kept over a reload", (await count()) === 2, String(await count()));
  const doc = JSON.parse(await s.run(`return (await window.__fgEngines.localGeneration.services.files.open(arguments[0])).file.content;`, [id]));
  result.check("the Canvas is a notebook with lined paper", doc.canvasType === "notebook" && doc.paper === "lined");
  const [ink, rect] = doc.elements;
  result.check("the ink keeps the points drawn", ink?.kind === "pen" && ink.path.split(" ").length >= 4, JSON.stringify(ink));
  result.check("the rectangle keeps its size", rect?.kind === "rectangle" && Math.abs(rect.w - 120) <= 2 && Math.abs(rect.h - 90) <= 2, JSON.stringify(rect));

  // Copy as PNG by its keys: the clipboard write resolves ("Copied as PNG.").
  await s.click(".canvas-surface");
  await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keys", actions: [
    { type: "keyDown", value: "\uE008" }, { type: "keyDown", value: "\uE00A" }, { type: "keyDown", value: "c" },
    { type: "keyUp", value: "c" }, { type: "keyUp", value: "\uE00A" }, { type: "keyUp", value: "\uE008" },
  ] }] });
  await s.until(`return document.querySelector(".canvas-notice")?.textContent.includes("Copied as PNG.") ? true : document.querySelector(".canvas-notice")?.textContent || null;`, "the copy", 30_000);
  // The window's web view refuses a page script reading the clipboard
  // back, so here the write is what is checked (the Chromium suite reads
  // the image back).
  const notice = await s.exec(`return document.querySelector(".canvas-notice").textContent;`);
  result.check("the window takes the PNG onto its clipboard", /^Copied as PNG\./.test(notice) && !/Could not copy/.test(notice), notice);
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
