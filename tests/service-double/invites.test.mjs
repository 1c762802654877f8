// The double's e-mail invitation route against its contract: a signed-in
// account's invitation lands in the outbox with its token, and what
// strict mode refuses (no session, another field, not an address, not a
// REQUEST).
import { after, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { startDouble } from "./spawn.mjs";
import { client, signedIn } from "./testing.mjs";

let d;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const ICS = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Tea\r\nEND:VEVENT\r\nEND:VCALENDAR";
const send = (body, headers) => client(d.url).post("/api/v1/invites/send", body, headers);

test("an invitation waits in the outbox under the address, with the token it answered", async () => {
  const { auth } = await signedIn(d, "host@x.test", 1);
  const r = await send({ to: "Guest@X.test", name: "Guest", title: "Tea", ics: ICS }, auth);
  assert.equal(r.status, 201, r.text);
  assert.match(r.json.inviteId, /^inv_[0-9a-f]{16}$/);
  const { messages } = await d.control("GET", "outbox?to=guest@x.test");
  assert.equal(messages.length, 1);
  assert.deepEqual([messages[0].kind, messages[0].title, messages[0].ics, messages[0].token], ["invite", "Tea", ICS, r.json.token]);
});

test("refusals", async () => {
  const { auth } = await signedIn(d, "host@x.test", 1);
  const ok = { to: "g@x.test", name: null, title: "Tea", ics: ICS };
  for (const [why, body, headers, status] of [
    ["no session", ok, {}, 401],
    ["another field", { ...ok, cc: "h@x.test" }, auth, 400],
    ["not an address", { ...ok, to: "nobody" }, auth, 400],
    ["not a request", { ...ok, ics: ICS.replace("METHOD:REQUEST", "METHOD:PUBLISH") }, auth, 400],
  ]) assert.equal((await send(body, headers)).status, status, why);
  assert.equal((await d.control("GET", "outbox?to=g@x.test")).messages.length, 0);
});
