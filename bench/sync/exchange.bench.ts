// The exchange client's catalog codec against its anchor, the bare crypto
// engine plus JSON on the same changes (target: prepare and decodePrepared
// at most 1.3x), and 64 payload reserves batched against 64 single
// requests to the service double (target: at least 10x fewer round trips),
// measured in one run.
import { test } from "vitest";
import { startDouble } from "../../tests/service-double/spawn.mjs";
import { installAuthSession } from "../../web/src/core/api/client";
import { crypto } from "../../web/src/core/engines/crypto";
import { createExchangeClient } from "../../web/src/core/sync/exchange/client";
import { sha256Hex } from "../../web/src/core/sync/exchange/payloads";
import { freshSyncPage, signInTestDevice } from "../../web/src/core/sync/exchange/testkit";
import { versionHash } from "../../web/src/core/sync/exchange/version";
import type { AuthoredChange, WireFact } from "../../web/src/core/sync/exchange/types";

const median = (xs: number[]) => [...xs].sort((x, y) => x - y)[xs.length >> 1];

function changes(n: number): AuthoredChange[] {
  return Array.from({ length: n }, (_, i) => ({
    collection: "tasks", id: `task-${i}`, kind: "put" as const, version: { "writer-1": 3 + (i % 5), "writer-2": 1 + (i % 3) },
    record: {
      id: `task-${i}`, title: `Repot the fern number ${i}`, description: "Water, soil and a larger pot. ".repeat(12), completed: i % 2 === 0,
      priority: 1 + (i % 4), dueDate: "2026-12-24", tagIds: ["garden", "weekly", `t${i % 7}`], sortOrder: i, createdAt: "2026-12-01T10:00:00.000Z",
      updatedAt: "2026-12-15T18:00:00.000Z", listId: "list-1", profileId: "p1",
    },
  }));
}

// The machine is shared: each round times the client and its anchor on
// the same block of changes back to back, in alternating order, and the
// ratio printed is the median of the rounds' ratios.
test("prepare and decodePrepared against bare encrypt/decrypt plus JSON", async () => {
  const key = new Uint8Array(32).fill(3);
  const session = { mode: "token" as const, getAccessToken: async () => "t", getIdentity: () => ({ accountId: "acc_1", deviceId: "dev_1" }) };
  installAuthSession(session);
  const client = createExchangeClient({
    scope: { accountId: "acc_1", generation: "g1", deviceId: "dev_1", writerId: "writer-1", model: "tasks" }, session,
    catalogKey: () => ({ accountId: "acc_1", generation: "g1", key }),
  });
  const list = changes(100);
  const served: WireFact[] = [];
  for (const c of list) { const f = await client.prepare(c); served.push({ ...f, seq: 1, versionHash: versionHash(f.version) }); }
  const sealed = list.map((c) => crypto.encrypt(JSON.stringify(c), key));
  const timed = async (work: () => Promise<void> | void) => { const t = performance.now(); await work(); return performance.now() - t; };
  const prepare = async () => { for (const c of list) await client.prepare(c); };
  const encrypt = () => { for (const c of list) crypto.encrypt(JSON.stringify(c), key); };
  const decode = async () => { for (const f of served) await client.decodePrepared(f); };
  const decrypt = () => { for (const x of sealed) JSON.parse(crypto.decrypt(x, key)); };
  const rounds = async (n: number, mine: () => Promise<void>, anchor: () => void) => {
    const ratios: number[] = []; const a: number[] = []; const b: number[] = [];
    for (let i = 0; i < n; i++) {
      let m: number, y: number;
      if (i % 2) { m = await timed(mine); y = await timed(anchor); } else { y = await timed(anchor); m = await timed(mine); }
      a.push(m); b.push(y); ratios.push(m / y);
    }
    return { mine: median(a) / list.length * 1000, anchor: median(b) / list.length * 1000, ratio: median(ratios) };
  };
  await rounds(10, prepare, encrypt);
  await rounds(10, decode, decrypt);
  const p = await rounds(60, prepare, encrypt);
  const q = await rounds(60, decode, decrypt);
  console.log(`prepare ${p.mine.toFixed(1)} µs per change, bare encrypt + JSON.stringify ${p.anchor.toFixed(1)} µs, ratio ${p.ratio.toFixed(2)}x (target <= 1.3x)`);
  console.log(`decodePrepared ${q.mine.toFixed(1)} µs per fact, bare decrypt + JSON.parse ${q.anchor.toFixed(1)} µs, ratio ${q.ratio.toFixed(2)}x (target <= 1.3x)`);
});

test("64 reserves batched against 64 single requests", async () => {
  const d = await startDouble(["--control"]);
  try {
    await freshSyncPage(d);
    const dev = await signInTestDevice(d, "bench@x.test");
    dev.install();
    const declarations = await Promise.all(Array.from({ length: 64 }, async (_, i) => {
      const bytes = new Uint8Array(140).fill(i);
      return { reference: { id: `p${i}`, byteLength: 100, mediaType: "text/plain" }, ciphertextBytes: 140, ciphertextSha256: await sha256Hex(bytes) };
    }));
    // The single client learns once (its first batch is answered 404) and
    // sends single requests from then on.
    await d.control("POST", "sync/config", { batching: false });
    const unbatched = dev.client("files", { scope: dev.scope("files", "writer-single") });
    await unbatched.registerReplica();
    await unbatched.reserve("f", { ...declarations[0], reference: { ...declarations[0].reference, id: "warm" } });
    const trips = async (batching: boolean, round: number) => {
      await d.control("POST", "sync/config", { batching });
      const c = batching ? dev.client("files", { scope: dev.scope("files", `writer-b${round}`) }) : unbatched;
      if (batching) await c.registerReplica();
      await d.control("DELETE", "requests");
      const t = performance.now();
      await Promise.all(declarations.map((decl) => c.reserve(`f${round}`, { ...decl, reference: { ...decl.reference, id: `${decl.reference.id}-${batching}-${round}` } })));
      const ms = performance.now() - t;
      const { requests } = await d.control("GET", "requests");
      return { ms, trips: requests.filter((r: { path: string }) => r.path.startsWith("/api/v2/sync/payload/")).length };
    };
    const batched: { ms: number; trips: number }[] = [];
    const single: { ms: number; trips: number }[] = [];
    for (let i = 0; i < 7; i++) { batched.push(await trips(true, i)); single.push(await trips(false, i)); }
    const b = { ms: median(batched.map((x) => x.ms)), trips: median(batched.map((x) => x.trips)) };
    const s = { ms: median(single.map((x) => x.ms)), trips: median(single.map((x) => x.trips)) };
    // A batch that waits for its timer would also show here: 64 items are
    // sent at once, without the 10 ms wait.
    console.log(`64 reserves: batched ${b.trips} round trip(s) in ${b.ms.toFixed(1)} ms, single ${s.trips} round trips in ${s.ms.toFixed(1)} ms; ${(s.trips / b.trips).toFixed(0)}x fewer round trips (target >= 10x), ${(s.ms / b.ms).toFixed(1)}x faster`);
  } finally {
    await d.stop();
  }
}, 120_000);
