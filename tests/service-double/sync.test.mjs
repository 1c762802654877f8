// The double's synchronisation routes against their contract, over real
// HTTP to a child process: idempotent pushes and the accepted prefix, pull
// windows, bootstrap fences and concurrent versions, payloads behind signed
// grants with ranges, writer and generation refusals, and what strict mode
// refuses.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { startDouble } from "./spawn.mjs";
import { client } from "./testing.mjs";
import { policyToken, versionHash } from "./sync.mjs";

const device = (n) => ({ deviceName: `Desktop ${n}`, platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode: "native" });
const SEALED = { v: 1, nonce: "bm9uY2U=", ciphertext: "Y2lwaGVy" };
const fact = (recordId, version, extra = {}) => ({ collection: "tasks", recordId, version, action: "upsert", sealedCatalog: SEALED, ...extra });
const sha = (b) => createHash("sha256").update(b).digest("hex");

let d;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const call = (...args) => client(d.url).call(...args);

// A signed-in device with a registered writer.
async function replica(email = "s@x.test", n = 1, writerId = `w-${n}`) {
  await call("POST", "/api/v2/auth/magic-link", { email, platform: "desktop" });
  const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
  const s = (await call("POST", "/api/v1/auth/verify", { token: messages.at(-1).code, device: device(n) })).json;
  const auth = { authorization: `Bearer ${s.accessToken}` };
  const post = (endpoint, body) => call("POST", `/api/v2/sync/${endpoint}`, { writerId, ...body }, auth);
  const reg = await post("replica", {});
  assert.equal(reg.status, 200, JSON.stringify(reg.json));
  const account = await call("GET", "/api/v1/account", undefined, auth);
  const scope = { accountId: s.accountId, generation: account.json.generation, deviceId: s.deviceId, writerId, model: "tasks" };
  return { s, auth, post, scope, writerId, email };
}

describe("facts", () => {
  test("a re-push appends nothing; the accepted seqs rise and cover a prefix", async () => {
    const r = await replica();
    const a = fact("a", { "w-1": 1 });
    const b = fact("b", { "w-1": 1 });
    assert.deepEqual((await r.post("push", { changes: [a, b] })).json.acceptedSeqs, [1, 2]);
    assert.deepEqual((await r.post("push", { changes: [a, b] })).json.acceptedSeqs, [1, 2]);
    // A new fact before a stored one: the stored one's seq would not rise,
    // so the answer stops there and the client pushes it again.
    const c = fact("c", { "w-1": 1 });
    assert.deepEqual((await r.post("push", { changes: [c, a] })).json.acceptedSeqs, [3]);
    assert.deepEqual((await r.post("push", { changes: [a] })).json.acceptedSeqs, [1]);
    const { facts } = await d.control("GET", `sync/log?email=${r.email}&collection=tasks`);
    assert.deepEqual(facts.map((f) => [f.recordId, f.seq]), [["a", 1], ["b", 2], ["c", 3]]);
    assert.equal(facts[0].versionHash, versionHash({ "w-1": 1 }));
    assert.equal(facts[0].factId, facts[0].versionHash);

    await d.control("POST", "sync/config", { maxAcceptPerPush: 1 });
    assert.deepEqual((await r.post("push", { changes: [fact("d", { "w-1": 1 }), fact("e", { "w-1": 1 })] })).json.acceptedSeqs, [4]);
  });

  test("the version hash ignores the order the writers are listed in", () => {
    assert.equal(versionHash({ b: 2, a: 1 }), versionHash({ a: 1, b: 2 }));
    assert.equal(versionHash({ a: 1, b: 2 }), sha('{"a":1,"b":2}'));
  });

  test("pull windows, heads and the policy token", async () => {
    const r = await replica();
    await r.post("push", { changes: ["a", "b", "c"].map((id) => fact(id, { "w-1": 1 })) });
    const policy = policyToken(r.s.accountId, r.scope.generation, "tasks");
    const p = (await r.post("pull", { collection: "tasks", cursor: 1, policyToken: policy, limit: 1 })).json;
    assert.deepEqual([p.changes.map((f) => f.seq), p.nextCursor, p.serverSeq, p.complete, p.scanned, p.scannedThrough, p.cursor], [[2], 2, 3, false, 1, 2, 1]);
    const end = (await r.post("pull", { collection: "tasks", cursor: 3, policyToken: policy, limit: 8 })).json;
    assert.deepEqual([end.changes.length, end.nextCursor, end.complete], [0, 3, true]);
    assert.equal((await r.post("pull", { collection: "tasks", cursor: 0, policyToken: "pol_0123456789abcdef", limit: 8 })).json.code, "v2_policy_token_stale");
    assert.equal((await r.post("pull", { collection: "tasks", cursor: 9, policyToken: policy, limit: 8 })).json.code, "v2_cursor_beyond_head");
    assert.deepEqual((await r.post("heads", { cursors: { tasks: 1, notes: 0 } })).json.ahead, { tasks: 3, notes: 0 });
  });

  test("writers: unregistered, of another device, retired, of an old generation", async () => {
    const r = await replica("w@x.test", 1);
    const other = await replica("w@x.test", 2);
    const policy = policyToken(r.s.accountId, r.scope.generation, "tasks");
    const pull = (x, writerId) => call("POST", "/api/v2/sync/pull", { writerId, collection: "tasks", cursor: 0, policyToken: policy, limit: 1 }, x.auth);
    assert.equal((await pull(r, "nobody")).json.code, "v2_writer_not_registered");
    assert.equal((await pull(r, other.writerId)).json.code, "v2_writer_conflict");
    const rotated = await call("POST", "/api/v2/sync/replica/rotate", { writerId: "w-2", nextWriterId: "w-2b" }, other.auth);
    assert.equal(rotated.json.writerId, "w-2b");
    assert.equal((await pull(other, "w-2")).json.code, "v2_writer_retired");
    await d.control("POST", "sync/retire-writer", { writerId: "w-1" });
    assert.equal((await pull(r, "w-1")).json.code, "v2_writer_retired");
    await d.control("POST", "sync/generation", { email: "w@x.test" });
    assert.equal((await pull(other, "w-2b")).json.code, "v2_generation_required");
  });
});

