// Opening a workspace generation: its local database through the runtime's
// LocalDatabases, the identity record that binds the database to one
// account, generation and writer, the secrets the local store keeps (sealed
// with the vault key), and the workspace runtime the views get.
import { mailRecordKey } from "../store/mail";
import { crypto as cryptoEngine } from "../engines/crypto";
import { WorkspaceError } from "../model/errors";
import type { AdmittedAccount, CredentialStore, WorkspaceGeneration, WorkspaceVault } from "./contract";
import type { WorkspaceRuntime } from "../workspace/context";
import type { CredentialStore as AccountCredentials } from "../credentials";
import type { LocalDatabases, RecordAdapter, RecordOperations } from "../store/backend";
import { IDENTITY_RECORD_ID, SYNC_STATE_COLLECTION, SYSTEM_COLLECTION, syncedCollections } from "../store/declarations";
import type { OpenGenerationArgs } from "./admission";
import { localCopySync } from "./localSync";
import { platformInfo } from "../../platform/info";
import { getAuthSession } from "../api/client";
import { exposeToAutomation } from "../engines/automation";
import { reauthorPending, syncJournal } from "../sync/journal";
import { openWorkspaceSync, type WorkspaceSync } from "../sync/workspace";
import type { ExchangeSession } from "../sync/exchange/types";
import { recordStoreOver } from "../store/records";
import { messagingHandle, type MessagingHandle } from "../messaging/open";
import { sharingHandle } from "../sharing/open";
import { collabHandle } from "../collab/open";
import { followSharedFolders } from "../collab/fileShare";
import { openWorkspaceServices } from "../workspace/services";
import { installedDataSlices } from "../workspace/slices";
import { closeHooks } from "../workspace/closing";

export const LOCAL_IDENTITY_MISMATCH = "v2_local_identity_mismatch";
const CREDENTIAL_PREFIX = "credential:";

export interface LocalIdentity {
  accountId: string;
  generation: string;
  writerId: string;
  lastDeviceId: string;
}

const text = (v: unknown): v is string => typeof v === "string" && v !== "";

// Read in one transaction with its write, so two windows opening a fresh
// store at once end up with one writer id. The writer id lasts as long as
// the store stays with one device.
export function readLocalIdentity(
  adapter: RecordAdapter, account: AdmittedAccount, generation: string, newId: () => string = () => crypto.randomUUID(),
): Promise<LocalIdentity> {
  return adapter.tx(async (ops: RecordOperations) => {
    const found = await ops.get(SYSTEM_COLLECTION, IDENTITY_RECORD_ID);
    if (!found) {
      const fresh: LocalIdentity = { accountId: account.accountId, generation, writerId: newId(), lastDeviceId: account.deviceId };
      await ops.put(SYSTEM_COLLECTION, { id: IDENTITY_RECORD_ID, ...fresh });
      return fresh;
    }
    if (found.accountId !== account.accountId || found.generation !== generation || !text(found.writerId)) {
      throw new WorkspaceError(LOCAL_IDENTITY_MISMATCH);
    }
    if (found.lastDeviceId === account.deviceId) {
      return { accountId: found.accountId, generation: found.generation, writerId: found.writerId, lastDeviceId: account.deviceId };
    }
    // Admitted as another device (a sign-in again after a sign-out that
    // kept this copy): the service binds a writer to the device that
    // registered it, and two devices sharing one writer would hand out the
    // same counters. The store takes a new writer, and its pending changes
    // go to that writer in the same transaction, so none is left that the
    // new writer cannot push.
    const writerId = newId();
    await reauthorPending(ops, writerId);
    const next: LocalIdentity = { accountId: found.accountId, generation: found.generation, writerId, lastDeviceId: account.deviceId };
    await ops.put(SYSTEM_COLLECTION, { ...found, ...next });
    return next;
  });
}

