// The double's collaboration routes and socket against their contract,
// over real HTTP and WebSockets to a child process: a group with roles, a
// document's updates in order (over HTTP and the socket, with catch-up from
// a sequence number), snapshots, awareness relayed, a viewer's writes
// refused, removal closing the removed member's socket, and the partition
// a test uses to take every socket offline.
import { after, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { generateKeyPairSync } from "node:crypto";
import { startDouble } from "./spawn.mjs";
import { client, signedIn } from "./testing.mjs";

const WebSocket = createRequire(new URL("../../web/package.json", import.meta.url))("ws");
const raw = (key) => key.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");

let d;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));
const call = (...args) => client(d.url).call(...args);
let n = 0;

async function person() {
  const { auth, s } = await signedIn(d, `c${++n}@x.test`, n);
  const keys = await call("PUT", "/api/v1/messaging/keys", { publicKey: raw(generateKeyPairSync("x25519").publicKey) }, auth);
  assert.equal(keys.status, 200, keys.text);
  return { auth, token: s.accessToken, fingerprint: keys.json.fingerprint };
}

// A socket whose frames queue by type, so a test awaits the next of one.
function socket(p, docId, since = 0) {
  const ws = new WebSocket(`${d.url.replace("http", "ws")}/api/v1/collab/ws?doc=${docId}&since=${since}&acks=1&auth=${p.token}`);
  const frames = [];
  const waiters = [];
  ws.on("message", (data) => {
    const f = Buffer.from(data);
    const i = waiters.findIndex((w) => w.type === f[0]);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(f);
    else frames.push(f);
  });
  return {
    ws,
    opened: new Promise((r, j) => { ws.on("open", r); ws.on("error", j); }),
    refused: new Promise((r) => ws.on("unexpected-response", (_q, res) => r(res.statusCode))),
    closed: new Promise((r) => ws.on("close", (code) => r(code))),
    next(type) {
      const i = frames.findIndex((f) => f[0] === type);
      if (i >= 0) return Promise.resolve(frames.splice(i, 1)[0]);
      return new Promise((resolve, reject) => {
        waiters.push({ type, resolve });
        setTimeout(() => reject(new Error(`no frame of type ${type}`)), 5_000);
      });
    },
    update(ref, bytes) { ws.send(Buffer.concat([Buffer.from([1]), u32(ref), Buffer.from(bytes)])); },
  };
}
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };
const b64 = (s) => Buffer.from(s).toString("base64");

async function sharedDoc() {
  const [ann, bob, vic] = [await person(), await person(), await person()];
  const g = await call("POST", "/api/v1/collab/groups", { members: [{ fingerprint: bob.fingerprint, role: "editor" }, { fingerprint: vic.fingerprint, role: "viewer" }] }, ann.auth);
  assert.equal(g.status, 201, g.text);
  const doc = await call("POST", "/api/v1/collab/docs", { groupId: g.json.groupId, kind: "text" }, ann.auth);
  assert.equal(doc.status, 201, doc.text);
  return { ann, bob, vic, groupId: g.json.groupId, docId: doc.json.docId };
}

