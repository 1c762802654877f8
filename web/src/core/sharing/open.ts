// The sharing runtime of an open generation, wired to its stores, the
// account keychain and the messaging runtime. Scopes open when a view asks
// (start) or when a maintainer's keys arrive.
import { storeWasm } from "../engines/store";
import { keychainCredentials } from "../store/credentials";
import { loadKeychain } from "../store/keychain";
import type { RecordStore } from "../store/records";
import type { CredentialStore } from "../credentials";
import type { MessagingHandle } from "../messaging/open";
import type { StoreChanges } from "../workspace/changes";
import { openWorkspaceServices, type WorkspaceServices } from "../workspace/services";
import { parseScopeControl } from "./controls";
import { sharingRuntime, type SharingDeps, type SharingRuntime } from "./runtime";
import { scopeService } from "./service";
import { sharedTaskLists, type SharedTaskLists } from "./taskLists";
import { sharedCalendars, type SharedCalendars } from "./calendars";
import { invitations, inviteService, type Invitations } from "./invitations";
import { fileCopies, type FileCopies } from "./fileCopies";
import type { FilesService } from "../workspace/files";
import { loadIdentity } from "../store/identity";
import type { PlanningService } from "../workspace/planningService";
import { PUBLIC_SITE_ORIGIN } from "../api/settings";

export interface SharingHandle {
  runtime: SharingRuntime<WorkspaceServices>;
  taskLists: SharedTaskLists;
  calendars: SharedCalendars;
  // Calendar invitations sent from the event form and answered in chats.
  invitations: Invitations;
  // Copies of Files sent and saved from chats.
  fileCopies: FileCopies;
  // For the messaging runtime: a stored direct message that may be a scope control.
  received(from: string, type: string, content: string): Promise<void>;
  close(): void;
}

export interface SharingHandleDeps extends Pick<SharingDeps<unknown>,
  "databases" | "accountId" | "deviceId" | "session" | "vaultKey" | "vaultUnlocked" | "platform"> {
  own: RecordStore;
  ownChanges: StoreChanges;
  // The workspace's own planning (where accepted invitations go).
  planning: PlanningService;
  files: FilesService;
  messaging: () => MessagingHandle | undefined;
}

export function sharingHandle(deps: SharingHandleDeps): SharingHandle {
  let credentials: Promise<CredentialStore> | null = null;
  const now = () => new Date().toISOString();
  const messaging = async () => {
    const handle = deps.messaging();
    if (!handle) throw new Error("Sharing needs Connect, which needs the service.");
    return handle.open();
  };
  const runtime = sharingRuntime<WorkspaceServices>({
    databases: deps.databases, accountId: deps.accountId, deviceId: deps.deviceId, session: deps.session,
    vaultKey: deps.vaultKey, vaultUnlocked: deps.vaultUnlocked, platform: deps.platform, service: scopeService(),
    credentials: () => (credentials ??= loadKeychain(storeWasm()).then((keychain) =>
      keychainCredentials({ keychain, store: deps.own, newId: () => globalThis.crypto.randomUUID(), now }, deps.vaultKey))),
    messaging,
    openServices: (store, changeChannel) => openWorkspaceServices(store, { changeChannel }),
  });
  return {
    runtime,
    taskLists: sharedTaskLists({ sharing: runtime, own: deps.own, ownChanges: deps.ownChanges, now }),
    calendars: sharedCalendars({ sharing: runtime, own: deps.own, ownChanges: deps.ownChanges, messaging, now }),
    invitations: invitations({
      own: deps.own, planning: deps.planning, messaging, identity: () => loadIdentity(storeWasm()), service: inviteService(),
      domain: new URL(PUBLIC_SITE_ORIGIN).host, now, changed: (names) => deps.ownChanges.report(names),
    }),
    fileCopies: fileCopies({
      own: deps.own, files: deps.files, messaging, identity: () => loadIdentity(storeWasm()), now,
      changed: (names) => deps.ownChanges.report(names),
    }),
    async received(from, type, content) {
      const control = parseScopeControl(type, content);
      if (control) await runtime.received(from, control);
    },
    close: () => runtime.close(),
  };
}
