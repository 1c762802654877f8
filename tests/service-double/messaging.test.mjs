// The double's messaging routes against their contract, over real HTTP to a
// child process: identities and the signing-key announce, signed envelopes
// delivered once per message id, the mailbox and its acknowledgement,
// blocks, connect links with their uses and expiry, connect requests, and
// what strict mode refuses.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { createRequire } from "node:module";
import { startDouble } from "./spawn.mjs";
import { client, signedIn } from "./testing.mjs";
import { MEDIA_LIMIT, envelopeStatement, fingerprintOf, signingKeyStatement } from "./messaging.mjs";

const WebSocket = createRequire(new URL("../../web/package.json", import.meta.url))("ws");
const SEALED = { v: 1, nonce: "bm9uY2U=", ciphertext: "Y2lwaGVy" };
const raw = (key) => key.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");

let d;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const call = (...args) => client(d.url).call(...args);
let n = 0;

// A signed-in account with its messaging keys registered and its signing
// key announced.
async function person(announce = true) {
  const { auth, s } = await signedIn(d, `m${++n}@x.test`, n);
  const x = generateKeyPairSync("x25519");
  const ed = generateKeyPairSync("ed25519");
  const publicKey = raw(x.publicKey);
  const signingKey = raw(ed.publicKey);
  const keys = await call("PUT", "/api/v1/messaging/keys", { publicKey }, auth);
  assert.equal(keys.status, 200, keys.text);
  const fingerprint = keys.json.fingerprint;
  if (announce) {
    const signature = sign(null, signingKeyStatement(fingerprint, signingKey), ed.privateKey).toString("base64");
    const r = await call("POST", "/api/v1/messaging/signing-key", { fingerprint, signingKey, signature }, auth);
    assert.equal(r.status, 200, r.text);
  }
  const envelope = (to, messageId, sealed = SEALED, group) => {
    const e = { v: 1, from: fingerprint, to, messageId, sentAt: new Date().toISOString(), sealed, ...(group ? { group } : {}) };
    return { ...e, signature: sign(null, envelopeStatement(e), ed.privateKey).toString("base64") };
  };
  return {
    fingerprint, publicKey, signingKey, auth, token: s.accessToken, ed, envelope,
    get: (p) => call("GET", p, undefined, auth),
    post: (p, b) => call("POST", p, b, auth),
    send: (to, messageId, e = envelope(to, messageId)) => call("POST", "/api/v1/messaging/send", { to, envelope: e }, auth),
  };
}

const linkBody = (over = {}) => ({ linkId: "A".repeat(21) + String(++n % 10), card: SEALED, maxUses: 5, expiresAt: Date.now() + 3_600_000, ...over });
const intro = (link) => ({ v: 1, kind: "connect-intro", linkId: link.linkId, expiresAt: link.expiresAt, salt: "c2FsdA==", nonce: "bm9uY2U=", ciphertext: "Y2lwaGVy" });

describe("identities", () => {
  test("the fingerprint is the key's, the signing key is taken only with its own signature", async () => {
    const a = await person(false);
    assert.equal(a.fingerprint, fingerprintOf(a.publicKey));
    const other = generateKeyPairSync("ed25519");
    const forged = sign(null, signingKeyStatement(a.fingerprint, a.signingKey), other.privateKey).toString("base64");
    const refused = await a.post("/api/v1/messaging/signing-key", { fingerprint: a.fingerprint, signingKey: a.signingKey, signature: forged });
    assert.equal(refused.json.code, "messaging_signature_invalid");
    const signature = sign(null, signingKeyStatement(a.fingerprint, a.signingKey), a.ed.privateKey).toString("base64");
    assert.equal((await a.post("/api/v1/messaging/signing-key", { fingerprint: a.fingerprint, signingKey: a.signingKey, signature })).status, 200);
    const b = await person();
    const seen = await b.get(`/api/v1/messaging/keys?fingerprint=${a.fingerprint}`);
    assert.deepEqual(seen.json, { fingerprint: a.fingerprint, publicKey: a.publicKey, signingKey: a.signingKey });
    const mine = await a.get("/api/v1/messaging/keys");
    assert.equal(mine.json.identity.fingerprint, a.fingerprint);
  });

  test("another account cannot claim a registered key", async () => {
    const a = await person();
    const b = await person();
    const r = await call("PUT", "/api/v1/messaging/keys", { publicKey: a.publicKey }, b.auth);
    assert.equal(r.json.code, "messaging_fingerprint_taken");
  });
});

