// The bootstrap of 10,000 records in the page, over the browser's own
// IndexedDB, against fetching the same bytes as one static file: device 1
// pushes the records through its exchange client, device 2 runs the
// bootstrap's exchange alone (pages fetched and decoded, nothing stored)
// and the whole bootstrap into a fresh store (merged and stored with their
// sync state), three rounds each, the file fetched between them; beside
// them the same rows written bare through the store's adapter.
import { installAuthSession } from "../../web/src/core/api/client";
import { cryptoReady } from "../../web/src/core/engines/crypto";
import { SignInSession } from "../../web/src/core/session/manager";
import { MemorySecrets, MemoryStorage, testDevice } from "../../web/src/core/session/testkit";
import { SYNC_URL_KEY } from "../../web/src/core/storage/keys";
import { indexedDbDatabases } from "../../web/src/core/store/indexeddb";
import { BOOTSTRAP_PAGE_LIMIT } from "../../web/src/core/sync/driver";
import { createExchangeClient } from "../../web/src/core/sync/exchange/client";
import type { CatalogKey, ExchangeClientApi } from "../../web/src/core/sync/exchange/types";
import { deriveCatalogKey, openWorkspaceSync } from "../../web/src/core/sync/workspace";

declare global {
  interface Window { syncBench: typeof bench }
}

const N = 10_000;
const median = (xs: number[]) => [...xs].sort((x, y) => x - y)[xs.length >> 1];
const overrides = { read: () => undefined, write: () => undefined, remove: () => undefined };
const vaultKey = crypto.getRandomValues(new Uint8Array(32));
const sessions: SignInSession[] = [];
let api = "";
let email = "";

async function signIn(n: number, code: () => Promise<string>) {
  const session = new SignInSession({ mode: "token", store: new MemorySecrets(), local: new MemoryStorage(), device: () => testDevice(n, "native") });
  installAuthSession(session);
  await fetch(`${api}/api/v2/auth/magic-link`, {
    method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify({ email, platform: "desktop" }),
  });
  await session.verifyMagicLink(await code());
  sessions[n] = session;
  return session;
}

async function control(path: string, init?: RequestInit) {
  return (await fetch(`${api}/__double/${path}`, init)).json();
}

async function device(n: number) {
  const session = await signIn(n, async () => (await control(`outbox?to=${encodeURIComponent(email)}`)).messages.at(-1).code);
  const id = session.getIdentity()!;
  const { generation } = await control(`accounts?email=${encodeURIComponent(email)}`);
  const key: CatalogKey = await deriveCatalogKey(vaultKey, id.accountId, generation);
  const client = (writerId: string): ExchangeClientApi => createExchangeClient({
    scope: { accountId: id.accountId, generation, deviceId: id.deviceId, writerId, model: "tasks" }, session, catalogKey: () => key, baseUrl: api,
  });
  return { session, id, generation, client };
}

