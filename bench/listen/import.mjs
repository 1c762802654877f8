// Memory while a 60 MB track is imported through Listen's own import, in
// Debian's Chromium on the local test generation (IndexedDB): the PSS of the
// browser's processes sampled through the import, its rise over the level
// just before, against the track's size. Once for a WAV (read straight) and
// once for an MP3 (decoded a stretch at a time), both made by sox and lame.
// Usage: node bench/listen/import.mjs <dist> <web-dir> <repo>
import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { applicationPolicy } from "../../tests/frontend/csp.mjs";
import { launchChromium, serveDist, useLocalGeneration } from "../../tests/frontend/chromium.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const MB = 1e6;
const dir = mkdtempSync(join(tmpdir(), "fg-listen-import-"));

// A 60 MB WAV (16-bit stereo at 44.1 kHz: 340 s) and an MP3 of about 60 MB
// (320 kbps: 1,500 s, encoded from a shorter tone played over and over).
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

// The PSS of every process under this one (the browser and its helpers), kB.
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
  const walk = (pid) => {
    if (pid !== root) {
      try { kb += Number(/^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"))?.[1] ?? 0); } catch { /* gone */ }
    }
    for (const c of children.get(pid) ?? []) walk(c);
  };
  walk(root);
  return kb;
}

const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir);
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  page.on("pageerror", (e) => console.log(`page error: ${e}`));
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  for (const path of [wav, mp3]) {
    await page.goto(`${origin}/listen`);
    await page.waitForSelector(".listen-screen");
    await page.waitForLoadState("networkidle");
    await new Promise((r) => setTimeout(r, 2_000));
    const before = treePss();
    let peak = before;
    const timer = setInterval(() => { peak = Math.max(peak, treePss()); }, 250);
    const started = performance.now();
    await page.setInputFiles('input[name="audio-import"]', path);
    await page.waitForSelector('[data-import="done"], [data-import="paused"]', { timeout: 600_000 });
    const took = performance.now() - started;
    clearInterval(timer);
    peak = Math.max(peak, treePss());
    const outcome = await page.textContent("[data-import]");
    const size = statSync(path).size;
    const rise = (peak - before) * 1024;
    console.log(`import of a ${(size / MB).toFixed(1)} MB ${path.endsWith(".wav") ? "WAV" : "MP3"} ("${outcome}", ${(took / 1000).toFixed(1)} s): ` +
      `PSS ${(before / 1024).toFixed(0)} MB before, peak ${(peak / 1024).toFixed(0)} MB, rise ${(rise / MB).toFixed(1)} MB = ` +
      `${(rise / size).toFixed(2)}× the track (target ≤ 2×)`);
  }
} finally {
  await chromium.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
