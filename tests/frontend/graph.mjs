// The link graph end to end in Debian's Chromium, on the local test
// generation, under the application's own content security policy: notes
// that link each other, a tag and a template are seeded; the Desk's graph
// tab lays them out in a worker and draws them; the same index gives the
// same canvas pixels after a reload; the template stays out; search,
// selection, zoom and the edge filters change what is drawn; hovering and
// panning draw from the kept layer.
// Usage: node graph.mjs <dist> <web-dir> <repo>
import { createHash } from "node:crypto";
import { applicationPolicy } from "./csp.mjs";
import { checks, launchChromium, serveDist, useLocalGeneration } from "./chromium.mjs";
import { deskRuntime } from "./desk-seed.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
const browser = chromium.browser;
const result = checks();
const check = result.check;
const problems = [];
const workers = [];

const SEED = `(async () => {
  const find = ${deskRuntime.toString()};
  for (let i = 0; i < 200 && !(find() && find().services && find().services.files); i++) await new Promise((r) => setTimeout(r, 50));
  const s = find().services;
  await s.tags.create({ name: "idea", color: "#228be6", profileId: "human" });
  const note = (content, extra = {}) => s.files.create({ title: "", content, ...extra }).then((f) => f.id);
  const titles = ["Plan", "Garden", "Roadmap", "Books", "Travel", "Recipes", "Music"];
  for (const [i, t] of titles.entries())
    await note("# " + t + "\\n[[" + titles[(i + 1) % titles.length] + "]] and [[Plan]] #idea\\n");
  await note("# Alone\\nNo links here.\\n");
  await note("# Meeting template\\n[[Plan]]\\n", { folderId: "folder-system-templates-notes" });
})()`;

const canvasDigest = (page) => page.evaluate(() => document.querySelector(".graph-canvas").toDataURL("image/png"))
  .then((url) => createHash("sha256").update(url).digest("hex"));
const stats = (page) => page.textContent("[data-graph-stats]");
async function openGraph(page) {
  await page.goto(`${origin}/desk?tab=graph`);
  await page.waitForSelector(".graph-canvas[data-drawn]", { timeout: 60000 });
  await page.waitForFunction(() => !document.querySelector(".graph-progress"));
  // Drawn once more after the last change of state: two equal digests.
  let last = await canvasDigest(page);
  for (let i = 0; i < 20; i++) {
    await page.waitForTimeout(150);
    const now = await canvasDigest(page);
    if (now === last) return now;
    last = now;
  }
  return last;
}

