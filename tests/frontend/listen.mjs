// Listen end to end in Debian's Chromium on the local test generation,
// under the application's content security policy: tracks made by sox,
// lame, flac, oggenc and GStreamer imported with a file that is not audio,
// their tags as mutagen reads them, the album in track order, a track
// played and sought, the notes beside it kept over a reload; the history of
// what was played, kept and played again; a playlist; a
// voice memo recorded from the fake microphone with a pause; a mix with its
// tempo matched kept over a reload, and one refused. Then the mixer's and
// soundscapes' sound rendered offline and measured.
// Usage: node listen.mjs <dist> <web-dir> <repo>
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { applicationPolicy } from "./csp.mjs";
import { bundlePage, checks, launchChromium, servePageScript, serveDist, useLocalGeneration } from "./chromium.mjs";
import { makeTracks, mutagenTags } from "./listen-fixtures.mjs";

const [dist, webDir, repo] = process.argv.slice(2);
const here = dirname(fileURLToPath(import.meta.url));
const dir = mkdtempSync(join(tmpdir(), "fg-listen-"));
const tracks = makeTracks(dir);
const { server, origin } = await serveDist(dist, { policy: applicationPolicy(repo) });
const chromium = await launchChromium(webDir, {
  args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--autoplay-policy=no-user-gesture-required"],
  permissions: ["microphone"],
});
const result = checks();
const { check } = result;
const problems = [];
const rt = "window.__fgEngines.localGeneration";
const close = (a, b, tol) => Math.abs(a - b) <= tol;

