// Test support for the sync runtime: a fake clock.
import { IDBFactory } from "fake-indexeddb";
import type { SyncClock } from "./clock";
import type { DriverClient } from "./driver";
import type { AuthoredChangeShape } from "./journal";
import type { DecodedChange, WireFact } from "./exchange/types";

// A clock whose time moves only when a test advances it; timers due by then
// fire in order, each after the promise work the previous one started.
export function fakeClock(start = 0, random = () => 0): SyncClock & { advance(ms: number): Promise<void>; pending(): number[] } {
  let time = start;
  let nextId = 1;
  const timers = new Map<number, { at: number; fn: () => void }>();
  const settle = async () => {
    // IndexedDB work (fake-indexeddb) moves in macrotasks: give it a number
    // of turns so a timer's whole chain of storage steps runs.
    for (let i = 0; i < 40; i++) await new Promise((r) => globalThis.setTimeout(r, 0));
  };
  return {
    now: () => time,
    random,
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { at: time + Math.max(0, ms), fn });
      return id;
    },
    clearTimeout(h) { timers.delete(h as number); },
    pending: () => [...timers.values()].map((t) => t.at - time).sort((a, b) => a - b),
    async advance(ms) {
      const end = time + ms;
      await settle();
      for (;;) {
        const due = [...timers.entries()].filter(([, t]) => t.at <= end).sort(([ia, a], [ib, b]) => a.at - b.at || ia - ib)[0];
        if (!due) break;
        timers.delete(due[0]);
        time = Math.max(time, due[1].at);
        due[1].fn();
        await settle();
      }
      time = end;
      await settle();
    },
  };
}

// --- an in-memory service ------------------------------------------------------
// One log of facts per collection, idempotent by (record id, version hash)
// as the service is; the changes travel unsealed (the codec is the exchange
// client's, tested there). faults lets a test lose answers or shorten them.

interface Fact { seq: number; recordId: string; hash: string; change: AuthoredChangeShape }

export interface FakeFaults {
  // The next push is stored but its answer is lost.
  loseNextPushAnswer?: boolean;
  // Accept at most this many facts per push.
  maxAccept?: number;
  // Fails every request with this code (a halt, a network failure).
  failWith?: Error | null;
}

const hashOf = (v: Record<string, number>) => JSON.stringify(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : 1)));

export class FakeService {
  readonly logs = new Map<string, Fact[]>();
  readonly faults: FakeFaults = {};
  requests: { collection: string; endpoint: string }[] = [];
  headsRequests = 0;

  log(collection: string): Fact[] {
    let l = this.logs.get(collection);
    if (!l) this.logs.set(collection, (l = []));
    return l;
  }

  private note(collection: string, endpoint: string) {
    this.requests.push({ collection, endpoint });
    if (this.faults.failWith) throw this.faults.failWith;
  }

  heads(cursors: Map<string, number>): Set<string> {
    this.headsRequests++;
    if (this.faults.failWith) throw this.faults.failWith;
    return new Set([...cursors].filter(([c, n]) => this.log(c).length > n).map(([c]) => c));
  }

  client(collection: string, scope = { accountId: "acc", generation: "g1", deviceId: "dev", writerId: "w" }): DriverClient {
    const svc = this;
    const decoded = (f: Fact): DecodedChange => ({ ...structuredClone(f.change), seq: f.seq, versionHash: f.hash } as DecodedChange);
    const base = { deviceId: scope.deviceId, model: collection, scope: { ...scope, model: collection } };
    const proof = (fenceSeq: number) => ({ protocolVersion: 2 as const, model: collection, scope: base.scope, fenceSeq, policyToken: "pol_test" });
    return {
      bootstrapBase: () => structuredClone(base),
      async start() {
        svc.note(collection, "bootstrap/start");
        const head = svc.log(collection).length;
        return { ...proof(head), headSeq: head };
      },
      async page(req) {
        svc.note(collection, "bootstrap/page");
        const facts = svc.log(collection).filter((f) => f.seq <= req.fenceSeq);
        const ids = [...new Set(facts.map((f) => f.recordId))].sort().filter((id) => req.afterId === undefined || id > req.afterId);
        const pageIds = ids.slice(0, req.limit ?? 128);
        const changes = pageIds.flatMap((id) => facts.filter((f) => f.recordId === id).map(decoded));
        const last = pageIds.at(-1) ?? null;
        const complete = pageIds.length === ids.length;
        return { ...proof(req.fenceSeq), afterId: req.afterId ?? "", entityType: collection, changes, nextAfterId: complete ? null : last, complete };
      },
      async catchUp(req) {
        svc.note(collection, "bootstrap/catchup");
        const head = svc.log(collection).length;
        const facts = svc.log(collection).filter((f) => f.seq > req.afterSeq).slice(0, req.limit ?? 128);
        const nextSeq = facts.at(-1)?.seq ?? req.afterSeq;
        return { ...proof(req.fenceSeq), afterSeq: req.afterSeq, changes: facts.map(decoded), nextSeq, complete: nextSeq >= head };
      },
      async acknowledgeHandoff(req) {
        svc.note(collection, "bootstrap/handoff");
        return { model: collection, scope: base.scope, handoffSeq: req.handoffSeq, pullCursor: req.handoffSeq };
      },
      async prepare(change) {
        return { collection, recordId: change.id, version: change.version, action: "upsert", sealedCatalog: { plain: structuredClone(change) } } as unknown as WireFact;
      },
      async pushPrepared(facts) {
        svc.note(collection, "push");
        const log = svc.log(collection);
        const accepted: number[] = [];
        for (const f of facts) {
          if (svc.faults.maxAccept !== undefined && accepted.length >= svc.faults.maxAccept) break;
          const change = (f as unknown as { sealedCatalog: { plain: AuthoredChangeShape } }).sealedCatalog.plain;
          const hash = hashOf(change.version);
          const known = log.find((x) => x.recordId === change.id && x.hash === hash);
          const seq = known ? known.seq : log.length + 1;
          if (accepted.length && seq <= (accepted.at(-1) as number)) break;
          if (!known) log.push({ seq, recordId: change.id, hash, change: structuredClone(change) });
          accepted.push(seq);
        }
        if (svc.faults.loseNextPushAnswer) {
          svc.faults.loseNextPushAnswer = false;
          throw new TypeError("Failed to fetch");
        }
        return { acceptedSeqs: accepted, rest: facts.slice(accepted.length) };
      },
      async pullPage(cursor, _token, limit = 128) {
        svc.note(collection, "pull");
        const log = svc.log(collection);
        const facts = log.filter((f) => f.seq > cursor).slice(0, limit);
        const nextCursor = facts.at(-1)?.seq ?? cursor;
        return { changes: facts.map(decoded), nextCursor, observedHead: log.length, acknowledgedCursor: cursor, complete: nextCursor === log.length };
      },
    };
  }
}

// A fresh in-memory IndexedDB, for the suites and benchmarks outside web/.
export const memoryIndexedDb = () => new IDBFactory();
// The key ranges of those databases.
export { IDBKeyRange as memoryKeyRange } from "fake-indexeddb";

// A small seeded generator, so a failing history can be replayed.
export function rng(seed: number): () => number {
  let x = seed >>> 0 || 1;
  return () => ((x = (x * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}