try {
  const page = browser.pages()[0] ?? (await browser.newPage());
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  page.on("worker", (w) => workers.push(w.url()));
  await page.setViewportSize({ width: 1200, height: 800 });
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  await page.evaluate(SEED);

  const first = await openGraph(page);
  check("the layout ran in a worker", workers.some((u) => /layout\.worker/.test(u)), JSON.stringify(workers));
  // Eight notes, the tag, and the generation's home and theme folders; the
  // template and the template folders stay out.
  check("the graph counts the notes and the tag, not the template", (await stats(page)) === "13 of 13 nodes · 21 links · 2 unconnected", await stats(page));
  check("the canvas shows the seeded graph", await page.evaluate(() => {
    const c = document.querySelector(".graph-canvas");
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const colours = new Set();
    for (let i = 0; i < px.length; i += 4 * 97) colours.add(`${px[i]},${px[i + 1]},${px[i + 2]}`);
    return colours.size > 3;
  }));

  // The system's scheme turning dark while the graph is open draws it on the
  // dark theme's background, and back.
  const corner = () => page.evaluate(() => [...document.querySelector(".graph-canvas").getContext("2d").getImageData(1, 1, 1, 1).data.slice(0, 3)].join(","));
  const lightCorner = await corner();
  await page.emulateMedia({ colorScheme: "dark" });
  const darkCorner = await page.waitForFunction(() => {
    const px = document.querySelector(".graph-canvas").getContext("2d").getImageData(1, 1, 1, 1).data;
    return px[0] < 60 && px[1] < 60 && px[2] < 60 ? [...px.slice(0, 3)].join(",") : null;
  }, null, { timeout: 5000 }).then((h) => h.jsonValue(), () => null);
  check("a switch to the dark scheme redraws the open graph on the dark background", darkCorner === "28,28,30", `${lightCorner} then ${darkCorner ?? await corner()}`);
  await page.emulateMedia({ colorScheme: "light" });
  await page.waitForFunction((c) => [...document.querySelector(".graph-canvas").getContext("2d").getImageData(1, 1, 1, 1).data.slice(0, 3)].join(",") === c, lightCorner, { timeout: 5000 }).catch(() => {});
  check("and back to the light one", await corner() === lightCorner, `${lightCorner} / ${await corner()}`);

  await page.reload();
  const again = await openGraph(page);
  check("the same index gives the same pixels after a reload", again === first, `${first} / ${again}`);
  const other = await browser.newPage();
  await other.setViewportSize({ width: 1200, height: 800 });
  await other.goto(`${origin}/desk?tab=graph`);
  const third = await openGraph(other);
  check("and in another tab", third === first, `${first} / ${third}`);
  await other.close();

  await page.fill(".graph-search", "garden");
  await page.waitForFunction(() => /^1 of 13 nodes/.test(document.querySelector("[data-graph-stats]").textContent));
  check("search keeps the matching node", /^1 of 13 nodes/.test(await stats(page)));
  await page.press(".graph-search", "Enter");
  await page.waitForSelector(".graph-preview h3");
  check("Enter selects the match and previews it", (await page.textContent(".graph-preview h3")) === "Garden");
  await page.waitForTimeout(500);
  const selected = await canvasDigest(page);
  check("a selection changes the drawing", selected !== first);
  await page.click(".graph-preview button[aria-label='Close the preview']");
  await page.fill(".graph-search", "");
  // The glide left Garden 150 pixels right of the centre: hovering it draws
  // it over the kept layer, fully opaque in the note colour.
  await page.waitForTimeout(300);
  const area = await (await page.$(".graph-canvas")).boundingBox();
  await page.mouse.move(area.x + area.width / 2 + 150, area.y + area.height / 2);
  await page.waitForFunction(() => document.querySelector(".graph-canvas").dataset.frame === "copied");
  const centre = await page.evaluate(() => {
    const c = document.querySelector(".graph-canvas");
    return [...c.getContext("2d").getImageData(Math.round(c.width / 2 + 150), Math.round(c.height / 2), 1, 1).data.slice(0, 3)];
  });
  check("hovering draws the node over the kept layer", JSON.stringify(centre) === "[99,102,241]", JSON.stringify(centre));
  await page.mouse.move(area.x + 5, area.y + 5);

  await page.click("summary:has-text('Filters')");
  for (const type of ["Wiki links"]) await page.click(`.graph-filters label:has-text('${type}') input`);
  // Left: the seven tagged notes, the tag and the three theme folders.
  await page.waitForFunction(() => /^11 of 13 nodes/.test(document.querySelector("[data-graph-stats]").textContent));
  check("hiding wiki links leaves the tag, the tagged notes and the folders", /^11 of 13 nodes/.test(await stats(page)), await stats(page));
  await page.click(".graph-filters label:has-text('Templates') input");
  await page.waitForFunction(() => /of 22 nodes/.test(document.querySelector("[data-graph-stats]").textContent), null, { timeout: 30000 }).catch(() => undefined);
  check("turning the templates switch off brings the template and its folders in", /of 22 nodes/.test(await stats(page)), await stats(page));

  const box = await page.$(".graph-canvas");
  const b = await box.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.evaluate(() => {
    const c = document.querySelector(".graph-canvas");
    window.__frames = [];
    new MutationObserver(() => window.__frames.push(c.dataset.frame)).observe(c, { attributes: true, attributeFilter: ["data-frame"] });
  });
  for (let i = 0; i < 40; i++) await page.mouse.wheel(0, -100);
  await page.waitForFunction(() => document.querySelector(".graph-zoom").textContent === "500%");
  check("the wheel zooms in up to 5", (await page.textContent(".graph-zoom")) === "500%");
  // Once the wheel rests the layer is drawn again (or was already, when
  // the graph changed while the wheel turned), not stretched.
  await page.waitForTimeout(300);
  await page.waitForFunction(() => window.__frames.length && window.__frames.at(-1) !== "stretched");
  const frames = await page.evaluate(() => window.__frames);
  check("while the wheel turns the layer is stretched; once it rests it is drawn at the new zoom",
    frames.includes("stretched") && frames.lastIndexOf("drawn") > frames.indexOf("stretched"), JSON.stringify(frames));
  await page.click("button:has-text('Reset zoom')");
  check("Reset zoom returns to 1", (await page.textContent(".graph-zoom")) === "100%");

  // Panning copies the kept layer: what was at x shows at x + 40, to the
  // pixel; a reload draws the same view in full.
  await page.waitForFunction(() => document.querySelector(".graph-canvas").dataset.frame === "drawn");
  await page.waitForTimeout(200);
  const sample = (shift) => page.evaluate((dx) => {
    const c = document.querySelector(".graph-canvas");
    const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    const out = [];
    for (let y = 60; y < c.height - 60; y += 7) for (let x = 60; x < c.width - 100; x += 11) {
      const i = 4 * (y * c.width + x + dx);
      out.push(px[i], px[i + 1], px[i + 2]);
    }
    return out;
  }, shift);
  const before = await sample(0);
  await page.focus(".graph-canvas");
  await page.keyboard.press("ArrowLeft");
  await page.waitForFunction(() => document.querySelector(".graph-canvas").dataset.frame === "copied");
  await page.waitForTimeout(200);
  const after = await sample(40);
  check("an arrow pans by copying the layer 40 pixels over", JSON.stringify(after) === JSON.stringify(before),
    `${after.filter((v, i) => v !== before[i]).length} of ${before.length} values differ`);
  const panned = await sample(0);
  await page.reload();
  await openGraph(page);
  const redrawn = await sample(0);
  const differing = redrawn.filter((v, i) => Math.abs(v - panned[i]) > 8).length;
  check("the panned view is kept over a reload and drawn in full alike", differing < redrawn.length * 0.01, `${differing} of ${redrawn.length} values differ`);

  for (const p of problems) check(p, false);
} finally {
  await chromium.close();
  server.close();
}
process.exit(result.failures ? 1 : 0);
