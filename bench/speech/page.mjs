// Transcription from the page in the real window against the bare engine on
// the same 30 s of speech and the same model. The anchor is speech-bench's
// "anchor" mode (the native engine's transcribe in-process), which also
// leaves the model and the samples behind; the page downloads that model
// from a loopback HTTPS server the automation copy trusts for the run, as a
// user would, and then transcribes the samples the way its dictation does
// after capture: the page's shared engine and `transcribeInWindows`, through
// `speech_transcribe`. The two alternate, one transcription each a round, so
// that a change of the machine's load reaches both alike. Prints the fastest
// and the median of each and the ratio (target <= 1.3x). No target is
// asserted.
// Usage (under xvfb-run): node page.mjs <WebKitWebDriver> <ferngrove-automation> <speech-bench>
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startDriver } from "../../tests/frontend/support/driver.mjs";
import { startKeyring } from "../../tests/frontend/support/keyring.mjs";

const [driverBin, app, speechBench] = process.argv.slice(2);
const RUNS = 3;
const MODEL = "tiny.en-q5_1";

const home = mkdtempSync(join(tmpdir(), "fg-speech-page-bench-"));
mkdirSync(join(home, "run"), { mode: 0o700 });
const assets = join(home, "assets");
let keyring, driver, session, server;
try {
  const anchorOnce = () => {
    const a = JSON.parse(execFileSync(speechBench, ["anchor", assets, "1"], { encoding: "utf8" }).trim().split("\n").at(-1));
    if (a.error) throw new Error(`anchor: ${a.error}`);
    return a.fastest_ms;
  };
  const bare = [anchorOnce()];
  const model = readFileSync(join(assets, "bench.bin"));
  const samples = readFileSync(join(assets, "speech-30s.f32"));

  const cert = join(home, "cert.pem"), key = join(home, "key.pem");
  execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert], { stdio: "ignore" });
  server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
    if (req.url !== `/whisper/v1/ggml-${MODEL}.bin`) { res.writeHead(404).end(); return; }
    res.writeHead(200, { "content-length": model.length, "content-type": "application/octet-stream" }).end(model);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));

  keyring = await startKeyring(join(home, "keyring"));
  driver = await startDriver(driverBin, {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"), XDG_RUNTIME_DIR: join(home, "run"), DBUS_SESSION_BUS_ADDRESS: keyring.address,
    FG_TEST_SPEECH_CA: cert,
  });
  session = await driver.session(app, ["--automation"]);
  await driver.wd("POST", `/session/${session.id}/timeouts`, { script: 600_000 });
  const go = (url) => driver.wd("POST", `/session/${session.id}/url`, { url });
  await go("fgapp://localhost/");
  await session.until(`return document.readyState === "complete" ? true : null;`, "the first page");
  await session.exec(`localStorage.setItem("fg:automation:local-generation", "1");
    localStorage.setItem("ferngrove_speech_model_base_url", arguments[0]);
    localStorage.setItem("ferngrove_speech_model_digests", JSON.stringify({ "base.en-q5_1": null, "small.en-q5_1": null, [arguments[1]]: arguments[2] }));
    return true;`, [`https://127.0.0.1:${server.address().port}/whisper/v1`, MODEL, createHash("sha256").update(model).digest("hex")]);
  await go("fgapp://localhost/__automation/voice");
  await session.until(`return document.querySelector("[data-voice-settings] input[value='${MODEL}']") ? true : null;`, "the voice settings");
  await session.exec(`document.querySelector("[data-voice-settings] input[value='${MODEL}']").click(); return true;`);
  const saved = await session.until(`const error = document.querySelector("[data-voice-settings] [role=alert]")?.textContent;
    return localStorage.getItem("ferngrove_speech_model") === "${MODEL}" ? "ok" : error || null;`, "the model download", 120_000);
  if (saved !== "ok") throw new Error(`the model did not download: ${saved}`);

  // The samples into the page once; each call then times one transcription
  // (the first call warms the engine up first).
  await session.run(`const [b64, model] = args;
    const s = window.__fgEngines.speech;
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const samples = new Float32Array(bytes.buffer, 0, bytes.length / 4);
    const t = await s.sharedTranscriber().get(model);
    const once = () => s.transcribeInWindows(t, samples, { language: "en" });
    const warm = await once();
    window.__benchTranscribe = async () => { const t0 = performance.now(); await once(); return performance.now() - t0; };
    window.__benchShape = { segments: warm.segments.length, seconds: samples.length / 16000 };
    return true;`, [samples.toString("base64"), MODEL]);
  const pageOnce = async () => {
    const ms = await session.run(`return await window.__benchTranscribe();`);
    if (typeof ms !== "number") throw new Error(`page: ${JSON.stringify(ms)}`);
    return ms;
  };
  const page = [];
  for (let round = 0; round < RUNS; round++) {
    if (round % 2) { bare.push(anchorOnce()); page.push(await pageOnce()); }
    else { page.push(await pageOnce()); if (round > 0) bare.push(anchorOnce()); }
  }
  while (bare.length < RUNS) bare.push(anchorOnce());
  const shape = await session.exec(`return window.__benchShape;`);
  const stat = (xs) => { const v = [...xs].sort((a, b) => a - b); return { fastest: v[0], median: v[Math.floor(v.length / 2)] }; };
  const p = stat(page), b = stat(bare);
  console.log(`transcribe ${shape.seconds.toFixed(0)} s of speech (${shape.segments} segments), ${RUNS} rounds`);
  console.log(`  page (speech_transcribe)  fastest ${p.fastest.toFixed(1).padStart(8)} ms   median ${p.median.toFixed(1).padStart(8)} ms`);
  console.log(`  bare engine (anchor)      fastest ${b.fastest.toFixed(1).padStart(8)} ms   median ${b.median.toFixed(1).padStart(8)} ms`);
  console.log(`  ratio ${(p.fastest / b.fastest).toFixed(3)} fastest, ${(p.median / b.median).toFixed(3)} median (target <= 1.3)`);
} finally {
  if (session) await session.end();
  await driver?.stop();
  await keyring?.stop();
  server?.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
}