describe("envelopes", () => {
  test("delivered once per message id, drained in pages, gone once acknowledged", async () => {
    const a = await person();
    const b = await person();
    for (const id of ["m1", "m2", "m3"]) assert.equal((await a.send(b.fingerprint, id)).json.duplicate, false);
    assert.equal((await a.send(b.fingerprint, "m2")).json.duplicate, true);
    const first = await b.get("/api/v1/messaging/mailbox?limit=2");
    assert.deepEqual(first.json.messages.map((m) => m.envelope.messageId), ["m1", "m2"]);
    assert.equal(first.json.more, true);
    const rest = await b.get(`/api/v1/messaging/mailbox?after=${first.json.cursor}`);
    assert.deepEqual(rest.json.messages.map((m) => m.envelope.messageId), ["m3"]);
    assert.equal((await b.post("/api/v1/messaging/mailbox/ack", { ids: first.json.messages.map((m) => m.id) })).json.acked, 2);
    const left = await b.get("/api/v1/messaging/mailbox");
    assert.deepEqual(left.json.messages.map((m) => m.envelope.messageId), ["m3"]);
  });

  test("refuses envelopes not from the caller or not signed by its announced key", async () => {
    const a = await person();
    const b = await person();
    const c = await person();
    const cases = [
      ["from another fingerprint", () => a.send(b.fingerprint, "x1", { ...c.envelope(b.fingerprint, "x1") }), "messaging_sender_mismatch"],
      ["a changed ciphertext", () => a.send(b.fingerprint, "x2", { ...a.envelope(b.fingerprint, "x2"), sealed: { ...SEALED, ciphertext: "b3RoZXI=" } }), "messaging_signature_invalid"],
      ["an unknown recipient", () => a.send("0".repeat(32), "x3"), "messaging_identity_not_found"],
      ["a group's epoch changed after signing", () => a.send(b.fingerprint, "x5", { ...a.envelope(b.fingerprint, "x5", SEALED, { id: "g1", epoch: 1 }), group: { id: "g1", epoch: 2 } }),
        "messaging_signature_invalid"],
    ];
    for (const [name, run, code] of cases) assert.equal((await run()).json.code, code, name);
    // A group's envelope signed with its group and epoch is delivered as it is.
    assert.equal((await a.send(b.fingerprint, "g-ok", a.envelope(b.fingerprint, "g-ok", SEALED, { id: "g1", epoch: 3 }))).status, 200);
    assert.deepEqual((await b.get("/api/v1/messaging/mailbox")).json.messages.map((m) => m.envelope.group), [{ id: "g1", epoch: 3 }]);
    const unannounced = await person(false);
    assert.equal((await unannounced.send(b.fingerprint, "x4")).json.code, "messaging_signing_key_missing");
  });

  test("a blocked sender is not told, and nothing reaches the mailbox", async () => {
    const a = await person();
    const b = await person();
    await b.post("/api/v1/messaging/block", { fingerprint: a.fingerprint });
    assert.equal((await a.send(b.fingerprint, "m1")).status, 200);
    assert.equal((await b.get("/api/v1/messaging/mailbox")).json.messages.length, 0);
    await b.post("/api/v1/messaging/block", { fingerprint: a.fingerprint, blocked: false });
    await a.send(b.fingerprint, "m2");
    assert.deepEqual((await b.get("/api/v1/messaging/mailbox")).json.messages.map((m) => m.envelope.messageId), ["m2"]);
  });

  test("signals reach the recipient once and lapse", async () => {
    const a = await person();
    const b = await person();
    await a.post("/api/v1/messaging/signal", { to: b.fingerprint, signal: { type: "typing", conversationId: "c" } });
    assert.deepEqual((await b.get("/api/v1/messaging/signal")).json.signals.map((s) => [s.from, s.signal.type]), [[a.fingerprint, "typing"]]);
    assert.equal((await b.get("/api/v1/messaging/signal")).json.signals.length, 0);
    await a.post("/api/v1/messaging/signal", { to: b.fingerprint, signal: { type: "typing" } });
    await d.control("POST", "clock", { offsetMs: 31_000 });
    assert.equal((await b.get("/api/v1/messaging/signal")).json.signals.length, 0);
  });
});