// Secrets of the local store: records of the system area whose value is
// sealed with the vault key, so the store on disk never holds them in the
// clear.
// The generation's credentials, sealed with the vault key in the local
// store's system area: the lifecycle's (the recovery words of a fresh
// set-up) and the feature areas' (account passwords, tokens) alike.
export function localCredentials(adapter: RecordAdapter, vault: WorkspaceVault): CredentialStore & AccountCredentials {
  const read = async (record: Record<string, unknown> | null): Promise<string | null> =>
    record && text(record.sealed) ? vault.unseal(JSON.parse(record.sealed)) : null;
  const write = async (name: string, value: string, meta: { label: string; service: string }) => {
    const sealed = JSON.stringify(await vault.seal(value));
    // In a transaction of its own: a bare write beside another flow's
    // running transaction (sync's, say) would be refused.
    await adapter.tx((ops) => ops.put(SYSTEM_COLLECTION, { id: CREDENTIAL_PREFIX + name, label: meta.label, service: meta.service, sealed }));
  };
  return {
    get: async (name) => read(await adapter.get(SYSTEM_COLLECTION, CREDENTIAL_PREFIX + name)),
    putSecret: write,
    set: (name, value, meta) => write(name, value, meta),
    async readPrefix(prefix) {
      const found: Record<string, string> = {};
      for (const record of await adapter.query(SYSTEM_COLLECTION)) {
        if (!record.id.startsWith(CREDENTIAL_PREFIX + prefix)) continue;
        const value = await read(record);
        if (value !== null) found[record.id.slice(CREDENTIAL_PREFIX.length)] = value;
      }
      return found;
    },
    // Purged, not soft-deleted: no sealed copy of a removed secret stays.
    remove: (name) => adapter.tx((ops) => ops.purge(SYSTEM_COLLECTION, CREDENTIAL_PREFIX + name)),
  };
}

// The sync runtime runs while a sign-in session is installed (the product's
// path); without one (tests of the local store alone) the generation serves
// its local copy only.
function signedInSession(): ExchangeSession | undefined {
  const session = getAuthSession() as ExchangeSession | undefined;
  return session && typeof session.getIdentity === "function" ? session : undefined;
}

