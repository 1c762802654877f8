// The double's sharing-scope routes against their contract, over real HTTP
// to a child process: a maintainer's scope with people and roles, a
// reader's push refused while an editor's goes, the key id moving on by
// one, stop sharing refused while anyone remains, leaving, and what strict
// mode refuses.
import { after, before, beforeEach, test } from "node:test";
import assert from "node:assert/strict";
import { generateKeyPairSync } from "node:crypto";
import { startDouble } from "./spawn.mjs";
import { client, signedIn } from "./testing.mjs";

const SEALED = { v: 1, nonce: "bm9uY2U=", ciphertext: "Y2lwaGVy" };
const raw = (key) => key.export({ format: "der", type: "spki" }).subarray(-32).toString("base64");

let d;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const call = (...args) => client(d.url).call(...args);
let n = 0;

// A signed-in account with its messaging keys registered.
async function person() {
  const { auth } = await signedIn(d, `s${++n}@x.test`, n);
  const keys = await call("PUT", "/api/v1/messaging/keys", { publicKey: raw(generateKeyPairSync("x25519").publicKey) }, auth);
  assert.equal(keys.status, 200, keys.text);
  const scoped = (scopeId, endpoint, body, method = "POST") => call(method, `/api/v2/scopes/${scopeId}/${endpoint}`, body, auth);
  return { auth, fingerprint: keys.json.fingerprint, scoped, writerId: `w-${n}` };
}

test("a maintainer's scope: people, roles, a reader's push refused, the key moved on, stop sharing once nobody remains", async () => {
  const [ann, bob, cy, out] = [await person(), await person(), await person(), await person()];
  const made = await call("POST", "/api/v2/scopes", { kind: "taskList" }, ann.auth);
  assert.equal(made.status, 201, made.text);
  const { scopeId, generation } = made.json;
  assert.match(scopeId, /^gs_[0-9a-f]{16}$/);
  assert.deepEqual([made.json.role, made.json.keyId, made.json.members], ["maintainer", 1, [{ fingerprint: ann.fingerprint, role: "maintainer" }]]);

  assert.equal((await ann.scoped(scopeId, "members", { fingerprint: bob.fingerprint, role: "viewer" })).status, 200);
  assert.equal((await ann.scoped(scopeId, "members", { fingerprint: cy.fingerprint, role: "editor" })).status, 200);
  // Adding again keeps the role; only the role route changes it.
  assert.equal((await ann.scoped(scopeId, "members", { fingerprint: bob.fingerprint, role: "editor" })).json.role, "viewer");
  const seen = (await bob.scoped(scopeId, "members", undefined, "GET")).json;
  assert.equal(seen.role, "viewer");
  assert.deepEqual(seen.members.map((m) => m.role).sort(), ["editor", "maintainer", "viewer"]);

  // Refusals by who asks.
  const refused = [
    ["an outsider reads the people", () => out.scoped(scopeId, "members", undefined, "GET"), 403, "v2_scope_forbidden"],
    ["an editor adds someone", () => cy.scoped(scopeId, "members", { fingerprint: out.fingerprint, role: "viewer" }), 403, "v2_scope_maintainer_only"],
    ["a fingerprint nobody holds", () => ann.scoped(scopeId, "members", { fingerprint: "0".repeat(32), role: "viewer" }), 404, "messaging_identity_not_found"],
    ["the maintainer removes itself", () => ann.scoped(scopeId, "remove", { fingerprint: ann.fingerprint }), 409, "v2_scope_maintainer_stays"],
    ["the maintainer leaves", () => ann.scoped(scopeId, "leave", {}), 409, "v2_scope_maintainer_stays"],
    ["a key id that skips one", () => ann.scoped(scopeId, "key", { keyId: 3 }), 409, "v2_scope_key_stale"],
    ["stop sharing while people remain", () => ann.scoped(scopeId, "unshare", {}), 409, "v2_scope_unshare_group_remains"],
  ];
  for (const [what, ask, status, code] of refused) {
    const r = await ask();
    assert.deepEqual([r.status, r.json.code], [status, code], what);
  }

  // Writers push; a reader's push is refused, until the maintainer makes it an editor.
  const push = (p, record) => p.scoped(scopeId, "push", {
    writerId: p.writerId, changes: [{ collection: "tasks", recordId: record, version: { [p.writerId]: 1 }, action: "upsert", sealedCatalog: SEALED, keyId: 1 }],
  });
  for (const p of [ann, bob, cy]) assert.equal((await p.scoped(scopeId, "replica", { writerId: p.writerId })).json.accountId, scopeId);
  assert.deepEqual((await push(cy, "t1")).json.acceptedSeqs, [1]);
  const bobs = await push(bob, "t2");
  assert.deepEqual([bobs.status, bobs.json.code], [403, "v2_scope_read_only"]);
  assert.equal((await ann.scoped(scopeId, "role", { fingerprint: bob.fingerprint, role: "editor" })).status, 200);
  assert.deepEqual((await push(bob, "t2")).json.acceptedSeqs, [2]);

  // Removing someone: they are out at once; the key id moves on.
  assert.equal((await ann.scoped(scopeId, "remove", { fingerprint: cy.fingerprint })).status, 200);
  assert.equal((await cy.scoped(scopeId, "members", undefined, "GET")).json.code, "v2_scope_forbidden");
  assert.deepEqual((await ann.scoped(scopeId, "key", { keyId: 2 })).json, { scopeId, keyId: 2 });
  assert.deepEqual((await bob.scoped(scopeId, "current", { writerId: bob.writerId })).json, { scopeId, generation, keyId: 2 });

  assert.deepEqual((await bob.scoped(scopeId, "leave", {})).json, { scopeId, left: true });
  assert.deepEqual((await ann.scoped(scopeId, "unshare", {})).json, { scopeId, unshared: true });
  assert.equal((await ann.scoped(scopeId, "members", undefined, "GET")).json.code, "v2_scope_forbidden");
});

test("strict mode refuses bodies outside the contract", async () => {
  const ann = await person();
  const { scopeId } = (await call("POST", "/api/v2/scopes", { kind: "calendar" }, ann.auth)).json;
  const cases = [
    ["a kind of no scope", () => call("POST", "/api/v2/scopes", { kind: "folder" }, ann.auth)],
    ["a field of its own", () => call("POST", "/api/v2/scopes", { kind: "taskList", name: "x" }, ann.auth)],
    ["an upper-case fingerprint", () => ann.scoped(scopeId, "members", { fingerprint: "A".repeat(32), role: "viewer" })],
    ["the maintainer's role handed out", () => ann.scoped(scopeId, "members", { fingerprint: ann.fingerprint, role: "maintainer" })],
    ["a key id of 0", () => ann.scoped(scopeId, "key", { keyId: 0 })],
    ["unshare with a body", () => ann.scoped(scopeId, "unshare", { force: true })],
  ];
  for (const [what, ask] of cases) assert.equal((await ask()).json.code, "double_contract_violation", what);
});
