// Memory while a 60 MB track is imported through Listen's own import and
// then played, in Debian's Chromium on the local test generation
// (IndexedDB): the PSS of the browser's processes sampled every 50 ms, its
// rise over a settled level just before, against the track's size. Once for a
// WAV (read straight) and once for an MP3 (decoded a stretch at a time),
// both made by sox and lame.
// Anchor, in the same run and the same page: the same file read whole into
// one ArrayBuffer, which is what reading a track whole costs at least (and
// shows the sampling sees a 60 MB buffer as about 1×).
// Play: the track's blob built from its stored pieces (what the player
// hands the element), then the element started on it.
// Prints every figure, the import's with its target (2×); none is
// asserted. Every wait has a deadline and the whole run one more: a missed
// one, an import that did not finish or a failed play fails the run loudly
// (exit status 1).
// Usage: node bench/listen/import.mjs <dist> <web-dir> <repo> [wav|mp3]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { applicationPolicy } from "../../tests/frontend/csp.mjs";
import { launchChromium, serveDist, useLocalGeneration } from "../../tests/frontend/chromium.mjs";

const [dist, webDir, repo, only] = process.argv.slice(2);
const MB = 1e6;
const RUN_DEADLINE = 30 * 60_000;
const IMPORT_DEADLINE = 15 * 60_000;
const STEP_DEADLINE = 120_000;

const runTimer = setTimeout(() => {
  console.error(`bench-listen-import: not finished within ${RUN_DEADLINE / 60_000} minutes`);
  process.exit(1);
}, RUN_DEADLINE);

const dir = mkdtempSync(join(tmpdir(), "fg-listen-import-"));

// The PSS of every process under this one (the browser and its helpers), kB,
// in all and by kind of process (Chromium's --type, "browser" without one).
function treePss(root = process.pid) {
  const children = new Map();
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const ppid = Number(readFileSync(`/proc/${d}/stat`, "utf8").replace(/^.*\) /s, "").split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(d));
    } catch { /* gone */ }
  }
  let kb = 0;
  const kinds = {};
  const walk = (pid) => {
    if (pid !== root) {
      try {
        const pss = Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0);
        const kind = /--type=([a-z-]+)/.exec(readFileSync(`/proc/${pid}/cmdline`, "utf8"))?.[1] ?? "browser";
        kb += pss;
        kinds[kind] = (kinds[kind] ?? 0) + pss;
      } catch { /* gone */ }
    }
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return { kb, kinds };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ")[0];

// The peak rise of the tree's PSS over its level just before, in bytes,
// while `work` runs.
async function peakRise(page, work) {
  // The level before is a settled one: what an earlier step left for the
  // collector is collected first.
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => window.gc());
    await sleep(500);
  }
  await sleep(1_000);
  const before = treePss();
  let peak = before;
  const sample = () => {
    const now = treePss();
    if (now.kb > peak.kb) peak = now;
  };
  const timer = setInterval(sample, 50);
  const started = performance.now();
  const figures = () => {
    const by = Object.entries(peak.kinds).map(([k, v]) => [k, (v - (before.kinds[k] ?? 0)) * 1024]).filter(([, v]) => Math.abs(v) >= MB);
    return { before: before.kb * 1024, peak: peak.kb * 1024, rise: (peak.kb - before.kb) * 1024, took: performance.now() - started, by };
  };
  // The figures so far, for a step within the work.
  const mark = () => {
    sample();
    return figures();
  };
  let value;
  try {
    value = await work(mark);
  } finally {
    clearInterval(timer);
  }
  sample();
  return { ...figures(), value };
}

const figure = (what, size, m, target) =>
  console.log(`${what} (${(m.took / 1000).toFixed(1)} s, load ${load()}): PSS ${(m.before / MB).toFixed(0)} MB before, peak ` +
    `${(m.peak / MB).toFixed(0)} MB, rise ${(m.rise / MB).toFixed(1)} MB = ${(m.rise / size).toFixed(2)}× the track` +
    ` [at the peak: ${m.by.map(([k, v]) => `${k} ${v >= 0 ? "+" : ""}${(v / MB).toFixed(0)} MB`).join(", ")}]` +
    (target ? ` (target ≤ ${target}×${m.rise / size <= target ? "" : ", NOT MET"})` : ""));

