// Connect groups end to end in Debian's Chromium against the service double
// (strict mode): three accounts; B and C connect to A by one link (B by its
// address, C by scanning its QR code with a camera fed a picture qrencode
// made) and never to each other. A makes a group of the three, B writes to it and C reads B
// through the group, anonymously until B shows its name; A removes C, and what A writes afterwards reaches B but
// not C, whose chat says it was removed, also after a reload (that what
// follows is sealed under a key C never got is the runtime's test).
// Usage: node connect-groups.mjs <dist> <web-dir>
import { execFileSync } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { connectSuite, WAIT } from "./connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2);
const { unlockIfAsked, visit } = await import(new URL("./admit.mjs", import.meta.url));
const suite = await connectSuite(dist, webDir);
const { web, check } = suite;

async function person(email, first, last, launch) {
  const page = await suite.person(email, launch);
  page.names = [first, last];
  return page;
}

async function names(page) {
  await page.waitForSelector("[data-form=names] input[name=firstName]", WAIT);
  await page.fill("[data-form=names] input[name=firstName]", page.names[0]);
  await page.fill("[data-form=names] input[name=lastName]", page.names[1]);
  await page.click("[data-form=names] button[type=submit]");
}

// A camera picture of the QR code qrencode makes for `text`: one frame of
// 640 × 480 in Y4M (what Chromium's fake camera plays), and the same
// picture as a PGM for zbarimg. Returns the PGM's path.
function qrFrame(text, y4m) {
  const rows = execFileSync("qrencode", ["-t", "ASCII", "-m", "4", "-o", "-", text]).toString().split("\n").filter(Boolean)
    .map((line) => Array.from({ length: line.length / 2 }, (_, i) => line.slice(2 * i, 2 * i + 2) === "##"));
  const [w, h] = [640, 480];
  const scale = Math.floor(440 / rows.length);
  const left = Math.floor((w - rows.length * scale) / 2), top = Math.floor((h - rows.length * scale) / 2);
  const y = Buffer.alloc(w * h, 235);
  rows.forEach((row, r) => row.forEach((dark, col) => {
    if (!dark) return;
    for (let dy = 0; dy < scale; dy++) y.fill(16, (top + r * scale + dy) * w + left + col * scale, (top + r * scale + dy) * w + left + (col + 1) * scale);
  }));
  const chroma = Buffer.alloc((w / 2) * (h / 2), 128);
  writeFileSync(y4m, Buffer.concat([Buffer.from(`YUV4MPEG2 W${w} H${h} F30:1 Ip A1:1 C420jpeg\nFRAME\n`), y, chroma, chroma]));
  const pgm = y4m.replace(/\.y4m$/, ".pgm");
  writeFileSync(pgm, Buffer.concat([Buffer.from(`P5\n${w} ${h}\n255\n`), y]));
  return pgm;
}

const texts = (page) => page.$$eval("[data-message] p", (els) => els.map((e) => e.textContent));
const waitForText = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll("[data-message] p")].some((p) => p.textContent === t), text, WAIT);
const openChat = async (page, title) => {
  await visit(page, web.url + "/connect");
  await page.click(`[data-conversation]:has-text("${title}")`, WAIT);
  await page.waitForSelector(`.connect-chat h2:text-is("${title}")`, WAIT);
};

