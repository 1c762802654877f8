// The workspace sync runtime of one window: the collections it syncs, their
// status, requestSync (shared when the same request is pending, strictly one
// after another otherwise), the catch-up scheduler, the broadcast channel to
// the other windows of the same writer, the device policy and halts.
import { rateLimitRetryAfterMs } from "../api/rateLimit";
import type { SyncClock } from "./clock";
import { pageClock, sleep } from "./clock";
import { syncCollection, type DriverClient, type DriverDeps, type PayloadStep } from "./driver";
import {
  AUTHORITY_CHANGED, HALTING_CODES, RATE_WINDOW_CODES, SyncError, isNetworkFailure, syncCode,
} from "./errors";
import type { SyncJournal } from "./journal";
import {
  AUTOMATIC_DELIVERY_KEY, POLICY_KEY, checkNextPolicy, effectivePolicy, firstPolicy, parsePolicy, strategyPolicy,
  type DevicePolicy, type EffectivePolicy, type PlatformKind,
} from "./policy";
import { collectionRegistry, type CollectionRegistry } from "./registry";
import { CatchUpScheduler } from "./scheduler";
import { HydrationQueue, catalogsFor, type HydrationItem, type NetworkInfo } from "./hydration";

export const LOCAL_COPY_RETRY_MS = 30_000;
export const RATE_RETRIES = 8;
export const RATE_WAIT_MIN_MS = 1_000;
// Collections of one request synced at once.
export const SYNC_CONCURRENCY = 8;

export interface SyncIdentity {
  accountId: string;
  deviceId: string;
  generation: string;
  writerId: string;
}

export interface ModelStatus {
  collection: string;
  cursor: number;
  observedHead: number;
  held: boolean;
  reason?: string;
}

export type InitialState =
  | { state: "ready" }
  | { state: "pending"; capabilities: string[] }
  | { state: "blocked"; capability: string; code: string };

export interface SyncStatus {
  identity: SyncIdentity;
  policy: DevicePolicy;
  effective: EffectivePolicy;
  automaticDelivery: boolean;
  initial: InitialState;
  models: ModelStatus[];
  hydration: { queued: number; completedBytes: number; totalBytes: number };
  halted: string | null;
}

export interface SyncRequest {
  collections?: string[];
  retryBlocked?: boolean;
  intent?: "prepare";
  awaitRateWindow?: boolean;
}

export interface SyncReport {
  synced: string[];
  // Served from their complete local copy while the network is away.
  local: string[];
}

// Where the local preference overrides live (never synchronised).
export interface LocalOverrides {
  read(key: string): unknown;
  write(key: string, value: unknown): void;
  remove(key: string): void;
}

export interface PageSignals {
  online(): boolean;
  visible(): boolean;
  // Subscribes to "online", visibility and focus changes.
  listen(on: { online(): void; visible(): void }): () => void;
}

export interface CatalogChannel {
  post(collections: string[]): void;
  close(): void;
}

export interface SyncRuntimeDeps {
  identity: SyncIdentity;
  journal: SyncJournal;
  // The exchange client of one collection (made once, kept for the runtime).
  client(collection: string): DriverClient;
  // A collection's sync starts; the answer ends it (the workspace exchange
  // waits for the steps of those under way).
  syncing?(collection: string): () => void;
  registerReplica(): Promise<unknown>;
  heads(cursors: Map<string, number>): Promise<Set<string>>;
  // GET "/api/v1/account": the account the service answers.
  account(): Promise<{ accountId: string }>;
  // Throws when the runtime no longer speaks for the signed-in session.
  assertAuthority(): void;
  payloads?: PayloadStep;
  payloadsLost?: DriverDeps["payloadsLost"];
  resolveConflicts?: DriverDeps["resolveConflicts"];
  platform: PlatformKind;
  overrides: LocalOverrides;
  page?: PageSignals;
  clock?: SyncClock;
  enabled?: string[];
  initial?: string[];
  // Opens the channel to the other windows; names received invalidate caches.
  channel?(onNames: (names: string[]) => void): CatalogChannel | null;
  // This window's caches of these collections are stale.
  invalidate?(collections: string[]): void;
  // The v2-sync cooldown left, in ms.
  cooldownMs?(): number;
  // The payloads the effective policy wants on this device and not here
  // yet, of the given catalogs or of all.
  hydrationItems?(policy: EffectivePolicy, catalogs?: string[]): Promise<HydrationItem[]>;
  network?: NetworkInfo;
  warn?(...args: unknown[]): void;
}

