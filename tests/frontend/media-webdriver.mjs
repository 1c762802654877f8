// Speech, media, permissions and printing in the real window: the
// automation copy under WebKitWebDriver (xvfb-run). A speech model downloads
// from a loopback HTTPS server the copy trusts for the test, with its
// percentage on screen; a 45 s dictation through WebKit's mock microphone
// keeps its start;
// espeak-ng speech decoded and transcribed by the page gives segments in
// time order; a WebM made with gst-launch-1.0 plays and seeks in the video
// viewer, and WebM and MP4 clips of over 50 MiB play from the page's bytes
// through the shell's media server, their time advancing before and after a
// seek;
// printing answers with the shell's refusal and the page says so.
// Usage: node media-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <speech-tiny-model>
import { execFileSync } from "node:child_process";
import { appHome, checker, sleep, startDriver } from "./support/driver.mjs";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { makeLargeClip, makeWebm } from "./media-fixtures.mjs";
import { serveTinySpeechModel } from "./support/speech-models.mjs";

const [driverBin, app, tinyModelTool] = process.argv.slice(2);
// The local generation's records are in the encrypted databases, whose keys
// live in the private keyring of the suite's own home.
const place = await appHome("fg-media-wd-");
const { home } = place;
const result = checker();
const { check } = result;

// The model server: a certificate for 127.0.0.1 that only this run trusts,
// and a body sent in pieces so that the page shows percentages on the way.
const models = await serveTinySpeechModel(home, tinyModelTool, { pieces: 20, pause: 150 });

const webm = readFileSync(makeWebm(join(home, "clip.webm"), 6));
const speechWav = join(home, "speech.wav");
// Long enough (about 35 s) for two of the engine's 30 s windows.
execFileSync("espeak-ng", ["-s", "150", "-w", speechWav,
  "The quick brown fox jumps over the lazy dog. Dictation keeps every word from the start to the end of the note. ".repeat(5)]);

const drv = await startDriver(driverBin, { ...place.env, FG_TEST_SPEECH_CA: models.cert });
const { wd } = drv;

const dialogOpen = (title) => { try { return execFileSync("xdotool", ["search", "--name", title]).toString().trim() !== ""; } catch { return false; } };

