// The double's timeline routes against their contract, over real HTTP to a
// child process: followers and the epoch of their key, who may read and
// write, signatures, the cap of three posts in any 24 hours on the double's
// clock, one like per person and post, retraction, and strict mode.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { generateKeyPairSync, sign } from "node:crypto";
import { startDouble } from "./spawn.mjs";
import { client, signedIn } from "./testing.mjs";
import { signingKeyStatement } from "./messaging.mjs";
import { POST_WINDOW_MS, recordStatement } from "./timelines.mjs";

const SEALED = { v: 1, nonce: "bm9uY2U=", ciphertext: "Y2lwaGVy" };
const raw = (key) => key.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");

let d;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));
const call = (...args) => client(d.url).call(...args);
let n = 0;

async function person() {
  const email = `t${++n}@x.test`, device = n;
  let { auth } = await signedIn(d, email, device);
  const ed = generateKeyPairSync("ed25519");
  const signingKey = raw(ed.publicKey);
  const keys = await call("PUT", "/api/v1/messaging/keys", { publicKey: raw(generateKeyPairSync("x25519").publicKey) }, auth);
  const fingerprint = keys.json.fingerprint;
  const signature = sign(null, signingKeyStatement(fingerprint, signingKey), ed.privateKey).toString("base64");
  assert.equal((await call("POST", "/api/v1/messaging/signing-key", { fingerprint, signingKey, signature }, auth)).status, 200);
  const record = (owner, kind, { postId, epoch = 1, key = ed.privateKey } = {}) => {
    const r = { v: 1, owner, author: fingerprint, kind, ...(postId ? { postId } : {}), epoch, sealed: SEALED };
    return (id) => ({ ...r, signature: sign(null, recordStatement(id, r), key).toString("base64") });
  };
  return {
    fingerprint, get auth() { return auth; },
    // A session at the double's moved clock (one from before has expired).
    async fresh() { ({ auth } = await signedIn(d, email, device)); },
    index: () => call("GET", "/api/v1/index", undefined, auth),
    follow: (epoch, members) => call("PUT", "/api/v1/index/members", { epoch, members }, auth),
    put: (id, make) => call("PUT", `/api/v1/index/records/${id}`, make(id), auth),
    remove: (id) => call("DELETE", `/api/v1/index/records/${id}`, undefined, auth),
    read: (owner, after = 0) => call("POST", "/api/v1/index/read", { owner, after }, auth),
    record,
  };
}

describe("followers", () => {
  test("only the owner and its followers read and write; taking one off needs the next epoch", async () => {
    const [a, b, c] = [await person(), await person(), await person()];
    assert.equal((await a.follow(1, [b.fingerprint, c.fingerprint])).status, 200);
    assert.equal((await a.put("p1", a.record(a.fingerprint, "post"))).status, 201);
    assert.equal((await b.put("p1x", b.record(a.fingerprint, "post"))).json.code, "index_owner_only");
    assert.equal((await b.put("c1", b.record(a.fingerprint, "comment", { postId: "p1" }))).status, 201);
    assert.deepEqual((await c.read(a.fingerprint)).json.records.map((r) => [r.id, r.kind, r.author]),
      [["p1", "post", a.fingerprint], ["c1", "comment", b.fingerprint]]);
    assert.deepEqual((await b.index()).json.following, [{ owner: a.fingerprint, epoch: 1 }]);

    const dropped = await a.follow(1, [b.fingerprint]);
    assert.deepEqual([dropped.status, dropped.json.code], [409, "index_rotation_required"]);
    assert.equal((await a.follow(2, [b.fingerprint])).status, 200);
    assert.equal((await c.read(a.fingerprint)).json.code, "index_not_member");
    assert.equal((await c.put("c2", c.record(a.fingerprint, "comment", { postId: "p1", epoch: 2 }))).json.code, "index_not_member");
    // Nothing new is taken under the key the one taken off still has.
    const stale = await b.put("c3", b.record(a.fingerprint, "comment", { postId: "p1", epoch: 1 }));
    assert.deepEqual([stale.status, stale.json.code, stale.json.epoch], [409, "index_epoch_stale", 2]);
    assert.equal((await a.follow(1, [b.fingerprint])).json.code, "index_epoch_stale");
  });

  test("a record signed by another key, or as someone else, is refused; a retry answers the same", async () => {
    const [a, b] = [await person(), await person()];
    await a.follow(1, [b.fingerprint]);
    const forged = a.record(a.fingerprint, "post", { key: generateKeyPairSync("ed25519").privateKey });
    assert.equal((await a.put("p1", forged)).json.code, "messaging_signature_invalid");
    const asA = (id) => ({ ...b.record(a.fingerprint, "post")(id), author: a.fingerprint });
    assert.equal((await b.put("p2", asA)).json.code, "index_author_mismatch");
    const first = await a.put("p3", a.record(a.fingerprint, "post"));
    const again = await a.put("p3", a.record(a.fingerprint, "post"));
    assert.deepEqual([again.status, again.json.seq], [200, first.json.seq]);
    assert.equal((await b.put("p3", b.record(a.fingerprint, "comment", { postId: "p3" }))).json.code, "index_record_exists");
    assert.equal((await b.put("c1", b.record(a.fingerprint, "comment", { postId: "nope" }))).json.code, "index_post_not_found");
  });
});

