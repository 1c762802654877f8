// Listen in the real window (the automation copy through WebKitWebDriver,
// Xvfb), on the local test generation over the window's encrypted
// databases: the small test speech model downloaded from a loopback HTTPS
// server; tracks made by lame, flac, oggenc and GStreamer's AAC encoder
// imported, their tags as mutagen reads them and their lengths decoded by
// WebKit; a track played; a voice memo recorded from WebKit's mock
// microphone with a pause, saved as AAC in MP4 with the decoded length (the
// element misreports it), transcribed by the model, and kept over a reload.
// Usage: node listen-webdriver.mjs <WebKitWebDriver> <ferngrove-automation> <speech-tiny-model>
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { sleep, startSession } from "./wd.mjs";
import { appHome, checker } from "./support/driver.mjs";
import { makeTracks, mutagenTags } from "./listen-fixtures.mjs";
import { serveTinySpeechModel } from "./support/speech-models.mjs";

const [driverBin, app, tinyModelTool] = process.argv.slice(2);
const place = await appHome("fg-listen-wd-");
const { home } = place;
const result = checker();
const { check } = result;
const tracks = makeTracks(home);

const models = await serveTinySpeechModel(home, tinyModelTool);

let s;
try {
  s = await startSession(driverBin, app, { ...place.env, FG_TEST_SPEECH_CA: models.cert });
  await s.wd("POST", `/session/${s.id}/timeouts`, { script: 240_000, pageLoad: 120_000 });
  await s.useLocalGeneration();
  await s.exec(`${models.pageSettings}
    return true;`);

  // The speech model the memo is transcribed with.
  await s.go("fgapp://localhost/__automation/voice");
  await s.until(`return document.querySelector("[data-voice-settings] input[value='tiny.en-q5_1']") ? true : null;`, "the voice settings", 90_000);
  await s.exec(`document.querySelector("[data-voice-settings] input[value='tiny.en-q5_1']").click(); return true;`);
  const chosen = await s.until(`return localStorage.getItem("ferngrove_speech_model") === "tiny.en-q5_1" ? true
    : document.querySelector("[data-voice-settings] [role=alert]")?.textContent || null;`, "the model downloaded", 120_000);
  check("the test model is downloaded and chosen", chosen === true, String(chosen));

  await s.go("fgapp://localhost/listen");
  await s.until(`return window.__fgEngines && window.__fgEngines.localGeneration && document.querySelector(".listen-screen") ? true : null;`, "Listen", 90_000);

  // The fixtures through the import, decoded by WebKit.
  const offered = [[tracks.mp3, "audio/mpeg"], [tracks.flac, "audio/flac"], [tracks.ogg, "audio/ogg"], [tracks.m4a, ""]]
    .map(([p, type]) => ({ name: basename(p), type, b64: readFileSync(p).toString("base64") }));
  const imported = await s.run(`
    const s = window.__fgEngines.localGeneration.services;
    const r = await s.listen.importFiles(arguments[0].map((f) => ({ name: f.name, type: f.type,
      bytes: async () => Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0)) })));
    return { failure: r.failure, skipped: r.skipped, files: r.created };`, [offered]);
  check("the four fixtures are imported", imported.failure === null && imported.files.length === 4, JSON.stringify(imported).slice(0, 300));
  const byTitle = Object.fromEntries(imported.files.map((f) => [f.title, f]));
  for (const [path, title] of [[tracks.mp3, "Track 2"], [tracks.flac, "Track 10"], [tracks.ogg, "Ogg Single"], [tracks.m4a, "M4A Single"]]) {
    const m = mutagenTags(path), f = byTitle[title];
    const got = f && [f.title, f.audio.artist, f.audio.album, f.audio.albumArtist, f.audio.trackNumber, f.audio.bpm];
    const want = [m.title, m.artist, m.album, m.albumArtist, m.trackNumber, m.bpm];
    check(`${basename(path)}: tags as mutagen reads them`, JSON.stringify(got) === JSON.stringify(want), `${JSON.stringify(got)} vs ${JSON.stringify(want)}`);
    check(`${basename(path)}: decoded by WebKit, length ${Math.round(m.length)} s with peaks`,
      f && Math.abs(f.audio.duration - m.length) <= 1 && f.audio.waveformPeaks?.length > 100, JSON.stringify(f?.audio.duration));
  }
  await s.until(`return document.querySelectorAll(".listen-album .listen-track").length === 2 ? true : null;`, "the album listed");
  const order = await s.exec(`return [...document.querySelectorAll(".listen-album .listen-track-title")].map((a) => a.textContent);`);
  check("the album lists Track 2 before Track 10", JSON.stringify(order) === '["Track 2","Track 10"]', JSON.stringify(order));

  // A track played.
  await s.click('.listen-album button[aria-label="Play Track 2"]');
  const played = await s.until(`const r = document.querySelector(".listen-now .listen-seek");
    const e = document.querySelector(".listen-now [role=alert]");
    return e ? { error: e.textContent } : r && Number(r.value) > 0.3 ? { at: Number(r.value) } : null;`, "the track playing", 60_000);
  check("the track plays in the window", played.at > 0.3, JSON.stringify(played));
  await s.exec(`document.querySelector(".listen-now .listen-primary").click(); return true;`);

  // A voice memo from the mock microphone.
  await s.exec(`[...document.querySelectorAll(".listen-toolbar button")].find((b) => b.textContent === "New voice memo").click(); return true;`);
  await s.until(`return document.querySelector('.listen-audio[data-state="open"] .listen-record button') ? true : null;`, "the new memo");
  const memoId = await s.exec(`return decodeURIComponent(location.pathname.split("/").pop());`);
  await s.exec(`[...document.querySelectorAll(".listen-record button")].find((b) => b.textContent === "Record").click(); return true;`);
  await s.until(`return document.querySelector('.listen-record[data-recording="recording"]') ? true
    : document.querySelector(".listen-audio [role=alert]")?.textContent || null;`, "recording", 30_000);
  await s.until(`return /0:0[2-9]/.test(document.querySelector(".listen-rec-time")?.textContent ?? "") ? true : null;`, "two seconds recorded");
  await s.exec(`[...document.querySelectorAll(".listen-record button")].find((b) => b.textContent === "Pause").click(); return true;`);
  await s.until(`return document.querySelector('.listen-record[data-recording="paused"]') ? true : null;`, "paused");
  await sleep(1_000);
  await s.exec(`[...document.querySelectorAll(".listen-record button")].find((b) => b.textContent === "Resume").click(); return true;`);
  await s.until(`return /0:0[3-9]/.test(document.querySelector(".listen-rec-time")?.textContent ?? "") ? true : null;`, "three seconds recorded");
  const shown = await s.exec(`return document.querySelector(".listen-rec-time").textContent;`);
  await s.exec(`[...document.querySelectorAll(".listen-record button")].find((b) => b.textContent === "Stop").click(); return true;`);
  await s.until(`return document.querySelector(".listen-audio .listen-player") && !document.querySelector("[data-busy]") ? true
    : document.querySelector(".listen-audio [role=alert]")?.textContent || null;`, "the memo saved and transcribed", 180_000);
  const memo = await s.run(`const s = window.__fgEngines.localGeneration.services;
    const f = await s.listen.audioFile(arguments[0]);
    const b = await s.listen.sound(f);
    const el = new Audio(URL.createObjectURL(b));
    const elementLength = await new Promise((r) => { el.onloadedmetadata = () => r(el.duration); el.onerror = () => r(null); setTimeout(() => r(null), 10000); });
    return { audio: f.audio, type: b.type, size: b.size, elementLength };`, [memoId]);
  check("the recorder's type is AAC in MP4", memo.type === "audio/mp4" && memo.size > 500, JSON.stringify({ type: memo.type, size: memo.size }));
  const seconds = Number(shown.split(":")[1]);
  check("the memo's length is the decoded one", memo.audio.kind === "voice" && Math.abs(memo.audio.duration - seconds) <= 1.5,
    JSON.stringify({ stored: memo.audio.duration, shown, element: memo.elementLength }));
  const transcript = await s.until(`return document.querySelector('textarea[name="audio-notes"]')?.value.trim() || null;`, "the transcript", 60_000);
  check("the tiny model's transcript is the memo's text", typeof transcript === "string" && transcript.length > 0, JSON.stringify(transcript));
  await s.until(`return document.querySelector('.listen-save[data-save="saved"]') ? true : null;`, "the transcript saved");

  await s.go(`fgapp://localhost/audio/${encodeURIComponent(memoId)}`);
  await s.until(`return document.querySelector('.listen-audio[data-state="open"] .listen-player') ? true : null;`, "the memo again", 90_000);
  const kept = await s.until(`return document.querySelector('textarea[name="audio-notes"]')?.value.trim() || null;`, "the kept transcript");
  check("the memo and its transcript are kept over a reload", kept === transcript
    && (await s.exec(`return document.querySelector(".listen-kind").textContent;`)) === "Voice memo");
} catch (e) {
  result.fail(e?.stack ?? String(e));
} finally {
  await s?.close().catch(() => undefined);
  models.close();
  await place.close();
}
process.exit(result.failures ? 1 : 0);
