// The service double against its contract, over real HTTP to a child
// process: what strict mode refuses, CORS and the Date header, single-use
// and expiring secrets, refresh rotation, device admission with vault
// proofs, the fault plan, and that no token reaches its log.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash, generateKeyPairSync, sign } from "node:crypto";
import { startDouble } from "./spawn.mjs";
import { client } from "./testing.mjs";

const ORIGIN = "http://127.0.0.1:5999";
const device = (n = 0, clientMode = "native") => ({
  deviceName: `ferngrove Desktop (Linux) ${n}`, platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode,
});


async function emailSignIn(d, api, email, dev = device()) {
  await api.post("/api/v2/auth/magic-link", { email, platform: "desktop" });
  const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
  return api.post("/api/v1/auth/verify", { token: messages.at(-1).code, device: dev });
}

describe("strict service double", () => {
  let d, api;
  before(async () => { d = await startDouble(["--strict", "--control", "--origin", ORIGIN]); api = client(d.url); });
  after(() => d.stop());

  test("refuses contract breaks with double_contract_violation", async () => {
    const cases = [
      ["no CSRF header", () => api.call("POST", "/api/v2/auth/magic-link", { email: "a@x.test", platform: "web" }, { "x-ferngrove-csrf": "" })],
      ["no device object", () => api.post("/api/v1/auth/verify", { token: "t" })],
      ["device without fingerprint", () => api.post("/api/v1/auth/verify", { token: "t", device: { ...device(), fingerprint: "abc" } })],
      ["untrimmed e-mail", () => api.post("/api/v2/auth/magic-link", { email: " a@x.test", platform: "web" })],
      ["unknown link platform", () => api.post("/api/v2/auth/magic-link", { email: "a@x.test", platform: "tv" })],
      ["phone code under 4 characters", () => api.post("/api/v2/auth/phone/verify", { phone: "+441234567890", code: "123", device: device() })],
      ["hand-off with credentials", () => api.post("/api/v1/auth/verify", { token: "t", handoff: {} }, { cookie: "fg_rt=x" })],
      ["admission call with credentials", () => api.post("/api/v1/auth/admission/devices", { ticket: "t", fingerprint: "fp_0000000000000000" }, { cookie: "fg_at=x" })],
      ["oversized body", () => api.post("/api/v1/auth/verify", { token: "x".repeat(70_000), device: device() })],
      ["invalid JSON", () => api.post("/api/v1/auth/verify", "{nope")],
      ["not a JSON object", () => api.post("/api/v1/auth/verify", "[1]")],
      ["JSON without its content type", () => api.call("POST", "/api/v1/auth/verify", JSON.stringify({ token: "t", device: device() }), { "content-type": "text/plain" })],
      ["Authorization in another scheme", () => api.get("/api/v1/account", { authorization: "Basic abc" })],
      ["key record with a field the set-up has no place for", async () => {
        const s = await emailSignIn(d, api, "kr@x.test");
        const record = { wrappedVaultKey: '{"v":1,"nonce":"bg==","ciphertext":"Yw=="}', kdfSalt: Buffer.alloc(16).toString("base64"),
          kdfParams: { memory: 65536, iterations: 3, parallelism: 4 }, kdfVersion: 1,
          wrappedVaultKeyRecovery: '{"v":1,"nonce":"bg==","ciphertext":"Yw=="}', vaultProofPublicKey: Buffer.alloc(32).toString("base64"), vaultKey: "x" };
        return api.call("PUT", "/api/v1/sync/keys", record, { authorization: `Bearer ${s.json.accessToken}` });
      }],
      ["device code without S256 challenge", async () => {
        const s = await emailSignIn(d, api, "dc@x.test");
        return api.post("/api/v1/auth/device-code", { code_challenge: "short" }, { authorization: `Bearer ${s.json.accessToken}` });
      }],
    ];
    for (const [name, run] of cases) {
      const r = await run();
      assert.equal(r.status, 400, name);
      assert.equal(r.json?.error, "double_contract_violation", name);
    }
    const { violations } = await d.control("GET", "violations");
    assert.ok(violations.length >= cases.length);
  });

  test("CORS answers the allowed origin only, with credentials and exposed headers; every answer has a Date", async () => {
    const pre = await fetch(d.url + "/api/v1/auth/refresh", {
      method: "OPTIONS", headers: { origin: ORIGIN, "access-control-request-method": "POST", "access-control-request-headers": "x-ferngrove-csrf,content-type" },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get("access-control-allow-origin"), ORIGIN);
    assert.equal(pre.headers.get("access-control-allow-credentials"), "true");
    assert.match(pre.headers.get("access-control-allow-headers"), /X-Ferngrove-CSRF/);
    const r = await api.get("/api/v1/account", { origin: ORIGIN });
    assert.equal(r.status, 401);
    assert.match(r.headers.get("access-control-expose-headers"), /Retry-After.*Content-Range/);
    const other = await api.get("/api/v1/account", { origin: "http://evil.test" });
    assert.equal(other.headers.get("access-control-allow-origin"), null);
    for (const x of [pre, r, other, await api.get("/api/nowhere")]) assert.ok(Date.parse(x.headers.get("date")) > 0);
  });

  test("the clock offset moves the Date header and every expiry", async () => {
    const s = await emailSignIn(d, api, "clock@x.test");
    assert.equal(s.status, 200);
    await d.control("POST", "clock", { offsetMs: 3_600_000 });
    try {
      const r = await api.get("/api/v1/account", { authorization: `Bearer ${s.json.accessToken}` });
      assert.equal(r.json.code, "token_expired");
      assert.ok(Math.abs(Date.parse(r.headers.get("date")) - (Date.now() + 3_600_000)) < 5_000);
    } finally {
      await d.control("POST", "clock", { offsetMs: 0 });
    }
  });

  test("a mailed link and its code are one secret, used once, and expire", async () => {
    await api.post("/api/v2/auth/magic-link", { email: "Once@X.test", platform: "web" }, { origin: ORIGIN });
    const [m] = (await d.control("GET", "outbox?to=once@x.test")).messages;
    assert.equal(m.link, `${ORIGIN}/auth?token=${m.token}`);
    assert.match(m.code, /^[2-9A-HJKMNP-Z]{8}$/);
    assert.equal((await api.post("/api/v1/auth/verify", { token: m.token, device: device(1) })).status, 200);
    assert.equal((await api.post("/api/v1/auth/verify", { token: m.code, device: device(1) })).json.code, "invalid_token");

    await api.post("/api/v2/auth/magic-link", { email: "late@x.test", platform: "desktop" });
    const [late] = (await d.control("GET", "outbox?to=late@x.test")).messages;
    assert.match(late.link, /^ferngrove:\/\/app\/auth\?token=/);
    await d.control("POST", "clock", { offsetMs: 16 * 60_000 });
    try {
      assert.equal((await api.post("/api/v1/auth/verify", { token: late.code, device: device() })).json.code, "token_expired");
    } finally {
      await d.control("POST", "clock", { offsetMs: 0 });
    }
  });

  test("hand-off codes are single-use and expire; a device code needs its verifier", async () => {
    await api.post("/api/v2/auth/magic-link", { email: "ho@x.test", platform: "desktop" });
    const [m] = (await d.control("GET", "outbox?to=ho@x.test")).messages;
    const h = await api.post("/api/v1/auth/verify", { token: m.code, handoff: { client: "desktop" } });
    assert.equal(h.status, 200);
    assert.equal(h.json.handoff.expiresIn, 300);
    assert.equal(h.json.email, "ho@x.test");
    assert.equal(h.json.accessToken, undefined);
    const first = await api.post("/api/v1/auth/exchange", { code: h.json.handoff.code, device: device(7) });
    assert.equal(first.status, 200);
    assert.ok(first.json.refreshToken);
    const again = await api.post("/api/v1/auth/exchange", { code: h.json.handoff.code, device: device(7) });
    assert.equal(again.json.code, "invalid_code");

    const verifier = "v".repeat(43);
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    const codeFor = async () => (await api.post("/api/v1/auth/device-code", { code_challenge: challenge, code_challenge_method: "S256", grant: "cli" },
      { authorization: `Bearer ${first.json.accessToken}` })).json;
    const dc = await codeFor();
    assert.equal((await api.post("/api/v1/auth/exchange", { code: dc.code, code_verifier: "w".repeat(43), device: device(8) })).status, 401);
    assert.equal((await api.post("/api/v1/auth/exchange", { code: dc.code, code_verifier: verifier, device: device(8) })).status, 401, "spent by the wrong try");
    const dc2 = await codeFor();
    await d.control("POST", "clock", { offsetMs: 301_000 });
    try {
      assert.equal((await api.post("/api/v1/auth/exchange", { code: dc2.code, code_verifier: verifier, device: device(8) })).status, 401);
    } finally {
      await d.control("POST", "clock", { offsetMs: 0 });
    }
  });

  test("refresh rotates; the replaced token is superseded, not unknown; logout ends the device", async () => {
    const s = (await emailSignIn(d, api, "rot@x.test", device(2))).json;
    const r1 = await api.post("/api/v1/auth/refresh", { deviceId: s.deviceId, refreshToken: s.refreshToken });
    assert.equal(r1.status, 200);
    assert.notEqual(r1.json.refreshToken, s.refreshToken);
    assert.equal(r1.json.deviceId, s.deviceId);
    const stale = await api.post("/api/v1/auth/refresh", { deviceId: s.deviceId, refreshToken: s.refreshToken });
    assert.deepEqual([stale.status, stale.json.code], [409, "refresh_superseded"]);
    assert.equal((await api.post("/api/v1/auth/refresh", { deviceId: s.deviceId, refreshToken: "fgrt_nope" })).json.code, "invalid_refresh_token");
    assert.equal((await api.post("/api/v1/auth/refresh", { deviceId: s.deviceId })).json.error, "double_contract_violation");
    // The access token a refresh replaced lives to its expiry; logout ends both.
    const account = (token) => api.get("/api/v1/account", { authorization: `Bearer ${token}` });
    assert.deepEqual([(await account(s.accessToken)).status, (await account(r1.json.accessToken)).status], [200, 200]);
    assert.equal((await api.post("/api/v1/auth/logout", { deviceId: s.deviceId, refreshToken: r1.json.refreshToken })).status, 200);
    assert.equal((await api.post("/api/v1/auth/refresh", { deviceId: s.deviceId, refreshToken: r1.json.refreshToken })).json.code, "device_revoked");
    assert.deepEqual([(await account(s.accessToken)).json.code, (await account(r1.json.accessToken)).json.code], ["device_revoked", "device_revoked"]);
  });

  test("a browser session lives in cookies: no tokens in answers, refresh by cookie only", async () => {
    const s = await emailSignIn(d, api, "web@x.test", device(3, "web"));
    assert.equal(s.status, 200);
    assert.equal(s.json.accessToken, undefined);
    assert.equal(s.json.refreshToken, undefined);
    const set = s.headers.getSetCookie();
    assert.ok(set.some((c) => /^fg_at=fgat_.*Path=\/api; HttpOnly; SameSite=Lax/.test(c)), set.join(" | "));
    assert.ok(set.some((c) => /^fg_rt=fgrt_.*Path=\/api\/v1\/auth; HttpOnly; SameSite=Strict/.test(c)));
    const jar = set.map((c) => c.split(";")[0]).join("; ");
    assert.equal((await api.get("/api/v1/account", { cookie: jar })).json.email, "web@x.test");
    const r = await api.post("/api/v1/auth/refresh", { deviceId: s.json.deviceId }, { cookie: jar });
    assert.equal(r.status, 200);
    assert.equal(r.json.refreshToken, undefined);
    assert.equal((await api.post("/api/v1/auth/refresh", { deviceId: s.json.deviceId, refreshToken: "x" }, { cookie: jar })).json.error, "double_contract_violation");
  });

  test("device limit: ticket, list, remove with a vault proof, complete; the removed device is signed out", async () => {
    const email = "limit@x.test";
    const first = (await emailSignIn(d, api, email, device(10))).json;
    const { publicKey, privateKey } = generateKeyPairSync("ed25519");
    const raw = publicKey.export({ format: "der", type: "spki" }).subarray(12).toString("base64");
    const label = "ferngrove-vault-proof-v1";
    await d.control("POST", "accounts", { email, deviceLimit: 1, vault: { publicKey: raw, label, material: { kdfSalt: "c2FsdA==" } } });

    const refused = await emailSignIn(d, api, email, device(11));
    assert.equal(refused.status, 409);
    assert.equal(refused.json.code, "device_limit");
    assert.deepEqual([refused.json.max, refused.json.current, refused.json.expiresIn], [1, 1, 600]);
    const base = { ticket: refused.json.admissionTicket, fingerprint: device(11).fingerprint };
    assert.equal((await api.post("/api/v1/auth/admission/devices", { ...base, fingerprint: device(12).fingerprint })).json.code, "admission_ticket_invalid");
    const { devices } = (await api.post("/api/v1/auth/admission/devices", base)).json;
    assert.deepEqual(devices.map((x) => x.deviceId), [first.deviceId]);
    assert.equal((await api.post("/api/v1/auth/admission/complete", { ticket: base.ticket, device: device(11) })).json.code, "device_limit");

    const remove = () => api.post("/api/v1/auth/admission/devices/remove", { ...base, deviceId: first.deviceId });
    assert.equal((await remove()).json.code, "vault_proof_required");
    const ch = (await api.post("/api/v1/auth/admission/vault-challenge", base)).json;
    assert.equal(ch.vaultRequired, true);
    assert.deepEqual(ch.vault, { kdfSalt: "c2FsdA==" });
    const payload = (purpose) => [label, purpose, ch.challenge, first.accountId, first.deviceId].join("\n");
    const proofOf = (text) => sign(null, Buffer.from(text), privateKey).toString("base64");
    const wrong = await api.post("/api/v1/auth/admission/devices/remove", { ...base, deviceId: first.deviceId },
      { "x-vault-challenge": ch.challenge, "x-vault-proof": proofOf(payload("vault_key_rewrap")) });
    assert.equal(wrong.json.code, "vault_proof_invalid");
    const ch2 = (await api.post("/api/v1/auth/admission/vault-challenge", base)).json;
    const ok = await api.post("/api/v1/auth/admission/devices/remove", { ...base, deviceId: first.deviceId },
      { "x-vault-challenge": ch2.challenge, "x-vault-proof": proofOf([label, "device_revoke", ch2.challenge, first.accountId, first.deviceId].join("\n")) });
    assert.deepEqual(ok.json, { removed: true, current: 0, max: 1 });

    const done = await api.post("/api/v1/auth/admission/complete", { ticket: base.ticket, device: device(11) });
    assert.equal(done.status, 200);
    assert.equal(done.json.accountId, first.accountId);
    assert.equal((await api.post("/api/v1/auth/admission/complete", { ticket: base.ticket, device: device(11) })).json.code, "admission_ticket_invalid");
    const gone = await api.post("/api/v1/auth/refresh", { deviceId: first.deviceId, refreshToken: first.refreshToken });
    assert.deepEqual([gone.status, gone.json.code], [401, "device_revoked"]);
  });

  test("fault plan: status with Retry-After, an answer dropped after commit, mangled bodies, extended and cut answers", async () => {
    await d.control("POST", "faults", { path: "/api/v2/auth/magic-link", status: 429, code: "rate_limited", retryAfter: 7 });
    const limited = await api.post("/api/v2/auth/magic-link", { email: "f@x.test", platform: "web" });
    assert.deepEqual([limited.status, limited.json.code, limited.headers.get("retry-after")], [429, "rate_limited", "7"]);
    assert.equal((await api.post("/api/v2/auth/magic-link", { email: "f@x.test", platform: "web" })).status, 200, "a fault is used once");

    const [m] = (await d.control("GET", "outbox?to=f@x.test")).messages;
    await d.control("POST", "faults", { path: "/api/v1/auth/verify", drop: "after-commit" });
    await assert.rejects(api.post("/api/v1/auth/verify", { token: m.code, device: device(20) }));
    assert.equal((await api.post("/api/v1/auth/verify", { token: m.code, device: device(20) })).json.code, "invalid_token", "the dropped answer had spent the code");

    const s = (await emailSignIn(d, api, "f2@x.test", device(21))).json;
    const refresh = (rt) => api.post("/api/v1/auth/refresh", { deviceId: s.deviceId, refreshToken: rt });
    await d.control("POST", "faults", { path: "/api/v1/auth/refresh", body: "truncated" });
    const cut = await refresh(s.refreshToken);
    assert.equal(cut.json, null);
    assert.ok(cut.text.length > 0);
    await d.control("POST", "faults", { path: "/api/v1/auth/refresh", omit: ["refreshToken"], extend: { extra: 1 } });
    const thin = await refresh(s.refreshToken);
    assert.equal(thin.json.code, "refresh_superseded", "the truncated answer had rotated the token");

    await d.control("POST", "faults", { method: "GET", path: "/api/v1/account", delayMs: 300, body: "invalid-json" });
    const t0 = Date.now();
    const slow = await api.get("/api/v1/account", { authorization: `Bearer ${s.accessToken}` });
    assert.ok(Date.now() - t0 >= 280);
    assert.equal(slow.json, null);

    const log = (await d.control("GET", "requests?path=/api/v1/auth/verify")).requests;
    assert.ok(log.some((r) => r.status === 0), "a dropped answer is logged with status 0");
  });

  test("third-party id tokens: minted ones sign in, forged ones are not valid, a linked identity belongs to one account", async () => {
    const { id_token } = await d.control("POST", "idp/token", { provider: "google", email: "g@x.test", sub: "g-1" });
    const s = await api.post("/api/v2/auth/google", { id_token, device: device(30) });
    assert.equal(s.status, 200);
    assert.deepEqual([s.json.valid, s.json.activated], [true, true]);
    const forged = id_token.slice(0, -2) + (id_token.endsWith("A") ? "BB" : "AA");
    const bad = await api.post("/api/v1/auth/google", { id_token: forged, device: device(30) });
    assert.deepEqual([bad.status, bad.json.valid], [200, false]);
    // The last character carries two spare bits; A and B decode alike.
    const lastOnly = id_token.slice(0, -1) + (id_token.endsWith("A") ? "B" : "A");
    assert.equal((await api.post("/api/v1/auth/google", { id_token: lastOnly, device: device(30) })).json.valid, false);
    const apple = (await d.control("POST", "idp/token", { provider: "apple", email: "g@x.test", sub: "a-1" })).id_token;
    assert.equal((await api.post("/api/v1/auth/google", { id_token: apple, device: device(30) })).json.valid, false, "an Apple token is no Google token");

    const other = (await emailSignIn(d, api, "other@x.test", device(31))).json;
    const link = await api.post("/api/v1/auth/google", { id_token, link: true }, { authorization: `Bearer ${other.accessToken}` });
    assert.deepEqual([link.status, link.json.code], [409, "credential_already_linked"]);
    const linkApple = await api.post("/api/v2/auth/apple", { id_token: apple, link: true }, { authorization: `Bearer ${other.accessToken}` });
    assert.equal(linkApple.status, 200);
    const creds = (await api.get("/api/v1/auth/credentials", { authorization: `Bearer ${other.accessToken}` })).json.credentials;
    assert.deepEqual(creds.map((c) => c.kind).sort(), ["apple", "email"]);

    await d.control("POST", "accounts", { email: "g@x.test", activated: false });
    const inactive = await api.post("/api/v2/auth/google", { id_token, device: device(30) });
    assert.deepEqual([inactive.json.valid, inactive.json.activated, inactive.json.accessToken], [true, false, undefined]);
  });

  test("phone codes go to the outbox and sign in once", async () => {
    assert.equal((await api.post("/api/v1/auth/phone/send", { phone: "12345" })).json.code, "invalid_phone");
    await api.post("/api/v1/auth/phone/send", { phone: "+441234567890" });
    const [sms] = (await d.control("GET", "outbox?to=%2B441234567890")).messages;
    assert.match(sms.code, /^\d{6}$/);
    const v = await api.post("/api/v2/auth/phone/verify", { phone: "+441234567890", code: sms.code, device: device(40) });
    assert.equal(v.status, 200);
    assert.equal((await api.post("/api/v1/auth/phone/verify", { phone: "+441234567890", code: sms.code, device: device(40) })).json.code, "invalid_code");
  });

  test("the bot check, when on, takes a minted token from the body or the header, once", async () => {
    await d.control("POST", "config", { botCheck: true });
    try {
      const body = { email: "bot@x.test", platform: "web" };
      assert.equal((await api.post("/api/v2/auth/magic-link", body)).json.code, "bot_check_failed");
      const { token } = await d.control("POST", "bot-check/token");
      assert.equal((await api.post("/api/v2/auth/magic-link", { ...body, "cf-turnstile-response": token })).status, 200);
      assert.equal((await api.post("/api/v2/auth/magic-link", { ...body, "cf-turnstile-response": token })).status, 403);
      const t2 = (await d.control("POST", "bot-check/token")).token;
      assert.equal((await api.post("/api/v2/auth/magic-link", body, { "x-turnstile-token": t2 })).status, 200);
    } finally {
      await d.control("POST", "config", { botCheck: false });
    }
  });
});

test("without --strict a contract break gets the ordinary error; without --control there are no control routes", async () => {
  const d = await startDouble([]);
  try {
    const api = client(d.url);
    assert.equal((await api.post("/api/v1/auth/verify", { token: "t" })).json.code, "invalid_request");
    assert.equal((await api.post("/api/v1/auth/verify", { token: "x".repeat(70_000) })).status, 413);
    assert.equal((await api.get("/__double/outbox")).status, 404);
  } finally {
    await d.stop();
  }
});

test("tokens, codes and tickets never reach the log", async () => {
  const d = await startDouble(["--control", "--verbose", "--device-limit", "1"], { captureLog: true });
  const api = client(d.url);
  const secrets = [];
  try {
    const s = (await emailSignIn(d, api, "log@x.test", device(50))).json;
    const m = (await d.control("GET", "outbox?to=log@x.test")).messages[0];
    const r = (await api.post("/api/v1/auth/refresh", { deviceId: s.deviceId, refreshToken: s.refreshToken })).json;
    const lim = (await emailSignIn(d, api, "log@x.test", device(51))).json;
    await api.get(`/api/v1/account?auth=${r.accessToken}`, { authorization: `Bearer ${r.accessToken}` });
    secrets.push(m.token, m.code, s.accessToken, s.refreshToken, r.accessToken, r.refreshToken, lim.admissionTicket);
  } finally {
    await d.stop();
  }
  const log = d.log();
  assert.match(log, /POST \/api\/v1\/auth\/refresh 200/);
  for (const s of secrets) assert.ok(s && !log.includes(s), `a secret reached the log: ${s?.slice(0, 6)}…`);
});

// A declared length the body never reaches, or one over the limit, is
// answered at once or after the idle wait, never held open.
test("a client that leaves before its request is read broke no contract", async () => {
  const { request } = await import("node:http");
  const d = await startDouble(["--strict", "--control"]);
  try {
    // Held before its body is read, as a delayed answer is; the page goes
    // away meanwhile (a reload, a sign-out).
    await d.control("POST", "faults", { method: "GET", path: "/api/v1/account", delayMs: 500 });
    const req = request(`${d.url}/api/v1/account`, { method: "GET" });
    req.on("error", () => {});
    req.end();
    await new Promise((r) => setTimeout(r, 100));
    req.destroy();
    // Past the wait after which a body still open counts as cut short.
    await new Promise((r) => setTimeout(r, 6_000));
    const { violations } = await d.control("GET", "violations");
    assert.deepEqual(violations, []);
  } finally {
    await d.stop();
  }
});

test("a body over its limit by its Content-Length, or cut short of it, is refused instead of held open", async () => {
  const { request } = await import("node:http");
  const d = await startDouble(["--strict"]);
  const raw = (length, body) => new Promise((resolve, reject) => {
    const started = Date.now();
    const req = request(`${d.url}/api/v2/auth/magic-link`, {
      method: "POST", headers: { "content-type": "application/json", "content-length": String(length), "x-ferngrove-csrf": "1" },
    }, (res) => {
      let text = "";
      res.on("data", (c) => { text += c; });
      res.on("end", () => resolve({ status: res.statusCode, code: JSON.parse(text).code, ms: Date.now() - started }));
    });
    req.on("error", reject);
    req.write(body);
  });
  try {
    const big = await raw(999_999_999, "{}");
    assert.deepEqual([big.status, big.code], [400, "double_contract_violation"]);
    assert.ok(big.ms < 2_000, `answered after ${big.ms} ms`);
    const short = await raw(10, "{}");
    assert.deepEqual([short.status, short.code], [400, "double_contract_violation"]);
    assert.ok(short.ms < 8_000, `answered after ${short.ms} ms`);
  } finally {
    await d.stop();
  }
});
