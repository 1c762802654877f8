// The workspace services of an open generation, typed per area, over its
// record store: what every view is handed through the workspace context.
// Core opens the services several areas share; a feature area brings its
// own as a data slice (core/data/<area>/: service, types, index.ts face),
// whose index.ts adds its service's type to WorkspaceServices.
import { live } from "../model/records";
import type { StoreModule } from "@ferngrove/store-wasm";
import type { CredentialStore } from "../credentials";
import type { MessagingHandle } from "../messaging/open";
import type { WasmHandle } from "../engines/loadWasm";
import { storeWasm } from "../engines/store";
import { keptTexts, loadFiles, type FilesAdapter } from "../store/files";
import { loadHistory } from "../store/history";
import { loadDirectories } from "../store/directories";
import type { RecordStore } from "../store/records";
import type { CollectionDefinition } from "../store/backend";
import { loadWorkspace, type WorkspaceAdapter } from "../store/workspace";
import { projectRecords, type ProjectRecords } from "../store/projects";
import { storeChanges, type StoreChanges } from "./changes";
import { WorkspaceIndex } from "./fileIndex";
import { filesService, type FilesService } from "./files";
import { historyService, type HistoryService } from "./history";
import { foldersService, type FoldersService } from "./folders";
import { userSettingsService, type UserSettingsService } from "./userSettings";
import { mediaService, type MediaService } from "./media";
import { linksService, tagsService, type LinksService, type TagsService } from "./tags";
import { taskListsService, tasksService, type TaskListsService, type TasksService } from "./tasks";
import { PRODUCER_VERSION, backupService, type BackupService } from "./backup";
import { loadArchives } from "../store/archive";
import { loadHolidays, loadPeople, loadPlanning } from "../store/planning";
import { planningService, unavailablePlanning } from "./planning";
import type { PlanningService } from "./planningService";
import { profilesService, type ProfilesService } from "./profiles";
import { discoveryService, type DiscoveryService } from "./discovery";
import { loadDiscovery, type DiscoveryAdapter } from "../store/discovery";
import { fetchOutside } from "../session/outside";
import { apiFetch, outsideFetch } from "../api/client";
import { platformInfo } from "../../platform/info";
import { templateLibraryService, type TemplateLibraryService } from "./templateLibrary";
import { commentsService, type CommentsService } from "./comments";
import { loadComments, type CommentsAdapter } from "../store/comments";

// The services core opens for every generation.
export interface CoreServices {
  files: FilesService;
  tags: TagsService;
  links: LinksService;
  tasks: TasksService;
  taskLists: TaskListsService;
  history: HistoryService;
  planning: PlanningService;
  folders: FoldersService;
  userSettings: UserSettingsService;
  backup: BackupService;
  media: MediaService;
  profiles: ProfilesService;
  discovery: DiscoveryService;
  templateLibrary: TemplateLibraryService;
  comments: CommentsService;
  index: WorkspaceIndex;
  changes: StoreChanges;
  projects: ProjectRecords;
  // Ends what the services hold open (the change channel); the store stays
  // with its owner.
  close(): void;
}

// Every service of an open generation: core's and those the installed data
// slices add (each slice's index.ts declares its member here).
export interface WorkspaceServices extends CoreServices {}

// What a slice's service is opened over.
export interface SliceContext {
  store: RecordStore;
  files: FilesAdapter;
  // The V2 workspace area, for slices that write links in their own transactions.
  workspace: WorkspaceAdapter;
  newId: () => string;
  now: () => string;
  changes: StoreChanges;
  services: CoreServices;
  // This device, as the records a slice writes name their writer.
  deviceId: string;
}

// A feature area's data: its service under the name views reach it by, and
// the synced collections only it keeps (syncedCollection() in
// store/declarations.ts makes one), which every generation's store and sync
// then hold beside core's.
export interface DataSlice {
  name: string;
  open(context: SliceContext): unknown;
  collections?: readonly CollectionDefinition[];
}

