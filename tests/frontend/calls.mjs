// Calls from chats in Chromium, run by loopback-only.sh in a network
// namespace whose only interface is loopback: Ada and Bob connected through
// the double. A direct video call that Bob joins from the chat's notice and
// the line it leaves in both chats with its length; a voice call nobody
// answers, missed on Bob's side; a group call whose "Join the group call"
// link Bob opens from the group chat and joins.
// Usage: loopback-only.sh node calls.mjs <dist> <web-dir>
import { resolve } from "node:path";
import { connectAdaAndBob, connectSuite, WAIT } from "./connect-suite.mjs";
import { unlockIfAsked, visit } from "./admit.mjs";

const [dist, webDir] = process.argv.slice(2).map((p) => resolve(p));
const FLAGS = ["--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream", "--allow-loopback-in-peer-connection",
  "--autoplay-policy=no-user-gesture-required"];
const suite = await connectSuite(dist, webDir);
const { check, web } = suite;

// The other's picture decodes through the room transform: it has a size and
// its decoded frames keep growing.
async function seesVideo(page) {
  const frames = () => page.evaluate(() => [...document.querySelectorAll("video[data-peer-video]:not([data-peer-video=self])")]
    .map((v) => v.videoWidth > 0 ? v.getVideoPlaybackQuality().totalVideoFrames : 0));
  await page.waitForFunction(() => [...document.querySelectorAll("video[data-peer-video]:not([data-peer-video=self])")]
    .some((v) => v.videoWidth > 0 && v.getVideoPlaybackQuality().totalVideoFrames > 5), null, WAIT).catch(() => undefined);
  const before = Math.max(0, ...(await frames()));
  for (const deadline = Date.now() + 30_000; Date.now() < deadline; await page.waitForTimeout(500)) {
    if (Math.max(0, ...(await frames())) >= before + 10 && before > 0) return true;
  }
  return false;
}

const openChat = async (page, title) => {
  await visit(page, web.url + "/connect");
  await page.click(`[data-conversation]:has-text("${title}")`, WAIT);
  await page.waitForSelector(`.connect-chat h2:text-is("${title}")`, WAIT);
};
const callLine = (page, text) => page.waitForSelector(`.connect-call-line:has-text("${text}")`, WAIT).then(() => true, () => false);
const lines = (page) => page.$$eval(".connect-call-line", (els) => els.map((e) => e.textContent));