test("a group's document: updates in order over HTTP and the socket, catch-up, snapshots and awareness", async () => {
  const { ann, bob, vic, groupId, docId } = await sharedDoc();
  const seen = (await call("GET", `/api/v1/collab/groups/${groupId}`, undefined, bob.auth)).json;
  assert.equal(seen.owner, ann.fingerprint);
  assert.equal(seen.role, "editor");
  assert.deepEqual(seen.members.map((m) => m.role).sort(), ["editor", "owner", "viewer"]);
  assert.deepEqual((await call("GET", `/api/v1/collab/groups/find?members=${bob.fingerprint},${vic.fingerprint}`, undefined, ann.auth)).json.groups.map((x) => x.groupId), [groupId]);

  assert.equal((await call("POST", `/api/v1/collab/docs/${docId}/updates`, { data: b64("one") }, ann.auth)).json.seq, 1);
  const b = socket(bob, docId);
  await b.opened;
  const first = await b.next(7);
  assert.deepEqual([first.readUInt32BE(1), first.readUInt32BE(5), String(first.subarray(9))], [1, 3, "one"]);
  assert.equal((await b.next(3)).readUInt32BE(1), 1, "caught up at 1");

  // A socket from where it left off hears only what came after.
  const a = socket(ann, docId, 1);
  await a.opened;
  assert.equal((await a.next(3)).readUInt32BE(1), 1);
  b.update(7, "two");
  const ack = await b.next(2);
  assert.deepEqual([ack.readUInt32BE(1), ack.readUInt32BE(5)], [7, 2]);
  const relayed = await a.next(1);
  assert.deepEqual([relayed.readUInt32BE(1), String(relayed.subarray(5))], [2, "two"]);

  // Awareness passes to the others and is kept for a moment.
  a.ws.send(Buffer.concat([Buffer.from([4]), Buffer.from("here")]));
  assert.equal(String((await b.next(4)).subarray(1)), "here");
  assert.equal((await call("GET", `/api/v1/collab/docs/${docId}/awareness`, undefined, vic.auth)).json.states.length, 1);

  const page = (await call("GET", `/api/v1/collab/docs/${docId}/updates?since=1&limit=500`, undefined, vic.auth)).json;
  assert.deepEqual([page.seq, page.more, page.updates.map((u) => u.seq)], [2, false, [2]]);
  // The relay wrote its number into the frame it passed on; what is kept is the update alone.
  assert.equal(page.updates[0].data, b64("two"));
  assert.equal((await call("GET", `/api/v1/collab/docs/${docId}/snapshot`, undefined, bob.auth)).status, 404);
  assert.equal((await call("POST", `/api/v1/collab/docs/${docId}/snapshot`, { seq: 3, data: b64("s") }, bob.auth)).status, 409, "past the updates");
  assert.equal((await call("POST", `/api/v1/collab/docs/${docId}/snapshot`, { seq: 2, data: b64("s") }, bob.auth)).status, 200);
  assert.equal((await call("POST", `/api/v1/collab/docs/${docId}/snapshot`, { seq: 2, data: b64("t") }, ann.auth)).status, 409, "not past the last");
  assert.deepEqual((await call("GET", `/api/v1/collab/docs/${docId}/snapshot`, undefined, vic.auth)).json, { seq: 2, data: b64("s") });
  assert.equal((await call("GET", `/api/v1/collab/docs/${docId}`, undefined, vic.auth)).json.snapshotSeq, 2);
  a.ws.close();
  b.ws.close();
});

test("a catch-up comes as few frames as fit in 1 MiB, every update in order", async () => {
  const { ann, bob, docId } = await sharedDoc();
  const sizes = [400_000, 400_000, 300_000, 10, 20];
  const sent = sizes.map((n, i) => Buffer.alloc(n, i + 1));
  for (const u of sent) assert.equal((await call("POST", `/api/v1/collab/docs/${docId}/updates`, { data: u.toString("base64") }, ann.auth)).status, 201);
  const b = socket(bob, docId);
  await b.opened;
  const frames = [await b.next(7), await b.next(7)];
  assert.equal((await b.next(3)).readUInt32BE(1), 5, "caught up at 5");
  const got = [];
  for (const f of frames) {
    assert.ok(f.length <= 1 + 1024 * 1024, "a frame holds at most 1 MiB");
    for (let at = 1; at < f.length;) {
      const n = f.readUInt32BE(at + 4);
      got.push([f.readUInt32BE(at), Buffer.from(f.subarray(at + 8, at + 8 + n))]);
      at += 8 + n;
    }
  }
  assert.deepEqual(got.map(([seq]) => seq), [1, 2, 3, 4, 5], "in order");
  // The third would take the first frame past 1 MiB, so it starts the second.
  assert.deepEqual(frames.map((f) => f.length), [1 + 2 * (8 + 400_000), 1 + 8 + 300_000 + 8 + 10 + 8 + 20]);
  got.forEach(([, bytes], i) => assert.ok(bytes.equals(sent[i]), `update ${i + 1} whole`));
  b.ws.close();
});

test("who may do what: a viewer reads, outsiders are refused, only the owner changes people", async () => {
  const { ann, bob, vic, groupId, docId } = await sharedDoc();
  const out = await person();
  const cases = [
    ["a viewer's update", "POST", `/api/v1/collab/docs/${docId}/updates`, { data: b64("x") }, vic, 403, "collab_read_only"],
    ["a viewer's snapshot", "POST", `/api/v1/collab/docs/${docId}/snapshot`, { seq: 1, data: b64("x") }, vic, 403, "collab_read_only"],
    ["an outsider's read", "GET", `/api/v1/collab/docs/${docId}/updates?since=0`, undefined, out, 403, "collab_not_member"],
    ["an unknown document", "GET", "/api/v1/collab/docs/cd_0000000000000000", undefined, ann, 403, "collab_not_member"],
    ["an editor adding people", "POST", `/api/v1/collab/groups/${groupId}/members`, { fingerprint: out.fingerprint, role: "viewer" }, bob, 403, "collab_owner_only"],
    ["an editor making a document", "POST", "/api/v1/collab/docs", { groupId }, bob, 403, "collab_owner_only"],
    ["an editor removing someone", "DELETE", `/api/v1/collab/groups/${groupId}/members/${vic.fingerprint}`, undefined, bob, 403, "collab_owner_only"],
    ["the owner leaving", "DELETE", `/api/v1/collab/groups/${groupId}/members/${ann.fingerprint}`, undefined, ann, 409, "collab_owner_stays"],
    ["a role outside the four", "POST", `/api/v1/collab/groups/${groupId}/members`, { fingerprint: out.fingerprint, role: "owner" }, ann, 400, "double_contract_violation"],
    ["data that is not base64", "POST", `/api/v1/collab/docs/${docId}/updates`, { data: "not base64!" }, ann, 400, "double_contract_violation"],
  ];
  for (const [what, method, path, body, who, status, code] of cases) {
    const r = await call(method, path, body, who.auth);
    assert.deepEqual([r.status, r.json?.code], [status, code], what);
  }
  const v = socket(vic, docId);
  await v.opened;
  await v.next(3);
  v.update(1, "nope");
  assert.equal(JSON.parse(String((await v.next(5)).subarray(1))).code, "collab_read_only");
  assert.equal(await socket(out, docId).refused, 403);
  assert.equal(await socket({ token: "nope" }, docId).refused, 401);
  v.ws.close();
});