// The workspace runtime every view of an open workspace works with. Members
// that are not installed for the account or the runtime are absent.
export interface WorkspaceSyncStatusSource {
  status(): unknown;
  subscribe(listener: (status: unknown) => void): () => void;
  isUsable(collection: string): boolean;
  requestSync(options?: { collections?: string[]; retryBlocked?: boolean; intent?: "prepare"; awaitRateWindow?: boolean }): Promise<unknown>;
  halted?(): string | null;
  // Whether a record written here still waits to be sent; absent where
  // nothing is ever sent (a copy without the service).
  unsent?(collection: string, recordId: string): Promise<boolean>;
  // The device's download strategy and the automatic-delivery switch.
  selectDeviceStrategy?(strategy: string): Promise<unknown>;
  setAutomaticDelivery?(on: boolean): void;
}

export interface WorkspacePreferences {
  read(key: string): unknown;
  set(key: string, value: unknown): Promise<void>;
  subscribe(listener: () => void): () => void;
  localOverrides?: Record<string, unknown>;
}

export interface WorkspaceRuntime {
  accountId: string;
  deviceId: string;
  sync: WorkspaceSyncStatusSource;
  storage?: unknown;
  preferences?: WorkspacePreferences;
  attachments?: unknown;
  messaging?: MessagingHandle;
  // Shared task lists (core/sharing's SharingHandle, present with
  // messaging; it is opened over these services, so it sits above them).
  sharing?: unknown;
  // Files worked on together (core/collab's CollabRuntime, present with
  // messaging).
  collab?: unknown;
  oru?: unknown;
  // Work to end before the workspace closes (core/workspace/closing.ts);
  // answers a way to take the hook back.
  onClose?(hook: () => Promise<void> | void): () => void;
  push?: unknown;
  credentials?: CredentialStore;
  // The key mail sorting records are sealed with (absent while the vault is
  // locked or in a runtime without one).
  mailKey?: () => Promise<Uint8Array>;
  // A profile's Ed25519 signing key pair, derived from the vault key (absent
  // where there is no vault); signed PDF copies are attested with it.
  signingKeys?: (profileId: string) => { publicKey: Uint8Array; secretKey: Uint8Array };
  accountActions?: unknown;
  // The typed services of the feature areas, over this generation's
  // record store.
  services: WorkspaceServices;
}

export interface ServicesOptions {
  // Change reports cross to the other tabs of the same store on this channel.
  changeChannel?: string;
  engine?: WasmHandle<StoreModule>;
  newId?: () => string;
  now?: () => string;
  // Who the backups name as their account and generation.
  accountId?: string;
  generation?: number;
  // The device the services write as.
  deviceId?: string;
  // The feature areas' data slices to open besides core's.
  slices?: readonly DataSlice[];
  // A feed's text (tests serve their own); by default outside content
  // through the platform on the desktop and the service's relay elsewhere.
  fetchFeed?: (url: string) => Promise<string>;
}

async function fetchFeedText(url: string): Promise<string> {
  const res = await fetchOutside(url, { desktop: platformInfo.runtime === "desktop", platformFetch: outsideFetch as typeof fetch, pageFetch: ((i: string, o?: RequestInit) => apiFetch(i, { ...o, auth: "session", throwOnError: false })) as typeof fetch });
  return res.text();
}


