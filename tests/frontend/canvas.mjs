// Canvases end to end in Debian's Chromium, on the local test generation and
// under the application's own content security policy: a Canvas made from
// "New file" and its type, ink and a shape drawn with the mouse and kept over
// a reload; z-order keys; Copy as PNG read back from the clipboard as an
// image; a layer with elements on three pages deleted after one question,
// the last layer and page refused; an image kept as local media; a File
// embedded whose preview follows its text; a Canvas whose ink cannot be read
// opened read-only and left as it was; arrows bound to shapes, drawn by
// hand or from a Mermaid diagram, stop at the shapes' outlines with their
// heads in sight, also after a shape moves.
// Usage: node canvas.mjs <dist> <web-dir> <repo>
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist } from "./chromium.mjs";
import { newFileFromDesk, openLocalGeneration, storedContent, watchProblems } from "./file-screens.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir, { permissions: ["clipboard-read", "clipboard-write"] });
const result = checks();
const check = result.check;
const problems = [];
const rt = "window.__fgEngines.localGeneration";

const stored = async (page, id) => JSON.parse(await storedContent(page, id));
const count = (page) => page.$eval(".canvas-surface", (c) => Number(c.dataset.elements));
const saved = (page) => page.waitForSelector('.canvas-screen[data-save-state="saved"]');
async function openCanvas(page, id, status = "ready") {
  await page.goto(`${origin}/drawings/${encodeURIComponent(id)}`);
  await page.waitForSelector(`.canvas-screen[data-canvas-id="${id}"][data-status="${status}"]`);
}
// A drag on the surface, in its own pixels.
async function drag(page, points) {
  const box = await page.$eval(".canvas-surface", (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top }; });
  await page.mouse.move(box.x + points[0][0], box.y + points[0][1]);
  await page.mouse.down();
  for (const [x, y] of points.slice(1)) await page.mouse.move(box.x + x, box.y + y, { steps: 4 });
  await page.mouse.up();
}
const tool = (page, id) => page.click(`.canvas-toolbar [data-tool="${id}"]`);

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1280, height: 860 });
  watchProblems(page, problems);
  await openLocalGeneration(page, origin);

  // "New file" → Canvas → its type.
  const id = await newFileFromDesk(page, origin, "drawing", "/drawings/");
  await page.waitForSelector('.canvas-screen[data-status="choose"]');
  check("a new Canvas offers the ten types", (await page.$$(".canvas-type")).length === 10);
  await page.click('[data-canvas-type="graph-paper"]');
  await page.waitForSelector('.canvas-screen[data-status="ready"] .canvas-surface');
  await saved(page);
  let doc = await stored(page, id);
  check("the type gives paper, size and background", doc.paper === "grid" && doc.width === 2480 && doc.height === 3508 && doc.background === "#ffffff",
    JSON.stringify({ paper: doc.paper, width: doc.width, background: doc.background }));

  // Ink by the pen's key, a rectangle by its button; the default wobble.
  await page.focus(".canvas-surface");
  await page.keyboard.press("p");
  await drag(page, [[120, 120], [160, 140], [220, 180], [260, 170], [300, 200]]);
  await tool(page, "rectangle");
  await drag(page, [[360, 120], [520, 240]]);
  check("two elements are drawn", (await count(page)) === 2, String(await count(page)));
  await saved(page);
  await page.reload();
  await page.waitForSelector('.canvas-screen[data-status="ready"] .canvas-surface');
  check("the drawing is kept over a reload", (await count(page)) === 2, String(await count(page)));
  doc = await stored(page, id);
  const [ink, rect] = doc.elements;
  check("the ink is a vector path of the points drawn", ink.kind === "pen" && ink.path.split(" ").length >= 5, JSON.stringify(ink));
  check("the rectangle has its size and the default sloppiness", rect.kind === "rectangle" && Math.round(rect.w) === 160 && Math.round(rect.h) === 120 && rect.style.sloppiness === 1,
    JSON.stringify(rect));

  // The wobble chosen with nothing selected becomes the default.
  await page.click(".canvas-screen"); // focus leaves the title
  await tool(page, "select");
  await page.keyboard.press("Escape");
  await page.selectOption('select[aria-label="Sloppiness"]', "2");
  check("the default sloppiness is kept on the device", (await page.evaluate(() => localStorage.getItem("fg:drawing:default-sloppiness"))) === "2");

  // Z-order by key: the rectangle to the back.
  await drag(page, [[440, 180], [440, 180]]);
  await page.keyboard.press("Control+Shift+BracketLeft");
  await saved(page);
  doc = await stored(page, id);
  check("Ctrl+Shift+[ sends the selection to the back", doc.elements.map((e) => e.kind).join(",") === "rectangle,pen", doc.elements.map((e) => e.kind).join(","));
  await page.keyboard.press("Control+BracketRight");
  await saved(page);
  doc = await stored(page, id);
  check("Ctrl+] brings it forward", doc.elements.map((e) => e.kind).join(",") === "pen,rectangle");

  // Copy as PNG: everything on the page, read back from the clipboard.
  await page.keyboard.press("Escape");
  await page.focus(".canvas-surface");
  await page.keyboard.press("Shift+Alt+C");
  await page.waitForSelector('.canvas-notice:has-text("Copied as PNG.")');
  const png = await page.evaluate(async () => {
    const items = await navigator.clipboard.read();
    const item = items.find((i) => i.types.includes("image/png"));
    if (!item) return null;
    const blob = await item.getType("image/png");
    const head = [...new Uint8Array(await blob.slice(0, 8).arrayBuffer())];
    const bitmap = await createImageBitmap(blob);
    return { head, width: bitmap.width, height: bitmap.height };
  });
  check("the clipboard holds a PNG image of the drawing", !!png && png.head.join(",") === "137,80,78,71,13,10,26,10" && png.width > 300 && png.height > 100,
    JSON.stringify(png));

  // A second layer with an element on each of three pages.
  await page.click('button:has-text("Add layer")');
  const onPage = async (n) => {
    await page.click(`.canvas-pages .canvas-page-tab >> nth=${n} >> button >> nth=0`);
    await tool(page, "ellipse");
    await drag(page, [[600, 300], [660, 360]]);
  };
  await onPage(0);
  await page.click('.canvas-pages button[aria-label="Add page"]');
  await tool(page, "ellipse");
  await drag(page, [[600, 300], [660, 360]]);
  await page.click('.canvas-pages button[aria-label="Add page"]');
  await tool(page, "ellipse");
  await drag(page, [[600, 300], [660, 360]]);
  await saved(page);
  doc = await stored(page, id);
  const layer2 = doc.layers[1].id;
  check("the layer has elements on three pages", new Set(doc.elements.filter((e) => e.layerId === layer2).map((e) => e.pageId)).size === 3);
  await page.click('button[aria-label="Delete Layer 2"]');
  await page.waitForSelector("[data-confirm] #confirm-text");
  check("deleting the layer asks once, naming what goes", (await page.textContent("#confirm-text")) === "Delete Layer 2? Its 3 elements across all pages will be deleted too.",
    await page.textContent("#confirm-text"));
  await page.click('[data-confirm-answer="ok"]');
  await saved(page);
  doc = await stored(page, id);
  check("its elements are gone from every page and the rest stay", doc.layers.length === 1 && doc.elements.length === 2 && (await page.$$("[data-confirm]")).length === 0,
    JSON.stringify(doc.elements.map((e) => e.kind)));
  await page.click('button[aria-label="Delete Layer 1"]');
  check("the last layer is refused", (await page.textContent(".canvas-notice")).includes("A Canvas keeps at least one layer."));
  await page.click('.canvas-pages button[aria-label="Delete Page 3"]');
  await page.click('.canvas-pages button[aria-label="Delete Page 2"]');
  await page.click('.canvas-pages button[aria-label="Delete Page 1"]');
  check("the last page is refused", (await page.textContent(".canvas-notice")).includes("A Canvas keeps at least one page."));

  // An image, kept as media of this Canvas.
  // A 40 × 30 red PNG made by the page, chosen in the file field.
  const size = await page.evaluate(async () => {
    const c = document.createElement("canvas");
    c.width = 40;
    c.height = 30;
    const x = c.getContext("2d");
    x.fillStyle = "#d00000";
    x.fillRect(0, 0, 40, 30);
    const blob = await new Promise((r) => c.toBlob(r, "image/png"));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], "red.png", { type: "image/png" }));
    const input = document.querySelector(".canvas-screen input[type=file]");
    input.files = dt.files;
    input.dispatchEvent(new Event("change", { bubbles: true }));
    return blob.size;
  });
  await page.waitForFunction(() => Number(document.querySelector(".canvas-surface")?.dataset.elements) === 3);
  await saved(page);
  doc = await stored(page, id);
  const image = doc.elements.find((e) => e.kind === "image");
  const mediaId = image?.src?.replace("fg-local://", "");
  check("the image is named by its local media id", /^fg-local:\/\/[A-Za-z0-9._-]+$/.test(image?.src ?? ""), JSON.stringify(image));
  check("its bytes are kept with the workspace", await page.evaluate(`${rt}.services.media.blob(${JSON.stringify(mediaId)}).then((b) => b && b.size === ${size})`));

  // A note embedded as a card; its preview follows the note's text.
  const noteId = await page.evaluate(`${rt}.services.files.create({ title: "Plan", content: "# Plan\\nBuy paint", format: "markdown" }).then((f) => f.id)`);
  await tool(page, "embed");
  await page.click(`[data-embed-file="${noteId}"]`);
  await page.waitForSelector(`.canvas-described [data-embed="${noteId}"]:has-text("Buy paint")`);
  check("the embed shows the File's text", true);
  await page.evaluate(`(async () => { const f = await ${rt}.services.files.open(${JSON.stringify(noteId)}); await ${rt}.services.files.save(f, { content: "# Plan\\nBuy brushes" }); })()`);
  await page.waitForSelector(`.canvas-described [data-embed="${noteId}"]:has-text("Buy brushes")`, { timeout: 10_000 });
  check("the preview follows a change of the File", true);
  await page.click('button:has-text("Canvas settings")');
  check("the Canvas lists the File it embeds", (await page.textContent(".canvas-embedded")) === "Plan");
  await page.screenshot({ path: "/tmp/fg-canvas-light.png" });
  await page.emulateMedia({ colorScheme: "dark" });
  await page.screenshot({ path: "/tmp/fg-canvas-dark.png" });
  await page.emulateMedia({ colorScheme: "light" });
  await saved(page);

  // Arrows bound to shapes stop at the shapes' outlines, 6 px out (strokes
  // of 2), and follow them there when a shape moves. The camera starts at
  // -40,-40, so a world point is the surface's pixel less 40.
  const blank = JSON.stringify({ ...doc, elements: [] });
  const bindId = await page.evaluate(`${rt}.services.files.create({ title: "Bound", content: ${JSON.stringify(blank)}, format: "drawing" }).then((f) => f.id)`);
  await openCanvas(page, bindId);
  await page.click(".canvas-screen");
  await tool(page, "select");
  await page.keyboard.press("Escape");
  await page.selectOption('select[aria-label="Sloppiness"]', "0");
  for (const [kind, from, to] of [["rectangle", [100, 100], [220, 180]], ["ellipse", [400, 100], [520, 180]], ["diamond", [400, 300], [520, 400]]]) {
    await tool(page, kind);
    await drag(page, [from, to]);
  }
  await tool(page, "arrow");
  await drag(page, [[160, 140], [460, 140]]);
  await tool(page, "arrow");
  await drag(page, [[460, 140], [460, 350]]);
  await saved(page);
  const arrowEnds = (d) => d.elements.filter((e) => e.kind === "arrow").map((a) => {
    const pts = a.path.split(" ").map((t) => t.split(",").map(Number));
    return { from: a.startBinding, to: a.endBinding, ends: [pts[0], pts[pts.length - 1]].map(([x, y]) => [Math.round((a.x + x) * 10) / 10, Math.round((a.y + y) * 10) / 10]) };
  });
  doc = await stored(page, bindId);
  const [rectId, ellipseId, diamondId] = doc.elements.slice(0, 3).map((e) => e.id);
  let arrows = arrowEnds(doc);
  check("an arrow drawn from a rectangle to an ellipse is bound to both and stops at their sides",
    arrows[0]?.from === rectId && arrows[0]?.to === ellipseId && JSON.stringify(arrows[0].ends) === JSON.stringify([[186, 100], [354, 100]]), JSON.stringify(arrows[0]));
  check("one from the ellipse to a diamond stops at the ellipse's bottom and the diamond's top",
    arrows[1]?.from === ellipseId && arrows[1]?.to === diamondId && JSON.stringify(arrows[1].ends) === JSON.stringify([[420, 146], [420, 254]]), JSON.stringify(arrows[1]));
  // The diamond dragged 100 px right: its centre 520,310, the ellipse's 420,100.
  await tool(page, "select");
  await drag(page, [[470, 380], [520, 380], [570, 380]]);
  await saved(page);
  arrows = arrowEnds(await stored(page, bindId));
  const [mx, my] = arrows[1]?.ends[1] ?? [];
  check("moving the diamond keeps the arrow's end at its outline, not its centre",
    Math.abs(mx - 500.37) < 0.3 && Math.abs(my - 268.79) < 0.3 && JSON.stringify(arrows[1].ends[0]) !== JSON.stringify([420, 100]), JSON.stringify(arrows[1]));

  // A Mermaid diagram drawn onto a Canvas with filled shapes: each arrow's
  // head is in sight, before and after a shape moves. The shaft's pixel 4 px
  // back from the tip is the stroke's colour, not the fill drawn over it.
  const diagram = await page.evaluate(async (canvas) => {
    await window.__fgEngines.render.ready();
    const r = window.__fgEngines.render.wrappers.canvasDiagram(JSON.parse(canvas), { source: "flowchart LR\nA[Idea] --> B((Plan))\nB --> C{Ship?}\nC --> D([Share])" }, { x: 40, y: 40 }, { fill: "#ffd8a8" });
    return r.ok ? r.value : r.message;
  }, blank);
  check("the engine draws the diagram onto the canvas", diagram.startsWith("{"), diagram.slice(0, 200));
  const diagramId = await page.evaluate(`${rt}.services.files.create({ title: "Diagram", content: ${JSON.stringify(diagram)}, format: "drawing" }).then((f) => f.id)`);
  await openCanvas(page, diagramId);
  const headsShown = () => page.evaluate(async () => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const c = document.querySelector(".canvas-surface");
    const dpr = c.width / c.getBoundingClientRect().width;
    const ctx = c.getContext("2d");
    const doc = JSON.parse(await window.__fgEngines.localGeneration.services.files.open(location.pathname.split("/").pop()).then((f) => f.file.content));
    return doc.elements.filter((e) => e.kind === "arrow").map((a) => {
      const pts = a.path.split(" ").map((t) => t.split(",").map(Number));
      const [x0, y0] = pts[pts.length - 2], [x1, y1] = pts[pts.length - 1];
      const len = Math.hypot(x1 - x0, y1 - y0);
      const x = a.x + x1 - ((x1 - x0) / len) * 4 + 40, y = a.y + y1 - ((y1 - y0) / len) * 4 + 40;
      const [r, g, b] = ctx.getImageData(Math.round(x * dpr), Math.round(y * dpr), 1, 1).data;
      return r < 110 && g < 110 && b < 110 ? "stroke" : `rgb(${r},${g},${b})`;
    });
  });
  let heads = await headsShown();
  check("the diagram's three arrowheads are in sight over its filled shapes", heads.join(",") === "stroke,stroke,stroke", heads.join(","));
  // Drag the circle ("Plan") down by its centre.
  const plan = JSON.parse(diagram).elements.find((e) => e.kind === "ellipse");
  const pc = [plan.x + plan.w / 2 + 40, plan.y + plan.h / 2 + 40];
  await tool(page, "select");
  await drag(page, [pc, [pc[0], pc[1] + 60], [pc[0] + 10, pc[1] + 120]]);
  await saved(page);
  heads = await headsShown();
  check("after the circle moves, the arrowheads bound to it are still in sight", heads.join(",") === "stroke,stroke,stroke", heads.join(","));
  await page.screenshot({ path: "/tmp/fg-canvas-bound.png" });
  // With the Layers panel open, every control is inside the window.
  const outside = await page.evaluate(() => [...document.querySelectorAll(".canvas-screen button, .canvas-screen select, .canvas-side")]
    .filter((e) => e.getBoundingClientRect().width > 0 && e.getBoundingClientRect().right > window.innerWidth + 0.5)
    .map((e) => e.getAttribute("aria-label") ?? e.textContent.trim()));
  check("nothing of the screen runs off the window's right edge", outside.length === 0, outside.join(", "));

  // Damaged ink: read-only, every tool refused, nothing written over it.
  const broken = JSON.stringify({ ...doc, elements: [{ ...doc.elements[0], kind: "pen", path: "1,2 3,oops" }] });
  const badId = await page.evaluate(`${rt}.services.files.create({ title: "Damaged", content: ${JSON.stringify(broken)}, format: "drawing" }).then((f) => f.id)`);
  await openCanvas(page, badId, "readonly");
  check("a Canvas whose ink cannot be read says why", (await page.textContent(".canvas-protected")).includes("vector path: expected a number"));
  check("it is read only", (await page.textContent(".canvas-save")) === "Canvas is read only");
  check("its drawing tools are off", await page.$eval('.canvas-toolbar [data-tool="pen"]', (b) => b.disabled));
  await page.focus(".canvas-surface");
  await page.keyboard.press("r");
  check("a tool's key is refused with the reason", (await page.textContent(".canvas-notice")).includes("Canvas is read only"));
  const after = await page.evaluate(`${rt}.services.files.open(${JSON.stringify(badId)}).then((f) => f.file.content)`);
  check("the stored Canvas is left as it was", after === broken);
  await page.screenshot({ path: "/tmp/fg-canvas-readonly.png" });

  check("no page errors or policy refusals", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("run", false, String(e.stack ?? e));
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