await suite.run(async () => {
  const ada = await suite.person("ada@example.test", { args: FLAGS });
  const bob = await suite.person("bob@example.test", { args: FLAGS });
  await connectAdaAndBob(web.url, ada, bob);

  // A direct video call: Ada starts it, Bob joins from the chat.
  await openChat(ada, "Bob Builder");
  await ada.click("[data-calls] button:has-text('Video call')");
  await ada.waitForSelector("[data-call-stage=in-call]", WAIT);
  await openChat(bob, "Ada Lovelace");
  await bob.waitForSelector("[data-incoming-call]", WAIT);
  check("Bob's chat says Ada started a video call", (await bob.textContent("[data-incoming-call]")).startsWith("Ada Lovelace started a video call."));
  check("and holds its line while it goes on", await callLine(bob, "Incoming video call"), JSON.stringify(await lines(bob)));
  await bob.click("[data-incoming-call] button:has-text('Join')");
  await bob.waitForSelector("[data-call-stage=setup]", WAIT);
  await bob.click(".call-room button:has-text('Join')");
  await bob.waitForSelector("[data-call-stage=in-call]", WAIT);
  check("both see the other's video through the room transform", (await seesVideo(ada)) && (await seesVideo(bob)));
  await ada.waitForTimeout(1_500);
  await ada.click(".call-controls button:has-text('Leave')");
  await ada.waitForSelector("text=You left the room", WAIT);
  await bob.click(".call-controls button:has-text('Leave')");
  await openChat(ada, "Bob Builder");
  const answered = /^Video call · 0:0[1-9]|^Video call · 0:[1-5]\d/;
  await ada.waitForFunction((re) => [...document.querySelectorAll(".connect-call-line")].some((e) => new RegExp(re).test(e.textContent)), answered.source, WAIT).catch(() => undefined);
  check("Ada's chat keeps the call with its length", (await lines(ada)).some((l) => answered.test(l)), JSON.stringify(await lines(ada)));
  await openChat(bob, "Ada Lovelace");
  await bob.waitForFunction((re) => [...document.querySelectorAll(".connect-call-line")].some((e) => new RegExp(re).test(e.textContent)), answered.source, WAIT).catch(() => undefined);
  check("so does Bob's, and the call is no longer offered", (await lines(bob)).some((l) => answered.test(l)) && !(await bob.$("[data-incoming-call]")), JSON.stringify(await lines(bob)));
  check("the call makes no bubble", !(await bob.$$eval("[data-message] p", (ps) => ps.some((p) => p.textContent.includes("call-event")))));

  // A voice call nobody answers.
  await openChat(ada, "Bob Builder");
  await ada.click("[data-calls] button:has-text('Voice call')");
  await ada.waitForSelector("[data-call-stage=in-call]", WAIT);
  await bob.waitForSelector("[data-incoming-call]", WAIT);
  check("Bob is told of the voice call", (await bob.textContent("[data-incoming-call]")).startsWith("Ada Lovelace started a voice call."));
  await ada.click(".call-controls button:has-text('Leave')");
  await ada.waitForSelector("text=You left the room", WAIT);
  check("Bob's chat reads it as missed", (await callLine(bob, "Missed voice call")) && !(await bob.$("[data-incoming-call]")), JSON.stringify(await lines(bob)));
  await openChat(ada, "Bob Builder");
  check("Ada's as not answered", await callLine(ada, "Voice call · No answer"), JSON.stringify(await lines(ada)));
  await bob.reload();
  await unlockIfAsked(bob);
  check("the lines stay after a reload", (await callLine(bob, "Missed voice call")) && (await lines(bob)).length === 2, JSON.stringify(await lines(bob)));

  // A group call: its link is posted to the group, and Bob joins through it.
  await visit(ada, web.url + "/connect");
  await ada.click("text=New group");
  await ada.waitForSelector("[data-panel=group]", WAIT);
  await ada.fill("input[name=groupName]", "Trip");
  await ada.check("[data-panel=group] label:has-text('Bob Builder') input");
  await ada.click("[data-panel=group] button[type=submit]");
  await ada.waitForSelector(".connect-chat h2:text-is('Trip')", WAIT);
  await ada.click("[data-calls] button:has-text('Start group video call')");
  await ada.waitForSelector("[data-call-stage=in-call]", WAIT);
  check("the group call's room is titled with the group's name", (await ada.textContent("#call-title")) === "Trip");
  const roomPath = new URL(ada.url()).pathname;
  await openChat(bob, "Trip");
  const post = await bob.waitForSelector("[data-message] p:has-text('Join the group call: ')", WAIT).then((e) => e.textContent());
  const link = post.slice("Join the group call: ".length);
  check("the group reads the call's link", new URL(link).pathname === roomPath && /#[A-Za-z0-9_-]{43}$/.test(link), post);
  const [room] = await Promise.all([bob.context().waitForEvent("page", WAIT), bob.click(`[data-message] a[href="${link}"]`)]);
  await room.waitForLoadState("domcontentloaded");
  await unlockIfAsked(room);
  await room.waitForSelector("[data-call-stage=setup]", WAIT);
  check("the link opens the group's room", new URL(room.url()).pathname === roomPath, room.url());
  await room.click(".call-room button:has-text('Join')");
  await room.waitForSelector("[data-call-stage=in-call]", WAIT);
  check("Ada and Bob see each other in the group call", (await seesVideo(ada)) && (await seesVideo(room)));
  const ids = await Promise.all([ada, room].map((p) => p.evaluate(() => window.__fgEngines.room.stats())));
  check("no frame failed its tag", ids.every((s) => s.dropped.auth === 0 && s.decrypted > 0), JSON.stringify(ids));
});
