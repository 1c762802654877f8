// The catalog codec and the change checks, without network: what a change
// must be before it is sealed, and what a fact that was moved, swapped or
// re-keyed on the way back fails with.
import { beforeEach, describe, expect, test } from "vitest";
import { installAuthSession, type AuthSession } from "../../api/client";
import { crypto } from "../../engines/crypto";
import { createExchangeClient } from "./client";
import { ACCOUNT_CATALOG_DOMAIN } from "./codec";
import { Sha256, sha256HexOfText } from "./sha256";
import { versionHash } from "./version";
import type { AuthoredChange, ExchangeClientApi, PayloadReference, SyncScope, WireFact } from "./types";

const key = new Uint8Array(32).fill(7);
const scope = (model: string, accountId = "acc_1"): SyncScope => ({ accountId, generation: "g1", deviceId: "dev_1", writerId: "w1", model });
const session = { mode: "token", getAccessToken: async () => "t", getIdentity: () => ({ accountId: "acc_1", deviceId: "dev_1" }) } as AuthSession & { getIdentity(): { accountId: string; deviceId: string } };
const client = (model: string, accountId = "acc_1"): ExchangeClientApi =>
  createExchangeClient({ scope: scope(model, accountId), session, catalogKey: () => ({ accountId, generation: "g1", key }) });
const ref = (id: string, byteLength = 10): PayloadReference => ({ id, byteLength, mediaType: "text/markdown" });
const task = (extra: Partial<AuthoredChange> = {}): AuthoredChange =>
  ({ collection: "tasks", id: "t1", kind: "put", version: { w1: 2, w2: 1 }, record: { id: "t1", title: "Buy fern" }, ...extra });
const asServed = (f: WireFact, seq = 1): WireFact => ({ ...f, seq, versionHash: versionHash(f.version), factId: versionHash(f.version) });
const codeOf = async (p: Promise<unknown>) => p.then(() => "resolved", (e: { code?: string }) => e.code);

beforeEach(() => { installAuthSession(session); });

test("the version hash is the SHA-256 of the sorted entries, the same in any order", () => {
  expect(versionHash({ w2: 1, w1: 2 })).toBe(versionHash({ w1: 2, w2: 1 }));
  expect(versionHash({ w1: 2, w2: 1 })).toBe(crypto.sha256Hex(new TextEncoder().encode('{"w1":2,"w2":1}')));
  // A writer id with a quote or a backslash is written as JSON writes it.
  expect(versionHash({ 'q"\\': 1, a: 1 })).toBe(crypto.sha256Hex(new TextEncoder().encode(`{"a":1,${JSON.stringify('q"\\')}:1}`)));
  expect(versionHash({ a: 1, 'q"\\': 1 })).toBe(versionHash({ 'q"\\': 1, a: 1 }));
  // Writer ids that look like array indices are listed by the object in
  // numeric order; the text still orders them by code unit.
  expect(versionHash({ 9: 1, 10: 2, a: 3 })).toBe(crypto.sha256Hex(new TextEncoder().encode('{"10":2,"9":1,"a":3}')));
  // The same version asked twice (the second from the kept hashes).
  expect(versionHash({ w9: 4 })).toBe(versionHash({ w9: 4 }));
  expect(versionHash({ w9: 4 })).toBe(crypto.sha256Hex(new TextEncoder().encode('{"w9":4}')));
  const bad: [unknown, string][] = [
    [{}, "v2_invalid_version"], [{ w1: 0 }, "v2_invalid_version"], [{ w1: 1.5 }, "v2_invalid_version"], [[1], "v2_invalid_version"],
    [{ "wé": 1 }, "v2_unsupported_writer_encoding"], [{ ["w".repeat(257)]: 1 }, "v2_unsupported_writer_encoding"],
  ];
  for (const [v, code] of bad) expect(() => versionHash(v as never), JSON.stringify(v)).toThrow(code);
  // The script SHA-256 against the engine's, across block boundaries.
  for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 1000]) {
    const text = "é".repeat(n >> 1) + "w".repeat(n - (n >> 1));
    expect(sha256HexOfText(text), String(n)).toBe(crypto.sha256Hex(new TextEncoder().encode(text)));
  }
});

