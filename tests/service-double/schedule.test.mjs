// The double's schedule routes against their contract, over real HTTP to a
// child process running the store engine's service side: the owner
// publishes and revokes, a guest reads without credentials and claims with
// the bot check, and every refusal carries its status and code; the
// request log and the verbose output never hold the link's secret.
// Needs FG_ENGINES_DIST (the built engines).
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { startDouble } from "./spawn.mjs";
import { client } from "./testing.mjs";

const dist = process.env.FG_ENGINES_DIST;
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createStoreModule } = await import(pathToFileURL(join(dist, "store", "module.js")).href);
const store = createStoreModule(await glue.loadEngine(new Uint8Array(readFileSync(join(dist, "store", "ferngrove_store.wasm")))));
const J = JSON.parse;

let d;
before(async () => { d = await startDouble(["--strict", "--control", "--verbose", "--engines", dist], { captureLog: true }); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const api = () => client(d.url);
let n = 0;
const device = (k) => ({ deviceName: `Desktop ${k}`, platform: "linux", fingerprint: `fp_${String(k).padStart(16, "0")}`, clientMode: "native" });

async function owner() {
  const email = `o${++n}@x.test`;
  await api().post("/api/v2/auth/magic-link", { email, platform: "desktop" });
  const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
  const s = (await api().post("/api/v1/auth/verify", { token: messages.at(-1).code, device: device(n) })).json;
  const auth = { authorization: `Bearer ${s.accessToken}` };
  return { auth, call: (m, p, b) => api().call(m, p, b, auth) };
}

const now = () => new Date().toISOString();
// Every day 00:00–24:00 in UTC, hourly meetings, so a link always has slots.
function makeLink(extra = {}) {
  const day = [{ start: "00:00", end: "24:00" }];
  return J(store.v2SchedulingCreateLink({ name: "Office hours", timezone: "UTC", durationMinutes: 60, spacingMinutes: 60, noticeMinutes: 0,
    horizonDays: 2, weekdayHours: [day, day, day, day, day, day, day], ...extra }, null, now()));
}
const publication = (link, version = 1, busy = []) => J(store.v2SchedulingPublishLinkSealed(link, busy, version, now()));

// The guest's side as the booking page runs it.
async function guestClaim(link, pick = 0, headers = {}) {
  const seed = (await api().get(`/api/v1/schedule/${link.slug}`)).json;
  const snapshot = J(store.v2SchedulingOpenSnapshot(seed.ciphertext, link.secret, link.slug, seed.version));
  const slotId = seed.openSlotIds[pick];
  const plan = J(store.v2SchedulingPlanClaim(snapshot, link.slug, link.secret, slotId, seed.openSlotIds,
    { name: "Grace", email: "grace@example.org", guestTimezone: "Europe/Paris" }, now()));
  const sealed = J(store.v2SchedulingSealClaim(plan, snapshot.ownerPub));
  const body = { version: sealed.version, slotId, sealedBooking: Buffer.from(JSON.stringify(sealed.sealedBooking)).toString("base64"), proof: sealed.proof };
  return { body, seed, snapshot, res: await api().post(`/api/v1/schedule/${link.slug}/claims`, body, headers) };
}

describe("schedule", () => {
  test("publish, read without credentials, claim once, and the owner receives it", async () => {
    const o = await owner();
    const link = makeLink();
    const put = await o.call("PUT", `/api/v1/schedule/${link.slug}`, publication(link));
    assert.equal(put.status, 200, put.text);
    assert.equal(put.json.version, 1);
    const read = await fetch(`${d.url}/api/v1/schedule/${link.slug}`, { credentials: "omit" });
    assert.equal(read.status, 200);
    assert.equal(read.headers.get("cache-control"), "no-store");
    const seed = await read.json();
    assert.deepEqual(Object.keys(seed).sort(), ["ciphertext", "openSlotIds", "version"]);
    const first = seed.openSlotIds.length;
    assert.ok(first >= 24, String(first));

    const { body, res } = await guestClaim(link, 1);
    assert.equal(res.status, 201, res.text);
    assert.match(res.json.claimId, /^c_[0-9a-f]{24}$/);
    const again = await api().post(`/api/v1/schedule/${link.slug}/claims`, body);
    assert.equal(again.status, 409);
    assert.equal(again.json.code, "slot_unavailable");
    const after = (await api().get(`/api/v1/schedule/${link.slug}`)).json;
    assert.equal(after.openSlotIds.length, first - 1);
    assert.ok(!after.openSlotIds.includes(body.slotId));

    const claims = (await o.call("GET", `/api/v1/schedule/${link.slug}/claims`)).json.claims;
    assert.equal(claims.length, 1);
    const made = J(store.v2SchedulingMaterializeBooking(link, claims[0], [], now()));
    assert.equal(made.guest.name, "Grace");
    assert.equal(made.eventId, store.v2SchedulingBookingEventId(link.id, claims[0].claimId));
    const coverage = (await o.call("GET", `/api/v1/schedule/${link.slug}/coverage`)).json;
    assert.equal(coverage.claims, 1);
    assert.equal(coverage.openSlots, first - 1);
    assert.equal((await o.call("GET", "/api/v1/schedule")).json.links.length, 1);

    // Neither the request log nor the verbose lines hold the secret.
    const log = JSON.stringify((await d.control("GET", "requests")).requests) + d.log();
    assert.ok(!log.includes(link.secret));
    assert.ok(log.includes(`/api/v1/schedule/${link.slug}/claims`));
  });

  test("every claim refusal has its status and code", async () => {
    const o = await owner();
    const link = makeLink({ horizonDays: 1 });
    assert.equal((await o.call("PUT", `/api/v1/schedule/${link.slug}`, publication(link))).status, 200);
    const { body } = await guestClaim(link, 0);
    const post = (b, h) => api().post(`/api/v1/schedule/${link.slug}/claims`, b, h);
    const cases = [
      ["a proof that is not 64 lowercase hex digits", { ...body, proof: body.proof.toUpperCase() }, 400, "schedule_proof_malformed"],
      ["a proof made without the link's secret", { ...body, proof: "0".repeat(64) }, 403, "proof_invalid"],
      ["a slot the link never offered", { ...body, slotId: "f".repeat(32) }, 409, "slot_unknown"],
      ["an older version", { ...body, version: 0 }, 409, "snapshot_stale"],
      ["a booking too large", { ...body, sealedBooking: "A".repeat(9000) }, 413, "booking_too_large"],
    ];
    for (const [name, b, status, code] of cases) {
      const r = await post(b);
      assert.equal(r.status, status, `${name}: ${r.text}`);
      assert.equal(r.json.code, code, name);
    }
    // A newer publication makes claims on the old one stale.
    assert.equal((await o.call("PUT", `/api/v1/schedule/${link.slug}`, publication(link, 2))).status, 200);
    assert.equal((await post(body)).json.code, "snapshot_stale");
    assert.equal((await o.call("PUT", `/api/v1/schedule/${link.slug}`, publication(link, 2))).json.code, "version_stale");

    // The bot check: missing, a token never minted, then one that passes.
    await d.control("POST", "config", { botCheck: true });
    const fresh = await guestClaim(link, 0);
    assert.equal(fresh.res.json.code, "turnstile_missing");
    assert.equal((await post(fresh.body, { "x-turnstile-token": "made-up" })).json.code, "turnstile_rejected");
    const { token } = await d.control("POST", "bot-check/token");
    assert.equal((await post(fresh.body, { "x-turnstile-token": token })).status, 201);
  });

  test("revoked is 410 for everyone, another owner is refused, and reads are rate-limited", async () => {
    const a = await owner();
    const b = await owner();
    const link = makeLink();
    assert.equal((await a.call("PUT", `/api/v1/schedule/${link.slug}`, publication(link))).status, 200);
    assert.equal((await b.call("PUT", `/api/v1/schedule/${link.slug}`, publication(link, 2))).json.code, "schedule_not_yours");
    assert.equal((await api().get("/api/v1/schedule/" + "A".repeat(22))).status, 404);
    await d.control("POST", "config", { scheduleReadsPerMinute: 2 });
    assert.equal((await api().get(`/api/v1/schedule/${link.slug}`)).status, 200);
    assert.equal((await api().get(`/api/v1/schedule/${link.slug}`)).status, 200);
    const limited = await api().get(`/api/v1/schedule/${link.slug}`);
    assert.equal(limited.status, 429);
    assert.equal(limited.headers.get("retry-after"), "60");
    await d.control("POST", "config", { scheduleReadsPerMinute: 120 });
    assert.equal((await a.call("DELETE", `/api/v1/schedule/${link.slug}`)).json.revoked, true);
    assert.equal((await api().get(`/api/v1/schedule/${link.slug}`)).status, 410);
    assert.equal((await a.call("PUT", `/api/v1/schedule/${link.slug}`, publication(link, 3))).status, 410);
    assert.equal((await api().post(`/api/v1/schedule/${link.slug}/claims`, { version: 1 })).status, 410);
  });
});
