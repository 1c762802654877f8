// Sharing scopes of an open workspace: groups several accounts share, each
// behind one shared task list (or calendar). A scope's keys are kept in the
// account keychain ("fg:scope-keys-v1:" + scope id), so every device of the
// account opens it; its records live in a local store of their own, synced
// by the shared-scope sync runtime under the scope's path and sealed with
// its current key. The maintainer makes the scope, adds people by their
// messaging fingerprint and hands them the keys in a sealed direct message;
// removing someone moves the key on, so what is written afterwards no
// longer opens for them.
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { CredentialStore } from "../credentials";
import { directConversationId, type MessagingRuntime } from "../messaging/runtime";
import { GROUP_CONTROL } from "../messaging/groups";
import type { LocalDatabases, OwnedDatabase } from "../store/backend";
import { SYSTEM_COLLECTION } from "../store/declarations";
import { recordStoreOver, type RecordStore } from "../store/records";
import { openWorkspaceSync, type WorkspaceSync } from "../sync/workspace";
import type { PlatformKind } from "../sync/policy";
import type { ExchangeSession } from "../sync/exchange/types";
import type { StoreChanges } from "../workspace/changes";
import { WRITING_ROLES, type ScopeControl, type ScopeInvite, type ScopeKind } from "./controls";
import type { ScopeService } from "./service";

export const SCOPE_KEY_PREFIX = "fg:scope-keys-v1:";
export const SCOPE_OVERLAYS = "scopeOverlays";
// What each kind of scope holds (userSettings carries the replica's
// registration).
const COLLECTIONS: Record<ScopeKind, string[]> = {
  taskList: ["taskLists", "tasks", "tags", "userSettings"],
  calendar: ["calendarSources", "events", "tags", "userSettings"],
};

// A scope as this account keeps it.
export interface ScopeEntry {
  v: 1;
  scopeId: string;
  generation: string;
  kind: ScopeKind;
  entityId: string;
  name: string;
  role: string;
  // The maintainer's fingerprint: only its word changes the entry.
  owner: string;
  keyId: number;
  keys: Record<string, string>;
}

// An open scope: its entry, its store and the services over it.
export interface OpenScope<S = unknown> {
  entry: ScopeEntry;
  store: RecordStore;
  services: S;
  sync: WorkspaceSync;
}

export interface Recipient {
  fingerprint: string;
  role: string;
}

export class SharingFailure extends Error {
  constructor(readonly code: string, message = code, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "SharingFailure";
  }
}

export interface SharingDeps<S> {
  databases: LocalDatabases;
  accountId: string;
  deviceId: string;
  session: () => ExchangeSession | undefined;
  vaultKey: () => Uint8Array;
  vaultUnlocked: () => boolean;
  platform: PlatformKind;
  credentials: () => Promise<CredentialStore>;
  messaging: () => Promise<MessagingRuntime>;
  service: ScopeService;
  // The workspace services over a scope's store.
  openServices: (store: RecordStore, changeChannel: string) => Promise<S & { changes: StoreChanges; close(): void }>;
  randomKey?: () => Uint8Array;
}

const keyName = (scopeId: string) => SCOPE_KEY_PREFIX + scopeId;