test("SHA-256 of bytes handed over in pieces is that of the whole, wherever the pieces end", () => {
  const bytes = Uint8Array.from({ length: 3000 }, (_, i) => (i * 37) & 255);
  for (const cuts of [[], [0], [1, 2], [55], [56], [63, 64], [64, 128], [65, 1000, 2999], [3000]]) {
    const h = new Sha256();
    let at = 0;
    for (const c of [...cuts, bytes.length]) { h.update(bytes.subarray(at, c)); at = c; }
    expect(h.hex(), JSON.stringify(cuts)).toBe(crypto.sha256Hex(bytes));
  }
  for (const n of [0, 55, 56, 64, 119, 120]) expect(new Sha256().update(bytes.subarray(0, n)).hex(), String(n)).toBe(crypto.sha256Hex(bytes.subarray(0, n)));
});

test("a change round-trips through the sealed catalog; the service sees no record text", async () => {
  const c = client("tasks");
  const fact = await c.prepare(task());
  expect(fact).toMatchObject({ collection: "tasks", recordId: "t1", action: "upsert", version: { w1: 2, w2: 1 } });
  expect(JSON.stringify(fact)).not.toContain("Buy fern");
  const inside = JSON.parse(crypto.decrypt(fact.sealedCatalog, key));
  expect(inside).toMatchObject({ v: 1, domain: ACCOUNT_CATALOG_DOMAIN, accountId: "acc_1", generation: "g1" });
  expect(await c.decodePrepared(asServed(fact, 7))).toEqual({ ...task(), seq: 7, versionHash: versionHash(task().version) });
  const del = await c.prepare({ collection: "tasks", id: "t1", kind: "delete", version: { w1: 3 } });
  expect((await c.decodePrepared(asServed(del))).kind).toBe("delete");
});

describe("authored changes and bindings", () => {
  const cases: [string, string, AuthoredChange, PayloadReference | null, PayloadReference[] | null, string][] = [
    ["another collection", "tasks", task({ collection: "notes" }), null, null, "v2_record_address_mismatch"],
    ["a record with another id", "tasks", task({ record: { id: "t2" } }), null, null, "v2_record_address_mismatch"],
    ["a put without its record", "tasks", task({ record: undefined }), null, null, "v2_missing_put_record"],
    ["an unknown kind", "tasks", task({ kind: "patch" as never }), null, null, "v2_invalid_authored_change"],
    ["a version without this writer", "tasks", task({ version: { w2: 1 } }), null, null, "v2_missing_author_writer"],
    ["a number JSON cannot hold", "tasks", task({ record: { id: "t1", n: Number.NaN } }), null, null, "v2_non_json_number"],
    ["auxiliary without a main payload", "tasks", task(), null, [ref("a")], "v2_invalid_auxiliary_references"],
    ["three auxiliary payloads", "tasks", task(), ref("m"), [ref("a"), ref("b"), ref("c")], "v2_invalid_auxiliary_references"],
    ["an auxiliary id equal to the main", "tasks", task(), ref("m"), [ref("m")], "v2_invalid_auxiliary_references"],
    ["a reference with a NUL in its id", "tasks", task(), ref("a\0b"), null, "v2_invalid_payload_reference"],
    ["a reference with a negative size", "tasks", task(), ref("a", -1), null, "v2_invalid_payload_reference"],
    ["a File whose body is another payload", "files", { collection: "files", id: "f", kind: "put", version: { w1: 1 }, record: { id: "f", bodyRef: ref("b") } }, ref("x"), null, "v2_file_body_binding_mismatch"],
    ["a File without its waveform", "files", { collection: "files", id: "f", kind: "put", version: { w1: 1 }, record: { id: "f", bodyRef: ref("b"), audioWaveformRef: ref("w") } }, ref("b"), null, "v2_file_auxiliary_binding_mismatch"],
    ["a File with its body inline", "files", { collection: "files", id: "f", kind: "put", version: { w1: 1 }, record: { id: "f", content: "# hi" } }, null, null, "v2_file_body_clear_or_inline_unsupported"],
    ["media without its payload", "media", { collection: "media", id: "m", kind: "put", version: { w1: 1 }, record: { id: "m" } }, null, null, "v2_media_payload_binding_mismatch"],
    ["history content with two payloads", "historyContents", { collection: "historyContents", id: "h", kind: "put", version: { w1: 1 }, record: { id: "h" } }, ref("p"), [ref("q")], "v2_history_payload_binding_mismatch"],
    ["a history snapshot holding its content", "historySnapshots", { collection: "historySnapshots", id: "s", kind: "put", version: { w1: 1 }, record: { id: "s", content: "old text" } }, null, null, "v2_history_inline_snapshot_forbidden"],
  ];
  test.each(cases)("%s is refused", async (_name, model, change, main, aux, code) => {
    expect(await codeOf(client(model).prepare(change, main, aux))).toBe(code);
  });

  test("a File with exactly its body and auxiliary payloads is taken, in any order of the auxiliaries", async () => {
    const c = client("files");
    const record = { id: "f", bodyRef: ref("b"), audioWaveformRef: ref("w"), imageEditStackRef: ref("e") };
    const fact = await c.prepare({ collection: "files", id: "f", kind: "put", version: { w1: 1 }, record }, ref("b"), [ref("e"), ref("w")]);
    const back = await c.decodePrepared(asServed(fact));
    expect([back.payloadRef?.id, back.auxiliaryPayloadRefs?.map((r) => r.id)]).toEqual(["b", ["e", "w"]]);
  });
});