describe("posts", () => {
  test("three posts in any 24 hours: the fourth is refused with the next slot, which opens on the clock", async () => {
    const a = await person();
    await a.follow(1, []);
    const t0 = Date.now();
    for (const [i, offset] of [[1, 0], [2, 60_000], [3, 120_000]]) {
      await d.control("POST", "clock", { offsetMs: offset });
      assert.equal((await a.put(`p${i}`, a.record(a.fingerprint, "post"))).status, 201);
    }
    const own = (await a.index()).json.own;
    assert.equal(own.postsInWindow, 3);
    assert.ok(own.nextSlotAt >= t0 + POST_WINDOW_MS && own.nextSlotAt < t0 + POST_WINDOW_MS + 60_000, String(own.nextSlotAt - t0));
    const refused = await a.put("p4", a.record(a.fingerprint, "post"));
    assert.deepEqual([refused.status, refused.json.code, refused.json.nextSlotAt], [429, "index_post_limit", own.nextSlotAt]);
    assert.ok(Number(refused.headers.get("retry-after")) > 0);
    // A retraction does not give the slot back.
    assert.equal((await a.remove("p1")).status, 200);
    assert.equal((await a.put("p5", a.record(a.fingerprint, "post"))).status, 429);
    // Just before the first post turns 24 hours old the cap holds; then it opens.
    await d.control("POST", "clock", { offsetMs: own.nextSlotAt - Date.now() - 5_000 });
    await a.fresh();
    assert.equal((await a.put("p6", a.record(a.fingerprint, "post"))).status, 429);
    await d.control("POST", "clock", { offsetMs: own.nextSlotAt - Date.now() + 1_000 });
    assert.equal((await a.put("p7", a.record(a.fingerprint, "post"))).status, 201);
    assert.equal((await a.index()).json.own.nextSlotAt !== null, true, "p2, p3 and p7 fill the window again");
  });

  test("one like per person and post; a retracted post takes its comments and likes along", async () => {
    const [a, b] = [await person(), await person()];
    await a.follow(1, [b.fingerprint]);
    await a.put("p1", a.record(a.fingerprint, "post"));
    await b.put("l1", b.record(a.fingerprint, "like", { postId: "p1" }));
    const cursor = (await a.read(a.fingerprint)).json.cursor;
    await b.put("l2", b.record(a.fingerprint, "like", { postId: "p1" }));
    await b.put("c1", b.record(a.fingerprint, "comment", { postId: "p1" }));
    const live = (await a.read(a.fingerprint)).json.records.filter((r) => !r.deleted && r.kind === "like");
    assert.deepEqual(live.map((r) => r.id), ["l2"]);
    assert.deepEqual((await a.read(a.fingerprint, cursor)).json.records.map((r) => [r.id, r.deleted]),
      [["l1", true], ["l2", false], ["c1", false]]);
    assert.equal((await b.remove("p1")).json.code, "index_not_yours");
    assert.equal((await a.remove("p1")).status, 200);
    const after = (await b.read(a.fingerprint)).json.records;
    assert.ok(after.every((r) => r.deleted && !("sealed" in r)), JSON.stringify(after));
  });
});

test("strict mode refuses records and member lists outside the contract", async () => {
  const a = await person();
  const bad = [
    ["PUT", "/api/v1/index/members", { epoch: 0, members: [] }],
    ["PUT", "/api/v1/index/members", { epoch: 1, members: ["ABC"] }],
    ["PUT", "/api/v1/index/records/p1", { ...a.record(a.fingerprint, "post")("p1"), caption: "in the clear" }],
    ["PUT", "/api/v1/index/records/p1", { ...a.record(a.fingerprint, "post")("p1"), kind: "story" }],
    ["PUT", "/api/v1/index/records/c1", a.record(a.fingerprint, "comment")("c1")],
    ["POST", "/api/v1/index/read", { owner: a.fingerprint, limit: 501 }],
  ];
  for (const [method, path, body] of bad) {
    const r = await call(method, path, body, a.auth);
    assert.equal(r.json.code, "double_contract_violation", `${path} ${JSON.stringify(body)}: ${r.text}`);
  }
});
