// A keystroke's round trip between two pages: Ada and Bob, each in a
// Chromium of their own, signed in to the service double, one note of
// Ada's shared with Bob to edit. Ada's page writes a character; Bob's page,
// once it has it, writes one back; Ada's page times from her character to
// Bob's, and half of that is a keystroke's trip from one page to the other
// (through the double: two socket hops, as an echo's). Measured twice:
// - between the pages' live sessions of the note (the app's own, opened
//   through its collaboration runtime, off the note screen): the sealed
//   update, the double's relay, the opening and Yjs;
// - between the two note editors, typing into CodeMirror and reading its
//   text back: all the above and both editors' own work on a change.
// Each against a bare WebSocket echo, from Ada's page, of the very frame
// her session sent, on loopback to a process of its own as the double is
// (target <= 1.3x). Rounds alternate; the medians are printed. Times are
// the page's own clock (Chromium's, coarsened to 0.1 ms off cross-origin
// isolation: the medians of many still tell).
// Usage: node bench/collab/pages.mjs <dist> <web-dir>
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { resolve } from "node:path";
import { adaAndBob, connectSuite, openSharedFromDesk, shareWith, WAIT } from "../../tests/frontend/connect-suite.mjs";

const [dist, webDir] = process.argv.slice(2).map((p) => resolve(p));
const { visit } = await import(new URL("../../tests/frontend/admit.mjs", import.meta.url));
const ROUNDS = 5;
const PER_ROUND = 50;
const WARM = 30;
const LONG = { timeout: 90_000 };
const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

const suite = await connectSuite(dist, webDir);
const { web, check } = suite;
const shows = (page, text) => page.waitForFunction((t) => document.querySelector(".cm-content")?.textContent.includes(t), text, LONG);
const status = (page, text) => page.waitForSelector(`.note-status [data-live-status]:text-is("${text}")`, LONG);

// The ping and its answer in a page: Ada's side writes "q" and times until
// a "z" more is there; Bob's answers each "q" with a "z". `count` says how
// many of a character the page holds, `write` adds one, `changed` calls
// back on each change.
function pingPong([role, count, write, changed]) {
  let seen = count("q"), answered = count("z"), waiting = null;
  changed(() => {
    if (role === "bob") {
      const now = count("q");
      for (; seen < now; seen++) write("z");
    } else if (waiting) {
      const now = count("z");
      if (now > answered) {
        answered = now;
        const w = waiting;
        waiting = null;
        w(performance.now());
      }
    }
  });
  window.__ping = () => new Promise((done) => {
    const t0 = performance.now();
    waiting = (t) => done(t - t0);
    write("q");
  });
}

// Over the pages' live sessions: the characters go at the end of the text.
async function installSessions([role, fileId]) {
  const { session } = await window.__fgEngines.workspace.collab.open(fileId);
  await session.synced();
  window.__closeSession = () => session.close();
  // Counted as they come, so the count costs the same however long the text
  // grows: the characters of the change's new items, read from the end of
  // each writer's items. Not from the event's `delta`: Yjs computes that in
  // a transaction of its own, and Bob's answer, written by the next
  // observer, landed in that one besides its own, so every answer went out
  // sealed twice.
  const counts = { q: 0, z: 0 };
  for (const c of session.text.toString()) if (c in counts) counts[c]++;
  const text = session.text;
  text.observe(({ transaction: tr }) => {
    for (const [client, after] of tr.afterState) {
      const before = tr.beforeState.get(client) ?? 0;
      const items = text.doc.store.clients.get(client) ?? [];
      for (let i = items.length - 1; i >= 0 && items[i].id.clock + items[i].length > before; i--) {
        const item = items[i];
        if (item.parent !== text || item.deleted || typeof item.content?.str !== "string") continue;
        for (const c of item.content.str.slice(Math.max(0, before - item.id.clock), after - item.id.clock)) if (c in counts) counts[c]++;
      }
    }
  });
  window.__pingPong([role, (ch) => counts[ch], (ch) => session.text.insert(session.text.length, ch), (on) => session.text.observe(on)]);
}

// Over the editors: typed where the cursor is, read from the editor's text
// (the others' cursors carry names, which hold neither character).
function install(role) {
  const content = document.querySelector(".cm-content");
  const count = (ch) => {
    let n = 0;
    for (const c of content.textContent) if (c === ch) n++;
    return n;
  };
  window.__pingPong([role, count, (ch) => document.execCommand("insertText", false, ch),
    (on) => new MutationObserver(on).observe(content, { childList: true, subtree: true, characterData: true })]);
}

// The frames Ada's sessions send, kept so the echo carries the same bytes.
function keepFrames() {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (data instanceof Uint8Array && data[0] === 1) window.__lastFrame = data.slice();
    return send.call(this, data);
  };
}