test("a fact changed on the way back fails with what was changed", async () => {
  const c = client("tasks");
  const fact = asServed(await c.prepare(task()));
  const other = asServed(await c.prepare(task({ id: "t2", record: { id: "t2" } })));
  const second = { ...session, getIdentity: () => ({ accountId: "acc_2", deviceId: "dev_1" }) } as typeof session;
  installAuthSession(second);
  const foreign = asServed(await createExchangeClient({
    scope: scope("tasks", "acc_2"), session: second, catalogKey: () => ({ accountId: "acc_2", generation: "g1", key }),
  }).prepare(task()));
  installAuthSession(session);
  const cases: [string, WireFact, string][] = [
    ["moved to another record", { ...fact, recordId: "t2" }, "v2_catalog_binding_mismatch"],
    ["another record's catalog", { ...fact, sealedCatalog: other.sealedCatalog }, "v2_catalog_binding_mismatch"],
    ["a version that is not the catalog's", { ...fact, version: { w1: 9 }, versionHash: versionHash({ w1: 9 }), factId: undefined }, "v2_catalog_binding_mismatch"],
    ["a version hash that is not the version's", { ...fact, versionHash: versionHash({ w1: 1 }) }, "v2_fact_identity_mismatch"],
    ["a fact id that is not the hash", { ...fact, factId: "f".repeat(64) }, "v2_fact_identity_mismatch"],
    ["a payload the catalog does not name", { ...fact, payloadRef: ref("p") }, "v2_catalog_binding_mismatch"],
    ["a key id on the account scope", { ...fact, keyId: 1 }, "v2_unexpected_scope_key"],
    ["a catalog of another account", foreign, "v2_catalog_scope_mismatch"],
    ["a flipped ciphertext", { ...fact, sealedCatalog: { ...fact.sealedCatalog, ciphertext: "A" + fact.sealedCatalog.ciphertext.slice(1) } }, "v2_catalog_authentication_failed"],
    ["no seq", { ...fact, seq: undefined }, "v2_invalid_wire_fact"],
    ["another collection", { ...fact, collection: "notes" }, "v2_invalid_wire_fact"],
  ];
  for (const [name, f, code] of cases) expect(await codeOf(c.decodePrepared(f)), name).toBe(code);
});

test("a version hash seen before still has to be the hash of the fact's version", async () => {
  const c = client("tasks");
  const fact = asServed(await c.prepare(task()));
  // Decoded once, the hash is known from then on.
  expect((await c.decodePrepared(fact)).version).toEqual({ w1: 2, w2: 1 });
  const cases: [string, unknown, string][] = [
    ["another count", { w1: 3, w2: 1 }, "v2_fact_identity_mismatch"],
    ["one more writer", { w1: 2, w2: 1, w3: 1 }, "v2_fact_identity_mismatch"],
    ["one writer fewer", { w1: 2 }, "v2_fact_identity_mismatch"],
    ["a count as text", { w1: "2", w2: 1 }, "v2_invalid_version"],
    ["no writers", {}, "v2_invalid_version"],
    ["a list", [2, 1], "v2_invalid_version"],
    ["the same entries in another order", { w2: 1, w1: 2 }, "resolved"],
  ];
  for (const [name, version, code] of cases) expect(await codeOf(c.decodePrepared({ ...fact, version } as WireFact)), name).toBe(code);
});

