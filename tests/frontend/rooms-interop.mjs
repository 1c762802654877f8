// Room frames between Chromium and an independent peer, run by
// loopback-only.sh: python3-aiortc with a seal of its own
// (rooms_peer.py, python3-cryptography's AES-GCM) opens the VP8 frames
// Chromium's room transform worker sealed and decodes them, and Chromium's
// worker opens and decodes the frames aiortc sealed. Sender indexes are
// above 2^21, so the key ids are above 2^53.
// Usage: loopback-only.sh node rooms-interop.mjs <web-dir>
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { networkInterfaces } from "node:os";
import { createInterface } from "node:readline";
import { join, resolve } from "node:path";
import { bundlePage, checks, launchChromium, servePageScript } from "./chromium.mjs";

const webDir = resolve(process.argv[2] ?? "web");
const here = import.meta.dirname;
const result = checks();
const { check } = result;
check("only the loopback interface is there", Object.keys(networkInterfaces()).join() === "lo");

// The crypto engine's clear-prefix table (roomClearPrefixTable).
const TABLE = [{ codec: "opus", keyFrameBytes: 1, deltaFrameBytes: 1 }, { codec: "vp8", keyFrameBytes: 10, deltaFrameBytes: 3 }, { codec: "vp9", keyFrameBytes: 0, deltaFrameBytes: 0 }];
const key = (senderIndex, generation) => ({ senderIndex, generation, key: randomBytes(32).toString("hex"), salt: randomBytes(12).toString("hex") });
const chromiumSends = key(0xdeadbeef, 3);
const aiortcSends = key(0x9abcdef0, 0xfffffffe);

const [workerCode, pageCode] = await Promise.all([
  bundlePage(webDir, join(here, "../../web/src/core/rooms/frame.worker.ts"), {}, { inline: true }),
  bundlePage(webDir, join(here, "rooms-interop-page.ts"), {}, { inline: true }),
]);
const { server, origin } = await servePageScript(pageCode, "room frames interop");
const chromium = await launchChromium(webDir, { args: ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--allow-loopback-in-peer-connection"] });
const peer = spawn("/usr/bin/python3", [join(here, "rooms_peer.py")], { stdio: ["pipe", "pipe", "inherit"] });
const lines = createInterface({ input: peer.stdout })[Symbol.asyncIterator]();
const nextLine = async () => JSON.parse((await lines.next()).value);
let ok = false;
try {
  const page = chromium.browser.pages()[0] ?? (await chromium.browser.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(origin + "/");
  await page.waitForFunction(() => typeof window.roomOffer === "function");
  const offer = await page.evaluate(([w, t, s, r]) => window.roomOffer(w, t, s, r), [workerCode, TABLE, chromiumSends, aiortcSends]);
  peer.stdin.write(JSON.stringify({ offer, send: aiortcSends, recv: chromiumSends, seconds: 10 }) + "\n");
  const { answer } = await nextLine();
  await page.evaluate((sdp) => window.roomAnswer(sdp), answer);
  await page.waitForFunction(() => {
    const v = document.querySelector("#remote");
    return v && v.videoWidth > 0 && v.getVideoPlaybackQuality().totalVideoFrames > 30;
  }, null, { timeout: 30_000 });
  const size = await page.evaluate(() => [document.querySelector("#remote").videoWidth, document.querySelector("#remote").videoHeight]);
  const mine = await page.evaluate(() => window.roomStats());
  const theirs = await nextLine();
  check("aiortc opens Chromium's sealed frames with its own seal, none failing", theirs.opened > 30 && theirs.auth === 0 && theirs.malformed === 0 && theirs.wrongKey === 0, JSON.stringify(theirs));
  check("and decodes them to the fake camera's picture", theirs.decoded > 30 && theirs.width === 320 && theirs.height === 240, JSON.stringify(theirs));
  check("Chromium's worker opens aiortc's sealed frames, none failing", mine.decrypted > 30 && mine.dropped.auth === 0 && mine.dropped.malformed === 0 && mine.dropped.missing_key === 0, JSON.stringify(mine));
  check("and the picture decodes", size[0] > 0 && size[1] > 0, JSON.stringify(size));
  check("no page errors", errors.length === 0, errors.join("; "));
  ok = true;
} catch (e) {
  check("the check ran to its end", false, String(e?.stack ?? e));
} finally {
  peer.kill("SIGTERM");
  await chromium.close();
  server.close();
}
process.exit(ok && result.failures === 0 ? 0 : 1);