describe("bootstrap", () => {
  test("a page carries every version no later one covers; the fence holds; catch-up and hand-off", async () => {
    const r = await replica("b@x.test", 1);
    const x = await replica("b@x.test", 2);
    await r.post("push", { changes: [fact("a", { "w-1": 1 }), fact("b", { "w-1": 1 })] });
    // Concurrent edits of b by both writers, and a later edit of a that
    // covers its first version.
    await x.post("push", { changes: [fact("b", { "w-1": 1, "w-2": 1 }), fact("a", { "w-1": 1, "w-2": 1 })] });
    await r.post("push", { changes: [fact("b", { "w-1": 2 })] });
    const base = { deviceId: r.scope.deviceId, model: "tasks", scope: r.scope };
    const start = (await r.post("bootstrap/start", { ...base, protocolVersions: [2] })).json;
    assert.equal(start.fenceSeq, 5);
    const fence = { protocolVersion: 2, ...base, fenceSeq: start.fenceSeq, policyToken: start.policyToken };
    const p1 = (await r.post("bootstrap/page", { ...fence, limit: 1 })).json;
    assert.deepEqual([p1.afterId, p1.changes.map((f) => f.seq), p1.nextAfterId, p1.complete], ["", [4], "a", false]);
    await r.post("push", { changes: [fact("c", { "w-1": 1 })] });
    const p2 = (await r.post("bootstrap/page", { ...fence, afterId: "a", limit: 1 })).json;
    assert.deepEqual([p2.changes.map((f) => f.seq).sort(), p2.nextAfterId, p2.complete], [[3, 5], null, true]);
    const up = (await r.post("bootstrap/catchup", { ...fence, afterSeq: 5 })).json;
    assert.deepEqual([up.changes.map((f) => f.seq), up.nextSeq, up.complete], [[6], 6, true]);
    const hand = (await r.post("bootstrap/handoff", { ...fence, handoffSeq: 6 })).json;
    assert.deepEqual([hand.handoffSeq, hand.pullCursor, hand.fenceSeq], [6, 6, 5]);
    assert.equal((await r.post("bootstrap/page", { ...fence, policyToken: "pol_0123456789abcdef" })).json.code, "invalid_v2_bootstrap_proof");
    assert.equal((await r.post("bootstrap/page", { ...fence, fenceSeq: 99 })).json.code, "invalid_v2_bootstrap_proof");
  });

  test("the exchange runs each operation as if posted alone", async () => {
    const r = await replica();
    await r.post("push", { changes: [fact("a", { "w-1": 1 })] });
    const policy = policyToken(r.s.accountId, r.scope.generation, "tasks");
    const { model: _m, ...scope } = r.scope;
    const out = await call("POST", "/api/v2/sync/exchange", {
      protocolVersion: 2, scope, operations: [
        { id: "1", model: "tasks", endpoint: "pull", body: { writerId: "w-1", collection: "tasks", cursor: 0, policyToken: policy, limit: 8 } },
        { id: "2", model: "tasks", endpoint: "pull", body: { writerId: "w-1", collection: "tasks", cursor: 0, policyToken: "pol_0123456789abcdef", limit: 8 } },
      ],
    }, r.auth);
    assert.equal(out.status, 200);
    assert.deepEqual(out.json.results.map((x) => [x.id, x.ok, x.code ?? x.body.changes.length]), [["1", true, 1], ["2", false, "v2_policy_token_stale"]]);
  });
});

