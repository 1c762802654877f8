// Frames while scrolling and editing a 10,000-row Sheet in Debian's
// Chromium: the built front end on its local test generation, the Sheet
// screen over the browser's own store, against a bare table of the same
// rows and cells in the same page (made beside the screen; the one not
// being measured is out of the layout). Each frame's work on the page's
// thread is timed (script, style, layout, paint: see workFrame), not the
// time between frames, which headless Chromium holds to the 16.7 ms beat.
// A step (a scroll of 600 px; typing a cell and Enter) runs every third
// frame, and its figure is the longest of its three frames: the scroll
// event and the rows it draws come a frame after the scroll itself. The two
// sides take turns in rounds, so load on the machine falls on both.
// Target: under 16 ms where the bare table is.
// Usage: node bench/sheets/frames.mjs <web-dir>
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { launchChromium, serveDist, useLocalGeneration } from "../../tests/frontend/chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const dist = resolve(webDir, "..", "build", "dist");
const ROWS = 10_000;
const ROUNDS = 4;
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];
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
  const result = await page.evaluate(async ({ rows, rounds }) => {
    const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
    const settle = async () => { for (let i = 0; i < 20; i++) await frame(); };
    // A frame's work on the page's thread: from the first thing of its
    // rendering update (a scroll event, else the animation frame, where the
    // step runs) to the end of its style, layout and paint, when a message
    // posted from the animation frame is taken. Headless Chromium keeps the
    // 16.7 ms beat whatever the flags, so the time between frames would say
    // only whether a frame missed its beat; this says what it cost.
    let began = null;
    document.addEventListener("scroll", () => { began ??= performance.now(); }, { capture: true, passive: true });
    const channel = new MessageChannel();
    const workFrame = (step) => new Promise((resolve) => {
      requestAnimationFrame(async () => {
        began ??= performance.now();
        if (step) await step();
        channel.port1.onmessage = () => { const t = performance.now() - began; began = null; resolve(t); };
        channel.port2.postMessage(0);
      });
    });
    // A step, then two frames more (the scroll event and the rows it draws
    // come a frame after the scroll); the step's cost is its longest frame.
    async function measure(steps, step) {
      const worst = [];
      await workFrame();
      for (let i = 0; i < steps; i++) {
        let longest = await workFrame(() => step(i));
        for (let f = 0; f < 2; f++) longest = Math.max(longest, await workFrame());
        worst.push(longest);
      }
      return worst;
    }
    // The frames of the page doing nothing, for the floor of the figures.
    async function idle() {
      const xs = [];
      for (let i = 0; i < 60; i++) xs.push(await workFrame());
      return xs;
    }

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

    const screen = document.querySelector(".sheet-screen");
    const grid = document.querySelector(".sheet-grid");
    const key = (el, k) => el.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    const cellAt = (r) => document.querySelectorAll(".sheet-row:not(.sheet-head)")[r].querySelector('.sheet-cell[data-col="c0"]');
    // Each side shown in turn; the other is out of the layout. A scroller
    // taken out of the layout forgets where it was, so it is put back.
    const at = { ours: 0, bare: 0 };
    async function show(which) {
      screen.style.display = which === "ours" ? "" : "none";
      bare.style.display = which === "bare" ? "block" : "none";
      await settle();
    }
    const scroller = { ours: grid, bare };
    const scrollSteps = (which) => async () => {
      const el = scroller[which];
      el.scrollTop = at[which];
      await settle();
      const xs = await measure(25, () => {
        // Down the sheet, and back to the top once near its end.
        if (el.scrollTop + el.clientHeight + 600 >= el.scrollHeight) el.scrollTop = 0;
        else el.scrollTop += 600;
        el.getBoundingClientRect();
      });
      at[which] = el.scrollTop;
      return xs;
    };
    const editSteps = {
      ours: async (round) => {
        grid.scrollTop = 0;
        await settle();
        return measure(10, async (i) => {
          const cell = cellAt(i % 20);
          cell.click();
          key(cell, "x");
          await Promise.resolve();
          const input = document.querySelector(".sheet-cell-input");
          input.value = `edited ${round}.${i}`;
          input.dispatchEvent(new Event("input", { bubbles: true }));
          key(input, "Enter");
          await Promise.resolve();
        });
      },
      bare: async (round) => {
        bare.scrollTop = 0;
        await settle();
        return measure(10, async (i) => {
          const td = body.rows[i % 20].cells[0];
          td.focus();
          const input = document.createElement("input");
          input.value = td.textContent;
          td.replaceChildren(input);
          input.focus();
          input.value = `edited ${round}.${i}`;
          await Promise.resolve();
          td.textContent = input.value;
          td.focus();
          await Promise.resolve();
        });
      },
    };
    // An edit's save runs after it (500 ms later): waited for, so it falls
    // in no other step's frames.
    const saved = async () => {
      while (screen.dataset.saveState !== "saved") await new Promise((r) => setTimeout(r, 50));
      await settle();
    };
    const out = { idle: [], scroll: { ours: [], bare: [] }, edit: { ours: [], bare: [] } };
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 ? ["bare", "ours"] : ["ours", "bare"];
      for (const which of order) {
        await show(which);
        if (which === "ours") out.idle.push(...(await idle()));
        out.scroll[which].push(...(await scrollSteps(which)()));
        out.edit[which].push(...(await editSteps[which](round)));
        if (which === "ours") await saved();
      }
    }
    await show("ours");
    return out;
  }, { rows: ROWS, rounds: ROUNDS });
  const stats = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    return { median: s[s.length >> 1], p95: s[Math.floor(s.length * 0.95)], max: s[s.length - 1], over: s.filter((x) => x > 16).length, count: s.length };
  };
  const f = (x) => `${x.toFixed(1)} ms`;
  const side = (xs) => { const s = stats(xs); return `median ${f(s.median)}, p95 ${f(s.p95)}, worst ${f(s.max)}, ${s.over} of ${s.count} over 16 ms`; };
  const idle = stats(result.idle);
  console.log(`Sheet of ${ROWS.toLocaleString("en-US")} rows × 10 opened in ${openMs} ms; an idle frame ${f(idle.median)} (p95 ${f(idle.p95)}); load ${load()}`);
  for (const [what, key] of [["scrolling 600 px a step", "scroll"], ["typing a cell and Enter", "edit"]])
    console.log(`${what}, the step's longest frame: Sheet ${side(result[key].ours)}; bare table ${side(result[key].bare)}`);
} finally {
  await chromium.close();
  server.close();
}