export async function openWorkspaceServices(store: RecordStore, options: ServicesOptions = {}): Promise<WorkspaceServices> {
  const engine = options.engine ?? storeWasm();
  const [files, workspace, history, directories] = await Promise.all([
    loadFiles(engine), loadWorkspace(engine), loadHistory(engine), loadDirectories(engine)]);
  const planningAreas = await Promise.all([loadPlanning(engine), loadPeople(engine), loadHolidays(engine)]).catch((e: unknown) =>
    e instanceof Error ? e : new Error(String(e)));
  const newId = options.newId ?? (() => crypto.randomUUID());
  const now = options.now ?? (() => new Date().toISOString());
  const changes = storeChanges(options.changeChannel);
  const fileDeps = { files, store, newId, now };
  const wsDeps = { workspace, store, newId, now };
  const index = new WorkspaceIndex({
    // A page and its texts in one transaction, so each text is the one its
    // catalog names.
    page: (after, size, wanted) => store.transaction(async (tx) => {
      const catalogs = await tx.find("files", { where: after === null ? {} : { id: { gt: after } }, limit: size, includeDeleted: true });
      const texts = await keptTexts(tx, catalogs.filter(wanted));
      return catalogs.map((catalog) => ({ catalog, body: texts.get(String(catalog.id)) ?? null }));
    }),
    bodies: (catalogs) => store.transaction(async (tx) => {
      // Read again inside the transaction: a text is the one its current
      // catalog names.
      const current = await tx.getMany("files", catalogs.map((c) => String(c.id)));
      return keptTexts(tx, current);
    }),
    catalog: (id) => store.transaction(async (tx) => (await tx.find("files", { where: { id }, includeDeleted: true }))[0] ?? null),
    records: async (collection) => (await store.transaction((tx) => tx.all(collection))).filter(live),
  });
  // What another tab wrote reaches this index as a whole re-read; this
  // tab's own saves reach it through notifyMutation.
  changes.subscribe((names) => {
    if (index.state === "ready" && (names.has("files") || names.has("tags") || names.has("links") || names.has("folders")))
      void index.reload().catch(() => undefined);
  });
  const planning = planningAreas instanceof Error ? unavailablePlanning(planningAreas)
    : planningService({ planning: planningAreas[0], people: planningAreas[1], holidays: planningAreas[2], store, newId, now }, changes);
  const tagsOf = tagsService(wsDeps, changes);
  const filesOf = filesService(fileDeps, changes, (file, content) => tagsOf.syncInline(file, content));
  let discoveryAdapter: Promise<DiscoveryAdapter> | null = null;
  const discoveryEngine = () => (discoveryAdapter ??= loadDiscovery(engine).catch((e: unknown) => { discoveryAdapter = null; throw e; }));
  // Loaded with the first comment panel.
  let commentsArea: Promise<CommentsAdapter> | null = null;
  const commentsEngine = () => (commentsArea ??= loadComments(engine).catch((e: unknown) => { commentsArea = null; throw e; }));
  const historyOf = historyService({ history, files, store, newId, now }, changes);
  const core: CoreServices = {
    files: filesOf,
    tags: tagsOf,
    links: linksService(wsDeps, changes),
    tasks: tasksService({ ...wsDeps, files: fileDeps }, changes),
    taskLists: taskListsService(wsDeps, changes),
    history: historyOf,
    planning,
    folders: foldersService({ ...wsDeps, directories }, changes),
    userSettings: userSettingsService(store, changes, now),
    backup: backupService({
      archives: () => loadArchives(engine), store, newId, now, version: PRODUCER_VERSION,
      accountId: () => options.accountId ?? "local", generation: () => options.generation ?? 0,
      random: (n) => crypto.getRandomValues(new Uint8Array(n)),
      keepVersion: async (id, current) => { await historyOf.record("file", id, current, "restore"); },
    }, changes),
    media: mediaService({ store, newId, now }, changes),
    profiles: profilesService({ store, now }, changes),
    discovery: discoveryService({ store, files: filesOf, now, engine: discoveryEngine, fetchFeed: options.fetchFeed ?? fetchFeedText }, changes),
    templateLibrary: templateLibraryService({ store, engine: files, files: filesOf }),
    comments: commentsService({ comments: commentsEngine, store, newId, now }, changes),
    index,
    changes,
    projects: projectRecords(store, now),
    close: () => changes.close(),
  };
  const services: Record<string, unknown> = { ...core };
  for (const slice of options.slices ?? []) {
    if (slice.name in services) throw new Error(`workspace service '${slice.name}' is opened twice`);
    services[slice.name] = slice.open({ ...fileDeps, workspace, changes, services: core, deviceId: options.deviceId ?? "" });
  }
  return services as unknown as WorkspaceServices;
}
