// Time to playing of a 50 MB WebM in the real window: through the media
// provider the page's video viewer uses (on this host the shell's loopback
// media server: the player asks for ranges, the page answers them from its
// bytes in pieces of 2 MiB), against the same element started on a blob made
// ready beforehand from the same bytes. Both are timed from the moment the
// page has the bytes to the element's "playing" event, alternating which
// goes first, three rounds each; the fastest and the median are printed
// with the ratio. No target is asserted. WebKitGTK's player refuses or
// stalls on a blob now and then (a start refused as not supported, or no
// data at all, at any size): such a start of the anchor is tried again on a
// fresh element, at most five times, and each refusal is printed; a round
// whose anchor never played is printed as such and left out.
// Usage (under xvfb-run): node playing.mjs <WebKitWebDriver> <ferngrove-automation>
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDriver } from "../../tests/frontend/support/driver.mjs";

const [driverBin, app] = process.argv.slice(2);
const TARGET_BYTES = 50 * 1024 * 1024;
const ROUNDS = 3;
// Base64 text per WebDriver call.
const CHUNK = 6 * 1024 * 1024;

const home = mkdtempSync(join(tmpdir(), "fg-media-playing-bench-"));
mkdirSync(join(home, "run"), { mode: 0o700 });
let driver, session;
try {
  // A VP8 WebM of about 50 MB: 720p noise at a high bit rate, for as many
  // frames as that takes.
  const clip = join(home, "clip.webm");
  const make = (frames) => execFileSync("gst-launch-1.0", ["-q", "videotestsrc", `num-buffers=${frames}`, "pattern=snow", "!",
    "video/x-raw,width=1280,height=720,framerate=30/1", "!", "vp8enc", "deadline=1", "target-bitrate=40000000", "cpu-used=16", "!",
    "webmmux", "!", "filesink", `location=${clip}`]);
  // The encoder's rate varies a little: grow the frame count until the
  // file reaches the size.
  for (let frames = 60; ; ) {
    make(frames);
    const size = statSync(clip).size;
    if (size >= TARGET_BYTES) break;
    frames = Math.ceil((frames * TARGET_BYTES * 1.03) / size);
  }
  const bytes = readFileSync(clip);

  driver = await startDriver(driverBin, {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: join(home, "run"),
  });
  session = await driver.session(app, ["--automation"]);
  await driver.wd("POST", `/session/${session.id}/timeouts`, { script: 300_000 });
  const go = (url) => driver.wd("POST", `/session/${session.id}/url`, { url });
  await go("fgapp://localhost/__automation/video");
  await session.until(`return window.__fgEngines?.media ? true : null;`, "the video page");

  // The bytes into the page, in pieces.
  const text = bytes.toString("base64");
  await session.exec(`window.__benchParts = []; return true;`);
  for (let at = 0; at < text.length; at += CHUNK) {
    await session.exec(`window.__benchParts.push(Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))); return true;`, [text.slice(at, at + CHUNK)]);
  }
  // One page call a measurement: a long script would outlast the client's
  // wait for an answer on a loaded machine.
  await session.run(`const parts = window.__benchParts;
    const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
    let at = 0;
    for (const p of parts) { all.set(p, at); at += p.length; }
    delete window.__benchParts;
    const provider = await window.__fgEngines.media.getMediaProvider();
    const source = { mediaId: "bench", size: all.length, mimeType: "video/webm",
      read: async (start, end) => all.slice(start, end), prefetch: () => {}, prefetchTail: () => {}, release: () => {} };
    const playing = (url) => new Promise((resolve, reject) => {
      const v = document.createElement("video");
      v.muted = true;
      v.addEventListener("playing", () => { v.pause(); v.removeAttribute("src"); v.load(); v.remove(); resolve(); }, { once: true });
      v.addEventListener("error", () => reject(new Error("MediaError " + (v.error && v.error.code))), { once: true });
      setTimeout(() => reject(new Error("no playing after 60 s (ready state " + v.readyState + ")")), 60_000);
      document.body.append(v);
      v.src = url;
      v.play().catch(reject);
    });
    const ready = URL.createObjectURL(new Blob([all], { type: "video/webm" }));
    window.__benchPlay = async (how) => {
      const t0 = performance.now();
      if (how === "blob") {
        await playing(ready);
        return performance.now() - t0;
      }
      const handle = await provider.open("bench", source);
      await playing(handle.url);
      const ms = performance.now() - t0;
      handle.close();
      return ms;
    };
    window.__benchInfo = { kind: provider.kind, size: all.length };
    return true;`);
  const play = async (how) => {
    const ms = await session.run(`return await window.__benchPlay(args[0]);`, [how]);
    if (typeof ms !== "number") throw new Error(`${how}: ${JSON.stringify(ms)}`);
    return ms;
  };
  const anchor = async (what) => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await play("blob");
      } catch (e) {
        console.log(`${what}: the ready blob, attempt ${attempt}: ${e.message}`);
        if (attempt === 5) return null;
      }
    }
  };
  if ((await anchor("warm-up")) === null) throw new Error("the ready blob never played");
  await play("provider");
  const ours = [], bare = [];
  for (let i = 0; i < ROUNDS; i++) {
    if (i % 2) { bare.push(await anchor(`round ${i + 1}`)); ours.push(await play("provider")); }
    else { ours.push(await play("provider")); bare.push(await anchor(`round ${i + 1}`)); }
  }
  const kept = bare.map((b, i) => (b === null ? null : i)).filter((i) => i !== null);
  if (!kept.length) throw new Error("the ready blob played in no round");
  if (kept.length < ROUNDS) console.log(`rounds left out (no anchor): ${ROUNDS - kept.length}; the provider's times in them: ${ours.filter((_, i) => bare[i] === null).join(", ")} ms`);
  const result = { ...(await session.exec(`return window.__benchInfo;`)), ours: kept.map((i) => ours[i]), bare: kept.map((i) => bare[i]) };
  const stat = (xs) => { const s = [...xs].sort((a, b) => a - b); return { fastest: s[0], median: s[Math.floor(s.length / 2)] }; };
  const o = stat(result.ours), b = stat(result.bare);
  console.log(`time to playing, ${(result.size / 1048576).toFixed(1)} MiB WebM (VP8, 720p), ${ROUNDS} rounds`);
  console.log(`  ${result.kind} provider   fastest ${o.fastest.toFixed(1).padStart(8)} ms   median ${o.median.toFixed(1).padStart(8)} ms`);
  console.log(`  ready blob (anchor)      fastest ${b.fastest.toFixed(1).padStart(8)} ms   median ${b.median.toFixed(1).padStart(8)} ms`);
  console.log(`  ratio ${(o.fastest / b.fastest).toFixed(2)} fastest, ${(o.median / b.median).toFixed(2)} median`);
} finally {
  if (session) await session.end();
  await driver?.stop();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
