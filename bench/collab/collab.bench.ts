// Live sessions against the service double and its collab socket, sealed
// by the real crypto engine:
// - opening a shared note of 5,000 sealed updates (one a keystroke, as the
//   service keeps them before anyone left a snapshot): a session from its
//   start to caught up, against Y.applyUpdate of the same updates unsealed
//   into a fresh document (target <= 1.5x);
// - a keystroke's round trip between two people's sessions (one types a
//   character, until the other's text has it), against a bare WebSocket
//   echo on loopback, in a process of its own as the double is, of the very
//   bytes the typing session sent (target <= 1.3x).
// Rounds alternate; the median of each is printed.
import { afterAll, beforeAll, test } from "vitest";
import { createRequire } from "node:module";
import { spawn } from "node:child_process";
import * as Y from "yjs";
import { startDouble, type RunningDouble } from "../../tests/service-double/spawn.mjs";
import { crypto } from "../../web/src/core/engines/crypto";
import { bytesToBase64 } from "../../web/src/platform/base64";
import { liveSession, TEXT_NAME, type LiveSession, type SocketLike } from "../../web/src/core/collab/session";
import { openMany, seal } from "../../web/src/core/collab/wire";
import { collabPeople, type CollabPerson } from "../../web/src/core/collab/testing/people";

const require = createRequire(new URL("../../web/package.json", import.meta.url));
const WS = require("ws") as new (url: string) => SocketLike;
const UPDATES = 5_000;
const OPEN_ROUNDS = 5;
const KEYSTROKES = 200;
const WARM = 50;
const median = (xs: number[]) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
const ms = (x: number) => `${x.toFixed(2)} ms`;

let d: RunningDouble;
beforeAll(async () => { d = await startDouble(["--strict", "--control"]); }, 30_000);
afterAll(() => d.stop());

const person = collabPeople(() => d, "bench");
type Person = CollabPerson;

const key = globalThis.crypto.getRandomValues(new Uint8Array(32));
const sent: Uint8Array[] = [];
function session(p: Person, docId: string, name: string, record = false): LiveSession {
  const s = liveSession({
    docId, key, cipher: crypto, user: { name, color: "hsl(10, 70%, 50%)" }, service: p.service,
    socketUrl: async (since) => `${d.url.replace("http", "ws")}/api/v1/collab/ws?doc=${docId}&since=${since}&acks=1&auth=${p.token}`,
    makeSocket: (url) => {
      const ws = new WS(url);
      if (!record) return ws;
      const send = ws.send.bind(ws);
      ws.send = (data: Uint8Array) => { sent.push(data.slice()); send(data); };
      return ws;
    },
  });
  s.start();
  return s;
}

// One keystroke an update, as a person typing makes them.
function keystrokes(count: number): Uint8Array[] {
  const doc = new Y.Doc();
  const out: Uint8Array[] = [];
  doc.on("update", (u: Uint8Array) => out.push(u));
  const text = doc.getText(TEXT_NAME);
  const words = "the quick brown fox jumps over the lazy dog ";
  for (let i = 0; i < count; i++) text.insert(text.length, i % 61 === 60 ? "\n" : words[i % words.length]);
  doc.destroy();
  return out;
}