await suite.run(async () => {
  const a = await person("ada@example.test", "Ada", "Lovelace");
  const b = await person("bob@example.test", "Bob", "Builder");
  // C's camera shows what the test writes to this file once A has a link.
  const camera = join(mkdtempSync(join(tmpdir(), "fg-camera-")), "qr.y4m");
  const c = await person("cy@example.test", "Cy", "Young", {
    args: ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream", `--use-file-for-fake-video-capture=${camera}`],
  });

  await visit(a, web.url + "/connect?panel=invite");
  await names(a);
  await a.click("text=Generate Link", WAIT);
  const address = await a.waitForSelector("input[name=address]", WAIT).then((e) => e.inputValue());
  // B opens the address; C scans it from the screen as a QR code, which
  // zbarimg reads from the same picture.
  const frame = qrFrame(address, camera);
  check("zbarimg reads the address from the camera's picture", execFileSync("zbarimg", ["-q", "--raw", frame]).toString().trim() === address);
  await b.goto(address);
  await unlockIfAsked(b);
  await visit(c, web.url + "/connect?panel=open");
  await c.click("[data-scan=start]", WAIT);
  for (const p of [b, c]) {
    await names(p);
    await p.click("[data-panel=open] button:has-text('Connect')", WAIT);
    await p.waitForSelector("text=Connect request sent! Waiting for them to accept.", WAIT);
  }
  check("C connected by the QR code its camera saw", true);
  await visit(a, web.url + "/connect");
  for (let i = 0; i < 2; i++) {
    await a.click("[data-request] button:has-text('Accept')", WAIT);
    await a.waitForFunction((n) => document.querySelectorAll("[data-conversation]").length === n, i + 1, WAIT);
  }

  // A makes the group; the button counts the members picked.
  await a.click("text=New group");
  await a.waitForSelector("[data-panel=group]", WAIT);
  await a.fill("input[name=groupName]", "Trip");
  await a.check("[data-panel=group] label:has-text('Bob Builder') input");
  check("one member picked", (await a.textContent("[data-panel=group] button[type=submit]")) === "Create Group (1 member)");
  await a.check("[data-panel=group] label:has-text('Cy Young') input");
  check("two members picked", (await a.textContent("[data-panel=group] button[type=submit]")) === "Create Group (2 members)");
  await a.click("[data-panel=group] button[type=submit]");
  await a.waitForSelector(".connect-chat h2:text-is('Trip')", WAIT);

  // B writes to the group; C, who never connected with B, reads it.
  await openChat(b, "Trip");
  await b.fill("textarea[name=message]", "Hello group");
  await b.press("textarea[name=message]", "Enter");
  await b.waitForSelector("[data-message][data-status=sent]", WAIT);
  await openChat(c, "Trip");
  await waitForText(c, "Hello group");
  check("C reads B through the group", true);
  const authorOnC = () => c.$eval("[data-message]:has-text('Hello group') .connect-author", (e) => e.textContent);
  check("to C, who is not connected to B, B is anonymous", /^[0-9a-f]{8}$/.test(await authorOnC()), await authorOnC());

  // B shows its name in the group; C then sees it, also after a reload.
  await b.click("[data-reveal=offer]");
  const question = await b.waitForSelector("[data-confirm] #confirm-text", WAIT).then((e) => e.textContent());
  check("showing the name asks first and says it can't be undone",
    question === "Show your name in this group? Members you aren't connected to will see your name instead of an anonymous one. This can't be undone.", question);
  await b.click("[data-confirm-answer=ok]");
  await b.waitForFunction(() => !document.querySelector("[data-reveal=offer]"), null, WAIT);
  await c.waitForFunction(() => document.querySelector("[data-message] .connect-author")?.textContent === "Bob Builder", null, WAIT)
    .catch(() => undefined);
  check("C sees B's name once B shows it", (await authorOnC()) === "Bob Builder", await authorOnC());
  await c.reload();
  await unlockIfAsked(c);
  await waitForText(c, "Hello group");
  check("and still after a reload", (await authorOnC()) === "Bob Builder", await authorOnC());
  check("the reveal makes no bubble", (await texts(c)).length === 1, JSON.stringify(await texts(c)));
  await waitForText(a, "Hello group");

  // A removes C, after saying what that means.
  await a.click("[data-member] button[aria-label^='Remove Cy']");
  const asked = await a.waitForSelector("[data-confirm] #confirm-text", WAIT).then((e) => e.textContent());
  check("removing asks first", asked === "Cy Young stops getting this group's messages and can't send to it. What they already have stays with them.", asked);
  await a.click("[data-confirm-answer=ok]");
  await a.waitForFunction(() => !document.querySelector("[data-member] button[aria-label^='Remove Cy']"), null, WAIT);
  await c.waitForSelector("text=You were removed from this group.", WAIT);
  check("C is told it was removed, and has no composer", !(await c.$("textarea[name=message]")));

  await a.fill("textarea[name=message]", "Only for Bob now");
  await a.press("textarea[name=message]", "Enter");
  await a.waitForSelector("[data-message][data-status=sent] >> text=Only for Bob now", WAIT);
  await waitForText(b, "Only for Bob now");
  check("B reads what A wrote after the removal", true);

  await c.reload();
  await unlockIfAsked(c);
  await c.waitForSelector("text=You were removed from this group.", WAIT);
  check("C never gets A's later message, also after a reload", !(await texts(c)).includes("Only for Bob now") && (await texts(c)).includes("Hello group"),
    JSON.stringify(await texts(c)));

});