try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  await page.setViewportSize({ width: 1300, height: 900 });
  page.on("pageerror", (e) => problems.push(`page error: ${e}`));
  page.on("console", (m) => { if (/Content Security Policy|Refused to/.test(m.text())) problems.push(`policy: ${m.text()}`); });
  await useLocalGeneration(page, origin);
  await page.reload();
  await page.waitForSelector("[data-local-generation=open]");
  const files = () => page.evaluate(`${rt}.services.listen.audioFiles()`);

  await page.goto(`${origin}/listen`);
  await page.waitForSelector(".listen-screen");
  await page.waitForSelector("text=Nothing to listen to yet");

  const offered = [tracks.mp3, tracks.flac, tracks.ogg, tracks.m4a].map((p) => ({ name: basename(p), mimeType: "", buffer: readFileSync(p) }));
  offered[0].mimeType = "audio/mpeg";
  offered.push({ name: "liner-notes.txt", mimeType: "text/plain", buffer: Buffer.from("words, not sound") });
  await page.setInputFiles('input[name="audio-import"]', offered);
  await page.waitForSelector('[data-import="done"]', { timeout: 60_000 });
  check("the import says what it took and what it skipped", (await page.textContent('[data-import="done"]')) === "Imported 4 tracks · 1 file that isn't audio",
    await page.textContent('[data-import="done"]'));
  const stored = await files();
  const byTitle = Object.fromEntries(stored.map((f) => [f.title, f]));
  for (const [path, title] of [[tracks.mp3, "Track 2"], [tracks.flac, "Track 10"], [tracks.ogg, "Ogg Single"], [tracks.m4a, "M4A Single"]]) {
    const m = mutagenTags(path), f = byTitle[title];
    const got = f && { title: f.title, artist: f.audio.artist, album: f.audio.album, albumArtist: f.audio.albumArtist, trackNumber: f.audio.trackNumber,
      discNumber: f.audio.discNumber, bpm: f.audio.bpm };
    const want = { title: m.title, artist: m.artist, album: m.album, albumArtist: m.albumArtist, trackNumber: m.trackNumber, discNumber: m.discNumber, bpm: m.bpm };
    check(`${basename(path)}: the tags are mutagen's`, JSON.stringify(got) === JSON.stringify(want), `${JSON.stringify(got)} vs ${JSON.stringify(want)}`);
    check(`${basename(path)}: its length is the decoded one, with peaks`, f && close(f.audio.duration, m.length, 1) && f.audio.waveformPeaks?.length > 100,
      JSON.stringify(f?.audio.duration));
  }
  const album = await page.$$eval('.listen-album[data-album="Fixture Album"] .listen-track-title', (a) => a.map((x) => x.textContent));
  check("the two album tracks are one album, Track 2 before Track 10", JSON.stringify(album) === '["Track 2","Track 10"]', JSON.stringify(album));

  // Playing and seeking.
  await page.click('.listen-album button[aria-label="Play Track 2"]');
  const position = () => page.$eval(".listen-now .listen-seek", (r) => Number(r.value));
  await page.waitForFunction(() => Number(document.querySelector(".listen-now .listen-seek")?.value) > 0.3, null, { timeout: 30_000 });
  check("the track plays", (await position()) > 0.3);
  check("the time shows the decoded length", /\/ 0:03$/.test(await page.textContent(".listen-now .listen-time")), await page.textContent(".listen-now .listen-time"));
  check("the album's next track is queued", (await page.textContent(".listen-now")).includes("1 up next"));
  await page.$eval(".listen-now .listen-seek", (r) => { r.value = "2"; r.dispatchEvent(new Event("input", { bubbles: true })); });
  await page.waitForFunction(() => Number(document.querySelector(".listen-now .listen-seek")?.value) >= 2, null, { timeout: 10_000 });
  check("seeking moves the player", (await position()) >= 2);
  await page.waitForFunction((id) => document.querySelector(".listen-now")?.dataset.nowPlaying === id, byTitle["Track 10"].id, { timeout: 30_000 }).catch(() => null);
  check("at the end the queued track follows", (await page.$eval(".listen-now", (n) => n.dataset.nowPlaying)) === byTitle["Track 10"].id);
  // Its play is in the history once it has started: the page is left only then.
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("fg:audio-unified") ?? "{}").history?.[0]?.title === "Track 10", null, { timeout: 30_000 }).catch(() => null);

  // The track's page: its notes kept.
  await page.goto(`${origin}/audio/${encodeURIComponent(byTitle["Ogg Single"].id)}`);
  await page.waitForSelector('.listen-audio[data-state="open"] .listen-player');
  check("a track's text is its Lyrics & Notes", (await page.textContent(".listen-notes-head")).startsWith("Lyrics & Notes"));
  await page.fill('textarea[name="audio-notes"]', "Hum along at the chorus.");
  await page.waitForSelector('.listen-save[data-save="saved"]');
  await page.reload();
  await page.waitForSelector('.listen-audio[data-state="open"] textarea');
  await page.waitForFunction(() => document.querySelector('textarea[name="audio-notes"]')?.value !== "");
  check("the notes are kept over a reload", (await page.inputValue('textarea[name="audio-notes"]')) === "Hum along at the chorus.");

  // Kept over a reload, then a playlist.
  await page.goto(`${origin}/listen`);
  await page.waitForSelector(".listen-album");
  check("the library is kept over a reload", (await page.$$(".listen-entries > li")).length === 3);
  // What was played, newest first, kept over the reload; played again from there.
  await page.click('[role=tab]:has-text("History")');
  await page.waitForSelector(".listen-history [data-played]");
  const played = await page.$$eval(".listen-history .listen-track-title", (a) => a.map((x) => x.textContent));
  check("the history lists what was played, newest first", JSON.stringify(played) === '["Track 10","Track 2"]', JSON.stringify(played));
  await page.click('.listen-history button[aria-label="Play Track 2"]');
  await page.waitForFunction((id) => document.querySelector(".listen-now")?.dataset.nowPlaying === id, byTitle["Track 2"].id, { timeout: 30_000 });
  await page.waitForFunction(() => document.querySelector(".listen-history .listen-track-title")?.textContent === "Track 2");
  check("played again from the history, it moves to the top", true);
  await page.click('[role=tab]:has-text("Playlists")');
  await page.fill('input[name="playlist-name"]', "Run");
  await page.click('button:has-text("New playlist")');
  await page.waitForSelector('.listen-playlist[data-playlist="Run"] .listen-pick');
  const boxes = await page.$$('.listen-pick input[type="checkbox"]');
  await boxes[0].check();
  check("adding one reads Add 1 track", (await page.textContent('.listen-playlist button.listen-primary')) === "Add 1 track");
  await page.click('.listen-playlist button.listen-primary');
  await page.waitForFunction(() => document.querySelectorAll('.listen-pick input[type="checkbox"]').length === 3);
  for (const b of await page.$$('.listen-pick input[type="checkbox"]')) await b.check();
  check("adding three reads Add 3 tracks", (await page.textContent('.listen-playlist button.listen-primary')) === "Add 3 tracks");
  await page.click('.listen-playlist button.listen-primary');
  await page.waitForSelector("text=Every audio file is already on this playlist.");
  const lists = await page.evaluate(`${rt}.services.listen.playlists()`);
  check("the playlist is the tag on all four", lists.length === 1 && lists[0].name === "Run" && lists[0].fileIds.length === 4, JSON.stringify(lists));

  // A voice memo from the fake microphone, paused and resumed.
  await page.click('[role=tab]:has-text("Library")');
  await page.click('button:has-text("New voice memo")');
  await page.waitForSelector('.listen-audio[data-state="open"] .listen-record button:has-text("Record")');
  await page.click('.listen-record button:has-text("Record")');
  await page.waitForSelector('.listen-record[data-recording="recording"]');
  await page.waitForFunction(() => /0:0[1-9]/.test(document.querySelector(".listen-rec-time")?.textContent ?? ""), null, { timeout: 20_000 });
  await page.click('.listen-record button:has-text("Pause")');
  await page.waitForSelector('.listen-record[data-recording="paused"]');
  await page.click('.listen-record button:has-text("Resume")');
  await page.waitForFunction(() => /0:0[2-9]/.test(document.querySelector(".listen-rec-time")?.textContent ?? ""), null, { timeout: 20_000 });
  await page.click('.listen-record button:has-text("Stop")');
  await page.waitForSelector(".listen-audio .listen-player", { timeout: 30_000 });
  const memoId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
  const memo = await page.evaluate(`${rt}.services.listen.audioFile(${JSON.stringify(memoId)})`);
  const blob = await page.evaluate(`(async () => { const s = ${rt}.services; const f = await s.listen.audioFile(${JSON.stringify(memoId)}); const b = await s.listen.sound(f); return { type: b.type, size: b.size }; })()`);
  check("the memo is saved as a voice memo with its length", memo.audio.kind === "voice" && memo.audio.duration >= 2 && memo.audio.waveformPeaks.length > 0, JSON.stringify(memo.audio.duration));
  check("its sound is the recorder's", blob.type === "audio/webm" && blob.size > 1000, JSON.stringify(blob));
  check("a memo's text is its Transcript & Notes", (await page.textContent(".listen-notes-head")).startsWith("Transcript & Notes"));
  check("the kind is labelled", (await page.textContent(".listen-kind")) === "Voice memo");

  // A mix: both decks loaded, deck B matched to deck A, kept over a reload.
  await page.goto(`${origin}/listen`);
  await page.click('button:has-text("New mix")');
  await page.waitForSelector('.listen-mixer[data-mixer="open"]');
  const mixId = decodeURIComponent(new URL(page.url()).pathname.split("/").pop());
  await page.waitForFunction(() => document.querySelectorAll('select[aria-label="Deck A track"] option').length > 2);
  await page.selectOption('select[aria-label="Deck A track"]', byTitle["Track 2"].id);
  await page.selectOption('select[aria-label="Deck B track"]', byTitle["Track 10"].id);
  await page.waitForSelector('.listen-deck[data-deck="A"][data-loaded="true"]');
  await page.waitForSelector('.listen-deck[data-deck="B"][data-loaded="true"]');
  const matchButton = 'button:has-text("Match Deck B to Deck A")';
  await page.waitForSelector(matchButton);
  check("matching is offered with both tempos", (await page.textContent(matchButton)) === "Match Deck B to Deck A (100 BPM → 120 BPM)", await page.textContent(matchButton));
  await page.click(matchButton);
  const pitchB = () => page.textContent('.listen-deck[data-deck="B"] .listen-slider:has-text("Pitch") output');
  check("deck B's pitch becomes 1.20", (await pitchB()) === "1.20×", await pitchB());
  await page.$eval('input[aria-label="Crossfader"]', (r) => { r.value = "0.5"; r.dispatchEvent(new Event("input", { bubbles: true })); });
  check("the crossfader shows its B side with a plus", (await page.textContent('.listen-mixer-controls .listen-slider:has-text("Crossfader") output')) === "+0.50");
  await page.click('button:has-text("Play both")');
  await page.waitForSelector('button:has-text("Pause both")');
  await page.click('button:has-text("Pause both")');
  await page.waitForSelector('.listen-mixer-controls .listen-save[data-save="saved"]');
  await page.reload();
  await page.waitForSelector('.listen-deck[data-deck="B"][data-loaded="true"]');
  check("the mix is kept over a reload", (await pitchB()) === "1.20×"
    && (await page.textContent('.listen-mixer-controls .listen-slider:has-text("Crossfader") output')) === "+0.50");
  const content = await page.evaluate(`${rt}.services.files.open(${JSON.stringify(mixId)}).then((o) => JSON.parse(o.file.content))`);
  check("the mix is its JSON text", content.decks.A.trackNoteId === byTitle["Track 2"].id && content.decks.B.pitch === 1.2 && content.crossfader === 0.5, JSON.stringify(content));

  const badId = await page.evaluate(`${rt}.services.listen.create("mix", { content: JSON.stringify({ crossfader: 1.5, masterVolume: 1, decks: {} }) }).then((f) => f.id)`);
  await page.goto(`${origin}/audio/${encodeURIComponent(badId)}`);
  await page.waitForSelector('.listen-mixer[data-mixer="refused"]');
  check("a crossfader of 1.5 is refused", (await page.textContent('.listen-mixer [role="alert"]')) === "Invalid mixer controls");

  // The sound itself, rendered offline.
  const script = await bundlePage(webDir, join(here, "listen-audio-page.ts"), {}, { inline: true });
  const audioPage = await servePageScript(script, "Listen audio");
  const p2 = await chromium.browser.newPage();
  p2.on("pageerror", (e) => problems.push(`audio page error: ${e}`));
  await p2.goto(audioPage.origin + "/");
  await p2.waitForFunction(() => typeof window.listenAudio === "function");
  const fixtures = Object.fromEntries(["wav", "mp3", "flac"].map((k) => [k, readFileSync(tracks[k]).toString("base64")]));
  const m = await p2.evaluate((f) => window.listenAudio(f), fixtures);
  audioPage.server.close();
  const want = { "-1": [1, 0], 0: [Math.SQRT1_2, Math.SQRT1_2], 1: [0, 1] };
  for (const [x, [a, b]] of Object.entries(want))
    check(`crossfader ${x}: deck levels ${a.toFixed(3)} / ${b.toFixed(3)}`, close(m.levels[x][0], a, 0.02) && close(m.levels[x][1], b, 0.02), JSON.stringify(m.levels[x]));
  const eqWant = { "low+6": [6, 0, 0], "mid-9": [0, -9, 0], "high+12": [0, 0, 12], "all-12": [-12, -12, -12] };
  for (const [name, dbs] of Object.entries(eqWant))
    check(`EQ ${name}: gains at 40 Hz, 1 kHz, 16 kHz`, dbs.every((d, i) => close(m.eq[name][i], d, 1)), JSON.stringify(m.eq[name].map((g) => g.toFixed(2))));
  check("120 BPM over 100 plays deck B at 1.2", m.match["120/100"]?.pitch === 1.2 && m.match["120/100"].frequency === 1200, JSON.stringify(m.match["120/100"]));
  check("over 50 the pitch stops at 2", m.match["120/50"]?.pitch === 2 && m.match["120/50"].frequency === 2000, JSON.stringify(m.match["120/50"]));
  check("a tempo of 0 offers no match", m.match["120/0"] === null);
  check("every soundscape makes sound", Object.keys(m.sounds).length === 10 && Object.values(m.sounds).every((r) => Number.isFinite(r) && r > 0.001), JSON.stringify(m.sounds));
  check("peaks are within 0 and 1", m.peaks.length === 8 && m.peaks.every((p) => p >= 0 && p <= 1) && Math.max(...m.peaks) > 0.7, JSON.stringify(m.peaks));

  for (const [name, { whole, read }] of Object.entries(m.stretched)) {
    const off = Math.max(...whole.peaks.map((p, i) => Math.abs(p - (read.peaks[i] ?? 0))));
    check(`${name} read a stretch at a time: the decoder's length and peaks`, close(read.duration, whole.duration, 0.15) && read.peaks.length === whole.peaks.length && off <= 0.05,
      `${read.duration} against ${whole.duration}, peaks ${read.peaks.length}/${whole.peaks.length} off by ${off} at ${whole.peaks.map((p, i) => Math.abs(p - (read.peaks[i] ?? 0))).indexOf(off)}: ${JSON.stringify(whole.peaks.slice(0, 8))} / ${JSON.stringify(read.peaks.slice(0, 8))}`);
  }

  check("no page errors or policy refusals", problems.length === 0, problems.join("\n"));
} catch (e) {
  check("the suite ran through", false, e?.stack ?? String(e));
} finally {
  await chromium.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(result.failures ? 1 : 0);
