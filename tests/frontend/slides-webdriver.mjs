// Slides in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases, with GTK's animations off in a settings file of the suite's
// own (so the web view asks for reduced motion): notes typed and kept over a
// reload, and a deck presented whose push, slide-in and zoom transitions and
// fly-in, wipe and zoom animations all play as fades of their own lengths.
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

const text = (id, words, animation = null) =>
  ({ id, kind: "text", x: 160, y: 400, w: 1600, h: 200, rotation: 0, opacity: 1, fill: null, stroke: null, strokeWidth: 0, radius: 0, text: words, level: 1, align: "center", animation });
const slide = (id, transition, elements = []) => ({ id, background: "#ffffff", verticalAlign: "top", padding: 80, transition, notes: "", elements });
const anim = (effect, start, duration) => ({ effect, direction: "left", start, delay: 0, duration });
// Every kind of movement once: three transitions in, then a slide whose
// title flies in as it comes and whose two more lines wipe and zoom in on
// clicks. Each has its own duration, so what played can be told apart.
const deck = {
  version: 1, width: 1920, height: 1080, transition: { effect: "fade", duration: 300 },
  slides: [
    slide("s1", null, [text("t1", "Welcome")]),
    slide("s2", { effect: "push", duration: 610, direction: "right" }),
    slide("s3", { effect: "slide", duration: 620, direction: "bottom" }),
    slide("s4", { effect: "zoom", duration: 630 }),
    slide("s5", { effect: "none", duration: 300 }, [
      text("t5", "Fly", anim("fly-in", "on-enter", 640)), text("t6", "Wipe", anim("wipe", "on-click", 650)), text("t7", "Zoom", anim("zoom", "on-click", 660)),
    ]),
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
  // What the web view is asked to play, each animation's keyframes' properties and length.
  await s.exec(`window.__played = []; const animate = Element.prototype.animate;
    Element.prototype.animate = function (frames, options) {
      window.__played.push({ props: [...new Set(frames.flatMap((f) => Object.keys(f)))].sort().join(","), duration: options.duration });
      return animate.call(this, frames, options);
    }; return true;`);
  const key = (value) => s.wd("POST", `/session/${s.id}/actions`, { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] });
  const seen = [];
  for (const [index, step] of [[1, 0], [2, 0], [3, 0], [4, 0], [4, 1], [4, 2]]) {
    await key("\uE014");
    await s.until(`return document.querySelector('.slides-present[data-index="${index}"][data-step="${step}"]') ? true : null;`, `slide ${index + 1}, step ${step}`);
    seen.push(await s.exec(`const d = document.querySelector(".slides-present").dataset; return d.transition + "/" + d.transitionDuration + "/" + d.reducedMotion;`));
  }
  result.check("push, slide in and zoom come in as fades of their own lengths", seen.slice(0, 3).join(" ") === "fade/610/true fade/620/true fade/630/true", seen.join(" "));
  const played = (await s.exec(`return window.__played;`)).map((p) => `${p.props}/${p.duration}`).join(" ");
  result.check("each transition and the fly-in, wipe and zoom animations play as opacity alone, at their lengths",
    played === [610, 620, 630, 640, 650, 660].map((d) => `opacity/${d}`).join(" "), played);
  await key("\uE00C");
  await s.until(`return document.querySelector(".slides-present") ? null : true;`, "the presentation ended");
  result.check("Escape ends it", true);
} catch (e) {
  result.check("run", false, String(e.stack ?? e));
} finally {
  await s?.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