describe("connect links", () => {
  test("uses are counted per person, the limit and the expiry hold", async () => {
    const owner = await person();
    const link = linkBody({ maxUses: 1 });
    assert.equal((await owner.post("/api/v1/messaging/connect-links", link)).status, 201);
    const v1 = await person();
    const v2 = await person();
    assert.equal((await v1.get(`/api/v1/messaging/connect-info/${link.linkId}`)).json.owner, owner.fingerprint);
    const first = await v1.post("/api/v1/messaging/connect-requests", { linkId: link.linkId, intro: intro(link) });
    assert.equal(first.status, 201);
    // The same person again: the same request, no second use.
    assert.equal((await v1.post("/api/v1/messaging/connect-requests", { linkId: link.linkId, intro: intro(link) })).json.requestId, first.json.requestId);
    const used = await v2.post("/api/v1/messaging/connect-requests", { linkId: link.linkId, intro: intro(link) });
    assert.deepEqual([used.status, used.json.code], [410, "connect_link_used_up"]);
    assert.match(used.json.error, /usage limit/);
    assert.equal((await owner.post("/api/v1/messaging/connect-requests", { linkId: link.linkId, intro: intro(link) })).json.code, "connect_own_link");

    // Within the sessions' own lifetime (900 s), so only the link lapses.
    const later = linkBody({ expiresAt: Date.now() + 600_000 });
    await owner.post("/api/v1/messaging/connect-links", later);
    await d.control("POST", "clock", { offsetMs: 600_000 });
    const expired = await v2.get(`/api/v1/messaging/connect-info/${later.linkId}`);
    assert.deepEqual([expired.status, expired.json.code], [410, "connect_link_expired"]);
    assert.match(expired.json.error, /expired/);
  });

  test("requests are answered by the owner only, and a revoked link takes no more", async () => {
    const owner = await person();
    const visitor = await person();
    const link = linkBody();
    await owner.post("/api/v1/messaging/connect-links", link);
    const r = (await visitor.post("/api/v1/messaging/connect-requests", { linkId: link.linkId, intro: intro(link) })).json;
    const incoming = (await owner.get("/api/v1/messaging/connect-requests")).json.incoming;
    assert.deepEqual(incoming.map((x) => [x.from, x.publicKey, x.signingKey, x.status]), [[visitor.fingerprint, visitor.publicKey, visitor.signingKey, "pending"]]);
    assert.equal((await visitor.post(`/api/v1/messaging/connect-requests/${r.requestId}/accept`, {})).json.code, "connect_request_not_yours");
    assert.equal((await owner.post(`/api/v1/messaging/connect-requests/${r.requestId}/accept`, {})).json.status, "accepted");
    assert.equal((await visitor.get("/api/v1/messaging/connect-requests")).json.outgoing[0].status, "accepted");
    assert.equal((await owner.post(`/api/v1/messaging/connect-requests/${r.requestId}/reject`, {})).json.code, "connect_request_settled");
    await call("DELETE", `/api/v1/messaging/connect-links/${link.linkId}`, undefined, owner.auth);
    assert.equal((await visitor.get(`/api/v1/messaging/connect-info/${link.linkId}`)).json.code, "connect_link_revoked");
  });

  test("strict mode refuses bodies outside the contract", async () => {
    const a = await person();
    const b = await person();
    const good = a.envelope(b.fingerprint, "ok");
    const cases = [
      ["maxUses 0", () => a.post("/api/v1/messaging/connect-links", linkBody({ maxUses: 0 }))],
      ["maxUses 101", () => a.post("/api/v1/messaging/connect-links", linkBody({ maxUses: 101 }))],
      ["a lifetime over 30 days", () => a.post("/api/v1/messaging/connect-links", linkBody({ expiresAt: Date.now() + 31 * 86_400_000 }))],
      ["a short link id", () => a.post("/api/v1/messaging/connect-links", linkBody({ linkId: "abc" }))],
      ["an upper-case recipient", () => a.post("/api/v1/messaging/send", { to: b.fingerprint.toUpperCase(), envelope: good })],
      ["an envelope with extra fields", () => a.post("/api/v1/messaging/send", { to: b.fingerprint, envelope: { ...good, text: "hi" } })],
      ["a group without its epoch", () => a.post("/api/v1/messaging/send", { to: b.fingerprint, envelope: { ...good, group: { id: "g1" } } })],
      ["a group of epoch 0", () => a.post("/api/v1/messaging/send", { to: b.fingerprint, envelope: a.envelope(b.fingerprint, "g0", SEALED, { id: "g1", epoch: 0 }) })],
      ["a sent time without milliseconds", () => a.post("/api/v1/messaging/send", { to: b.fingerprint, envelope: { ...good, sentAt: "2026-01-01T00:00:00Z" } })],
      ["a mailbox page of 501", () => a.get("/api/v1/messaging/mailbox?limit=501")],
      ["keys of 31 bytes", () => call("PUT", "/api/v1/messaging/keys", { publicKey: Buffer.alloc(31).toString("base64") }, a.auth)],
      ["a plain-http push endpoint", () => a.post("/api/v1/messaging/push-subscribe", { endpoint: "http://push.test/x", keys: { p256dh: "a", auth: "b" } })],
    ];
    for (const [name, run] of cases) {
      const r = await run();
      assert.deepEqual([r.status, r.json?.code], [400, "double_contract_violation"], name);
    }
  });
});