test("a File's comments document takes a commenter's writes and still refuses a viewer's", async () => {
  const { ann, bob, vic, groupId } = await sharedDoc();
  const cy = await person();
  assert.equal((await call("POST", `/api/v1/collab/groups/${groupId}/members`, { fingerprint: cy.fingerprint, role: "commenter" }, ann.auth)).status, 200);
  const text = (await call("GET", `/api/v1/collab/groups/${groupId}/docs`, undefined, ann.auth)).json.docs[0].docId;
  const made = await call("POST", "/api/v1/collab/docs", { groupId, kind: "comments" }, ann.auth);
  assert.equal(made.json.kind, "comments");
  const comments = made.json.docId;
  const cases = [
    ["a commenter on the comments", comments, cy, 201],
    ["an editor on the comments", comments, bob, 201],
    ["a viewer on the comments", comments, vic, 403],
    ["a commenter on the text", text, cy, 403],
  ];
  for (const [what, docId, who, status] of cases) {
    assert.equal((await call("POST", `/api/v1/collab/docs/${docId}/updates`, { data: b64(what) }, who.auth)).status, status, what);
  }
  const c = socket(cy, comments);
  await c.opened;
  await c.next(3);
  c.update(7, "over the socket");
  assert.equal((await c.next(2)).readUInt32BE(1), 7);
  c.ws.close();
});

test("removal and the end of a group close the members' sockets with 4403 and keep them out", async () => {
  const { ann, bob, vic, groupId, docId } = await sharedDoc();
  const b = socket(bob, docId);
  const v = socket(vic, docId);
  await Promise.all([b.opened, v.opened]);
  await Promise.all([b.next(3), v.next(3)]);
  assert.equal((await call("DELETE", `/api/v1/collab/groups/${groupId}/members/${bob.fingerprint}`, undefined, ann.auth)).status, 200);
  assert.equal(await b.closed, 4403);
  assert.equal(await socket(bob, docId).refused, 403);
  assert.equal((await call("GET", `/api/v1/collab/docs/${docId}`, undefined, bob.auth)).json.code, "collab_not_member");
  // A member leaves by removing itself.
  assert.equal((await call("POST", `/api/v1/collab/groups/${groupId}/members`, { fingerprint: bob.fingerprint, role: "viewer" }, ann.auth)).status, 200);
  assert.equal((await call("DELETE", `/api/v1/collab/groups/${groupId}/members/${bob.fingerprint}`, undefined, bob.auth)).status, 200);
  assert.equal((await call("DELETE", `/api/v1/collab/groups/${groupId}`, undefined, ann.auth)).status, 200);
  assert.equal(await v.closed, 4403);
  assert.deepEqual((await call("GET", `/api/v1/collab/groups/${groupId}/members`, undefined, ann.auth)).json.members.map((m) => m.role), ["owner"]);
});

test("a partition closes every socket and refuses new ones until it lifts; the peers count follows", async () => {
  const { ann, bob, docId } = await sharedDoc();
  const a = socket(ann, docId);
  await a.opened;
  await a.next(3);
  assert.equal((await a.next(6)).readUInt32BE(1), 0, "alone at first");
  const b = socket(bob, docId);
  await b.opened;
  assert.equal((await a.next(6)).readUInt32BE(1), 1, "then ann sees bob");
  await d.control("POST", "collab/partition", { on: true });
  await Promise.all([a.closed, b.closed]);
  assert.equal(await socket(ann, docId).refused, 503);
  await d.control("POST", "collab/partition", { on: false });
  const again = socket(ann, docId);
  await again.opened;
  assert.equal((await again.next(6)).readUInt32BE(1), 0);
  again.ws.close();
});