export function sharingRuntime<S>(deps: SharingDeps<S>) {
  const open = new Map<string, Promise<OpenScope<S & { changes: StoreChanges; close(): void }>>>();
  const dbs = new Map<string, OwnedDatabase>();
  const listeners = new Set<(collections: ReadonlySet<string>) => void>();
  const notify = (names: Iterable<string>) => { const set = new Set(names); for (const l of [...listeners]) l(set); };
  const randomKey = deps.randomKey ?? (() => globalThis.crypto.getRandomValues(new Uint8Array(32)));
  let started: Promise<void> | null = null;

  async function entries(): Promise<ScopeEntry[]> {
    const creds = await deps.credentials();
    const found: ScopeEntry[] = [];
    for (const value of Object.values(await creds.readPrefix(SCOPE_KEY_PREFIX))) {
      try {
        const e = JSON.parse(value) as ScopeEntry;
        if (e?.v === 1 && typeof e.scopeId === "string") found.push(e);
      } catch { /* an entry that does not read is left alone */ }
    }
    return found;
  }
  const keep = async (entry: ScopeEntry) =>
    (await deps.credentials()).set(keyName(entry.scopeId), JSON.stringify(entry), { kind: "secret", label: `Shared ${entry.name}`, service: "sharing" });

  function sharedKeys(entry: ScopeEntry) {
    const keysById = new Map(Object.entries(entry.keys).map(([id, k]) => [Number(id), base64ToBytes(k)]));
    const current = keysById.get(entry.keyId);
    if (!current) throw new SharingFailure("v2_scope_key_unavailable");
    return { scopeId: entry.scopeId, generation: entry.generation, current: { keyId: entry.keyId, key: current }, keysById };
  }

  async function openScope(entry: ScopeEntry) {
    const session = deps.session();
    if (!session) throw new SharingFailure("v2_scope_session_missing", "Sign in to open shared lists.");
    const db = await deps.databases.open(entry.scopeId, entry.generation);
    dbs.set(entry.scopeId, db);
    await db.adapter.init();
    // The scope's store keeps this device's writer for the scope: a writer
    // belongs to one space on the service.
    const writerId = await db.adapter.tx(async (ops) => {
      const found = await ops.get(SYSTEM_COLLECTION, "scope-writer");
      if (found && typeof found.writerId === "string") return found.writerId;
      const fresh = globalThis.crypto.randomUUID();
      await ops.put(SYSTEM_COLLECTION, { id: "scope-writer", writerId: fresh });
      return fresh;
    });
    const collections = COLLECTIONS[entry.kind];
    const sync = openWorkspaceSync({
      adapter: db.adapter, identity: { accountId: entry.scopeId, deviceId: deps.deviceId, generation: entry.generation, writerId },
      sharedScope: sharedKeys(entry), memberAccountId: deps.accountId, session, vaultKey: deps.vaultKey, vaultUnlocked: deps.vaultUnlocked,
      platform: deps.platform, enabled: collections, initial: collections, invalidate: (names) => services.changes.report(names),
    });
    const store = recordStoreOver(sync.journal.adapter);
    const services = await deps.openServices(store, `fg-changes:${entry.scopeId}:${entry.generation}`);
    services.changes.subscribe((names) => notify(names));
    // What a bootstrap or pull stored shows as the collection's cursor
    // moving; the views read again then.
    const cursors = new Map<string, unknown>();
    sync.runtime.subscribe((status) => {
      const moved: string[] = [];
      for (const m of status.models) {
        if (cursors.get(m.collection) !== m.cursor && m.cursor) moved.push(m.collection);
        cursors.set(m.collection, m.cursor);
      }
      if (moved.length) notify(moved);
    });
    void sync.runtime.start();
    return { entry, store, services, sync };
  }

  const opened = (entry: ScopeEntry) => {
    let p = open.get(entry.scopeId);
    if (!p) {
      p = openScope(entry);
      p.catch(() => open.delete(entry.scopeId));
      open.set(entry.scopeId, p);
    }
    return p;
  };

  async function closeScope(scopeId: string, erase: boolean) {
    const p = open.get(scopeId);
    open.delete(scopeId);
    const s = await p?.catch(() => null);
    s?.sync.close();
    s?.services.close();
    await dbs.get(scopeId)?.close().catch(() => undefined);
    dbs.delete(scopeId);
    if (erase && s) await deps.databases.erase(scopeId, s.entry.generation).catch(() => undefined);
  }

  // Opened again with the entry's new keys (the sync runtime's keys are
  // fixed when it is made).
  async function reopen(entry: ScopeEntry) {
    await closeScope(entry.scopeId, false);
    return opened(entry);
  }

  async function forget(scopeId: string) {
    await closeScope(scopeId, true);
    await (await deps.credentials()).remove(keyName(scopeId));
    notify(["taskLists", "tasks", "events", "calendarSources"]);
  }

  // ---- what the maintainer says ------------------------------------------

  async function received(from: string, control: ScopeControl) {
    const kept = (await entries()).find((e) => e.scopeId === control.scopeId);
    if (control.action === "scope-ended") {
      if (kept && kept.owner === from) await forget(control.scopeId);
      return;
    }
    if (kept && kept.owner !== from) return;
    // The service says who is in the scope: the sender must be its
    // maintainer and this account one of its members.
    const summary = await deps.service.members(control.scopeId);
    const maintainer = summary.members.find((m) => m.role === "maintainer")?.fingerprint;
    if (maintainer !== from || summary.generation !== control.generation) return;
    const entry: ScopeEntry = {
      v: 1, scopeId: control.scopeId, generation: control.generation, kind: control.kind, entityId: control.entityId, name: control.name,
      role: summary.role, owner: from, keyId: Math.max(control.keyId, kept?.keyId ?? 0), keys: { ...(kept?.keys ?? {}), ...control.keys },
    };
    await keep(entry);
    if (open.has(entry.scopeId)) await reopen(entry);
    else await opened(entry);
    notify(["taskLists", "tasks", "events", "calendarSources"]);
  }

  async function sendControl(fingerprint: string, payload: ScopeControl): Promise<boolean> {
    const m = await deps.messaging();
    try {
      return (await m.send(directConversationId(fingerprint), "text", JSON.stringify(payload))).status === "sent";
    } catch {
      return false;
    }
  }
  const invite = (entry: ScopeEntry, role: string): ScopeInvite => ({
    type: GROUP_CONTROL, v: 1, action: "scope", scopeId: entry.scopeId, generation: entry.generation, kind: entry.kind,
    entityId: entry.entityId, name: entry.name, role, keyId: entry.keyId, keys: entry.keys,
  });
  const ended = (scopeId: string): ScopeControl => ({ type: GROUP_CONTROL, v: 1, action: "scope-ended", scopeId });

  async function entryOf(scopeId: string): Promise<ScopeEntry> {
    const e = (await entries()).find((x) => x.scopeId === scopeId);
    if (!e) throw new SharingFailure("v2_scope_not_found");
    return e;
  }
  async function asMaintainer(scopeId: string): Promise<ScopeEntry> {
    const e = await entryOf(scopeId);
    if (e.role !== "maintainer") throw new SharingFailure("v2_scope_maintainer_only");
    return e;
  }

  // Each recipient is added on the service and then sent the keys; the
  // answer counts those whose invitation did not go out.
  async function addPeople(scopeId: string, recipients: readonly Recipient[]): Promise<{ failed: number }> {
    const entry = await asMaintainer(scopeId);
    let failed = 0;
    for (const r of recipients) {
      try {
        const added = await deps.service.add(scopeId, r.fingerprint, r.role);
        if (!(await sendControl(r.fingerprint, invite(entry, added.role)))) failed++;
      } catch {
        failed++;
      }
    }
    return { failed };
  }

  // A new key that only the remaining members get.
  async function rotate(entry: ScopeEntry): Promise<ScopeEntry> {
    const keyId = entry.keyId + 1;
    await deps.service.moveKey(entry.scopeId, keyId);
    const next: ScopeEntry = { ...entry, keyId, keys: { ...entry.keys, [keyId]: bytesToBase64(randomKey()) } };
    await keep(next);
    await reopen(next);
    const { members } = await deps.service.members(entry.scopeId);
    for (const m of members) if (m.fingerprint && m.role !== "maintainer") await sendControl(m.fingerprint, invite(next, m.role));
    return next;
  }

  return {
    entries,
    received,
    subscribe(listener: (collections: ReadonlySet<string>) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    // Opens every scope this account keeps (once per page).
    start(): Promise<void> {
      started ??= (async () => {
        await deps.messaging().catch(() => null);
        for (const e of await entries()) await opened(e).catch((err: unknown) => console.warn("[sharing] scope did not open", e.scopeId, err));
      })();
      return started;
    },
    async scopes(kind: ScopeKind): Promise<OpenScope<S>[]> {
      const out: OpenScope<S>[] = [];
      for (const e of await entries()) {
        if (e.kind !== kind) continue;
        const s = await opened(e).catch(() => null);
        if (s) out.push({ ...s, entry: e });
      }
      return out;
    },
    canWrite: (entry: ScopeEntry) => WRITING_ROLES.has(entry.role),
    // What the other members wrote comes on the scopes' own catch-up
    // ticks, which slow down while nothing moves; a screen showing shared
    // records asks now.
    async refresh(kind: ScopeKind): Promise<void> {
      for (const e of await entries()) {
        if (e.kind !== kind) continue;
        const s = await open.get(e.scopeId)?.catch(() => null);
        await s?.sync.runtime.requestSync({ retryBlocked: true }).catch(() => undefined);
      }
    },

    // The maintainer's side. A new scope with its first key; the caller
    // moves its records in and then adds people.
    async create(kind: ScopeKind, entityId: string, name: string): Promise<OpenScope<S>> {
      const m = await deps.messaging();
      const me = (await m.ready()).fingerprint;
      const made = await deps.service.create(kind);
      const entry: ScopeEntry = {
        v: 1, scopeId: made.scopeId, generation: made.generation, kind, entityId, name, role: "maintainer", owner: me,
        keyId: made.keyId, keys: { [made.keyId]: bytesToBase64(randomKey()) },
      };
      await keep(entry);
      return opened(entry);
    },
    addPeople,
    async members(scopeId: string) {
      return deps.service.members(scopeId);
    },
    async removePerson(scopeId: string, fingerprint: string): Promise<void> {
      const entry = await asMaintainer(scopeId);
      await deps.service.remove(scopeId, fingerprint);
      await sendControl(fingerprint, ended(scopeId));
      await rotate(entry);
    },
    async changeRole(scopeId: string, fingerprint: string, role: string): Promise<void> {
      const entry = await asMaintainer(scopeId);
      await deps.service.setRole(scopeId, fingerprint, role);
      await sendControl(fingerprint, invite(entry, role));
    },
    // Everyone else is taken out (and told, so the scope leaves their
    // devices), then the scope ends on the service. The service refuses
    // while someone is still in it ("v2_scope_unshare_group_remains"):
    // nothing here is lost then, and the same steps can run again.
    // `keepRecords` takes the scope's records into the maintainer's own
    // workspace before its store goes.
    async stopSharing(scopeId: string, keepRecords: (scope: OpenScope<S>) => Promise<void>): Promise<void> {
      const entry = await asMaintainer(scopeId);
      const { members } = await deps.service.members(scopeId);
      for (const m of members) {
        if (m.role === "maintainer" || !m.fingerprint) continue;
        await deps.service.remove(scopeId, m.fingerprint);
        await sendControl(m.fingerprint, ended(scopeId));
      }
      await deps.service.unshare(scopeId);
      const scope = await opened(entry);
      await keepRecords({ ...scope, entry });
      await forget(scopeId);
    },
    async leave(scopeId: string): Promise<void> {
      await deps.service.leave(scopeId);
      await forget(scopeId);
    },
    close() {
      for (const id of [...open.keys()]) void closeScope(id, false);
    },
  };
}
export type SharingRuntime<S = unknown> = ReturnType<typeof sharingRuntime<S>>;
