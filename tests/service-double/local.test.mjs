// The double as the local service, over real HTTP to a child process with a
// data folder: an account, its session, its synced facts and its payload
// bytes kept across a `kill -9` and a restart; every push acknowledged before
// a kill found afterwards; a torn journal line cut off; the same account and
// generation reached by signing in again; the code on the terminal and the
// outbox page; requests addressed to another host refused.
import { after, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { appendFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { request } from "node:http";
import { startDouble } from "./spawn.mjs";
import { client } from "./testing.mjs";
import { policyToken } from "./sync.mjs";

const DEVICE = { deviceName: "Desktop", platform: "linux", fingerprint: "fp_00000000000000a1", clientMode: "native" };
const SEALED = { v: 1, nonce: "bm9uY2U=", ciphertext: "Y2lwaGVy" };
const fact = (recordId, version, extra = {}) => ({ collection: "notes", recordId, version, action: "upsert", sealedCatalog: SEALED, ...extra });
const sha = (b) => createHash("sha256").update(b).digest("hex");
const EMAIL = "local@example.test";

const dirs = [];
after(() => { for (const d of dirs) rmSync(d, { recursive: true, force: true }); });
const dataDir = () => { const d = mkdtempSync(join(tmpdir(), "fg-local-service-")); dirs.push(d); return d; };

const start = (dir) => startDouble(["--local", "--data", dir, "--strict"], { captureLog: true });
const crash = async (d) => {
  try { process.kill(d.pid, "SIGKILL"); } catch { /* already gone */ }
  await new Promise((r) => { const t = setInterval(() => { try { process.kill(d.pid, 0); } catch { clearInterval(t); r(); } }, 20); });
};

// The code as the terminal shows it.
async function printedCode(d, email) {
  for (let i = 0; i < 100; i++) {
    const m = [...d.log().matchAll(new RegExp(`Sign-in code for ${email}: ([0-9A-Z]{8})`, "g"))].at(-1);
    if (m) return m[1];
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`no code printed for ${email}:\n${d.log()}`);
}

async function signIn(d, email = EMAIL) {
  const api = client(d.url);
  const before = d.log().length;
  assert.equal((await api.post("/api/v2/auth/magic-link", { email, platform: "desktop" })).status, 200);
  for (let i = 0; i < 100 && d.log().length === before; i++) await new Promise((r) => setTimeout(r, 20));
  const code = await printedCode(d, email);
  const s = (await api.post("/api/v1/auth/verify", { token: code, device: DEVICE })).json;
  assert.ok(s.accessToken, JSON.stringify(s));
  return { api, s, code, auth: { authorization: `Bearer ${s.accessToken}` } };
}

const account = async (api, auth) => (await api.get("/api/v1/account", auth)).json;

describe("the local service keeps its state in its data folder", () => {
  test("an account, its session, vault record, facts and payload survive kill -9; signing in again reaches the same vault", async () => {
    const dir = dataDir();
    let d = await start(dir);
    const { api, s, code, auth } = await signIn(d);
    const before = await account(api, auth);
    const post = (endpoint, body, a = auth, c = api) => c.post(`/api/v2/sync/${endpoint}`, { writerId: "w-1", ...body }, a);
    assert.equal((await post("replica", {})).status, 200);
    const keys = {
      wrappedVaultKey: JSON.stringify({ v: 1, nonce: "bm9uY2U=", ciphertext: "a2V5" }), kdfSalt: Buffer.alloc(16, 7).toString("base64"),
      kdfParams: { memory: 65536, iterations: 3, parallelism: 1 }, kdfVersion: 1,
      wrappedVaultKeyRecovery: JSON.stringify({ v: 1, nonce: "bm9uY2U=", ciphertext: "cmVj" }), vaultProofPublicKey: Buffer.alloc(32, 9).toString("base64"),
    };
    assert.equal((await api.call("PUT", "/api/v1/sync/keys", keys, auth)).status, 201);

    const bytes = Buffer.from("sealed bytes of a note's body, forty more: " + "x".repeat(40));
    const ref = { id: "p1", byteLength: bytes.length - 40, mediaType: "text/markdown" };
    const item = { collection: "notes", recordId: "n1", payloadId: "p1" };
    const up = (await post("payload/upload", { ...item, declaration: { reference: ref, ciphertextBytes: bytes.length, ciphertextSha256: sha(bytes) } })).json;
    assert.equal((await fetch(up.grant.upload.url, { method: "PUT", headers: up.grant.upload.headers, body: bytes })).status, 200);
    assert.equal((await post("payload/confirm", { ...item, reference: ref })).json.receipt.state, "ready");
    assert.deepEqual((await post("push", { changes: [fact("n1", { "w-1": 1 }, { payloadRef: ref }), fact("n2", { "w-1": 1 })] })).json.acceptedSeqs, [1, 2]);

    await crash(d);
    d = await start(dir);
    const again = client(d.url);
    // The session goes on: the access token still works, the refresh rotates.
    assert.equal((await account(again, auth)).accountId, s.accountId);
    const refreshed = (await again.post("/api/v1/auth/refresh", { deviceId: s.deviceId, refreshToken: s.refreshToken })).json;
    assert.ok(refreshed.accessToken, JSON.stringify(refreshed));
    // The code was spent before the crash and stays spent.
    assert.equal((await again.post("/api/v1/auth/verify", { token: code, device: DEVICE })).json.code, "invalid_token");

    const second = await signIn(d);
    const after = await account(second.api, second.auth);
    assert.deepEqual([after.accountId, after.generation], [before.accountId, before.generation]);
    assert.equal(second.s.deviceId, s.deviceId, "the same device keeps its id");
    assert.equal(JSON.parse((await second.api.get("/api/v1/sync/keys", second.auth)).json.keys.wrappedVaultKey).ciphertext, "a2V5");
    const pulled = (await post("pull", { collection: "notes", cursor: 0, policyToken: policyToken(s.accountId, before.generation, "notes"), limit: 10 }, second.auth, second.api)).json;
    assert.deepEqual(pulled.changes.map((f) => [f.recordId, f.seq]), [["n1", 1], ["n2", 2]]);
    const down = (await post("payload/download", { ...item, reference: ref }, second.auth, second.api)).json;
    assert.deepEqual(Buffer.from(await (await fetch(down.url)).arrayBuffer()), bytes);
    await d.stop();
  });

  test("every push answered before a kill -9 in the middle of a stream of pushes is there after the restart", async () => {
    const dir = dataDir();
    let d = await start(dir);
    const { api, s, auth } = await signIn(d);
    const generation = (await account(api, auth)).generation;
    const post = (endpoint, body) => api.post(`/api/v2/sync/${endpoint}`, { writerId: "w-1", ...body }, auth);
    await post("replica", {});
    // The kill goes out the moment the 40th answer arrives, while further
    // pushes are on their way: no answer may be ahead of the disk.
    const acknowledged = [];
    for (let n = 0; ; n++) {
      const id = `r${String(n).padStart(4, "0")}`;
      let res;
      try { res = await post("push", { changes: [fact(id, { "w-1": 1 })] }); } catch { break; }
      if (res.status !== 200) break;
      acknowledged.push(id);
      if (acknowledged.length === 40) {
        process.kill(d.pid, "SIGKILL");
        void post("push", { changes: [fact("late", { "w-1": 1 })] }).catch(() => {});
      }
    }
    await crash(d);
    d = await start(dir);
    const again = client(d.url);
    // Page by page: a pull answers at most 1,000 facts.
    const pulled = { changes: [] };
    for (let cursor = 0, complete = false; !complete;) {
      const page = (await again.post("/api/v2/sync/pull", { writerId: "w-1", collection: "notes", cursor, policyToken: policyToken(s.accountId, generation, "notes"), limit: 1000 }, auth)).json;
      pulled.changes.push(...page.changes);
      ({ nextCursor: cursor, complete } = page);
    }
    const kept = new Set(pulled.changes.map((f) => f.recordId));
    assert.deepEqual(acknowledged.filter((id) => !kept.has(id)), []);
    assert.deepEqual(pulled.changes.map((f) => f.seq), pulled.changes.map((_, i) => i + 1));
    await d.stop();
  });

  test("a journal line torn by a crash is cut off and the log goes on after it", async () => {
    const dir = dataDir();
    let d = await start(dir);
    const { api, s, auth } = await signIn(d);
    const generation = (await account(api, auth)).generation;
    const post = (c, endpoint, body) => c.post(`/api/v2/sync/${endpoint}`, { writerId: "w-1", ...body }, auth);
    await post(api, "replica", {});
    await post(api, "push", { changes: [fact("a", { "w-1": 1 })] });
    await crash(d);
    appendFileSync(join(dir, "facts.jsonl"), '{"log":"half a line');
    d = await start(dir);
    const again = client(d.url);
    assert.deepEqual((await post(again, "push", { changes: [fact("b", { "w-1": 1 })] })).json.acceptedSeqs, [2]);
    await d.stop();
    d = await start(dir);
    const pulled = (await post(client(d.url), "pull", { collection: "notes", cursor: 0, policyToken: policyToken(s.accountId, generation, "notes"), limit: 10 })).json;
    assert.deepEqual(pulled.changes.map((f) => f.recordId), ["a", "b"]);
    await d.stop();
  });
});

describe("the local service on this machine", () => {
  test("the code on the terminal and the outbox page, escaped; another host name is refused", async () => {
    const d = await start(dataDir());
    const { code } = await signIn(d, "a&b@example.test");
    const page = await fetch(`${d.url}/outbox`);
    assert.equal(page.status, 200);
    const html = await page.text();
    assert.ok(html.includes(`<code>${code}</code>`) && html.includes("a&#38;b@example.test") && !html.includes("a&b@"), html);
    assert.ok(!html.includes("fgml_"), "the page shows codes, never the link's token");
    assert.ok(!d.log().includes("fgml_"), "the terminal never shows the link's token");
    // A page whose name was rebound to 127.0.0.1 names its own host.
    const port = new URL(d.url).port;
    const status = await new Promise((resolve, reject) => {
      request({ host: "127.0.0.1", port, path: "/outbox", headers: { host: `rebound.example:${port}` } }, (res) => { res.resume(); resolve(res.statusCode); })
        .on("error", reject).end();
    });
    assert.equal(status, 421);
    assert.equal((await fetch(`${d.url.replace("127.0.0.1", "localhost")}/outbox`)).status, 200);
    // Without --control its control routes are not there.
    assert.equal((await fetch(`${d.url}/__double/outbox`)).status, 404);
    await d.stop();
  });
});