describe("payloads", () => {
  const bytes = Buffer.from("x".repeat(100) + "sealed!!".repeat(5));
  const ref = { id: "p1", byteLength: bytes.length - 40, mediaType: "text/markdown" };
  const declaration = { reference: ref, ciphertextBytes: bytes.length, ciphertextSha256: sha(bytes) };
  const item = { collection: "files", recordId: "f1", payloadId: "p1" };

  test("reserve, upload through the grant, confirm, download whole and as a range; push waits for the payload", async () => {
    const r = await replica();
    const filesFact = fact("f1", { "w-1": 1 }, { collection: "files", payloadRef: ref });
    assert.equal((await r.post("push", { changes: [filesFact] })).json.code, "v2_payload_unavailable");
    const up = (await r.post("payload/upload", { ...item, declaration })).json;
    assert.equal(up.receipt.state, "pending");
    assert.deepEqual(up.grant.upload.headers, { "content-type": "application/octet-stream", "x-amz-acl": "private" });
    assert.equal((await r.post("payload/confirm", { ...item, reference: ref })).json.code, "v2_payload_upload_unverified");
    const wrong = await fetch(up.grant.upload.url, { method: "PUT", headers: up.grant.upload.headers, body: Buffer.concat([bytes.subarray(1), Buffer.from("?")]) });
    assert.equal(wrong.status, 400);
    assert.equal((await fetch(up.grant.upload.url, { method: "PUT", headers: up.grant.upload.headers, body: bytes })).status, 200);
    const ready = (await r.post("payload/confirm", { ...item, reference: ref })).json.receipt;
    assert.equal(ready.state, "ready");
    assert.ok(Date.parse(ready.verifiedAt) > 0);
    assert.deepEqual((await r.post("push", { changes: [filesFact] })).json.acceptedSeqs, [1]);
    assert.equal((await r.post("payload/upload", { ...item, declaration })).json.code, "v2_payload_not_pending");
    assert.equal((await r.post("payload/reserve", { ...item, declaration: { ...declaration, ciphertextSha256: sha("other") } })).json.code, "v2_payload_conflict");

    const down = (await r.post("payload/download", { ...item, reference: ref })).json;
    assert.deepEqual(Buffer.from(await (await fetch(down.url)).arrayBuffer()), bytes);
    const part = await fetch(down.url, { headers: { range: "bytes=2-9" } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get("content-range"), `bytes 2-9/${bytes.length}`);
    assert.deepEqual(Buffer.from(await part.arrayBuffer()), bytes.subarray(2, 10));
    assert.equal((await fetch(down.url, { headers: { range: `bytes=0-${bytes.length}` } })).status, 416);
    assert.equal((await fetch(down.url.replace(/sig=[^&]+/, "sig=forged"))).status, 403);
    await d.control("POST", "clock", { offsetMs: 301_000 });
    assert.equal((await (await fetch(down.url)).json()).code, "grant_expired");
  });

  test("declarations: a size that is no sealed size, a conflicting reserve, a payload over the limit", async () => {
    const r = await replica();
    const cases = [
      [{ ...declaration, ciphertextBytes: bytes.length + 1 }, 400, "invalid_v2_payload_declaration"],
      [{ ...declaration, ciphertextSha256: "ABC" }, 400, "invalid_v2_payload_declaration"],
      [{ reference: { ...ref, byteLength: 262_144_000 }, ciphertextBytes: 262_144_040, ciphertextSha256: sha(bytes) }, 413, "v2_payload_too_large"],
    ];
    for (const [decl, status, code] of cases) {
      const a = await r.post("payload/reserve", { ...item, declaration: decl });
      assert.deepEqual([a.status, a.json.code], [status, code]);
    }
    // A chunked layout: 37 + plain + 16 × chunks.
    const chunked = { reference: { ...ref, id: "p2", byteLength: 1000 }, ciphertextBytes: 37 + 1000 + 16 * 4, ciphertextSha256: sha(bytes) };
    assert.equal((await r.post("payload/reserve", { ...item, payloadId: "p2", declaration: chunked })).json.receipt.state, "pending");
    assert.equal((await r.post("payload/reserve", { ...item, declaration })).json.receipt.state, "pending");
    // Not yet confirmed, it may be sealed anew; once ready, not.
    const again = { ...declaration, ciphertextSha256: sha("other") };
    assert.equal((await r.post("payload/reserve", { ...item, declaration: again })).json.receipt.ciphertextSha256, sha("other"));
    assert.equal((await r.post("payload/reserve", { ...item, declaration: { ...again, reference: { ...ref, mediaType: "text/plain" } } })).json.code, "v2_payload_conflict");
  });

  test("batches answer item by item; switched off they are 404", async () => {
    const r = await replica();
    const a = await r.post("payload/prepare/batch", {
      items: [{ ...item, declaration }, { ...item, payloadId: "p9", declaration: { ...declaration, reference: { ...ref, id: "p9" }, ciphertextBytes: 3 } }],
    });
    assert.equal(a.json.items[0].receipt.state, "pending");
    assert.match(a.json.items[0].grant.upload.url, /\/objects\//);
    assert.deepEqual(a.json.items[1].error.code, "invalid_v2_payload_declaration");
    const dl = await r.post("payload/download/batch", { items: [{ ...item, reference: ref }] });
    assert.equal(dl.json.items[0].error.code, "v2_payload_unavailable");
    await d.control("POST", "sync/config", { downloadBatching: false });
    assert.equal((await r.post("payload/download/batch", { items: [{ ...item, reference: ref }] })).status, 404);
    assert.equal((await r.post("payload/confirm/batch", { items: [{ ...item, reference: ref }] })).status, 200);
  });
});

test("strict mode refuses sync contract breaks; the sync body limit is 4 MiB and the exchange's 256 KiB", async () => {
  const r = await replica();
  const policy = policyToken(r.s.accountId, r.scope.generation, "tasks");
  const { model: _m, ...exchangeScope } = r.scope;
  const big = (n) => [fact("a", { "w-1": 1 }, { record: "x".repeat(n) })];
  const cases = [
    ["a fact with a service-set seq", () => r.post("push", { changes: [fact("a", { "w-1": 1 }, { seq: 4 })] })],
    ["a version with a zero counter", () => r.post("push", { changes: [fact("a", { "w-1": 0 })] })],
    ["a version that counts no change of the pushing writer", () => r.post("push", { changes: [fact("a", { "someone-else": 1 })] })],
    ["an action other than upsert", () => r.post("push", { changes: [{ ...fact("a", { "w-1": 1 }), action: "delete" }] })],
    ["a bootstrap step without its fence", () => r.post("bootstrap/page", { protocolVersion: 2, deviceId: r.scope.deviceId, model: "tasks", scope: r.scope })],
    ["an exchange scope with its model", () => r.post("exchange", { protocolVersion: 2, scope: r.scope, operations: [] })],
    ["a push body over 4 MiB", () => r.post("push", { changes: big(4_200_000) })],
    ["an exchange body over 256 KiB", () => r.post("exchange", {
      protocolVersion: 2, scope: { ...r.scope, model: undefined },
      operations: [{ id: "1", model: "tasks", endpoint: "pull", body: { pad: "x".repeat(270_000) } }],
    })],
    ["an object PUT without x-amz-acl", () => call("PUT", "/objects/k", "x", { "content-type": "application/octet-stream" })],
    ...[0, 1001, 2.5].map((limit) => [`a pull limit of ${limit}`, () => r.post("pull", { collection: "tasks", cursor: 0, policyToken: policy, limit })]),
    ["a pull with a made-up policy token", () => r.post("pull", { collection: "tasks", cursor: 0, policyToken: "pol_x", limit: 8 })],
    ["a bootstrap page over 1,000", () => r.post("bootstrap/page", { protocolVersion: 2, deviceId: r.scope.deviceId, model: "tasks", scope: r.scope, fenceSeq: 0, policyToken: policy, limit: 1001 })],
    ["a scope with a field of its own", () => r.post("bootstrap/start", { protocolVersions: [2], deviceId: r.scope.deviceId, model: "tasks", scope: { ...r.scope, profile: "p" } })],
    ["an exchange operation naming push", () => r.post("exchange", { protocolVersion: 2, scope: exchangeScope, operations: [{ id: "1", model: "tasks", endpoint: "push", body: { changes: [] } }] })],
    ...["bytes=0-", "bytes=-5", "bytes=0-1,4-5", "bytes=5-2", "items=0-1"].map((range) => [`an object Range ${range}`, () => call("GET", "/objects/k", undefined, { range })]),
  ];
  for (const [name, run] of cases) {
    const a = await run();
    assert.equal(a.json?.code, "double_contract_violation", name);
  }
  // Over the 64 KiB of the other routes, within the sync limit.
  assert.deepEqual((await r.post("push", { changes: big(100_000) })).json.acceptedSeqs, [1]);
  const { violations } = await d.control("GET", "violations");
  assert.ok(violations.some((v) => v.path === "/api/v2/sync/exchange" && /exceeds the limit of 262144/.test(v.detail)));
});

test("a shared scope: its members share one log under the scope's path; facts carry a key id and no payloads", async () => {
  const ann = await replica("ann@x.test", 1);
  const bob = await replica("bob@x.test", 2);
  const out = await replica("out@x.test", 3);
  const { generation } = await d.control("POST", "sync/scope", { scopeId: "gs_team", members: ["ann@x.test", "bob@x.test"], keyId: 3 });
  const scoped = (r, endpoint, body) => call("POST", `/api/v2/scopes/gs_team/${endpoint}`, { writerId: `s-${r.writerId}`, ...body }, r.auth);
  for (const r of [ann, bob]) assert.equal((await scoped(r, "replica", {})).json.accountId, "gs_team");
  assert.equal((await scoped(out, "replica", {})).json.code, "v2_scope_forbidden");
  assert.deepEqual((await scoped(ann, "push", { changes: [fact("a", { "s-w-1": 1 }, { keyId: 3 })] })).json.acceptedSeqs, [1]);
  assert.equal((await scoped(ann, "push", { changes: [fact("b", { "s-w-1": 1 })] })).json.code, "double_contract_violation");
  assert.equal((await scoped(ann, "push", { changes: [fact("b", { "s-w-1": 1 }, { keyId: 3, payloadRef: { id: "p", byteLength: 1, mediaType: "x/y" } })] })).json.code, "double_contract_violation");
  const policy = policyToken("gs_team", generation, "tasks");
  const got = (await scoped(bob, "pull", { collection: "tasks", cursor: 0, policyToken: policy, limit: 8 })).json;
  assert.deepEqual(got.changes.map((f) => [f.recordId, f.keyId]), [["a", 3]]);
  assert.deepEqual((await scoped(bob, "current", {})).json, { scopeId: "gs_team", generation, keyId: 3 });
  // The members' own account logs are apart from the scope's.
  assert.deepEqual((await ann.post("heads", { cursors: { tasks: 0 } })).json.ahead, { tasks: 0 });
  assert.equal((await call("POST", "/api/v2/scopes/gs_team/payload/reserve", { writerId: "s-w-1" }, ann.auth)).status, 404);
});

test("the migration stage: writer, payloads and pushes land in the generation the account moves to, published at once", async () => {
  const r = await replica("m@x.test", 1);
  await r.post("push", { changes: [fact("old", { "w-1": 1 })] });
  const opened = await d.control("POST", "sync/migration", { email: r.email });
  assert.equal(opened.source, r.scope.generation);
  assert.notEqual(opened.generation, r.scope.generation);
  let token = opened.token;
  const stage = (endpoint, body, migration = { token, generation: opened.generation }) =>
    call("POST", `/api/v2/migration/stage/${endpoint}`, { writerId: "stage-w", ...body, migration }, r.auth);

  const reg = (await stage("replica", {})).json;
  assert.deepEqual([reg.accountId, reg.generation, reg.writerId], [r.s.accountId, opened.generation, "stage-w"]);
  // Single payload requests into the new generation; the fact naming the
  // payload waits for it as elsewhere.
  const bytes = Buffer.from("y".repeat(60));
  const ref = { id: "mp", byteLength: 20, mediaType: "text/plain" };
  const declaration = { reference: ref, ciphertextBytes: 60, ciphertextSha256: sha(bytes) };
  const up = (await stage("payload/upload", { collection: "files", recordId: "f", payloadId: "mp", declaration })).json;
  assert.equal(up.receipt.generation, opened.generation);
  assert.equal((await fetch(up.grant.upload.url, { method: "PUT", headers: up.grant.upload.headers, body: bytes })).status, 200);
  assert.equal((await stage("payload/confirm", { collection: "files", recordId: "f", payloadId: "mp", reference: ref })).json.receipt.state, "ready");
  assert.deepEqual((await stage("push", { changes: [fact("f", { "stage-w": 1 }, { collection: "files", payloadRef: ref })] })).json.acceptedSeqs, [1]);
  assert.deepEqual((await stage("push", { changes: [fact("new", { "stage-w": 1 })] })).json.acceptedSeqs, [1]);

  // A renewed token replaces the old one; a wrong generation or a route
  // outside the stage is refused.
  const stale = token;
  token = (await d.control("POST", "sync/migration/renew", { email: r.email })).token;
  const refusals = [
    [await stage("push", { changes: [fact("x", { "stage-w": 1 })] }, { token: stale, generation: opened.generation }), 409, "v2_migration_token_invalid"],
    [await stage("push", { changes: [fact("x", { "stage-w": 1 })] }, { token, generation: r.scope.generation }), 409, "v2_migration_generation_mismatch"],
    [await call("POST", "/api/v2/migration/stage/pull", { writerId: "stage-w", migration: { token, generation: opened.generation } }, r.auth), 404, "not_found"],
    [await stage("push", { changes: [fact("x", { "stage-w": 1 })] }, null), 400, "double_contract_violation"],
  ];
  for (const [res, status, code] of refusals) assert.deepEqual([res.status, res.json.code], [status, code]);

  // Until published, the account's devices see the generation they sync.
  assert.deepEqual((await r.post("heads", { cursors: { tasks: 0 } })).json.ahead, { tasks: 1 });
  assert.equal((await d.control("POST", "sync/migration/publish", { email: r.email })).generation, opened.generation);
  assert.equal((await r.post("heads", { cursors: { tasks: 0 } })).json.code, "v2_generation_required");
  const { facts } = await d.control("GET", `sync/log?email=${r.email}&collection=tasks`);
  assert.deepEqual(facts.map((f) => f.recordId), ["new"]);
  assert.equal((await stage("push", { changes: [fact("y", { "stage-w": 1 })] })).json.code, "v2_migration_not_open");
});
