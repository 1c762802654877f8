// The sync runtime of an open generation as the product builds it: the
// journal over the generation's local store, one exchange client per
// collection under the installed sign-in session, the account check, the
// broadcast channel to the other windows of the same writer, the page's
// online and visibility signals, and the local preference overrides.
import { ApiError, apiFetch, getAuthSession } from "../api/client";
import { readFrom, removeFrom, writeTo, localArea, type StorageLike } from "../../platform/storage";
import type { RecordAdapter } from "../store/backend";
import { SyncError, AUTHORITY_CHANGED, SESSION_CHANGED } from "./errors";
import { createExchangeClient, fetchHeads } from "./exchange";
import type { CatalogKey, ExchangeClientApi, ExchangeSession, SharedScopeKeys } from "./exchange/types";
import { createWorkspaceExchange } from "./exchange/workspace";
import { syncJournal, type SyncJournal } from "./journal";
import { payloadSteps, type PayloadCodecLike } from "./payloads";
import type { SyncClock } from "./clock";
import type { EffectivePolicy, PlatformKind } from "./policy";
import type { HydrationItem, NetworkInfo } from "./hydration";
import { payloadRefsOf } from "./refs";
import { PAYLOADS_COLLECTION } from "../store/declarations";
import type { PayloadRef } from "../store/records";
import { createSyncRuntime, type CatalogChannel, type LocalOverrides, type PageSignals, type SyncIdentity, type SyncRuntime } from "./runtime";
import { conflictSteps } from "./conflicts";
import { loadFileMerger, type FileMerger } from "../store/merges";

export const ACCOUNT_PATH = "/api/v1/account";
const CATALOG_KEY_INFO = "ferngrove catalog key v2";

export function catalogChannelName(identity: SyncIdentity): string {
  return `fg-v2-catalog:${identity.accountId}:${identity.generation}:${identity.writerId}`;
}

// The catalog key of one account generation, derived from the vault key so
// it never has to be stored: HKDF-SHA-256 with the account and generation
// in its info.
export async function deriveCatalogKey(vaultKey: Uint8Array, accountId: string, generation: string): Promise<CatalogKey> {
  const material = await crypto.subtle.importKey("raw", vaultKey as BufferSource, "HKDF", false, ["deriveBits"]);
  const info = new TextEncoder().encode(`${CATALOG_KEY_INFO}\u0000${accountId}\u0000${generation}`);
  const bits = await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: new Uint8Array(32), info }, material, 256);
  return { accountId, generation, key: new Uint8Array(bits) };
}

// Local preference overrides of this device, one storage key per account.
export function localOverrides(accountId: string, storage: StorageLike | undefined = localArea()): LocalOverrides {
  const key = (name: string) => `fg:local-override:${accountId}:${name}`;
  return {
    read(name) {
      const text = readFrom(storage, key(name));
      if (text === null) return undefined;
      try { return JSON.parse(text); } catch { return undefined; }
    },
    write(name, value) { writeTo(storage, key(name), JSON.stringify(value)); },
    remove(name) { removeFrom(storage, key(name)); },
  };
}

export function pageSignals(): PageSignals | undefined {
  if (typeof window === "undefined" || typeof document === "undefined") return undefined;
  return {
    online: () => navigator.onLine !== false,
    visible: () => document.visibilityState !== "hidden",
    listen(on) {
      const online = () => on.online();
      const visible = () => { if (document.visibilityState !== "hidden") on.visible(); };
      window.addEventListener("online", online);
      document.addEventListener("visibilitychange", visible);
      window.addEventListener("focus", visible);
      return () => {
        window.removeEventListener("online", online);
        document.removeEventListener("visibilitychange", visible);
        window.removeEventListener("focus", visible);
      };
    },
  };
}

// The page's network and storage as the download queue's pause rules read
// them: a connection that asks to save data or is cellular counts as
// metered; storage use and quota from the storage manager where there is one.
export function pageNetwork(runtime: PlatformKind, page: PageSignals | undefined): NetworkInfo | undefined {
  if (typeof navigator === "undefined") return undefined;
  const nav = navigator as Navigator & { connection?: { saveData?: boolean; type?: string } };
  return {
    online: () => page?.online() ?? navigator.onLine !== false,
    hiddenInBrowser: () => runtime === "browser" && !(page?.visible() ?? true),
    metered: () => nav.connection?.saveData === true || nav.connection?.type === "cellular",
    storage: async () => {
      const estimate = await navigator.storage?.estimate?.().catch(() => null);
      return estimate && typeof estimate.usage === "number" && typeof estimate.quota === "number" ? { usage: estimate.usage, quota: estimate.quota } : null;
    },
  };
}