const bench = {
  async seed(apiUrl: string, account: string) {
    api = apiUrl;
    email = account;
    localStorage.setItem(SYNC_URL_KEY, api);
    await control("accounts", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ email }) });
    const a = await device(1);
    const writer = a.client("seed-writer");
    await writer.registerReplica();
    for (let i = 0; i < N; i += 64) {
      const facts = [];
      for (let j = i; j < Math.min(N, i + 64); j++) {
        const id = `task-${String(j).padStart(5, "0")}`;
        facts.push(await writer.prepare({
          collection: "tasks", id, kind: "put", version: { "seed-writer": 1 },
          record: { id, title: `Task ${j}`, done: j % 3 === 0, priority: j % 4,
            _sync: { stamps: { title: [1, "seed-writer"], done: [1, "seed-writer"], priority: [1, "seed-writer"] }, alive: [{ k: "live", w: "seed-writer", n: 1 }], unions: {} } },
        }));
      }
      await writer.pushPrepared(facts);
    }
    writer.close();
  },

  async measure(fileUrl: string) {
    const b = await device(2);
    const reader = b.client("reader-writer");
    await reader.registerReplica();
    const exchangeOnly = async () => {
      const base = reader.bootstrapBase();
      const start = await reader.start({ ...base, protocolVersions: [2] });
      const fence = { fenceSeq: start.fenceSeq, policyToken: start.policyToken };
      let afterId: string | undefined;
      for (;;) {
        const page = await reader.page({ ...base, ...fence, protocolVersion: 2, ...(afterId ? { afterId } : {}), limit: BOOTSTRAP_PAGE_LIMIT });
        if (page.complete || !page.nextAfterId) break;
        afterId = page.nextAfterId;
      }
      await reader.catchUp({ ...base, ...fence, protocolVersion: 2, afterSeq: fence.fenceSeq, limit: BOOTSTRAP_PAGE_LIMIT });
      await reader.acknowledgeHandoff({ ...base, ...fence, protocolVersion: 2, handoffSeq: fence.fenceSeq });
    };
    const fetchFile = async () => { JSON.parse(await (await fetch(fileUrl)).text()); };
    const databases = indexedDbDatabases();
    const full = async (round: number) => {
      const generation = `${b.generation}-bench${round}`;
      const db = await databases.open(b.id.accountId, generation);
      const sync = openWorkspaceSync({
        adapter: db.adapter, identity: { accountId: b.id.accountId, deviceId: b.id.deviceId, generation: b.generation, writerId: `boot-${round}` },
        session: b.session, vaultKey: () => vaultKey, vaultUnlocked: () => true, platform: "browser", overrides, baseUrl: api,
        enabled: ["tasks", "userSettings"],
      });
      const t = performance.now();
      await sync.runtime.requestSync({ collections: ["tasks"] });
      const ms = performance.now() - t;
      const stored = (await db.adapter.query("tasks")).length;
      sync.close();
      await db.close();
      await databases.erase(b.id.accountId, generation);
      if (stored !== N) throw new Error(`stored ${stored} of ${N}`);
      return ms;
    };
    const timed = async (work: () => Promise<unknown>) => { const t = performance.now(); await work(); return performance.now() - t; };
    // The rows a bootstrap writes (each record with its sync state in its
    // row), written bare through the same adapter in transactions of a page
    // each.
    const bareWrites = async () => {
      const db = await databases.open(b.id.accountId, `${b.generation}-raw`);
      const t = performance.now();
      for (let p = 0; p < 10; p++) {
        await db.adapter.tx(async (ops) => {
          const w: Promise<unknown>[] = [];
          for (let i = 0; i < 1000; i++) {
            const id = `task-${p}-${i}`;
            w.push(ops.restore("tasks", { id, title: `Task ${i}`, done: false, priority: 1,
              _syncMeta: { version: { w: 1 }, stamps: { done: [1, "w"], priority: [1, "w"], title: [1, "w"] }, alive: [{ k: "live", w: "w", n: 1 }], unions: {} } }));
          }
          await Promise.all(w);
        });
      }
      const ms = performance.now() - t;
      await db.close();
      await databases.erase(b.id.accountId, `${b.generation}-raw`);
      return ms;
    };

    await fetchFile();
    await exchangeOnly();
    // The machine is shared: each round fetches the file right before and
    // after the rest, and a round's ratios are against the mean of the two;
    // the ratios answered are the medians of the rounds'.
    const fileMs: number[] = []; const exMs: number[] = []; const fullMs: number[] = []; const bareMs: number[] = [];
    const ratios = { exchange: [] as number[], whole: [] as number[], bare: [] as number[] };
    for (let i = 0; i < 5; i++) {
      const before = await timed(fetchFile);
      const x = await timed(exchangeOnly);
      const y = await full(i);
      const z = await bareWrites();
      const f = (before + await timed(fetchFile)) / 2;
      fileMs.push(f); exMs.push(x); fullMs.push(y); bareMs.push(z);
      ratios.exchange.push(x / f); ratios.whole.push(y / f); ratios.bare.push(z / f);
    }
    reader.close();
    return {
      file: median(fileMs), exchange: median(exMs), whole: median(fullMs), bare: median(bareMs),
      ratio: { exchange: median(ratios.exchange), whole: median(ratios.whole), bare: median(ratios.bare) },
    };
  },
};
// The harness waits for this; the page's crypto engine first, as the
// front end's entry waits for it.
void cryptoReady.then(() => { window.syncBench = bench; });