test("scopes: every field given, a shared scope needs its keys and refuses payloads", async () => {
  expect(() => createExchangeClient({ scope: { ...scope("tasks"), writerId: "" }, session, catalogKey: () => null })).toThrow("v2_invalid_scope");
  expect(() => createExchangeClient({ scope: scope("tasks", "gs_team"), session, catalogKey: () => null })).toThrow("v2_scope_keys_required");
  const shared = { scopeId: "gs_team", generation: "g1", current: { keyId: 2, key }, keysById: new Map([[1, new Uint8Array(32).fill(1)], [2, key]]) };
  expect(() => createExchangeClient({ scope: scope("tasks", "gs_team"), session, catalogKey: () => null, sharedScope: shared, migration: { token: () => "t", generation: "g2" } })).toThrow("v2_invalid_scope");
  const c = createExchangeClient({ scope: scope("tasks", "gs_team"), session, catalogKey: () => null, sharedScope: shared });
  const fact = await c.prepare(task());
  expect(fact.keyId).toBe(2);
  expect((await c.decodePrepared(asServed(fact))).id).toBe("t1");
  expect(await codeOf(c.prepare(task(), ref("p")))).toBe("v2_scope_payloads_unsupported");
  const keyless = createExchangeClient({ scope: scope("tasks", "gs_team"), session, catalogKey: () => null, sharedScope: { ...shared, current: { keyId: 0, key } } });
  expect(await codeOf(keyless.prepare(task()))).toBe("v2_scope_key_unavailable");
  expect(await codeOf(c.decodePrepared({ ...asServed(fact), keyId: undefined }))).toBe("v2_scope_key_required");
  expect(await codeOf(c.decodePrepared({ ...asServed(fact), keyId: 1 }))).toBe("v2_catalog_authentication_failed");
  expect(await codeOf(c.reserve("t1", { reference: ref("p"), ciphertextBytes: 50, ciphertextSha256: "0".repeat(64) }))).toBe("v2_scope_payloads_unsupported");
  expect(await codeOf(client("tasks").prepare(task()).then(() => createExchangeClient({ scope: scope("tasks"), session, catalogKey: () => ({ accountId: "acc_1", generation: "g0", key }) }).prepare(task())))).toBe("v2_catalog_key_unavailable");
});

test("paths: a shared scope posts under its scope id, a migration stage under the stage with a fresh token each time", async () => {
  const seen: { path: string; body: Record<string, unknown> }[] = [];
  const fetch = async (path: string, init?: { body?: unknown }) => {
    seen.push({ path, body: JSON.parse(new TextDecoder().decode(init?.body as Uint8Array)) });
    return new Response(JSON.stringify({ acceptedSeqs: [1] }), { status: 200 });
  };
  const shared = { scopeId: "gs_team/1", generation: "g1", current: { keyId: 1, key }, keysById: {} };
  const group = createExchangeClient({ scope: scope("tasks", "gs_team/1"), session, catalogKey: () => null, sharedScope: shared, fetch });
  await group.pushPrepared([await group.prepare(task())]);
  expect(seen[0].path).toBe("/api/v2/scopes/gs_team%2F1/push");
  expect(await codeOf(group.confirm("t1", ref("p")))).toBe("v2_scope_payloads_unsupported");

  let tokens = 0;
  const staged = createExchangeClient({
    scope: scope("tasks"), session, catalogKey: () => ({ accountId: "acc_1", generation: "g1", key }), fetch,
    migration: { token: () => `stage-${++tokens}`, generation: "g2" },
  });
  const fact = await staged.prepare(task());
  await staged.pushPrepared([fact]);
  await staged.pushPrepared([fact]);
  expect(seen.slice(-2).map((s) => [s.path, s.body.migration])).toEqual([
    ["/api/v2/migration/stage/push", { token: "stage-1", generation: "g2" }], ["/api/v2/migration/stage/push", { token: "stage-2", generation: "g2" }],
  ]);
  expect(await codeOf(staged.pullPage(0, "pol_1"))).toBe("v2_migration_stage_endpoint");
});
