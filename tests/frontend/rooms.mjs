// Calls in Chromium, run by loopback-only.sh in a network namespace whose
// only interface is loopback: a signed-in host starts a room from Connect,
// two guests join through its /meet/ link and the lobby, every picture is
// decoded from frames sealed by the room transform worker with no frame
// failing its tag, and a guest whose sender keys are held back first drops
// frames as missing_key and then, once it asks again, sees everyone. Also:
// the camera and microphone failure texts, a guest turned away, leaving.
// Usage: loopback-only.sh node rooms.mjs <dist> <web-dir>
import { networkInterfaces } from "node:os";
import { resolve } from "node:path";
import { connectSuite, WAIT } from "./connect-suite.mjs";
import { unlockIfAsked } from "./admit.mjs";

const [dist, webDir] = process.argv.slice(2).map((p) => resolve(p));
const FLAGS = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--allow-loopback-in-peer-connection",
  "--autoplay-policy=no-user-gesture-required"];
const suite = await connectSuite(dist, webDir);
const { check, web } = suite;

check("only the loopback interface is there", Object.keys(networkInterfaces()).join() === "lo", Object.keys(networkInterfaces()).join());

// The room's frame counters, as the page's automation global has them.
const stats = (page) => page.evaluate(() => window.__fgEngines.room.stats());
// Remote pictures that decode: each remote tile's video has a size and its
// decoded frame count grows.
async function decoding(page, count) {
  const frameCounts = () => page.evaluate(() => [...document.querySelectorAll("video[data-peer-video]:not([data-peer-video=self])")]
    .map((v) => v.getVideoPlaybackQuality().totalVideoFrames));
  const state = () => page.evaluate(async () => ({
    connections: window.__fgEngines.room.connections(), stats: await window.__fgEngines.room.stats(),
    videos: [...document.querySelectorAll("video[data-peer-video]")].map((v) => [v.dataset.peerVideo, v.videoWidth, v.getVideoPlaybackQuality().totalVideoFrames]),
  }));
  await page.waitForFunction((n) => {
    const vs = [...document.querySelectorAll("video[data-peer-video]:not([data-peer-video=self])")];
    return vs.length === n && vs.every((v) => v.videoWidth > 0 && v.getVideoPlaybackQuality().totalVideoFrames > 5);
  }, count, WAIT).catch(async (e) => { throw new Error(`${e.message}\n${JSON.stringify(await state())}`); });
  // Pictures keep coming: every tile decodes new frames. After a change of
  // keys (someone joined or left) the decoder waits for the next key frame,
  // which a loaded machine can hold back for seconds, so the growth is
  // waited for rather than sampled over a fixed interval.
  const before = await frameCounts();
  for (const deadline = Date.now() + 30_000; Date.now() < deadline; await page.waitForTimeout(500)) {
    const now = await frameCounts();
    if (now.length === before.length && now.every((f, i) => f >= before[i] + 10)) return true;
  }
  console.error(`frames did not grow from ${JSON.stringify(before)}: ${JSON.stringify(await state())}`);
  return false;
}

async function guestJoins(page, link, name) {
  await page.goto(link, { waitUntil: "domcontentloaded", ...WAIT });
  await page.waitForSelector("text=Enter the name others will see.");
  await page.fill("input[autocomplete=name]", name);
  await page.click("button:has-text('Join')");
}

