// Voice settings, the video viewer and printing in Debian's Chromium
// (browser runtime): a VP8/WebM made at test time with gst-launch-1.0 plays
// and seeks, its loop setting survives a reload, the download button hands
// over the file; the voice settings offer the three models; printing where
// no native print exists shows the failure in the page.
// Usage: node media-browser.mjs <dist> <web-dir>
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { checks, firstPage, launchChromium, useLocalGeneration } from "./chromium.mjs";

const [dist, webDir] = process.argv.slice(2);
const { startDouble } = await import(new URL("../service-double/spawn.mjs", import.meta.url));
const { makeWebm } = await import(new URL("./media-fixtures.mjs", import.meta.url));

const work = mkdtempSync(join(tmpdir(), "fg-media-"));
const webm = makeWebm(join(work, "clip.webm"), 4);
const web = await startDouble(["--serve", dist]);
const result = checks();
const check = result.check;
const chromium = await launchChromium(webDir, { acceptDownloads: true, args: ["--autoplay-policy=no-user-gesture-required"] });
try {
  const { page, errors } = await firstPage(chromium.browser);

  // Signed out, the app shows sign-in: the views open over the local
  // generation a driven page may ask for.
  await useLocalGeneration(page, web.url);
  await page.goto(web.url + "/settings");
  await page.waitForSelector("[data-voice-settings]");
  const models = await page.$$eval("[data-voice-settings] [data-model]", (ls) => ls.map((l) => l.dataset.model));
  check("settings offer the three pinned models", JSON.stringify(models) === JSON.stringify(["tiny.en-q5_1", "base.en-q5_1", "small.en-q5_1"]), JSON.stringify(models));
  check("the saved choice defaults to base.en-q5_1",
    await page.$eval("input[value='base.en-q5_1']", (i) => i.checked));

  // The video: the document and its bytes as the store would hold them.
  await page.goto(web.url + "/");
  await page.evaluate(([b64]) => {
    localStorage.setItem("fg:automation:video-file", JSON.stringify({ id: "video-1", title: "Test: clip?", content: JSON.stringify({ v: 1, mediaId: "media:clip", mimeType: "video/webm", durationMs: 4000 }) }));
    localStorage.setItem("fg:automation:video-bytes", b64);
  }, [readFileSync(webm).toString("base64")]);
  await page.goto(web.url + "/__automation/video");
  await page.waitForSelector("[data-video-state=ready] video");
  check("a held video is downloaded before playing here", (await page.textContent(".video-mode")) === "Downloaded to this device before playing.");
  check("the duration label", (await page.textContent(".video-duration")) === "0:04");
  const played = await page.evaluate(() => new Promise((resolve) => {
    const v = document.querySelector("video");
    v.muted = true;
    v.addEventListener("playing", () => {
      v.addEventListener("seeked", () => resolve({ playing: true, time: v.currentTime }), { once: true });
      v.currentTime = 2.5;
    }, { once: true });
    v.addEventListener("error", () => resolve({ error: v.error?.code }), { once: true });
    void v.play().catch((e) => resolve({ error: String(e) }));
    setTimeout(() => resolve({ timeout: true }), 20_000);
  }));
  check("the video reaches playing and seeks", played.playing === true && Math.abs(played.time - 2.5) < 0.6, JSON.stringify(played));

  await page.click("[data-loop-setting]");
  await page.waitForFunction(() => document.querySelector("[data-loop-setting]")?.textContent === "Play normally");
  await page.reload();
  await page.waitForSelector("[data-video-state=ready]");
  check("the loop setting is kept over a reload", (await page.textContent("[data-loop-setting]")) === "Play normally");
  check("a loop document plays muted and looping", await page.$eval("video", (v) => v.loop && v.muted));
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("[data-video-download]")]);
  check("Download hands over the file under its cleaned name", download.suggestedFilename() === "Test- clip-.webm", download.suggestedFilename());

  // A browser prints through a frame of its own; the window's refusal is
  // the media window suite's to check.
  await page.goto(web.url + "/__automation/print");
  await page.waitForSelector("[data-print]");
  await page.evaluate(() => {
    window.__printFrames = 0;
    new MutationObserver((changes) => {
      for (const c of changes) for (const n of c.addedNodes) if (n.tagName === "IFRAME" && n.title === "Print document") window.__printFrames++;
    }).observe(document.body, { childList: true, subtree: true });
  });
  await page.click("[data-print]");
  await page.waitForFunction(() => window.__printFrames > 0 && !document.querySelector("iframe[title='Print document']"));
  check("a browser prints through a frame of its own, with no failure shown", !(await page.$("[data-print-failure]")));
  check("no page errors", errors.length === 0, errors.join("; "));
} catch (e) {
  check("media suite ran", false, e.stack);
} finally {
  await chromium.close();
  await web.stop();
  rmSync(work, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);