let session;
try {
  const driven = await drv.session(app, ["--automation"]);
  session = driven.id;
  const { exec, until } = driven;
  // Transcriptions inside one script call take longer than the default 30 s.
  await wd("POST", `/session/${session}/timeouts`, { script: 300_000 });
  const execAsync = driven.run;
  const go = (url) => wd("POST", `/session/${session}/url`, { url });

  // The model download, with its percentage on screen.
  await go("fgapp://localhost/");
  await until(`return document.readyState === "complete" ? true : null;`, "the first page");
  // Signed out, the app shows sign-in: the views open over the local
  // generation a driven page may ask for.
  await exec(`localStorage.setItem("fg:automation:local-generation", "1");
    ${models.pageSettings}
    return true;`);
  await go("fgapp://localhost/__automation/voice");
  await until(`return document.querySelector("[data-voice-settings] input[value='tiny.en-q5_1']") ? true : null;`, "the voice settings");
  await exec(`document.querySelector("[data-voice-settings] input[value='tiny.en-q5_1']").click(); return true;`);
  const seen = new Set();
  const end = Date.now() + 60_000;
  while (Date.now() < end) {
    const p = await exec(`return { pct: document.querySelector("[data-voice-settings] [data-percent]")?.textContent ?? null,
      saved: localStorage.getItem("ferngrove_speech_model"), error: document.querySelector("[data-voice-settings] [role=alert]")?.textContent ?? null };`);
    if (p.pct) seen.add(p.pct);
    if (p.saved === "tiny.en-q5_1" || p.error) { check("the download ends with the model chosen", p.saved === "tiny.en-q5_1", JSON.stringify(p)); break; }
    await sleep(50);
  }
  const partial = [...seen].filter((t) => /^\d+%$/.test(t) && t !== "0%" && t !== "100%");
  check("the page shows the download's percentage on the way", partial.length > 0, JSON.stringify([...seen]));
  await go("fgapp://localhost/__automation/voice");
  const kept = await until(`const l = document.querySelector("[data-voice-settings] [data-model='tiny.en-q5_1']");
    return l && l.textContent.includes("On this device") ? document.querySelector("input[value='tiny.en-q5_1']").checked : null;`, "the downloaded model after a reload");
  check("after a reload the downloaded model is on the device and chosen", kept === true);

  // Espeak speech through the page's decoding, resampling and the engine.
  const wavB64 = readFileSync(speechWav).toString("base64");
  // A window without a sound server renders no live audio graph, so the
  // recording is decoded as a voice note is, then goes the same way.
  const spoken = await execAsync(`const s = window.__fgEngines.speech;
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const samples = await s.decodeTo16k(bytes.buffer);
    const t = await s.sharedTranscriber().get("tiny.en-q5_1");
    const r = await s.transcribeInWindows(t, samples, { language: "en" });
    return { seconds: samples.length / 16000, starts: r.segments.map((x) => x.startMs) };`, [wavB64]);
  const starts = spoken.starts ?? [];
  check("espeak speech becomes segments in time order",
    starts.length > 1 && starts.every((v, i) => i === 0 || v > starts[i - 1]) && spoken.seconds > 30, JSON.stringify(spoken));

  // The microphone. WebKit hands its generated devices to a page without
  // asking the shell (their prompt is a setting the GTK port does not
  // offer), so the shell's question itself is not reached here: its rules
  // are the host suite's (CapturePermissions).
  await exec(`document.querySelector("[data-dictate]").click(); return true;`);
  await until(`return document.querySelector("[data-dictation=listening]") ? true : null;`, "dictation listening", 20_000);
  await sleep(45_500);
  await exec(`document.querySelector("[data-dictate]").click(); return true;`);
  const dictated = await until(`const d = document.querySelector(".dictation");
    if (d.dataset.dictation === "error") return { error: d.querySelector("[role=alert]")?.textContent };
    const s = [...document.querySelectorAll(".dictation-segments li")].map((li) => Number(li.dataset.startMs));
    return d.dataset.dictation === "ready" && s.length ? { starts: s, text: document.querySelector("#dictation-text").value } : null;`, "the dictation's transcript", 180_000);
  const ds = dictated.starts ?? [];
  check("a 45 s dictation keeps its start and reaches past 30 s",
    ds.length > 1 && ds[0] < 30_000 && ds.at(-1) >= 30_000, JSON.stringify(dictated));
  await go("fgapp://localhost/__automation/voice");
  const text = await until(`return document.querySelector("#dictation-text")?.value || null;`, "the kept note");
  check("the dictated note is kept over a reload", text === dictated.text, JSON.stringify(text));
  await exec(`document.querySelector("[data-dictate]").click(); return true;`);
  await until(`return document.querySelector("[data-dictation=listening]") ? true : null;`, "the second dictation", 20_000);
  check("a second dictation starts with no question in the way", !dialogOpen("Allow Ferngrove to use your microphone?"));
  await exec(`document.querySelector(".dictation-bar button:nth-child(2)").click(); return true;`);

  // Another origin never reaches the question.
  const other = await execAsync(`const f = document.createElement("iframe");
    f.setAttribute("allow", "microphone");
    f.srcdoc = "<script>navigator.mediaDevices.getUserMedia({audio:true}).then(() => parent.postMessage('granted','*'), (e) => parent.postMessage(e.name,'*'))<\\/script>";
    f.sandbox = "allow-scripts";
    const answer = new Promise((r) => addEventListener("message", (e) => r(e.data), { once: true }));
    document.body.append(f);
    return await Promise.race([answer, new Promise((r) => setTimeout(() => r("no answer"), 5000))]);`);
  check("a document of another origin asking for the microphone is refused without a question",
    other !== "granted" && !dialogOpen("Allow Ferngrove"), JSON.stringify(other));

  // The video: played from memory on this host, and seekable.
  await exec(`localStorage.setItem("fg:automation:video-file", JSON.stringify({ id: "video-1", title: "Clip", content: JSON.stringify({ v: 1, mediaId: "media:clip", mimeType: "video/webm", durationMs: 6000 }) }));
    localStorage.setItem("fg:automation:video-bytes", arguments[0]); return true;`, [webm.toString("base64")]);
  await go("fgapp://localhost/__automation/video");
  await until(`return document.querySelector("[data-video-state=ready] video") ? true : null;`, "the video viewer");
  const played = await execAsync(`const v = document.querySelector("video");
    v.muted = true;
    return await new Promise((resolve) => {
      v.addEventListener("playing", () => {
        v.addEventListener("seeked", () => resolve({ playing: true, time: v.currentTime, mode: document.querySelector(".video-mode")?.textContent }), { once: true });
        v.currentTime = 4;
      }, { once: true });
      v.addEventListener("error", () => resolve({ error: v.error && v.error.code }), { once: true });
      v.play().catch((e) => resolve({ error: String(e) }));
      setTimeout(() => resolve({ timeout: true, state: v.readyState }), 30000);
    });`);
  check("the video reaches playing and seeks", played.playing === true && Math.abs(played.time - 4) < 0.8, JSON.stringify(played));
  check("the viewer plays from the page's bytes, not a copy made first", played.mode == null, JSON.stringify(played));

  // Clips larger than a player takes in one answer, through the provider the
  // viewer uses: the bytes stay in the page and the player asks for ranges.
  for (const [kind, mime] of [["webm", "video/webm"], ["mp4", "video/mp4"]]) {
    const clip = readFileSync(makeLargeClip(join(home, `large.${kind}`), 52, kind));
    const text = clip.toString("base64");
    await exec(`window.__clip = []; return true;`);
    for (let at = 0; at < text.length; at += 6 * 1024 * 1024)
      await exec(`window.__clip.push(Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0))); return true;`, [text.slice(at, at + 6 * 1024 * 1024)]);
    const large = await execAsync(`const parts = window.__clip; delete window.__clip;
      const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
      let at = 0;
      for (const p of parts) { all.set(p, at); at += p.length; }
      const { getMediaProvider, resumeStalledPlayback } = window.__fgEngines.media;
      const provider = await getMediaProvider();
      let furthest = 0;
      const source = { mediaId: "large", size: all.length, mimeType: arguments[0],
        read: async (s, e) => { furthest = Math.max(furthest, e); return all.slice(s, e); }, prefetch() {}, prefetchTail() {}, release() {} };
      const handle = await provider.open("large", source);
      const v = document.createElement("video");
      v.muted = true;
      document.body.append(v);
      // As the viewer does: WebKit's player can stop for good with the data
      // in hand, and is then played again (stall.ts).
      const stalls = resumeStalledPlayback(v);
      const wait = (name, ms) => new Promise((resolve, reject) => {
        const t = setTimeout(() => reject(new Error("no " + name + " in " + ms + " ms (ready state " + v.readyState + ", time " + v.currentTime + ")")), ms);
        v.addEventListener(name, () => { clearTimeout(t); resolve(); }, { once: true });
        v.addEventListener("error", () => { clearTimeout(t); reject(new Error("MediaError " + (v.error && v.error.code))); }, { once: true });
      });
      const advance = async (from, by, ms) => {
        const end = performance.now() + ms;
        while (v.currentTime < from + by && performance.now() < end) await new Promise((r) => setTimeout(r, 100));
        return v.currentTime;
      };
      try {
        v.src = handle.url;
        const playing = wait("playing", 60000);
        await v.play();
        await playing;
        const started = v.currentTime;
        const before = await advance(started, 1.5, 60000);
        const to = v.duration * 0.7;
        const seeked = wait("seeked", 30000);
        v.currentTime = to;
        await seeked;
        const after = await advance(to, 1, 60000);
        return { readyState: v.readyState, kind: provider.kind, url: handle.url.replace(/[0-9a-f]{32}$/, "<token>"), size: all.length,
          duration: v.duration, started, before, to, after, furthest, resumed: stalls.resumed };
      } catch (e) {
        return { error: e.message, readyState: v.readyState, furthest, resumed: stalls.resumed, kind: provider.kind, url: handle.url.replace(/[0-9a-f]{32}$/, "<token>") };
      } finally {
        stalls.stop(); v.pause(); v.removeAttribute("src"); v.load(); v.remove(); handle.close();
      }`, [mime]);
    if (large.resumed) console.log(`(the ${kind} clip's player stood still with its data in hand and was played again ${large.resumed} time(s))`);
    check(`a ${(clip.length / 1048576).toFixed(0)} MiB ${kind} clip plays from the page through the shell's loopback server`,
      large.kind === "native-range" && /^http:\/\/127\.0\.0\.1:\d+\/<token>$/.test(large.url) && large.before >= large.started + 1.5,
      JSON.stringify(large));
    check(`the ${kind} clip seeks to 70 % and plays on from there`,
      large.after >= large.to + 1 && large.after < large.duration + 0.1, JSON.stringify(large));
  }

  // Printing: the shell refuses after checking; the page says so itself.
  await go("fgapp://localhost/__automation/print");
  await until(`return document.querySelector("[data-print]") ? true : null;`, "the print page");
  await exec(`document.querySelector("[data-print]").click(); return true;`);
  const printed = await until(`return document.querySelector("[data-print-failure]")?.textContent ?? null;`, "the print failure");
  check("printing answers with the shell's text and the in-page message",
    printed.includes("native document printing is currently available on macOS only") && printed.includes("Couldn't open print dialog"), printed);
} catch (e) {
  result.fail(e.message);
} finally {
  if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
  await drv.stop();
  models.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
