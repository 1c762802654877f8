// Live sessions over the service double (strict mode) and its collab
// socket, sealed by the real crypto engine: two people's edits and cursors
// meet; edits made while the sockets are cut wait and converge once they
// are back; a removed member's session is revoked and stays so; an update
// sealed for another document is left out. And, on a socket that never
// opens, the backoff and the wait for the device to come back online.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { createRequire } from "node:module";
import * as Y from "yjs";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { crypto } from "../engines/crypto";
import { bytesToBase64 } from "../../platform/base64";
import { liveSession, putInSinceShared, UNREADABLE_UPDATE, TEXT_NAME, type LiveSession, type SocketLike } from "./session";
import { reconnectDelayMs } from "../model/socket";
import { seal } from "./wire";
import { collabPeople, type CollabPerson } from "./testing/people";

const WS = createRequire(import.meta.url)("ws") as new (url: string) => SocketLike;

let d: RunningDouble;
beforeAll(async () => { d = await startDouble(["--strict", "--control"]); }, 30_000);
afterAll(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const person = collabPeople(() => d, "l");
type Person = CollabPerson;

const key = globalThis.crypto.getRandomValues(new Uint8Array(32));
const open: LiveSession[] = [];

function session(p: Person, docId: string, name: string, extra: Partial<Parameters<typeof liveSession>[0]> = {}) {
  const s = liveSession({
    docId, key, cipher: crypto, user: { name, color: "hsl(10, 70%, 50%)" }, service: p.service,
    socketUrl: async (since) => `${d.url.replace("http", "ws")}/api/v1/collab/ws?doc=${docId}&since=${since}&acks=1&auth=${p.token}`,
    makeSocket: (url) => new WS(url),
    // A loaded machine's retries, quicker.
    schedule: (run, ms) => setTimeout(run, ms / 20),
    ...extra,
  });
  open.push(s);
  s.start();
  return s;
}

const until = async (what: string, ok: () => boolean, ms = 20_000) => {
  const end = Date.now() + ms;
  while (!ok()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
};

// A writer's own text as one update, as the owner's share seeds a document.
function textUpdate(text: string): Uint8Array {
  const w = new Y.Doc();
  w.getText(TEXT_NAME).insert(0, text);
  return Y.encodeStateAsUpdate(w);
}
const post = (p: Person, docId: string, sealed: Uint8Array) => p.service.postUpdate(docId, bytesToBase64(sealed));

async function sharedDoc(roles: Record<string, string> = {}) {
  const [ann, bob] = [await person(), await person()];
  const group = await ann.service.createGroup([{ fingerprint: bob.fingerprint, role: roles.bob ?? "editor" }]);
  const doc = await ann.service.createDoc(group.groupId);
  return { ann, bob, groupId: group.groupId, docId: doc.docId };
}

describe("live sessions over the double", () => {
  afterAll(() => { for (const s of open) s.close(); });

  it("two people's edits and cursors meet, and the peers are counted", async () => {
    const { ann, bob, docId } = await sharedDoc();
    await post(ann, docId, seal(crypto, key, docId, "update", textUpdate("Shopping\n")));
    const a = session(ann, docId, "Ann");
    const b = session(bob, docId, "Bob");
    await Promise.all([a.synced(), b.synced()]);
    expect(b.text.toString()).toBe("Shopping\n");
    a.text.insert(a.text.length, "milk\n");
    b.text.insert(0, "# ");
    await until("both edits on both sides", () => a.text.toString() === "# Shopping\nmilk\n" && b.text.toString() === a.text.toString());
    b.awareness.setLocalStateField("cursor", { at: 3 });
    await until("Bob's cursor at Ann's", () => [...a.awareness.getStates().values()].some((st) => st.user?.name === "Bob" && st.cursor?.at === 3));
    await until("one peer each", () => a.state().peerCount === 1 && b.state().peerCount === 1);
    // Bob can hold Ann's edit before the service's acknowledgement reaches her.
    await until("Ann's edit acknowledged", () => a.state().unsent === 0);
    expect(a.state()).toMatchObject({ active: true, canWrite: true, myRole: "owner", unsent: 0 });
  });

  it("a change written while the others' is being applied (an answer from an observer) goes out", async () => {
    const { ann, bob, docId } = await sharedDoc();
    const a = session(ann, docId, "Ann");
    const b = session(bob, docId, "Bob");
    await Promise.all([a.synced(), b.synced()]);
    b.text.observe((e) => { if (!e.transaction.local && b.text.toString().endsWith("?")) b.text.insert(b.text.length, "!"); });
    a.text.insert(0, "?");
    await until("Bob's answer at Ann's", () => a.text.toString() === "?!");
    a.text.insert(2, "?");
    await until("and the next one", () => a.text.toString() === "?!?!" && b.text.toString() === "?!?!");
  });

  it("edits made while the sockets are cut wait for them and converge", async () => {
    const { ann, bob, docId } = await sharedDoc();
    const a = session(ann, docId, "Ann");
    const b = session(bob, docId, "Bob");
    await Promise.all([a.synced(), b.synced()]);
    await d.control("POST", "collab/partition", { on: true });
    await until("both sockets down", () => !a.state().active && !b.state().active);
    a.text.insert(0, "from Ann\n");
    b.text.insert(0, "from Bob\n");
    expect(a.state().unsent).toBeGreaterThan(0);
    await new Promise((r) => setTimeout(r, 300));
    await d.control("POST", "collab/partition", { on: false });
    await until("converged", () => a.text.toString() === b.text.toString() && a.text.toString().length === 18 && a.state().unsent === 0 && b.state().unsent === 0);
    expect(a.text.toString()).toContain("from Ann\n");
    expect(a.text.toString()).toContain("from Bob\n");
  });

  it("a removed member is revoked and does not come back; a viewer's session cannot write", async () => {
    const { ann, bob, groupId, docId } = await sharedDoc({ bob: "viewer" });
    const a = session(ann, docId, "Ann");
    let connects = 0;
    const b = session(bob, docId, "Bob", {
      socketUrl: async (since) => { connects++; return `${d.url.replace("http", "ws")}/api/v1/collab/ws?doc=${docId}&since=${since}&auth=${bob.token}`; },
    });
    await Promise.all([a.synced(), b.synced()]);
    expect(b.state()).toMatchObject({ canWrite: false, canComment: false, myRole: "viewer" });
    await ann.service.removeMember(groupId, bob.fingerprint);
    await until("revoked", () => b.state().revoked);
    const seen = connects;
    await new Promise((r) => setTimeout(r, 500));
    expect(connects).toBe(seen);
    expect(b.state()).toMatchObject({ active: false, reconnecting: false, revoked: true });
    // Opened after removal: revoked at once, from the document's answer.
    const late = session(bob, docId, "Bob");
    await until("revoked on opening", () => late.state().revoked);
  });

  it("an update that does not open, in the catch-up or live, is left out and said; the others still apply", async () => {
    const { ann, docId } = await sharedDoc();
    // Each its own writer's, so none waits on another.
    const update = textUpdate;
    const forged = (text: string) => {
      const b = seal(crypto, key, docId, "update", update(text));
      b[b.length - 1] ^= 1;
      return b;
    };
    const bad: [string, Uint8Array][] = [
      ["sealed for another document", seal(crypto, key, "cd_elsewhere", "update", update("moved"))],
      ["a byte changed", forged("forged")],
      ["under another key", seal(crypto, globalThis.crypto.getRandomValues(new Uint8Array(32)), docId, "update", update("stranger"))],
      ["awareness passed off as an update", seal(crypto, key, docId, "awareness", update("cursor"))],
    ];
    await post(ann, docId, seal(crypto, key, docId, "update", update("alpha")));
    for (const [, b] of bad) await post(ann, docId, b);
    await post(ann, docId, seal(crypto, key, docId, "update", update("beta")));
    const a = session(ann, docId, "Ann");
    await a.synced();
    expect(a.text.toString().length).toBe("alphabeta".length);
    expect(a.text.toString()).toMatch(/^(alphabeta|betaalpha)$/);
    expect(a.state().error).toBe(UNREADABLE_UPDATE);

    const seen = new Set<string>([a.text.toString()]);
    for (const [what, b] of bad) {
      await post(ann, docId, b);
      await post(ann, docId, seal(crypto, key, docId, "update", update("+")));
      await until(`the update after one ${what}`, () => a.text.length === [...seen][0].length + seen.size);
      seen.add(what);
      expect(a.text.toString(), what).not.toMatch(/moved|forged|stranger|cursor/);
    }
  });
});

describe("what the owner wrote since sharing", () => {
  afterAll(() => { for (const s of open) s.close(); });

  it("goes into the live text beside what a recipient wrote meanwhile", async () => {
    const { ann, bob, docId } = await sharedDoc();
    await post(ann, docId, seal(crypto, key, docId, "update", textUpdate("Ferry times\n")));
    const b = session(bob, docId, "Bob");
    await b.synced();
    b.text.insert(0, "# ");
    await until("Bob's edit kept", () => b.state().unsent === 0);
    // Ann's editor catches up with what she typed while the share was made.
    const a = session(ann, docId, "Ann");
    await a.synced();
    expect(a.text.toString()).toBe("# Ferry times\n");
    putInSinceShared(a, "Ferry times\nDeparts 9:10");
    await until("both on both sides", () => a.text.toString() === "# Ferry times\nDeparts 9:10" && b.text.toString() === a.text.toString());
  });

  it("is put in as an edit of the text as shared (a table of cases)", () => {
    const cases: { seed: string; theirs: (t: Y.Text) => void; local: string; known: boolean; want: string }[] = [
      { seed: "one two three", theirs: (t) => t.delete(4, 4), local: "one two three four", known: true, want: "one three four" },
      { seed: "abc", theirs: (t) => t.insert(3, "!"), local: "abc", known: true, want: "abc!" },
      { seed: "abc", theirs: (t) => t.insert(0, ">"), local: "xbc", known: true, want: ">xbc" },
      // Without the text as shared the live text is brought to this device's.
      { seed: "abc", theirs: (t) => t.insert(0, ">"), local: "abcd", known: false, want: "abcd" },
    ];
    for (const c of cases) {
      const start = textUpdate(c.seed);
      const live = new Y.Doc();
      Y.applyUpdate(live, start);
      const other = new Y.Doc();
      Y.applyUpdate(other, start);
      const before = Y.encodeStateVector(other);
      c.theirs(other.getText(TEXT_NAME));
      Y.applyUpdate(live, Y.encodeStateAsUpdate(other, before));
      putInSinceShared({ doc: live, text: live.getText(TEXT_NAME), startingState: () => (c.known ? start : null) }, c.local);
      expect(live.getText(TEXT_NAME).toString(), JSON.stringify(c)).toBe(c.want);
    }
  });
});

describe("reconnecting", () => {
  it("waits min(30 s, 2^k s) between failed attempts, k up to 5, and for the device to be online", async () => {
    expect([0, 1, 2, 3, 4, 5, 6, 9].map(reconnectDelayMs)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);

    // A socket that closes before it opens, as a lost network does.
    const failing = (): SocketLike => {
      const s = { binaryType: "", readyState: 0, onopen: null, onmessage: null, onerror: null, onclose: null as SocketLike["onclose"], send() {}, close() {} };
      queueMicrotask(() => { s.readyState = 3; s.onclose?.({ code: 1006 }); });
      return s;
    };
    const delays: number[] = [];
    const timers: (() => void)[] = [];
    let online = true;
    let backOnline: (() => void) | null = null;
    const s = liveSession({
      docId: "cd_x", key, cipher: crypto, user: { name: "Ann", color: "hsl(0, 70%, 50%)" },
      service: { doc: async () => ({ role: "editor", seq: 0, snapshotSeq: 0 }), snapshot: async () => null, putSnapshot: async () => ({}) },
      socketUrl: async () => "ws://unused", makeSocket: failing,
      schedule: (run, ms) => { delays.push(ms); timers.push(run); return timers.length; }, cancel: () => undefined,
      online: () => online, whenOnline: (l) => { backOnline = l; return () => { backOnline = null; }; },
    });
    s.start();
    for (let i = 0; i < 7; i++) {
      await until(`attempt ${i}`, () => timers.length > i, 2_000);
      timers[i]();
    }
    await until("the eighth wait", () => delays.length === 8, 2_000);
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000]);
    expect(s.state().reconnecting).toBe(true);
    // Offline when the wait is over: no timer, the online event instead.
    online = false;
    timers[7]();
    await until("offline noticed", () => s.state().offline, 2_000);
    expect(delays).toHaveLength(8);
    online = true;
    backOnline!();
    await until("tried again at once, and waits the capped time after", () => delays.length === 9, 2_000);
    expect(delays[8]).toBe(30000);
    s.close();
  });
});