async function echoFrom(page, port) {
  const frame = await page.evaluate(() => Array.from(window.__lastFrame ?? []));
  await page.evaluate(async ([url, bytes]) => {
    const ws = new WebSocket(url);
    ws.binaryType = "arraybuffer";
    await new Promise((r) => { ws.onopen = r; });
    const frame = new Uint8Array(bytes);
    window.__echo = () => new Promise((done) => {
      const t0 = performance.now();
      ws.onmessage = () => done(performance.now() - t0);
      ws.send(frame);
    });
  }, [`ws://127.0.0.1:${port}`, frame]);
  return frame.length;
}

// Warms both, then alternates rounds of keystrokes and echoes.
async function measure(ada) {
  const trips = [], echoes = [];
  for (let i = 0; i < WARM; i++) await ada.evaluate(() => window.__ping());
  for (let i = 0; i < WARM; i++) await ada.evaluate(() => window.__echo());
  for (let round = 0; round < ROUNDS; round++) {
    for (let i = 0; i < PER_ROUND; i++) trips.push((await ada.evaluate(() => window.__ping())) / 2);
    for (let i = 0; i < PER_ROUND; i++) echoes.push(await ada.evaluate(() => window.__echo()));
  }
  return { trip: median(trips), echo: median(echoes), n: trips.length };
}

await suite.run(async () => {
  const { ada, bob } = await adaAndBob(suite);
  const id = await ada.evaluate(async () => String((await window.__fgEngines.workspace.services.files.create({ title: "", content: "# Pinging\n\nStart\n" })).id));
  await visit(ada, `${web.url}/notes/${id}`);
  await shows(ada, "Start");
  await shareWith(ada, ".note-modes button[data-action=share]", "Bob Builder", "editor");
  await ada.waitForSelector(".note-notice:has-text('The note is shared.')", WAIT);
  await openSharedFromDesk(web.url, bob, "Pinging");
  await shows(bob, "Start");
  const bobsId = decodeURIComponent(new URL(bob.url()).pathname.split("/").pop());

  // The echo, in a process of its own.
  const require = createRequire(resolve(webDir, "package.json"));
  const echo = spawn(process.execPath, ["-e", `
    const { WebSocketServer } = require(${JSON.stringify(require.resolve("ws"))});
    const s = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    s.on("connection", (c) => c.on("message", (m) => c.send(m)));
    s.on("listening", () => console.log(s.address().port));`], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise((r) => echo.stdout.once("data", (b) => r(Number(String(b).trim()))));
  const row = (what, r, bytes) => console.log(`a keystroke's trip between two pages, ${what}: ${r.trip.toFixed(3)} ms against a bare WebSocket echo of the same ${bytes} bytes from Ada's page ${r.echo.toFixed(3)} ms = ${(r.trip / r.echo).toFixed(2)}× (target ≤ 1.3×; medians of ${r.n})`);
  try {
    // The sessions, with no note screen open.
    for (const p of [ada, bob]) await visit(p, `${web.url}/desk`);
    await ada.evaluate(keepFrames);
    for (const p of [ada, bob]) await p.evaluate(`window.__pingPong = ${pingPong}`);
    await bob.evaluate(installSessions, ["bob", bobsId]);
    await ada.evaluate(installSessions, ["ada", id]);
    await ada.evaluate(() => window.__ping());
    const sessionBytes = await echoFrom(ada, port);
    check("Ada's session sent its keystrokes as update frames", sessionBytes > 5, String(sessionBytes));
    const sessions = await measure(ada);
    for (const p of [ada, bob]) await p.evaluate(() => window.__closeSession());

    // The editors.
    await visit(ada, `${web.url}/notes/${id}`);
    await visit(bob, `${web.url}/notes/${encodeURIComponent(bobsId)}`);
    await Promise.all([status(ada, "Live · 1 peer"), status(bob, "Live · 1 peer")]);
    for (const p of [ada, bob]) {
      await p.click(".cm-content");
      await p.keyboard.press("Control+End");
    }
    await ada.evaluate(keepFrames);
    for (const p of [ada, bob]) await p.evaluate(`window.__pingPong = ${pingPong}`);
    await bob.evaluate(install, "bob");
    await ada.evaluate(install, "ada");
    await ada.evaluate(() => window.__ping());
    const editorBytes = await echoFrom(ada, port);
    const editors = await measure(ada);
    const answered = await ada.evaluate(() => [...document.querySelector(".cm-content").textContent].filter((c) => c === "z").length);
    check("every character of Ada's was answered by one of Bob's", answered === 2 * (1 + WARM + ROUNDS * PER_ROUND), String(answered));
    row("between the live sessions", sessions, sessionBytes);
    row("between the note editors", editors, editorBytes);
  } finally {
    echo.kill();
  }
});
