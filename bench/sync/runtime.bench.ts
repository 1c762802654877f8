// The sync runtime against the service double, measured in one run:
// - an idle window over every collection sends at most one heads request a
//   tick and nothing else (requests counted in the double's log over ten
//   ticks of a fake clock);
// - the bootstrap of 10,000 records (start, pages, catch-up, hand-off,
//   decoding and merging into a fresh store) against fetching the same
//   bytes as one static file from a double serving files (target <= 3x);
//   the bootstrap's exchange alone (the same requests, answers decoded,
//   nothing stored) is printed beside it.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "vitest";
import { startDouble } from "../../tests/service-double/spawn.mjs";
import { syncedCollections } from "../../web/src/core/store/declarations";
import { indexedDbDatabases } from "../../web/src/core/store/indexeddb";
import { BOOTSTRAP_PAGE_LIMIT } from "../../web/src/core/sync/driver";
import { freshSyncPage, signInTestDevice } from "../../web/src/core/sync/exchange/testkit";
import { fakeClock, memoryIndexedDb, memoryKeyRange } from "../../web/src/core/sync/testkit";
import { deriveCatalogKey, openWorkspaceSync } from "../../web/src/core/sync/workspace";

const median = (xs: number[]) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
const overrides = { read: () => undefined, write: () => undefined, remove: () => undefined };

test("an idle window: heads requests per tick", async () => {
  const d = await startDouble(["--control"]);
  try {
    await freshSyncPage(d);
    const dev = await signInTestDevice(d, "idle@x.test");
    dev.install();
    const db = await indexedDbDatabases({ factory: () => memoryIndexedDb(), keyRange: memoryKeyRange }).open(dev.accountId, dev.generation);
    const clock = fakeClock(0, () => 0.5);
    const sync = openWorkspaceSync({
      adapter: db.adapter, identity: { accountId: dev.accountId, deviceId: dev.deviceId, generation: dev.generation, writerId: "idle-writer" },
      session: dev.session, vaultKey: () => dev.key.key, vaultUnlocked: () => true, platform: "browser", overrides, clock, baseUrl: d.url,
      page: { online: () => true, visible: () => true, listen: () => () => undefined },
    });
    await sync.runtime.start();
    // Let the first sync of every collection finish.
    for (let i = 0; i < 200 && sync.runtime.status().models.some((m) => m.held); i++) await clock.advance(100);
    await d.control("DELETE", "requests");
    const ticks = 10;
    let waited = 0;
    for (let i = 0; i < ticks; i++) {
      const wait = Math.min(...clock.pending());
      waited += wait;
      await clock.advance(wait);
    }
    const { requests } = await d.control("GET", "requests");
    const heads = requests.filter((r: { path: string }) => r.path === "/api/v2/sync/heads").length;
    const others = requests.length - heads;
    console.log(`idle window over ${syncedCollections().length} collections: ${ticks} ticks in ${(waited / 1000).toFixed(0)} s of page time, `
      + `${heads} heads request(s) (${(heads / ticks).toFixed(1)} a tick; target <= 1) and ${others} other request(s)`);
    sync.close();
    await db.close();
  } finally {
    await d.stop();
  }
}, 300_000);