test("opening a shared note of 5,000 sealed updates, and a keystroke's round trip", async () => {
  const [ann, bob] = [await person(), await person()];
  const group = await ann.service.createGroup([{ fingerprint: bob.fingerprint, role: "viewer" }]);
  const { docId } = await ann.service.createDoc(group.groupId);
  const updates = keystrokes(UPDATES);
  for (const u of updates) await ann.service.postUpdate(docId, bytesToBase64(seal(crypto, key, docId, "update", u)));
  const expected = (() => { const doc = new Y.Doc(); for (const u of updates) Y.applyUpdate(doc, u); return doc.getText(TEXT_NAME).toString(); })();

  const sealedAll = updates.map((u) => seal(crypto, key, docId, "update", u));
  const opened: number[] = [], bare: number[] = [], unsealing: number[] = [];
  for (let round = 0; round < OPEN_ROUNDS; round++) {
    let t = performance.now();
    const doc = new Y.Doc();
    for (const u of updates) Y.applyUpdate(doc, u);
    bare.push(performance.now() - t);
    t = performance.now();
    if (openMany(crypto, key, docId, "update", sealedAll).includes(null)) throw new Error("a seal did not open");
    unsealing.push(performance.now() - t);
    if (doc.getText(TEXT_NAME).toString() !== expected) throw new Error("the anchor's text differs");
    doc.destroy();
    // A viewer opens it, so no snapshot is left for the next round.
    t = performance.now();
    const s = session(bob, docId, "Bob");
    await s.synced();
    opened.push(performance.now() - t);
    if (s.text.toString() !== expected) throw new Error("the session's text differs");
    s.close();
  }
  const o = median(opened), b = median(bare);
  console.log(`opening a shared note of ${UPDATES.toLocaleString("en")} sealed updates: ${ms(o)} against Y.applyUpdate of the same updates unsealed ${ms(b)} = ${(o / b).toFixed(2)}× (target ≤ 1.5×; medians of ${OPEN_ROUNDS}); of it, opening the seals alone (in one call, as the session does) ${ms(median(unsealing))}`);

  // Two writers on a fresh document.
  const g2 = await ann.service.createGroup([{ fingerprint: bob.fingerprint, role: "editor" }]);
  const { docId: live } = await ann.service.createDoc(g2.groupId);
  const a = session(ann, live, "Ann", true);
  const other = session(bob, live, "Bob");
  await Promise.all([a.synced(), other.synced()]);
  await new Promise((r) => setTimeout(r, 300));
  const trips: number[] = [];
  // The first keystrokes warm both ends; they are not counted.
  for (let i = 0; i < KEYSTROKES + WARM; i++) {
    const want = other.text.length + 1;
    const arrived = new Promise<void>((resolve) => {
      const seen = () => { if (other.text.length >= want) { other.doc.off("update", seen); resolve(); } };
      other.doc.on("update", seen);
    });
    sent.length = 0;
    const t = performance.now();
    a.text.insert(a.text.length, "x");
    await arrived;
    if (i >= WARM) trips.push(performance.now() - t);
  }
  // The last keystroke's frame as the socket carried it.
  const frame = sent.find((f) => f.length > 40) ?? sent[0];
  a.close();
  other.close();

  // The echo runs in a process of its own, as the double does.
  const echoServer = spawn(process.execPath, ["-e", `
    const { WebSocketServer } = require(${JSON.stringify(require.resolve("ws"))});
    const s = new WebSocketServer({ host: "127.0.0.1", port: 0 });
    s.on("connection", (c) => c.on("message", (m) => c.send(m)));
    s.on("listening", () => console.log(s.address().port));`], { stdio: ["ignore", "pipe", "inherit"] });
  const port = await new Promise<number>((r) => echoServer.stdout!.once("data", (b: Buffer) => r(Number(String(b).trim()))));
  const echo = new WS(`ws://127.0.0.1:${port}`);
  echo.binaryType = "arraybuffer";
  await new Promise<void>((r) => { echo.onopen = () => r(); });
  const echoes: number[] = [];
  for (let i = 0; i < KEYSTROKES + WARM; i++) {
    const back = new Promise<void>((r) => { echo.onmessage = () => r(); });
    const t = performance.now();
    echo.send(frame);
    await back;
    if (i >= WARM) echoes.push(performance.now() - t);
  }
  echo.close();
  echoServer.kill();
  const rt = median(trips), e = median(echoes);
  console.log(`a keystroke's round trip between two sessions: ${ms(rt)} against a bare WebSocket echo of the same ${frame.length} bytes ${ms(e)} = ${(rt / e).toFixed(2)}× (target ≤ 1.3×; medians of ${KEYSTROKES})`);
}, 600_000);
