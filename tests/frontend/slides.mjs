// Slides end to end in Debian's Chromium, on the local test generation and
// under the application's own content security policy: a deck made from
// "New file", a text box, a second slide with its own transition, a new
// diagram (Idea → Plan → Build → Share) drawn by the render engine and a
// broken one explained, speaker notes, all kept over a reload; a stored
// 450 ms shown as Normal; presenting with the keys, as the transition was
// set and as a fade when reduced motion is asked for; the presenter view's
// notes and clock; the failure texts of a missing File and of one that is
// not a deck.
// Usage: node slides.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";
import { newFileFromDesk, openLocalGeneration, storedContent, watchProblems } from "./file-screens.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const result = checks();
const check = result.check;
const problems = [];
const rt = "window.__fgEngines.localGeneration";

const stored = async (page, id) => JSON.parse(await storedContent(page, id));
const saved = (page) => page.waitForSelector('.slides-screen[data-save-state="saved"]');
const present = (page) => page.$eval(".slides-present", (p) => ({ ...p.dataset }));

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1280, height: 860 });
  watchProblems(page, problems);
  await openLocalGeneration(page, origin);

  const id = await newFileFromDesk(page, origin, "slides", "/slides/");
  await page.waitForSelector('.slides-screen[data-status="ready"] .slides-stage');
  await saved(page);
  let deck = await stored(page, id);
  check("a new deck has one slide and the deck's fade of 300 ms", deck.slides.length === 1 && deck.transition.effect === "fade" && deck.transition.duration === 300,
    JSON.stringify(deck.transition));
  check("the first slide says no transition plays into it", (await page.textContent(".slides-props")).includes("The presentation starts on this slide, so no transition plays into it."));

  // A text box typed into on the slide.
  await page.click('.slides-toolbar button:has-text("Text box")');
  const box = await page.$('.slides-stage .slide-el[data-kind="text"][aria-selected="true"]');
  await box.dblclick();
  await page.keyboard.type("Quarterly plan");
  await page.keyboard.press("Escape");
  check("the text shows on the slide", (await page.textContent('.slides-stage .slide-el[aria-selected="true"] .slide-text')) === "Quarterly plan");

  // A second slide with its own transition, a diagram and notes.
  await page.click('.slides-list button:has-text("Add slide")');
  await page.click(".slides-stage-box", { position: { x: 5, y: 5 } });
  check("a slide offers the deck's default by name", (await page.$eval('select[name="slide-transition"] option[value="default"]', (o) => o.textContent)) === "Deck default (Fade)");
  await page.selectOption('select[name="slide-transition"]', "push");
  await page.selectOption('.slides-props select[aria-label="Speed"] >> nth=0', "slow");
  await page.selectOption('.slides-props select[aria-label="Direction"] >> nth=0', "bottom");
  await page.click('.slides-toolbar button:has-text("Diagram")');
  await page.waitForSelector('.slides-stage .slide-el[data-kind="diagram"] img.slide-diagram');
  const svg = decodeURIComponent((await page.getAttribute('.slides-stage .slide-el[data-kind="diagram"] img', "src")).split(",")[1]);
  check("a new diagram is the four steps, drawn by the render engine", ["Idea", "Plan", "Build", "Share"].every((w) => svg.includes(`>${w}</text>`)), svg.slice(0, 200));
  await page.fill(".slides-diagram-source", "flowchart LR\n  A[Idea] -->");
  await page.waitForSelector('.slides-stage .slide-diagram-error');
  check("a broken source asks to be fixed, naming the line", (await page.textContent(".slide-diagram-error")).startsWith("Fix the source to see a preview") &&
    (await page.textContent("[data-diagram-check]")) === "Line 2: An edge needs a node after it — Finish the edge with a node: A --> B.", await page.textContent("[data-diagram-check]"));
  await page.fill(".slides-diagram-source", "flowchart LR\n  A[Idea] --> B[Plan] --> C[Build] --> D[Share]");
  await page.waitForSelector('.slides-stage .slide-el[data-kind="diagram"] img.slide-diagram');
  await page.fill('textarea[aria-label="Speaker notes"]', "Mention the budget.");
  await saved(page);

  await page.reload();
  await page.waitForSelector('.slides-screen[data-status="ready"] .slides-stage');
  deck = await stored(page, id);
  check("the slides, text, transition, diagram and notes are kept over a reload", deck.slides.length === 2 &&
    deck.slides[0].elements.some((e) => e.text === "Quarterly plan") &&
    JSON.stringify(deck.slides[1].transition) === JSON.stringify({ effect: "push", duration: 600, direction: "bottom" }) &&
    deck.slides[1].elements.some((e) => e.kind === "diagram" && e.source.includes("D[Share]")) && deck.slides[1].notes === "Mention the budget.",
  JSON.stringify(deck.slides.map((s) => [s.transition, s.notes])));
  await page.click('.slides-list button[aria-label="Slide 2"]');
  check("the notes show again", (await page.inputValue('textarea[aria-label="Speaker notes"]')) === "Mention the budget.");
  check("the stored speed shows as Slow", (await page.inputValue('.slides-props select[aria-label="Speed"] >> nth=0')) === "slow");

  // A duration between the speeds shows as the nearest, a tie as Normal.
  await page.evaluate(`(async () => { const f = await ${rt}.services.files.open(${JSON.stringify(id)}); const d = JSON.parse(f.file.content);
    d.slides[1].transition.duration = 450; await ${rt}.services.files.save(f, { content: JSON.stringify(d) }); })()`);
  await page.reload();
  await page.waitForSelector('.slides-screen[data-status="ready"] .slides-stage');
  await page.click('.slides-list button[aria-label="Slide 2"]');
  check("450 ms shows as Normal", (await page.inputValue('.slides-props select[aria-label="Speed"] >> nth=0')) === "normal");
  await page.click('.slides-props label:has-text("Show exact times") input');
  check("exact times show the stored duration", (await page.inputValue('.slides-props input[aria-label="Duration"] >> nth=0')) === "450");
  check("the choice is kept on the device", (await page.evaluate(() => localStorage.getItem("fg:slides:exact-timing"))) === "true");

  // Presenting: the keys, the transition as set, then with reduced motion.
  await page.click(".slides-present-button");
  await page.waitForSelector('.slides-present[data-index="0"]');
  await page.keyboard.press("ArrowRight");
  await page.waitForSelector('.slides-present[data-index="1"]');
  let p = await present(page);
  check("a push plays into slide 2 for its stored duration", p.transition === "push" && p.transitionDuration === "450" && p.reducedMotion === "false", JSON.stringify(p));
  await page.keyboard.press("Backspace");
  await page.waitForSelector('.slides-present[data-index="0"]');
  p = await present(page);
  check("going back plays it in reverse", p.transition === "push" && p.reverse === "true", JSON.stringify(p));
  await page.keyboard.press("End");
  await page.waitForSelector('.slides-present[data-index="1"]');
  await page.keyboard.press("Home");
  await page.waitForSelector('.slides-present[data-index="0"]');
  await page.keyboard.press("Escape");
  await page.waitForSelector(".slides-present", { state: "detached" });
  check("Escape ends the presentation", true);

  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.click(".slides-present-button");
  await page.waitForSelector('.slides-present[data-index="0"]');
  await page.keyboard.press("PageDown");
  await page.waitForSelector('.slides-present[data-index="1"]');
  p = await present(page);
  check("with reduced motion the push plays as a fade of the same length", p.transition === "fade" && p.transitionDuration === "450" && p.reducedMotion === "true", JSON.stringify(p));
  await page.keyboard.press("Escape");
  await page.emulateMedia({ reducedMotion: "no-preference" });

  // The presenter view: the notes and a clock that can be restarted.
  await page.click('.slides-header button:has-text("Presenter view")');
  await page.waitForSelector('.slides-present[data-presenter="on"]');
  check("the presenter sees the notes", (await page.textContent("[data-notes]")) === "Mention the budget.");
  await page.waitForFunction(() => document.querySelector("[data-timer]")?.textContent === "0:01", null, { timeout: 5000 });
  check("the clock counts in minutes and two-digit seconds", /^0:0\d$/.test(await page.textContent("[data-timer]")));
  await page.click('button:has-text("Restart timer")');
  check("the clock restarts", (await page.textContent("[data-timer]")) === "0:00");
  await page.screenshot({ path: "/tmp/fg-slides-presenter.png" });
  await page.keyboard.press("Escape");
  await page.screenshot({ path: "/tmp/fg-slides-editor.png" });

  // Failure texts.
  const docId = await page.evaluate(`${rt}.services.files.create({ title: "Not a deck", content: '{"type":"doc"}', format: "slides" }).then((f) => f.id)`);
  await page.goto(`${origin}/slides/${encodeURIComponent(docId)}`);
  await page.waitForSelector('.slides-screen[data-status="not-deck"]');
  check("content that is not a deck is refused, and kept", (await page.textContent(".slides-state")) === "This File is not a presentation" &&
    (await page.evaluate(`${rt}.services.files.open(${JSON.stringify(docId)}).then((f) => f.file.content)`)) === '{"type":"doc"}');
  await page.goto(`${origin}/slides/missing-deck`);
  await page.waitForSelector('.slides-screen[data-status="not-found"]');
  check("a missing deck is named as such", (await page.textContent(".slides-state")) === "Presentation not found");
  check("no page errors or policy refusals", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, String(e.stack ?? e));
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