test("a bootstrap of 10,000 records against one static file of the same bytes", async () => {
  const d = await startDouble(["--control"]);
  const dir = mkdtempSync(join(tmpdir(), "fg-bench-sync-"));
  try {
    await freshSyncPage(d);
    const a = await signInTestDevice(d, "boot@x.test", 1);
    a.install();
    // The catalog key the runtime derives from the vault key.
    const vaultKey = globalThis.crypto.getRandomValues(new Uint8Array(32));
    const catalogKey = await deriveCatalogKey(vaultKey, a.accountId, a.generation);
    const writer = a.client("tasks", { scope: a.scope("tasks", "seed-writer"), catalogKey: () => catalogKey });
    await writer.registerReplica();
    const N = 10_000;
    for (let i = 0; i < N; i += 64) {
      const facts = [];
      for (let j = i; j < Math.min(N, i + 64); j++) {
        facts.push(await writer.prepare({
          collection: "tasks", id: `task-${String(j).padStart(5, "0")}`, kind: "put", version: { "seed-writer": 1 },
          record: { id: `task-${String(j).padStart(5, "0")}`, title: `Task ${j}`, done: j % 3 === 0, priority: j % 4,
            _sync: { stamps: { title: [1, "seed-writer"], done: [1, "seed-writer"], priority: [1, "seed-writer"] }, alive: [{ k: "live", w: "seed-writer", n: 1 }], unions: {} } },
        }));
      }
      await writer.pushPrepared(facts);
    }

    // The exchange alone: every bootstrap page fetched and decoded; its
    // answers' bytes are the anchor's file.
    const b = await signInTestDevice(d, "boot@x.test", 2);
    b.install();
    const reader = b.client("tasks", { scope: b.scope("tasks", "reader-writer"), catalogKey: () => catalogKey });
    await reader.registerReplica();
    let bytes = 0;
    const exchangeOnly = async () => {
      const base = reader.bootstrapBase();
      const start = await reader.start({ ...base, protocolVersions: [2] });
      const fence = { fenceSeq: start.fenceSeq, policyToken: start.policyToken };
      let afterId: string | undefined;
      let n = 0;
      for (;;) {
        const page = await reader.page({ ...base, ...fence, protocolVersion: 2, ...(afterId ? { afterId } : {}), limit: BOOTSTRAP_PAGE_LIMIT });
        n += page.changes.length;
        if (page.complete || !page.nextAfterId) break;
        afterId = page.nextAfterId;
      }
      await reader.catchUp({ ...base, ...fence, protocolVersion: 2, afterSeq: fence.fenceSeq, limit: BOOTSTRAP_PAGE_LIMIT });
      await reader.acknowledgeHandoff({ ...base, ...fence, protocolVersion: 2, handoffSeq: fence.fenceSeq });
      return n;
    };
    await exchangeOnly();
    // The same bytes: the log as the pages carry it.
    const { facts } = await d.control("GET", "sync/log?email=boot%40x.test&collection=tasks");
    const body = JSON.stringify({ changes: facts });
    bytes = Buffer.byteLength(body);
    writeFileSync(join(dir, "bootstrap.json"), body);
    const files = await startDouble(["--serve", dir]);
    try {
      const fetchFile = async () => { const r = await fetch(`${files.url}/bootstrap.json`); JSON.parse(await r.text()); };
      const timed = async (work: () => Promise<unknown>) => { const t = performance.now(); await work(); return performance.now() - t; };
      const full = async (round: number) => {
        const db = await indexedDbDatabases({ factory: () => memoryIndexedDb(), keyRange: memoryKeyRange }).open(b.accountId, b.generation);
        const sync = openWorkspaceSync({
          adapter: db.adapter, identity: { accountId: b.accountId, deviceId: b.deviceId, generation: b.generation, writerId: `boot-${round}` },
          session: b.session, vaultKey: () => vaultKey, vaultUnlocked: () => true, platform: "browser", overrides, clock: fakeClock(), baseUrl: d.url,
          enabled: ["tasks", "userSettings"],
        });
        const ms = await timed(() => sync.runtime.requestSync({ collections: ["tasks"] }));
        const stored = (await db.adapter.query("tasks")).length;
        sync.close();
        await db.close();
        if (stored !== N) throw new Error(`stored ${stored} of ${N}`);
        return ms;
      };
      // The machine is shared: each round fetches the file right before
      // and after its bootstrap, and a round's ratio is against the mean
      // of the two; the ratios printed are the medians of the rounds'.
      const fileMs: number[] = []; const exMs: number[] = []; const fullMs: number[] = [];
      const exRatio: number[] = []; const fullRatio: number[] = [];
      for (let i = 0; i < 5; i++) {
        const before = await timed(fetchFile);
        const x = await timed(exchangeOnly);
        const y = await full(i);
        const after = await timed(fetchFile);
        const f = (before + after) / 2;
        fileMs.push(f); exMs.push(x); fullMs.push(y); exRatio.push(x / f); fullRatio.push(y / f);
      }
      const f = median(fileMs); const x = median(exMs); const y = median(fullMs);
      console.log(`bootstrap of ${N} records (${(bytes / 1e6).toFixed(1)} MB of facts): one static file ${f.toFixed(0)} ms; `
        + `the bootstrap exchange ${x.toFixed(0)} ms (${median(exRatio).toFixed(1)}x); the whole bootstrap into a fresh store ${y.toFixed(0)} ms `
        + `(${median(fullRatio).toFixed(1)}x; target <= 3x; ratio of the medians ${(y / f).toFixed(1)}x)`);
    } finally {
      await files.stop();
    }
  } finally {
    await d.stop();
    rmSync(dir, { recursive: true, force: true });
  }
}, 600_000);