describe("media", () => {
  const sha = (b) => createHash("sha256").update(b).digest("hex");
  const put = (url, bytes, type = "application/octet-stream") => fetch(url, { method: "PUT", headers: { "content-type": type }, body: bytes });

  test("an upload is taken once, by its declared length and digest, and read only by its sender and recipients", async () => {
    const [a, b, c] = [await person(), await person(), await person()];
    const bytes = Buffer.from("sealed image bytes");
    const grant = await a.post("/api/v1/messaging/media/presign", { size: bytes.length, sha256: sha(bytes), recipients: [b.fingerprint] });
    assert.equal(grant.status, 201, grant.text);
    const { mediaId, upload } = grant.json;
    assert.match(mediaId, /^md_[A-Za-z0-9_-]{22}$/);
    const download = (p) => p.get(`/api/v1/messaging/media/download/${mediaId}`);
    assert.deepEqual([(await download(b)).status, (await download(b)).json.code], [404, "media_not_found"], "nothing before the upload");
    assert.equal((await put(upload.url, Buffer.from("other bytes of len"))).status, 400, "other bytes of the same length");
    assert.equal((await put(upload.url.replace(/sig=[^&]+/, "sig=forged"), bytes)).status, 403, "a forged grant");
    assert.equal((await put(upload.url, bytes)).status, 200);
    for (const p of [a, b]) {
      const r = await download(p);
      assert.deepEqual([r.status, r.text], [200, bytes.toString()]);
    }
    assert.deepEqual([(await download(c)).status, (await download(c)).json.code], [403, "media_not_yours"]);
  });

  test("strict mode holds the presign's limits and the upload's type", async () => {
    const [a, b] = [await person(), await person()];
    const body = (over) => ({ size: 10, sha256: "0".repeat(64), recipients: [b.fingerprint], ...over });
    const cases = [
      ["no size", body({ size: 0 })],
      ["over the limit", body({ size: MEDIA_LIMIT + 1 })],
      ["an upper-case digest", body({ sha256: "A".repeat(64) })],
      ["no recipients", body({ recipients: [] })],
      ["an extra field", body({ name: "photo.png" })],
    ];
    for (const [name, b2] of cases) {
      const r = await a.post("/api/v1/messaging/media/presign", b2);
      assert.deepEqual([r.status, r.json?.code], [400, "double_contract_violation"], name);
    }
    assert.equal((await a.post("/api/v1/messaging/media/presign", body({ size: MEDIA_LIMIT }))).status, 201, "the limit itself");
    const { upload } = (await a.post("/api/v1/messaging/media/presign", body({}))).json;
    assert.equal((await put(upload.url, Buffer.alloc(10), "image/png")).status, 400);
  });
});