export async function openWorkspaceGeneration(args: OpenGenerationArgs): Promise<WorkspaceGeneration> {
  const { databases, account, generation, vault } = args;
  const db = await databases.open(account.accountId, generation);
  let workspaceSync: WorkspaceSync | undefined;
  try {
    await db.adapter.init();
    const identity = await readLocalIdentity(db.adapter, account, generation);
    const syncIdentity = { accountId: account.accountId, deviceId: account.deviceId, generation, writerId: identity.writerId };
    const session = signedInSession();
    let storage = db.adapter;
    let sync: WorkspaceRuntime["sync"] & { close(): void };
    // What sync brought in (or another window of this writer wrote) reaches
    // the views as the services' own change reports, once they are open.
    let changed: (collections: string[]) => void = () => undefined;
    if (session) {
      workspaceSync = openWorkspaceSync({
        adapter: db.adapter, identity: syncIdentity, session,
        vaultKey: () => vault.key() as Uint8Array, vaultUnlocked: () => vault.isUnlocked(),
        platform: platformInfo.runtime,
        invalidate: (collections) => changed(collections),
      });
      // Records written before this store was tracked go out with the first push.
      await workspaceSync.journal.adoptUntracked();
      storage = workspaceSync.journal.adapter;
      const runtime = workspaceSync.runtime;
      const journal = workspaceSync.journal;
      sync = {
        status: () => runtime.status(),
        subscribe: (listener) => runtime.subscribe(listener),
        isUsable: (c) => runtime.isUsable(c),
        requestSync: (options) => runtime.requestSync(options),
        halted: () => runtime.halted(),
        unsent: async (collection, recordId) => (await journal.outbox(collection)).some((e) => e.recordId === recordId),
        selectDeviceStrategy: (strategy) => runtime.selectDeviceStrategy(strategy),
        setAutomaticDelivery: (on) => runtime.setAutomaticDelivery(on),
        close: () => workspaceSync?.close(),
        runtime,
        fetchPayload: workspaceSync.fetchPayload,
      } as WorkspaceRuntime["sync"] & { close(): void };
      void runtime.start();
    } else {
      sync = localCopySync(syncIdentity);
    }
    const credentials = localCredentials(db.adapter, vault);
    // The services write through the same adapter as sync reads, so what a
    // view writes is tracked for the next push. Other tabs of the same
    // generation hear of its writes on a channel of their own, so two
    // accounts or generations never mix.
    const records = recordStoreOver(storage, { fetchPayload: workspaceSync?.fetchPayload });
    const services = await openWorkspaceServices(records, {
      changeChannel: `fg-changes:${account.accountId}:${generation}`, slices: installedDataSlices(), deviceId: account.deviceId,
    });
    changed = (collections) => services.changes.report(collections, "elsewhere");
    // Messaging needs the service; a generation without a session has none.
    // Shared lists and calendars travel as scopes whose keys come by message.
    let messaging: MessagingHandle | undefined;
    const sharing = session ? sharingHandle({
      databases, accountId: account.accountId, deviceId: account.deviceId, session: signedInSession,
      vaultKey: () => vault.key() as Uint8Array, vaultUnlocked: () => vault.isUnlocked(), platform: platformInfo.runtime,
      own: records, ownChanges: services.changes, planning: services.planning, files: services.files, messaging: () => messaging,
    }) : undefined;
    // Shared notes are worked on live; their keys come by message too.
    const collab = session ? collabHandle({
      store: records, vaultKey: () => vault.key() as Uint8Array, deviceId: account.deviceId, messaging: () => messaging,
      changed: (collections) => services.changes.report(collections),
    }) : undefined;
    // Notes added to a folder this account shared reach its people.
    const folderFollow = collab ? followSharedFolders({ collab, files: services.files, folders: services.folders, changes: services.changes }) : undefined;
    messaging = session ? messagingHandle({
      store: records, vaultKey: () => vault.key() as Uint8Array, accountId: account.accountId, deviceId: account.deviceId,
      origin: globalThis.location?.origin ?? "", changed: (collections) => services.changes.report(collections),
      vaultUnlocked: () => vault.isUnlocked(),
      received: async (from, type, content) => {
        await sharing?.received(from, type, content);
        await collab?.received(from, type, content);
      },
    }) : undefined;
    const closing = closeHooks();
    const runtime: WorkspaceRuntime = {
      accountId: account.accountId, deviceId: account.deviceId, sync, storage, credentials, services, messaging, sharing, collab,
      onClose: closing.add,
      mailKey: () => mailRecordKey(vault.key() as Uint8Array, account.accountId),
      signingKeys: (profileId) => cryptoEngine.deriveProfileSigningKeypair(vault.key() as Uint8Array, account.accountId, profileId),
    };
    // A test that drives the page seeds and reads the open generation here.
    exposeToAutomation("workspace", runtime);
    return {
      runtime,
      store: { accountId: identity.accountId, deviceId: identity.lastDeviceId, generation: identity.generation, credentials },
      expectedGeneration: generation,
      async close() {
        // What the areas run over the store and the channels ends first,
        // while both are still open.
        await closing.run();
        folderFollow?.stop();
        messaging?.close();
        sharing?.close();
        services.close();
        sync.close();
        await db.close();
      },
    };
  } catch (e) {
    workspaceSync?.close();
    await db.close().catch(() => undefined);
    throw e;
  }
}

// Whether this device's copy holds changes the service has not taken: its
// outbox, or (for a copy sync never tracked) any record at all.
// A copy sync never tracked counts every record it holds: none of them was
// sent.
export async function localCopyUnpushed(databases: LocalDatabases, account: AdmittedAccount, generation: string): Promise<number> {
  const db = await databases.open(account.accountId, generation);
  try {
    const adopted = await db.adapter.get(SYNC_STATE_COLLECTION, "~adopted");
    if (!adopted) return await recordCount(db.adapter);
    const journal = syncJournal(db.adapter, { writerId: "-" });
    let count = 0;
    for (const collection of await journal.pendingCollections()) count += (await journal.outbox(collection)).length;
    return count;
  } finally {
    await db.close();
  }
}

async function recordCount(adapter: RecordAdapter): Promise<number> {
  let count = 0;
  for (const { collection } of syncedCollections()) count += (await adapter.query(collection, { includeDeleted: true })).length;
  return count;
}