function broadcastChannel(name: string, onNames: (names: string[]) => void): CatalogChannel | null {
  if (typeof BroadcastChannel === "undefined") return null;
  const channel = new BroadcastChannel(name);
  channel.onmessage = (e: MessageEvent) => {
    const names = (e.data as { collections?: unknown })?.collections;
    if (Array.isArray(names) && names.every((n) => typeof n === "string")) onNames(names);
  };
  return { post: (collections) => channel.postMessage({ collections }), close: () => channel.close() };
}

// What the policy wants downloaded: file bodies of the files not in the
// trash, all media, all history contents, each only when not here yet.
async function hydrationItems(
  journal: SyncJournal, effective: EffectivePolicy, fetch: (ref: PayloadRef) => Promise<string | undefined>, catalogs?: string[],
): Promise<HydrationItem[]> {
  const wanted: { collection: string; all: boolean }[] = [
    { collection: "files", all: effective.bodies === "all" },
    { collection: "media", all: effective.media === "all" },
    { collection: "historyContents", all: effective.history === "all" },
  ];
  const items: HydrationItem[] = [];
  for (const { collection, all } of wanted) {
    if (!all || (catalogs && !catalogs.includes(collection))) continue;
    for (const record of await journal.adapter.query(collection)) {
      if (collection === "files" && record.trashedAt != null) continue;
      const refs = payloadRefsOf(collection, record);
      for (const ref of refs?.payloadRef ? [refs.payloadRef, ...(refs.auxiliaryRefs ?? [])] : []) {
        if (await journal.adapter.get(PAYLOADS_COLLECTION, ref.id)) continue;
        items.push({
          key: ref.id,
          bytes: ref.byteLength,
          async download() {
            const content = await fetch(ref);
            if (content === undefined) throw Object.assign(new Error("v2_payload_not_found"), { code: "v2_payload_not_found" });
            await journal.adapter.tx((ops) => ops.put(PAYLOADS_COLLECTION, { id: ref.id, byteLength: ref.byteLength, mediaType: ref.mediaType, content }));
          },
        });
      }
    }
  }
  return items;
}

export interface WorkspaceSyncArgs {
  adapter: RecordAdapter;
  identity: SyncIdentity;
  vaultKey: () => Uint8Array;
  // The vault still unlocked, for the runtime's authority check.
  vaultUnlocked: () => boolean;
  platform: PlatformKind;
  session?: ExchangeSession;
  baseUrl?: string;
  overrides?: LocalOverrides;
  payloadCodec?: () => Promise<PayloadCodecLike>;
  // This window's caches of these collections are stale.
  invalidate?: (collections: string[]) => void;
  page?: PageSignals;
  enabled?: string[];
  initial?: string[];
  clock?: SyncClock;
  // A group several accounts share: identity.accountId is its scope id
  // and identity.generation its generation; memberAccountId is the
  // signed-in account, one of its members. Its collections carry no
  // payloads.
  sharedScope?: SharedScopeKeys;
  memberAccountId?: string;
  fileMerger?: () => Promise<FileMerger>;
  // A file's body was merged with lines of two copies side by side.
  conflicted?: (fileId: string) => void;
}

export interface WorkspaceSync {
  runtime: SyncRuntime;
  journal: SyncJournal;
  // Fetches a payload that is not on this device (reads that hydrate).
  fetchPayload: (reference: { id: string; byteLength: number; mediaType: string }) => Promise<string | undefined>;
  close(): void;
}

export const scopeHeadsPath = (scopeId: string) => `/api/v2/scopes/${encodeURIComponent(scopeId)}/heads`;