export interface SyncRuntime {
  status(): SyncStatus;
  subscribe(listener: (status: SyncStatus) => void): () => void;
  isUsable(collection: string): boolean;
  requestSync(options?: SyncRequest): Promise<SyncReport>;
  halted(): string | null;
  selectDeviceStrategy(strategy: string): Promise<DevicePolicy>;
  setDevicePolicy(policy: unknown): Promise<DevicePolicy>;
  setAutomaticDelivery(on: boolean): void;
  // From the store after a local write.
  localCommit(collections: Iterable<string>): void;
  // From the real-time channel.
  remoteHint(collections: Iterable<string>): void;
  readonly scheduler: CatchUpScheduler;
  readonly registry: CollectionRegistry;
  // Starts the first sync of the initial collections (and the scheduler once ready).
  start(): Promise<void>;
  close(): void;
}

const clone = <T>(v: T): T => structuredClone(v);

export function createSyncRuntime(deps: SyncRuntimeDeps): SyncRuntime {
  const clock = deps.clock ?? pageClock;
  const registry = collectionRegistry({ enabled: deps.enabled, initial: deps.initial });
  const warn = deps.warn ?? ((...a: unknown[]) => console.warn(...a));
  const cooldown = deps.cooldownMs ?? (() => rateLimitRetryAfterMs("v2-sync"));
  const online = () => deps.page?.online() ?? true;

  const models = new Map<string, ModelStatus>(registry.enabled.map((c) => [c, { collection: c, cursor: 0, observedHead: 0, held: true }]));
  const usable = new Set<string>();
  const fromLocalCopy = new Set<string>();
  let policy = parsePolicy(deps.overrides.read(POLICY_KEY)) ?? firstPolicy(deps.platform);
  let automatic = deps.overrides.read(AUTOMATIC_DELIVERY_KEY) !== false;
  let initial: InitialState = { state: "pending", capabilities: registry.initial.map((c) => `catalog:${c}`) };
  let halt: string | null = null;
  let closed = false;
  let replica: Promise<unknown> | null = null;
  const listeners = new Set<(s: SyncStatus) => void>();
  const hydration = { queued: 0, completedBytes: 0, totalBytes: 0 };

  const status = (): SyncStatus => ({
    identity: { ...deps.identity },
    policy: clone(policy),
    effective: effectivePolicy(policy),
    automaticDelivery: automatic,
    initial: clone(initial),
    models: [...models.values()].map((m) => ({ ...m })),
    hydration: { ...hydration },
    halted: halt,
  });
  const publish = () => {
    const s = status();
    for (const l of [...listeners]) {
      try { l(clone(s)); } catch (e) { warn("[sync] a status listener failed", e); }
    }
  };
  const authority = () => {
    if (closed) throw new SyncError(AUTHORITY_CHANGED);
    deps.assertAuthority();
  };

  const haltWith = (code: string) => {
    if (halt) return;
    halt = code;
    scheduler.stop();
    warn(`[sync] this workspace stopped syncing: ${code}`);
    publish();
  };
  const isHalting = (e: unknown) => HALTING_CODES.has(syncCode(e));

  // --- one collection --------------------------------------------------------
  const syncOne = async (collection: string) => {
    authority();
    await ensureReplica();
    const done = deps.syncing?.(collection);
    let result;
    try {
      result = await syncCollection({ journal: deps.journal, client: deps.client(collection), payloads: deps.payloads, payloadsLost: deps.payloadsLost, resolveConflicts: deps.resolveConflicts, check: authority }, collection);
    } finally {
      done?.();
    }
    authority();
    const model = models.get(collection) as ModelStatus;
    model.cursor = result.cursor;
    model.observedHead = result.observedHead;
    model.held = false;
    if (result.refused.length) model.reason = result.refused[0].code;
    else delete model.reason;
    usable.add(collection);
    fromLocalCopy.delete(collection);
    // What came in is a write to the shared store: this window's caches and
    // the other windows' go stale alike.
    if (result.pulled > 0) {
      deps.invalidate?.([collection]);
      channel?.post([collection]);
      // What came in may name payloads the policy wants on this device.
      void downloadsFor([collection]).catch((e) => warn("[sync] planning the downloads failed", e));
    }
    publish();
  };

  const ensureReplica = async () => {
    replica ??= deps.registerReplica().catch((e) => { replica = null; throw e; });
    await replica;
    authority();
  };

  const confirmByHeads = async (collections: string[]): Promise<Set<string>> => {
    const out = new Set<string>();
    if (collections.length < 2) return out;
    const pending = await deps.journal.pendingCollections();
    const cursors = new Map<string, number>();
    for (const c of collections) {
      if (pending.has(c)) continue;
      const s = await deps.journal.state(c);
      if (s.bootstrapped && s.policyToken) cursors.set(c, s.cursor);
    }
    if (cursors.size === 0) return out;
    await ensureReplica();
    const ahead = await deps.heads(cursors);
    authority();
    for (const [c, cursor] of cursors) {
      if (ahead.has(c)) continue;
      const model = models.get(c) as ModelStatus;
      model.cursor = cursor;
      model.observedHead = Math.max(model.observedHead, cursor);
      model.held = false;
      delete model.reason;
      usable.add(c);
      fromLocalCopy.delete(c);
      out.add(c);
    }
    if (out.size) publish();
    return out;
  };

  const hold = (collection: string, code: string) => {
    const model = models.get(collection) as ModelStatus;
    model.held = true;
    model.reason = code;
  };

  // Waits out the rate window when asked to, at most 8 times.
  const withRateWindow = async <T>(awaitRate: boolean, work: () => Promise<T>): Promise<T> => {
    for (let attempt = 0; ; attempt++) {
      try {
        return await work();
      } catch (e) {
        if (!awaitRate || attempt >= RATE_RETRIES || !RATE_WINDOW_CODES.has(syncCode(e))) throw e;
        await sleep(clock, Math.max(cooldown(), RATE_WAIT_MIN_MS));
        authority();
      }
    }
  };

  const accountCheck = async () => {
    if (cooldown() > 0) throw new SyncError("v2_client_cooldown", { status: 429 });
    let answer: { accountId: string };
    try {
      answer = await deps.account();
    } catch (e) {
      const status = (e as { status?: unknown })?.status;
      if (status === 429) {
        const text = e instanceof Error ? e.message : "";
        throw new SyncError(text.includes("client cooldown") ? "v2_client_cooldown" : "v2_sync_rate_limited", { status: 429, cause: e });
      }
      throw e;
    }
    if (answer.accountId !== deps.identity.accountId) throw new SyncError("workspace_session_changed");
  };

  // --- the local-copy fallback ----------------------------------------------
  // The retry goes through requestSync like any other sync: one beside a
  // write's or a tick's sync of the same collection would push the same
  // changes and upload the same bodies, and each fresh seal replaces the
  // other's declaration, so one of them reports the change refused. It
  // asks for what the local copy serves now, and the run keeps only those
  // still served from it once its turn comes (retryBlocked), so a sync that
  // went first leaves it nothing to send. One timer covers every collection
  // served from the local copy, whichever request first fell back to it.
  let localRetry: unknown = null;
  const retryLocalNow = () => {
    if (!fromLocalCopy.size || closed || halt) return;
    void requestSync({ collections: [...fromLocalCopy], intent: "prepare" }).catch(() => undefined);
  };
  const scheduleLocalRetry = () => {
    if (localRetry !== null || closed || halt) return;
    localRetry = clock.setTimeout(() => {
      localRetry = null;
      retryLocalNow();
    }, LOCAL_COPY_RETRY_MS);
  };

  const completeLocalCopy = async (collections: string[]) => {
    for (const c of collections) if (!(await deps.journal.state(c)).bootstrapped) return false;
    return true;
  };

  // --- a whole request -------------------------------------------------------
  const run = async (options: SyncRequest): Promise<SyncReport> => {
    if (closed) throw new SyncError(AUTHORITY_CHANGED);
    if (halt) throw new SyncError(halt);
    const listed = registry.select(options.collections);
    const retryBlocked = options.retryBlocked ?? true;
    const wanted = retryBlocked ? listed.filter((c) => !usable.has(c) || fromLocalCopy.has(c)) : listed;
    const report: SyncReport = { synced: [], local: [] };
    if (wanted.length === 0) return report;
    const awaitRate = options.awaitRateWindow ?? false;
    try {
      authority();
      await withRateWindow(awaitRate, accountCheck);
      authority();
    } catch (e) {
      return wholeFailure(e, wanted, options, report);
    }
    // Copies that are complete, hold nothing to push and whose head on the
    // service is where their cursor is: one heads request confirms them all,
    // without a pull each.
    let confirmed: Set<string>;
    try {
      confirmed = await confirmByHeads(wanted);
    } catch (e) {
      if (isHalting(e)) return wholeFailure(e, wanted, options, report);
      confirmed = new Set();
    }
    // The collections go a few at a time: their bootstrap and pull steps
    // meet in the workspace-wide exchange's requests instead of one request
    // each. A halt, a network failure or a lost authority lets the ones
    // under way finish and starts no more.
    const queue = wanted.filter((c) => !confirmed.has(c));
    const done = new Set<string>(confirmed);
    let stop: unknown = null;
    let firstFailure: unknown = null;
    const worker = async () => {
      while (queue.length > 0 && stop === null) {
        const collection = queue.shift() as string;
        try {
          await withRateWindow(awaitRate, () => syncOne(collection));
          done.add(collection);
        } catch (e) {
          if (isHalting(e) || syncCode(e) === AUTHORITY_CHANGED || isNetworkFailure(e, online())) {
            stop ??= e;
            return;
          }
          hold(collection, syncCode(e));
          firstFailure ??= e;
          publish();
        }
      }
    };
    await Promise.all(Array.from({ length: Math.min(SYNC_CONCURRENCY, queue.length) }, worker));
    report.synced = wanted.filter((c) => done.has(c));
    if (stop !== null) {
      if (!isHalting(stop) && syncCode(stop) === AUTHORITY_CHANGED) throw stop;
      return wholeFailure(stop, wanted.filter((c) => !done.has(c)), options, report);
    }
    if (firstFailure) throw firstFailure;
    return report;
  };

  const wholeFailure = async (e: unknown, remaining: string[], options: SyncRequest, report: SyncReport): Promise<SyncReport> => {
    const code = syncCode(e);
    for (const c of remaining) hold(c, code);
    if (isHalting(e)) {
      haltWith(code);
      throw e;
    }
    publish();
    if (options.intent === "prepare" && !halt && !closed && isNetworkFailure(e, online()) && (await completeLocalCopy(remaining))) {
      for (const c of remaining) {
        usable.add(c);
        fromLocalCopy.add(c);
        report.local.push(c);
      }
      publish();
      scheduleLocalRetry();
      return report;
    }
    throw e;
  };

  // Same collections and options share the pending run; others queue.
  const pending = new Map<string, Promise<SyncReport>>();
  let chain: Promise<unknown> = Promise.resolve();
  const requestSync = (options: SyncRequest = {}): Promise<SyncReport> => {
    if (closed) return Promise.reject(new SyncError(AUTHORITY_CHANGED));
    if (halt) return Promise.reject(new SyncError(halt));
    try {
      registry.select(options.collections);
    } catch (e) {
      return Promise.reject(e);
    }
    const key = JSON.stringify([options.collections ?? null, options.retryBlocked ?? true, options.intent ?? null, options.awaitRateWindow ?? false]);
    const shared = pending.get(key);
    if (shared) return shared;
    const next = chain.then(() => run(options)).then(
      (report) => { recoverBlocked(true); return report; },
      (e) => { recoverBlocked(false); throw e; },
    );
    chain = next.catch(() => undefined);
    const tracked = next.finally(() => pending.delete(key));
    pending.set(key, tracked);
    return tracked;
  };

  // --- scheduling ------------------------------------------------------------
  const scheduler: CatchUpScheduler = new CatchUpScheduler({
    clock,
    cursors: () => new Map([...models.values()].filter((m) => usable.has(m.collection) && !fromLocalCopy.has(m.collection)).map((m) => [m.collection, m.cursor])),
    allCursors: () => new Map([...models.values()].map((m) => [m.collection, m.cursor])),
    heads: async (cursors) => {
      authority();
      let ahead: Set<string>;
      try {
        ahead = await deps.heads(cursors);
      } catch (e) {
        if (isHalting(e)) haltWith(syncCode(e));
        throw e;
      }
      authority();
      return ahead;
    },
    // Held by a failure, or synced with changes the service refused: each
    // tick tries them again, at the tick's growing period. That includes a
    // collection whose first sync failed, which nothing else tries again
    // until a view opens it.
    failed: () => [...models.values()].filter((m) => m.reason !== undefined).map((m) => m.collection),
    pending: async () => [...(await deps.journal.pendingCollections())].filter((c) => registry.has(c)),
    isHeld: (c) => models.get(c)?.held ?? true,
    behind: (c) => {
      const m = models.get(c);
      return !!m && m.cursor < m.observedHead;
    },
    sync: async (collections) => { await requestSync({ collections, retryBlocked: false }); },
    isHalting: (e) => isHalting(e) || syncCode(e) === AUTHORITY_CHANGED,
    visible: () => deps.page?.visible() ?? true,
    realtimeConnected: () => false,
    report: (e) => warn("[sync] catch-up failed; trying again at the next tick", e),
  });
  const startScheduler = () => {
    if (automatic && initial.state === "ready" && !halt && !closed) scheduler.start();
  };

  // --- channel and page signals ---------------------------------------------
  const channel = deps.channel?.((names) => {
    const known = names.filter((n) => registry.has(n));
    if (known.length) deps.invalidate?.(known);
  }) ?? null;
  const stopCommits = deps.journal.onLocalCommit((written) => {
    if (closed) return;
    const names = [...written].filter((c) => registry.has(c));
    if (!names.length) return;
    channel?.post(names);
    runtime.localCommit(names);
  });
  const stopPage = deps.page?.listen({
    online: () => {
      retryLocalNow();
      scheduler.wake("online");
    },
    visible: () => {
      deps.invalidate?.(registry.enabled.filter((c) => registry.definition(c).staleWhenHidden));
      scheduler.wake("visible");
    },
  }) ?? (() => undefined);

  // --- background downloads ------------------------------------------------
  const network: NetworkInfo = deps.network ?? {
    online, hiddenInBrowser: () => deps.platform === "browser" && !(deps.page?.visible() ?? true), metered: () => false, storage: async () => null,
  };
  const downloads = new HydrationQueue({
    clock, policy: () => effectivePolicy(policy), net: network,
    onProgress: (p) => { Object.assign(hydration, p); publish(); },
  });
  const definitions = registry.enabled.map((c) => registry.definition(c));
  const planDownloads = async () => {
    if (!deps.hydrationItems || closed || halt) return;
    const effective = effectivePolicy(policy);
    const catalogs = catalogsFor(effective, definitions);
    if (catalogs.length) await requestSync({ collections: catalogs, intent: "prepare" }).catch(() => undefined);
    if (closed || halt) return;
    downloads.add(await deps.hydrationItems(effective));
  };
  // After a pull: only the catalogs that moved, without syncing them again.
  const downloadsFor = async (collections: string[]) => {
    if (!deps.hydrationItems || closed || halt) return;
    const effective = effectivePolicy(policy);
    const wanted = catalogsFor(effective, definitions).filter((c) => collections.includes(c));
    if (!wanted.length) return;
    const items = await deps.hydrationItems(effective, wanted);
    if (!closed && !halt) downloads.add(items);
  };

  const setPolicy = async (next: DevicePolicy) => {
    if (closed) throw new SyncError(AUTHORITY_CHANGED);
    deps.overrides.write(POLICY_KEY, next);
    policy = next;
    publish();
    void planDownloads().catch((e) => warn("[sync] planning the downloads failed", e));
    return clone(next);
  };

  const REST_CHUNK = 8;
  const syncRest = async () => {
    for (;;) {
      const rest = registry.enabled.filter((c) => !usable.has(c) && !(models.get(c)?.reason));
      if (!rest.length || closed || halt) return;
      // A chunk that fails leaves its collections held with the reason; the
      // next chunk still goes, and the scheduler tries the held ones again.
      const ok = await requestSync({ collections: rest.slice(0, REST_CHUNK) }).then(() => true, (e) => {
        warn("[sync] the first sync of some collections failed", e);
        return !isHalting(e) && syncCode(e) !== AUTHORITY_CHANGED;
      });
      if (!ok) return;
    }
  };

  // The first sync of the initial collections is done: catch-up, downloads
  // and the rest of the catalogs start. A start that failed (the service
  // was away, say) gets here later, once a request (the gate's retry, "Sync
  // now") has made the initial collections usable, instead of staying
  // blocked for the life of the window.
  const becomeReady = () => {
    if (closed || halt || initial.state === "ready") return;
    initial = { state: "ready" };
    publish();
    startScheduler();
    void planDownloads().catch((e) => warn("[sync] planning the downloads failed", e));
    // The rest of the catalogs right away, not at the first tick, a few
    // at a time: a view's request made meanwhile goes between them
    // instead of waiting for all.
    if (automatic) void syncRest().catch((e) => warn("[sync] the first sync of the workspace failed", e));
  };
  // A request that got through while the start is blocked: the service
  // answers again, so the initial collections are tried once more.
  const recoverBlocked = (succeeded: boolean) => {
    if (initial.state !== "blocked" || closed || halt) return;
    if (registry.initial.every((c) => usable.has(c))) { becomeReady(); return; }
    if (succeeded) void requestSync({ collections: [...registry.initial], intent: "prepare" }).catch(() => undefined);
  };

  const runtime: SyncRuntime = {
    registry,
    scheduler,
    status,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    isUsable: (c) => !closed && usable.has(c),
    requestSync,
    halted: () => halt,
    selectDeviceStrategy: async (strategy) => setPolicy(strategyPolicy(policy, strategy)),
    setDevicePolicy: async (value) => setPolicy(checkNextPolicy(policy, value)),
    setAutomaticDelivery(on) {
      automatic = on;
      if (on) {
        deps.overrides.remove(AUTOMATIC_DELIVERY_KEY);
        startScheduler();
      } else {
        deps.overrides.write(AUTOMATIC_DELIVERY_KEY, false);
        scheduler.stop();
      }
      publish();
    },
    localCommit(collections) {
      scheduler.localCommit(collections);
    },
    remoteHint(collections) {
      scheduler.remoteHint([...collections].filter((c) => registry.has(c)));
    },
    async start() {
      try {
        // The last cursors from the local store, so the status shows them
        // before the first answer.
        for (const c of registry.enabled) {
          const s = await deps.journal.state(c);
          if (closed) return;
          const m = models.get(c) as ModelStatus;
          m.cursor = s.cursor;
          m.observedHead = s.observedHead;
        }
        publish();
        await requestSync({ collections: [...registry.initial], intent: "prepare", awaitRateWindow: true });
        becomeReady();
      } catch (e) {
        if (closed) return;
        const code = syncCode(e);
        const failed = registry.initial.find((c) => !usable.has(c)) ?? registry.initial[0];
        if (!halt) initial = { state: "blocked", capability: `catalog:${failed}`, code };
        publish();
      }
    },
    close() {
      if (closed) return;
      closed = true;
      scheduler.stop();
      downloads.stop();
      if (localRetry !== null) clock.clearTimeout(localRetry);
      stopCommits();
      stopPage();
      channel?.close();
      listeners.clear();
    },
  };
  return runtime;
}
