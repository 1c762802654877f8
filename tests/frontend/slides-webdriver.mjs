// Slides in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases, with GTK's animations off in a settings file of the suite's
// own (so the web view asks for reduced motion): notes typed and kept over a
// reload, and a deck presented whose zoom plays as a fade.
// Usage: node slides-webdriver.mjs <WebKitWebDriver> <ferngrove-automation>
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const place = await appHome("fg-slides-wd-");
mkdirSync(join(place.env.XDG_CONFIG_HOME, "gtk-3.0"), { recursive: true });
writeFileSync(join(place.env.XDG_CONFIG_HOME, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
const result = checker();

const deck = {
  version: 1, width: 1920, height: 1080, transition: { effect: "fade", duration: 300 },
  slides: [
    { id: "s1", background: "#ffffff", verticalAlign: "top", padding: 80, transition: null, notes: "",
      elements: [{ id: "t1", kind: "text", x: 160, y: 400, w: 1600, h: 200, rotation: 0, opacity: 1, fill: null, stroke: null, strokeWidth: 0, radius: 0, text: "Welcome", level: 1, align: "center" }] },
    { id: "s2", background: "#eef2ff", verticalAlign: "top", padding: 80, transition: { effect: "zoom", duration: 600 }, notes: "", elements: [] },
  ],
};

let s;
try {
  s = await startSession(driverBin, app, place.env);
  await s.openLocalGeneration();
  const id = await s.createFile({ title: "Launch", content: JSON.stringify(deck), format: "slides" });
  const open = async () => {
    await s.go(`fgapp://localhost/slides/${encodeURIComponent(id)}`);
    await s.until(`return document.querySelector('.slides-screen[data-slides-id="${id}"][data-status="ready"] .slides-stage') ? true : null;`, "the deck", 90_000);
  };
  await open();
  result.check("the window asks for reduced motion", await s.exec(`return matchMedia("(prefers-reduced-motion: reduce)").matches;`));
  await s.type('textarea[aria-label="Speaker notes"]', "Thank the team.");
  await sleep(600);
  await s.until(`return document.querySelector('.slides-screen[data-save-state="saved"]') ? true : null;`, "the save");
  await open();
  const notes = await s.exec(`return document.querySelector('textarea[aria-label="Speaker notes"]').value;`);
  result.check("the notes are kept over a reload", notes === "Thank the team.", notes);

  await s.click(".slides-present-button");
  await s.until(`return document.querySelector('.slides-present[data-index="0"]') ? true : null;`, "the presentation");
  await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE014" }, { type: "keyUp", value: "\uE014" }] }] });
  await s.until(`return document.querySelector('.slides-present[data-index="1"]') ? true : null;`, "the second slide");
  const p = await s.exec(`return { ...document.querySelector(".slides-present").dataset };`);
  result.check("the zoom plays as a fade of the same length", p.transition === "fade" && p.transitionDuration === "600" && p.reducedMotion === "true", JSON.stringify(p));
  await s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: "\uE00C" }, { type: "keyUp", value: "\uE00C" }] }] });
  await s.until(`return document.querySelector(".slides-present") ? null : true;`, "the presentation ended");
  result.check("Escape ends it", true);
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