export function openWorkspaceSync(args: WorkspaceSyncArgs): WorkspaceSync {
  const session = args.session ?? (getAuthSession() as ExchangeSession | undefined);
  if (!session || typeof session.getIdentity !== "function") throw new SyncError(AUTHORITY_CHANGED);
  const { identity, sharedScope } = args;
  if (sharedScope && (sharedScope.scopeId !== identity.accountId || sharedScope.generation !== identity.generation || !args.memberAccountId)) {
    throw new SyncError("v2_invalid_scope");
  }
  // The account the session must speak for: the runtime's own, or for a
  // shared scope the member's.
  const accountId = sharedScope ? (args.memberAccountId as string) : identity.accountId;
  const journal = syncJournal(args.adapter, { writerId: identity.writerId });
  let closed = false;
  const assertAuthority = () => {
    const current = getAuthSession();
    const who = session.getIdentity();
    if (closed || current !== session || !who || who.accountId !== accountId || who.deviceId !== identity.deviceId || !args.vaultUnlocked()) {
      throw new SyncError(AUTHORITY_CHANGED);
    }
  };
  let catalogKey: Promise<CatalogKey> | null = null;
  const keyOf = () => (catalogKey ??= deriveCatalogKey(args.vaultKey(), identity.accountId, identity.generation));
  const clientOf = (collection: string) => createExchangeClient({
    scope: { ...identity, model: collection }, session, baseUrl: args.baseUrl, catalogKey: sharedScope ? () => null : keyOf, assertAuthority, sharedScope,
  });
  // The bootstrap and pull steps of the collections synced at once travel
  // together in the workspace's exchange requests (a shared scope's go
  // under its own path, one by one).
  const carrier = sharedScope ? null : clientOf("userSettings");
  const exchange = carrier ? createWorkspaceExchange(carrier) : null;
  const clients = new Map<string, ExchangeClientApi>();
  const client = (collection: string): ExchangeClientApi => {
    let c = clients.get(collection);
    if (!c) {
      c = clientOf(collection);
      if (exchange) c.useWorkspaceExchange(exchange);
      clients.set(collection, c);
    }
    return c;
  };
  const payloads = sharedScope ? null : payloadSteps({ journal, client, identity, codec: args.payloadCodec, vaultKey: keyOf });
  const fetchPayload = payloads?.fetch ?? (async () => undefined);
  let merger: Promise<FileMerger> | null = null;
  const conflicts = payloads ? conflictSteps({
    journal, fetch: payloads.fetch, merger: () => (merger ??= (args.fileMerger ?? loadFileMerger)()),
    conflicted: (fileId) => args.conflicted?.(fileId),
  }) : null;

  const page = args.page ?? pageSignals();
  const runtime = createSyncRuntime({
    identity,
    journal,
    client,
    registerReplica: () => client("userSettings").registerReplica(),
    syncing: () => exchange?.join() ?? (() => undefined),
    heads: (cursors) => fetchHeads({
      session, writerId: identity.writerId, cursors, baseUrl: args.baseUrl, ...(sharedScope ? { path: scopeHeadsPath(sharedScope.scopeId) } : {}),
    }),
    async account() {
      let response: Response;
      try {
        response = await apiFetch(ACCOUNT_PATH, { auth: "session", throwOnError: false, baseUrl: args.baseUrl, assertAuthority });
      } catch (e) {
        if (e instanceof ApiError && e.status === 429) throw new SyncError("v2_client_cooldown", { status: 429, cause: e });
        throw e;
      }
      let body: Record<string, unknown> | null = null;
      try { body = (await response.json()) as Record<string, unknown>; } catch { /* read as none */ }
      if (response.status === 429) throw new SyncError("v2_sync_rate_limited", { status: 429 });
      if (!response.ok) {
        const code = typeof body?.code === "string" && /^[a-z0-9_]{1,100}$/.test(body.code) ? body.code : "v2_http_request_failed";
        throw new SyncError(code, { status: response.status });
      }
      if (!body || typeof body.accountId !== "string" || body.accountId !== accountId) throw new SyncError(SESSION_CHANGED);
      // The session speaks for the member; the runtime for its scope.
      return { accountId: identity.accountId };
    },
    assertAuthority,
    // A shared scope's changes name their payloads without sending them, so
    // the client refuses them for what they are.
    payloadsLost: payloads?.lost,
    resolveConflicts: conflicts ? (collection) => conflicts.resolve(collection) : undefined,
    payloads: payloads?.beforePush ?? (async (change) => (change.kind === "put" ? payloadRefsOf(change.collection, change.record) : null)),
    platform: args.platform,
    overrides: args.overrides ?? localOverrides(accountId),
    page,
    network: pageNetwork(args.platform, page),
    enabled: args.enabled,
    initial: args.initial,
    channel: (onNames) => broadcastChannel(catalogChannelName(identity), onNames),
    invalidate: args.invalidate,
    clock: args.clock,
    hydrationItems: payloads ? (effective, catalogs) => hydrationItems(journal, effective, payloads.fetch, catalogs) : undefined,
  });
  return {
    runtime,
    journal,
    fetchPayload,
    close() {
      closed = true;
      runtime.close();
      carrier?.close();
      for (const c of clients.values()) c.close();
    },
  };
}