describe("reports", () => {
  test("a report names who and why; strict mode holds its reasons", async () => {
    const [a, b] = [await person(), await person()];
    const r = await a.post("/api/v1/reports", { kind: "messaging-contact", fingerprint: b.fingerprint, reason: "spam", details: "links" });
    assert.equal(r.status, 201, r.text);
    const { reports } = await d.control("GET", "messaging/reports");
    assert.deepEqual(reports.map((x) => [x.reporter, x.fingerprint, x.reason, x.details]), [[a.fingerprint, b.fingerprint, "spam", "links"]]);
    assert.equal((await a.post("/api/v1/reports", { kind: "messaging-contact", fingerprint: a.fingerprint, reason: "other" })).json.code, "report_self");
    for (const body of [
      { kind: "messaging-contact", fingerprint: b.fingerprint, reason: "rude" },
      { kind: "post", fingerprint: b.fingerprint, reason: "spam" },
      { kind: "messaging-contact", fingerprint: b.fingerprint, reason: "spam", details: "x".repeat(1001) },
      { kind: "messaging-contact", fingerprint: b.fingerprint, reason: "spam", messages: ["hi"] },
    ]) assert.equal((await a.post("/api/v1/reports", body)).json?.code, "double_contract_violation", JSON.stringify(body).slice(0, 80));
  });
});

// A signal socket whose messages queue by type, so a test awaits the next
// of one.
function signalSocket(token) {
  const ws = new WebSocket(`${d.url.replace("http", "ws")}/api/v1/messaging/signal${token ? `?auth=${token}` : ""}`);
  const queued = [];
  const waiters = [];
  ws.on("message", (data) => {
    const m = JSON.parse(String(data));
    const i = waiters.findIndex((w) => w.type === m.type);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(m);
    else queued.push(m);
  });
  const next = (type) => {
    const i = queued.findIndex((m) => m.type === type);
    if (i >= 0) return Promise.resolve(queued.splice(i, 1)[0]);
    return new Promise((resolve, reject) => {
      waiters.push({ type, resolve });
      setTimeout(() => reject(new Error(`no ${type} message`)), 5_000);
    });
  };
  const closed = new Promise((r) => ws.on("close", (code) => r(code)));
  const refused = new Promise((r) => ws.on("unexpected-response", (_q, res) => r(res.statusCode)));
  ws.on("error", () => {});
  return { ws, next, closed, refused, queued, send: (m) => ws.send(typeof m === "string" ? m : JSON.stringify(m)) };
}

