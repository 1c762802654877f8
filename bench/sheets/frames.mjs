// Frames while scrolling and editing a 10,000-row Sheet in Debian's
// Chromium: the built front end on its local test generation, the Sheet
// screen over the browser's own store, against a bare table of the same
// rows and cells in the same page (made beside the screen, hidden while the
// screen is measured and the other way round). Each step (a scroll of
// 600 px; typing a cell and Enter) is timed from the event to the end of
// the style and layout it causes, and the frame intervals around the steps
// are read from requestAnimationFrame, so work that lands after the step
// (a save's serialising) shows too. Target: under 16 ms where the bare
// table is.
// Usage: node bench/sheets/frames.mjs <web-dir>
import { resolve } from "node:path";
import { launchChromium, serveDist, useLocalGeneration } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const dist = resolve(webDir, "..", "build", "dist");
const ROWS = 10_000;
const { server, origin } = await serveDist(dist);
const chromium = await launchChromium(webDir);
const rt = "window.__fgEngines.localGeneration";
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1280, height: 800 });
  page.on("pageerror", (e) => console.log(`page error: ${e}`));
  page.on("crash", () => console.log("the page crashed"));
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  const id = await page.evaluate(`(() => {
    const columns = Array.from({ length: 10 }, (_, c) => ({ id: "c" + c, name: "Column " + (c + 1), type: c % 3 === 1 ? "number" : "text" }));
    const rows = Array.from({ length: ${ROWS} }, (_, r) => ({ id: "r" + r, cells: Object.fromEntries(columns.map((c, i) => [c.id, i % 3 === 1 ? r * (i + 1) : "row " + r + " cell " + i])) }));
    const content = JSON.stringify({ version: 1, activePageId: "p", pages: [{ id: "p", name: "Big", columns, rows, views: [{ id: "t", type: "table", name: "Table" }], activeViewId: "t" }] });
    return ${rt}.services.files.create({ title: "Big", format: "sheet", content }).then((f) => f.id);
  })()`);
  const opening = Date.now();
  await page.goto(`${origin}/sheets/${id}`);
  // The screen draws the rows in view: the first row shown is the Sheet open.
  await page.waitForSelector('.sheet-screen[data-engine="ready"] .sheet-row[data-row-id="r0"]', { timeout: 300_000 });
  const openMs = Date.now() - opening;
  const result = await page.evaluate(async (rows) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const settle = async () => { for (let i = 0; i < 10; i++) await frame(); };
    const stats = (xs) => {
      const s = [...xs].sort((a, b) => a - b);
      return { median: s[s.length >> 1], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1] };
    };
    // Steps, each followed by a frame; the step's own time to its layout,
    // and every frame interval while the steps run.
    async function measure(steps, step) {
      const work = [];
      const intervals = [];
      let last = await frame();
      for (let i = 0; i < steps; i++) {
        const t = performance.now();
        await step(i);
        work.push(performance.now() - t);
        const now = await frame();
        intervals.push(now - last);
        last = now;
      }
      for (let i = 0; i < 40; i++) { const now = await frame(); intervals.push(now - last); last = now; }
      return { work: stats(work), frames: stats(intervals), over16: intervals.filter((x) => x > 17).length, count: intervals.length };
    }
    const layout = (el) => el.getBoundingClientRect().height;

    // The bare table: the same rows and cells as text, an input for an edit.
    const bare = document.createElement("div");
    bare.style.cssText = "position: fixed; inset: 120px 20px 20px 20px; overflow: auto; background: #fff; z-index: 100; display: none";
    const table = document.createElement("table");
    const body = document.createElement("tbody");
    for (let r = 0; r < rows; r++) {
      const tr = document.createElement("tr");
      for (let c = 0; c < 10; c++) {
        const td = document.createElement("td");
        td.textContent = c % 3 === 1 ? String(r * (c + 1)) : `row ${r} cell ${c}`;
        td.tabIndex = -1;
        tr.append(td);
      }
      body.append(tr);
    }
    table.append(body);
    bare.append(table);
    document.body.append(bare);

    const grid = document.querySelector(".sheet-grid");
    await settle();
    const oursScroll = await measure(60, () => { grid.scrollTop += 600; layout(grid); });
    grid.scrollTop = 0;
    await settle();
    const cellAt = (r) => document.querySelectorAll(".sheet-row:not(.sheet-head)")[r].querySelector('.sheet-cell[data-col="c0"]');
    const key = (el, k) => el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    const oursEdit = await measure(30, async (i) => {
      const cell = cellAt(i % 20);
      cell.click();
      key(cell, "x");
      await Promise.resolve();
      const input = document.querySelector(".sheet-cell-input");
      input.value = `edited ${i}`;
      input.dispatchEvent(new Event("input", { bubbles: true }));
      key(input, "Enter");
      await Promise.resolve();
      layout(grid);
    });

    document.querySelector(".sheet-screen").style.display = "none";
    bare.style.display = "block";
    await settle();
    const anchorScroll = await measure(60, () => { bare.scrollTop += 600; layout(bare); });
    bare.scrollTop = 0;
    await settle();
    const anchorEdit = await measure(30, async (i) => {
      const td = body.rows[i % 20].cells[0];
      td.focus();
      const input = document.createElement("input");
      input.value = td.textContent;
      td.replaceChildren(input);
      input.value = `edited ${i}`;
      await Promise.resolve();
      td.textContent = input.value;
      td.focus();
      await Promise.resolve();
      layout(bare);
    });
    return { oursScroll, oursEdit, anchorScroll, anchorEdit };
  }, ROWS);
  const { readFileSync } = await import("node:fs");
  const f = (x) => `${x.toFixed(1)} ms`;
  const line = (what, ours, anchor) =>
    `${what}: the step ${f(ours.work.median)} (p95 ${f(ours.work.p95)}), frames ${f(ours.frames.median)} (p95 ${f(ours.frames.p95)}, worst ${f(ours.frames.max)}, ${ours.over16} of ${ours.count} over 16 ms); ` +
    `bare table: the step ${f(anchor.work.median)} (p95 ${f(anchor.work.p95)}), frames ${f(anchor.frames.median)} (p95 ${f(anchor.frames.p95)}, worst ${f(anchor.frames.max)}, ${anchor.over16} of ${anchor.count} over 16 ms)`;
  console.log(`Sheet of ${ROWS.toLocaleString("en-US")} rows × 10 opened in ${openMs} ms; load ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]}`);
  console.log(line("scrolling 600 px a step", result.oursScroll, result.anchorScroll));
  console.log(line("typing a cell and Enter", result.oursEdit, result.anchorEdit));
} finally {
  await chromium.close();
  server.close();
}