let chromium, server, failed = false;
try {
  // A 60 MB WAV (16-bit stereo at 44.1 kHz: 340 s) and an MP3 of about 60 MB
  // (320 kbps: 1,500 s, encoded from a shorter noise played over and over).
  const run = (cmd, args) => execFileSync(cmd, args, { stdio: ["ignore", "ignore", "inherit"] });
  const wav = join(dir, "long.wav");
  run("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "340", "sine", "300-900", "vol", "0.5"]);
  const mp3 = join(dir, "long.mp3");
  const seed = join(dir, "seed.wav");
  run("sox", ["-n", "-r", "44100", "-c", "2", "-b", "16", seed, "synth", "60", "pinknoise", "vol", "0.4"]);
  const looped = join(dir, "looped.wav");
  run("sox", [seed, looped, "repeat", "24"]);
  run("lame", ["--quiet", "-b", "320", looped, mp3]);
  rmSync(seed); rmSync(looped);

  const served = await serveDist(dist, { policy: applicationPolicy(repo) });
  server = served.server;
  const origin = served.origin;
  chromium = await launchChromium(webDir, { args: ["--autoplay-policy=no-user-gesture-required", "--js-flags=--expose-gc"] });
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.setDefaultTimeout(STEP_DEADLINE);
  page.on("pageerror", (e) => console.log(`page error: ${e}`));
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");

  for (const path of [wav, mp3].filter((p) => !only || p.endsWith(`.${only}`))) {
    const kind = path.endsWith(".wav") ? "WAV" : "MP3";
    const size = statSync(path).size;
    const name = `${(size / MB).toFixed(1)} MB ${kind}`;
    await page.goto(`${origin}/listen`);
    await page.waitForSelector(".listen-screen");
    await page.waitForLoadState("networkidle");

    // The anchor: the file read whole into one buffer, held, then let go.
    await page.evaluate(() => {
      const input = Object.assign(document.createElement("input"), { type: "file", id: "bench-whole" });
      input.hidden = true;
      document.body.append(input);
    });
    await page.setInputFiles("#bench-whole", path);
    const whole = await peakRise(page, () => page.evaluate(async () => {
      const input = document.getElementById("bench-whole");
      window.__benchWhole = await input.files[0].arrayBuffer();
      // Held a moment, so the sampling sees it.
      await new Promise((r) => setTimeout(r, 500));
      return window.__benchWhole.byteLength;
    }));
    if (whole.value !== size) throw new Error(`the anchor read ${whole.value} bytes of ${size}`);
    await page.evaluate(() => { delete window.__benchWhole; document.getElementById("bench-whole").remove(); });
    figure(`anchor: the ${name} read whole into one ArrayBuffer`, size, whole);

    // A fresh page, so the anchor's buffer is gone from the level before.
    await page.goto(`${origin}/listen`);
    await page.waitForSelector(".listen-screen");
    await page.waitForLoadState("networkidle");
    const imported = await peakRise(page, async () => {
      await page.setInputFiles('input[name="audio-import"]', path);
      await page.waitForSelector('[data-import="done"], [data-import="paused"]', { timeout: IMPORT_DEADLINE });
      return page.evaluate(() => ({ state: document.querySelector("[data-import]").dataset.import, text: document.querySelector("[data-import]").textContent }));
    });
    if (imported.value.state !== "done") throw new Error(`the import of the ${name} did not finish: "${imported.value.text}"`);
    figure(`import of a ${name} ("${imported.value.text}")`, size, imported, 2);

    // Play: the newest audio File's blob from its pieces, then the element
    // started on it. A fresh page again, so the import's garbage is gone.
    await page.goto(`${origin}/listen`);
    await page.waitForSelector(".listen-screen");
    await page.waitForLoadState("networkidle");
    let built = null;
    const played = await peakRise(page, async (mark) => {
      const size = await page.evaluate(async () => {
        const s = window.__fgEngines.localGeneration.services;
        const files = await s.listen.audioFiles();
        const file = files.sort((a, b) => String(b.createdAt).localeCompare(String(a.createdAt)))[0];
        window.__benchBlob = await s.listen.sound(file);
        if (!window.__benchBlob) throw new Error("the imported track has no sound on this device");
        return window.__benchBlob.size;
      });
      built = mark();
      return page.evaluate(async (deadline) => {
        const blob = window.__benchBlob;
        delete window.__benchBlob;
        const el = new Audio();
        const url = URL.createObjectURL(blob);
        try {
          el.src = url;
          await new Promise((resolve, reject) => {
            const t = setTimeout(() => reject(new Error("the element did not load the track")), deadline);
            el.addEventListener("loadedmetadata", () => { clearTimeout(t); resolve(); }, { once: true });
            el.addEventListener("error", () => { clearTimeout(t); reject(new Error(`the element refused the track: ${el.error?.message ?? el.error?.code}`)); }, { once: true });
          });
          await el.play().catch(() => undefined);
          await new Promise((r) => setTimeout(r, 1_000));
          el.pause();
          return { size: blob.size, duration: el.duration };
        } finally {
          el.removeAttribute("src");
          el.load();
          URL.revokeObjectURL(url);
        }
      }, STEP_DEADLINE).then((v) => ({ ...v, built: size }));
    });
    if (played.value.size !== size || played.value.built !== size) throw new Error(`the played blob has ${played.value.size} bytes of ${size}`);
    figure(`the ${name}'s blob built from its pieces`, size, built);
    figure(`play of the ${name} (that blob, then the element loaded and playing, ${played.value.duration.toFixed(0)} s long)`, size, played);
  }
} catch (e) {
  failed = true;
  console.error(`bench-listen-import failed: ${e instanceof Error ? e.stack : e}`);
} finally {
  await chromium?.close().catch(() => undefined);
  server?.close();
  rmSync(dir, { recursive: true, force: true });
  clearTimeout(runTimer);
}
process.exit(failed ? 1 : 0);