describe("the signal socket", () => {
  test("signals and deliveries reach every open socket of the recipient at once, and are not kept for the poll", async () => {
    const [a, b] = [await person(), await person()];
    const [b1, b2] = [signalSocket(b.token), signalSocket(b.token)];
    assert.equal((await b1.next("ready")).fingerprint, b.fingerprint);
    await b2.next("ready");
    const sa = signalSocket(a.token);
    await sa.next("ready");
    // A signal sent on a socket and one posted arrive alike.
    sa.send({ v: 1, type: "signal", to: b.fingerprint, signal: { type: "typing", at: 1 } });
    const heard = await Promise.all([b1.next("signal"), b2.next("signal")]);
    assert.deepEqual(heard.map((m) => [m.v, m.from, m.signal]), [[1, a.fingerprint, { type: "typing", at: 1 }], [1, a.fingerprint, { type: "typing", at: 1 }]]);
    await a.post("/api/v1/messaging/signal", { to: b.fingerprint, signal: { type: "typing", at: 2 } });
    assert.equal((await b1.next("signal")).signal.at, 2);
    assert.equal((await b.get("/api/v1/messaging/signal")).json.signals.length, 0);

    assert.equal((await a.send(b.fingerprint, "m1")).status, 200);
    const [n1] = await Promise.all([b1.next("mailbox"), b2.next("mailbox")]);
    const box = (await b.get("/api/v1/messaging/mailbox")).json.messages;
    assert.deepEqual(box.map((m) => m.id), [n1.id]);
    // A duplicate delivers nothing and tells nothing.
    await a.send(b.fingerprint, "m1");
    await a.send(b.fingerprint, "m2");
    assert.equal((await b1.next("mailbox")).id, (await b.get("/api/v1/messaging/mailbox")).json.messages[1].id);
    assert.equal(sa.queued.length, 0, "the sender hears nothing of its own");
    for (const s of [b1, b2, sa]) s.ws.close();
  });

  test("connect requests filed and answered are told to the other side", async () => {
    const [a, b] = [await person(), await person()];
    const link = (await a.post("/api/v1/messaging/connect-links", linkBody())).json;
    const [sa, sb] = [signalSocket(a.token), signalSocket(b.token)];
    await Promise.all([sa.next("ready"), sb.next("ready")]);
    const r = (await b.post("/api/v1/messaging/connect-requests", { linkId: link.linkId, intro: intro(link) })).json;
    await sa.next("requests");
    await a.post(`/api/v1/messaging/connect-requests/${r.requestId}/accept`, {});
    await sb.next("requests");
    sa.ws.close();
    sb.ws.close();
  });

  test("blocked and disconnected senders reach no socket; a recipient without one keeps the signal for its poll", async () => {
    const [a, b, c] = [await person(), await person(), await person()];
    const sb = signalSocket(b.token);
    await sb.next("ready");
    await b.post("/api/v1/messaging/block", { fingerprint: a.fingerprint });
    await c.post("/api/v1/messaging/disconnect", { fingerprint: b.fingerprint });
    await a.post("/api/v1/messaging/signal", { to: b.fingerprint, signal: { type: "typing" } });
    await a.send(b.fingerprint, "blocked");
    await c.post("/api/v1/messaging/signal", { to: b.fingerprint, signal: { type: "typing" } });
    // What comes after the dropped ones is the first that arrives.
    const ok = await person();
    await ok.post("/api/v1/messaging/signal", { to: b.fingerprint, signal: { type: "typing" } });
    assert.equal((await sb.next("signal")).from, ok.fingerprint);
    assert.equal(sb.queued.length, 0);
    sb.ws.close();
    await sb.closed;
    await ok.post("/api/v1/messaging/signal", { to: b.fingerprint, signal: { type: "typing", n: 3 } });
    assert.deepEqual((await b.get("/api/v1/messaging/signal")).json.signals.map((s) => s.signal.n), [3]);
  });

  test("upgrades are refused without a session, an identity, or while the network is partitioned; the log keeps no token", async () => {
    assert.equal(await signalSocket(null).refused, 401);
    assert.equal(await signalSocket("not-a-token").refused, 401);
    const { s } = await signedIn(d, `m${++n}@x.test`, n);
    assert.equal(await signalSocket(s.accessToken).refused, 409);
    const a = await person();
    const open = signalSocket(a.token);
    await open.next("ready");
    await d.control("POST", "messaging/partition", { on: true });
    assert.equal(await open.closed, 1006);
    assert.equal(await signalSocket(a.token).refused, 503);
    await d.control("POST", "messaging/partition", { on: false });
    const again = signalSocket(a.token);
    await again.next("ready");
    again.ws.close();
    const { requests } = await d.control("GET", "requests");
    const ws = requests.filter((r) => r.method === "WS");
    assert.deepEqual(ws.map((r) => [r.path, r.status]).slice(0, 3), [["/api/v1/messaging/signal", 401], ["/api/v1/messaging/signal", 401], ["/api/v1/messaging/signal", 409]]);
    assert.ok(!JSON.stringify(requests).includes(a.token));
  });

  test("strict mode refuses what the contract does not take", async () => {
    const [a, b] = [await person(), await person()];
    const sa = signalSocket(a.token);
    await sa.next("ready");
    const cases = [
      ["not JSON", "typing", "messaging_socket_message_invalid"],
      ["no version", { type: "signal", to: b.fingerprint, signal: { type: "typing" } }, "messaging_socket_message_invalid"],
      ["an unknown type", { v: 1, type: "mailbox", id: "mb_1" }, "double_contract_violation"],
      ["an upper-case fingerprint", { v: 1, type: "signal", to: b.fingerprint.toUpperCase(), signal: { type: "typing" } }, "double_contract_violation"],
      ["a signal without a type", { v: 1, type: "signal", to: b.fingerprint, signal: {} }, "double_contract_violation"],
      ["a signal over 4 KiB", { v: 1, type: "signal", to: b.fingerprint, signal: { type: "typing", pad: "x".repeat(4100) } }, "double_contract_violation"],
      ["an extra field", { v: 1, type: "signal", to: b.fingerprint, signal: { type: "typing" }, ref: 1 }, "double_contract_violation"],
      ["nobody's fingerprint", { v: 1, type: "signal", to: "0".repeat(32), signal: { type: "typing" } }, "messaging_identity_not_found"],
    ];
    for (const [name, message, code] of cases) {
      sa.send(message);
      assert.equal((await sa.next("error")).code, code, name);
    }
    // A refused message leaves the socket open.
    sa.send({ v: 1, type: "signal", to: b.fingerprint, signal: { type: "typing" } });
    assert.equal((await b.get("/api/v1/messaging/signal")).json.signals.length, 1);
    sa.ws.close();
  });
});