await suite.run(async () => {
  const host = await suite.person(`host-${Date.now()}@x.test`, { args: FLAGS });
  const browser = host.context();
  await host.goto(web.url + "/connect");
  await unlockIfAsked(host);
  await host.click("button:has-text('Start a call')", WAIT);
  await host.waitForSelector("[data-call-stage=setup]", WAIT);
  const roomUrl = new URL(host.url());
  const roomId = roomUrl.pathname.split("/")[2];
  check("Start a call opens a room whose secret stays in the fragment", /^[a-z2-7]{16}$/.test(roomId) && /^#[A-Za-z0-9_-]{43}$/.test(roomUrl.hash), host.url());
  await host.fill("input[autocomplete=name]", "Hana");
  await host.click("button:has-text('Join')");
  await host.waitForSelector("[data-call-stage=in-call]", WAIT);
  check("the host is in the call alone", (await host.textContent(".call-room")).includes("No one else is here yet."));
  const meet = `${web.url}/meet/${roomId}${roomUrl.hash}`;

  // The camera and microphone failure texts, on a page whose devices refuse.
  const refused = await browser.newPage();
  await refused.addInitScript(() => {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
  });
  await guestJoins(refused, meet, "Ray");
  await refused.waitForSelector("[role=alert]", WAIT);
  check("a refused camera and microphone say so", (await refused.textContent("[role=alert]")) === "We couldn't reach your camera or microphone. Check the browser's permissions, or join without video.");
  await refused.check("text=Join without camera");
  await refused.click("button:has-text('Join')");
  await refused.waitForFunction(() => document.querySelector("[role=alert]")?.textContent === "We couldn't reach your microphone. Check the browser's permissions.", null, WAIT);
  check("a refused microphone says so", true);
  await refused.close();

  // A guest waits in the lobby until the host lets them in.
  const bo = await browser.newPage();
  await guestJoins(bo, meet, "Bo");
  await bo.waitForSelector("text=Waiting for someone in the room to let you in.", WAIT);
  await host.waitForSelector("text=Bo wants to join", WAIT);
  await host.click(".call-knocks button:has-text('Let in')");
  await bo.waitForSelector("[data-call-stage=in-call]", WAIT);
  check("host and guest see each other's video decoded", (await decoding(host, 1)) && (await decoding(bo, 1)));
  check("the tiles carry the names from the announces", (await host.textContent(".call-grid")).includes("Bo") && (await bo.textContent(".call-grid")).includes("Hana"));

  // The third joins with its sender keys held back by the network.
  const cy = await browser.newPage();
  let holding = true;
  await cy.routeWebSocket(/\/api\/v1\/rooms\/.*\/ws/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => server.send(m));
    server.onMessage((m) => {
      if (holding && JSON.parse(String(m)).type === "sender-key") return;
      ws.send(m);
    });
  });
  await guestJoins(cy, meet, "Cy");
  await host.waitForSelector("text=Cy wants to join", WAIT);
  await host.click(".call-knocks button:has-text('Let in')");
  await cy.waitForSelector("[data-call-stage=in-call]", WAIT);
  for (let i = 0; i < 120 && (await stats(cy)).dropped.missing_key <= 20; i++) await cy.waitForTimeout(500);
  const held = await stats(cy);
  check("without the keys, frames are dropped as missing_key and none opened", held.dropped.missing_key > 20 && held.decrypted === 0 && held.dropped.auth === 0, JSON.stringify(held));
  holding = false;
  check("once it asks again, the joiner decodes both others' video", await decoding(cy, 2));
  check("everyone sees the two others", (await decoding(host, 2)) && (await decoding(bo, 2)));

  const all = await Promise.all([host, bo, cy].map(stats));
  check("no frame failed its tag anywhere", all.every((s) => s.dropped.auth === 0 && s.dropped.codec === 0 && s.decrypted > 100 && s.encrypted > 100), JSON.stringify(all));

  // A guest turned away.
  const dee = await browser.newPage();
  await guestJoins(dee, meet, "Dee");
  await host.waitForSelector("text=Dee wants to join", WAIT);
  await host.click(".call-knocks button:has-text('Deny')");
  await dee.waitForSelector("text=Couldn't join the room", WAIT);
  check("a guest turned away reads that no one let them in", (await dee.textContent("[role=alert]")).includes("No one in the room let you in."));
  await dee.close();

  // Leaving: the others see one tile fewer; the link still leads back in.
  await cy.click(".call-controls button:has-text('Leave')");
  await cy.waitForSelector("text=You left the room", WAIT);
  await host.waitForFunction(() => document.querySelector(".call-grid")?.getAttribute("data-peer-count") === "1", null, WAIT);
  check("the others see the leaver gone", (await bo.getAttribute(".call-grid", "data-peer-count")) === "1" || (await bo.waitForFunction(() => document.querySelector(".call-grid")?.getAttribute("data-peer-count") === "1", null, WAIT), true));
  await cy.reload();
  await cy.waitForSelector("text=Enter the name others will see.", WAIT);
  check("after a reload the room link still offers to join", true);
  check("host and remaining guest still decode each other", (await decoding(host, 1)) && (await decoding(bo, 1)));
  check("the double never saw the room's secret", !JSON.stringify((await suite.api.control("GET", "requests")).requests).includes(roomUrl.hash.slice(1)));
});
