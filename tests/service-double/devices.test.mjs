// The device channel: delivery between two devices of one account, once per
// message id, paged and acknowledged; the long poll answering when a message
// arrives; and what it refuses.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { startDouble } from "./spawn.mjs";
import { client, signedIn } from "./testing.mjs";

let d;
let n = 0;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));
const call = (...args) => client(d.url).call(...args);

// Two devices of one account (and a third of another).
async function devices() {
  const email = `dev${++n}@x.test`;
  const a = await signedIn(d, email, 1);
  const b = await signedIn(d, email, 2);
  const other = await signedIn(d, `other${n}@x.test`, 3);
  return { a, b, other };
}
const sealed = { v: 1, epk: "AAAA", salt: "AAAA", pv: 1, nonce: "AAAA", ciphertext: "AAAA" };
const send = (from, to, message) => call("POST", "/api/v1/devices/messages", { to: to.s.deviceId, message: { sealed, ...message } }, from.auth);

describe("device channel", () => {
  test("a message reaches the other device once, names its sender, and goes when acknowledged", async () => {
    const { a, b } = await devices();
    const first = await send(a, b, { id: "m1", kind: "envelope" });
    assert.equal(first.status, 201, first.text);
    assert.equal((await send(a, b, { id: "m1", kind: "envelope" })).json.duplicate, true);
    await send(a, b, { id: "f1", kind: "frame", subject: "oru.turn.r1.delta" });
    const all = (await call("GET", "/api/v1/devices/messages", undefined, b.auth)).json;
    assert.deepEqual(all.messages.map((m) => [m.from, m.message.id, m.message.subject]), [[a.s.deviceId, "m1", undefined], [a.s.deviceId, "f1", "oru.turn.r1.delta"]]);
    const paged = (await call("GET", `/api/v1/devices/messages?after=${all.messages[0].id}&limit=1`, undefined, b.auth)).json;
    assert.deepEqual([paged.messages.map((m) => m.message.id), paged.more, paged.cursor], [["f1"], false, all.messages[1].id]);
    assert.equal((await call("GET", "/api/v1/devices/messages", undefined, a.auth)).json.messages.length, 0, "the sender's own box is empty");
    assert.equal((await call("POST", "/api/v1/devices/messages/ack", { ids: [all.messages[0].id] }, b.auth)).json.acked, 1);
    assert.deepEqual((await call("GET", "/api/v1/devices/messages", undefined, b.auth)).json.messages.map((m) => m.message.id), ["f1"]);
  });

  test("the long poll answers as soon as a message arrives, and after its wait without one", async () => {
    const { a, b } = await devices();
    const started = Date.now();
    const polled = call("GET", "/api/v1/devices/bus?wait=20000", undefined, b.auth);
    await new Promise((r) => setTimeout(r, 200));
    await send(a, b, { id: "wake", kind: "envelope" });
    const got = await polled;
    assert.deepEqual(got.json.messages.map((m) => m.message.id), ["wake"]);
    assert.ok(Date.now() - started < 10_000, "answered on arrival, not at the end of the wait");
    const empty = await call("GET", `/api/v1/devices/bus?wait=300&after=${got.json.cursor}`, undefined, b.auth);
    assert.deepEqual([empty.status, empty.json.messages, empty.json.cursor], [200, [], got.json.cursor]);
  });

  test("refusals", async () => {
    const { a, b, other } = await devices();
    const cases = [
      ["another account's device", () => send(a, other, { id: "x", kind: "envelope" }), 404, "device_not_found"],
      ["itself", () => send(a, a, { id: "x", kind: "envelope" }), 400, "device_self"],
      ["unknown kind", () => send(a, b, { id: "x", kind: "shout" }), 400, "double_contract_violation"],
      ["frame without subject", () => send(a, b, { id: "x", kind: "frame" }), 400, "double_contract_violation"],
      ["bad id", () => send(a, b, { id: "a b", kind: "envelope" }), 400, "double_contract_violation"],
      ["unknown field", () => call("POST", "/api/v1/devices/messages", { to: b.s.deviceId, message: { id: "x", kind: "envelope", sealed, from: "me" } }, a.auth), 400, "double_contract_violation"],
      ["no session", () => call("GET", "/api/v1/devices/messages"), 401, "unauthorized"],
      ["page too large", () => call("GET", "/api/v1/devices/messages?limit=501", undefined, b.auth), 400, "double_contract_violation"],
      ["wait too long", () => call("GET", "/api/v1/devices/bus?wait=60000", undefined, b.auth), 400, "double_contract_violation"],
    ];
    for (const [name, run, status, code] of cases) {
      const r = await run();
      assert.deepEqual([r.status, r.json?.code], [status, code], `${name}: ${r.text}`);
    }
  });
});
