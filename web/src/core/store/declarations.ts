// The record collections of a workspace generation and how each is kept:
// what sync exchanges with the service, and the local-only collections the
// store keeps for itself. Runtimes create their tables and object stores
// from this one table.
//
// A collection declares the fields its views look records up by: an
// indexed or sorted field gets an index, a filter field is tested in the
// database on the rows an index narrowed. Every other condition is
// answered in memory after the database narrowed the query to the
// collection, its live rows and (when asked) an id.
import type { CollectionDefinition } from "./backend";

// The collections core's own services keep. A feature area's collections
// come with its data slice (DataSlice.collections) and are added once, by
// the areas' assembly, before any generation opens.
const CORE_SYNCED = [
  "activities", "calendarSources", "callEvents", "collabInvites", "contacts", "conversations", "devices", "digests",
  "discoverPreferences", "events", "ferns", "fileComments", "fileTemplates", "files", "folders", "groups",
  "historyContents", "historySnapshots", "integrationAccounts", "links", "mailNotes", "mailPiles", "mailSenders", "media",
  "messages", "messagingIdentity", "notifications", "oruLogs", "participations", "persons", "postComments",
  "postReactions", "posts", "profiles", "readerAnnotations", "routineConfigs", "routineEntries", "schedulingLinks",
  "scopeOverlays", "sharedEntities", "subscriptionItems", "subscriptions", "syncPolicies", "tags", "taskLists",
  "taskTemplates", "tasks", "userSettings", "workflowRuns", "workflowTemplates",
] as const;

export type CoreCollection = (typeof CORE_SYNCED)[number];

const MUTABLE = { mode: "mutable_fields", concurrentDelete: "remove_wins" } as const;

// A synced collection: shared and mutable field by field unless its facts
// say otherwise ("hot" for one written often enough to get a table of its
// own; the payload fields, staleness and download policy of backend.ts).
export function syncedCollection(collection: string, facts: Partial<Omit<CollectionDefinition, "collection">> = {}): CollectionDefinition {
  return { collection, version: 1, tier: "shared", plaintextFields: [], convergence: { ...MUTABLE }, ...facts };
}

const HOT = { tier: "hot" } as const;
const STALE = { staleWhenHidden: true } as const;

// What sets a core collection apart from the plain shared, mutable one.
const FACTS: Partial<Record<CoreCollection, Partial<CollectionDefinition>>> = {
  activities: HOT,
  contacts: STALE,
  // An outside calendar's read and import look its events up by their
  // source; an occurrence window reads the events ending after its start
  // and the series, each through its index.
  events: {
    convergence: { ...MUTABLE, unionFields: ["excludeDates"] }, ...STALE,
    fields: { sourceId: { indexed: true }, endTime: { indexed: true }, recurrence: { indexed: true }, startTime: { filter: true } },
  },
  fileComments: HOT,
  // A file deleted on one device while another edited it stays, with the
  // edit (in the Trash, where the delete followed a trash): nothing typed
  // goes without a trace.
  files: {
    // An assistant conversation's log: two devices appending at once both
    // keep their events.
    convergence: { ...MUTABLE, concurrentDelete: "add_wins", unionFields: ["oruEvents"] },
    payloads: { field: "bodyRef", auxiliary: ["audioWaveformRef", "imageEditStackRef"] }, ...STALE, downloadedBy: "bodies",
    // The Desk pages Files by these; a create finds the day's page by its date.
    // Nearly every File is the user's, so the profile is only a filter.
    fields: {
      folderId: { indexed: true }, dailyDate: { indexed: true }, pinned: { indexed: true },
      updatedAt: { sorted: true }, createdAt: { sorted: true },
      profileId: { filter: true }, trashedAt: { filter: true }, deleted: { filter: true }, format: { filter: true }, collab: { filter: true },
    },
  },
  folders: STALE,
  historyContents: {
    convergence: { mode: "immutable_record", concurrentDelete: "add_wins" }, payloads: { field: "payloadRef" }, downloadedBy: "history",
  },
  historySnapshots: { downloadedBy: "history" },
  links: STALE,
  media: { payloads: { field: "payloadRef" }, ...STALE, downloadedBy: "media" },
  messages: HOT,
  notifications: HOT,
  oruLogs: HOT,
  postComments: HOT,
  postReactions: HOT,
  posts: HOT,
  readerAnnotations: HOT,
  subscriptionItems: HOT,
  tags: STALE,
  tasks: STALE,
};

export const coreCollections: readonly CollectionDefinition[] = CORE_SYNCED.map((c) => syncedCollection(c, FACTS[c]));

// Kept on this device only and never synced; the leading "_" keeps them
// apart from every synced name. _payloads holds content bodies by payload
// id; _system the local identity record ("identity").
export const PAYLOADS_COLLECTION = "_payloads";
export const SYSTEM_COLLECTION = "_system";
export const IDENTITY_RECORD_ID = "identity";

const local = (collection: string): CollectionDefinition => ({
  collection,
  version: 1,
  tier: "shared",
  plaintextFields: [],
  convergence: { mode: "immutable_record", concurrentDelete: "remove_wins" },
});

// Sync's own bookkeeping: each synced record's version and field stamps,
// the records waiting to be pushed, and each collection's cursor. Kept in
// the same store so every one of them is written in the transaction of the
// change it describes.
export const SYNC_RECORDS_COLLECTION = "_syncRecords";
export const SYNC_OUTBOX_COLLECTION = "_syncOutbox";
export const SYNC_STATE_COLLECTION = "_syncState";

export const LOCAL_COLLECTIONS: readonly CollectionDefinition[] = [
  local(PAYLOADS_COLLECTION), local(SYSTEM_COLLECTION),
  local(SYNC_RECORDS_COLLECTION), local(SYNC_OUTBOX_COLLECTION), local(SYNC_STATE_COLLECTION),
];

let contributed: readonly CollectionDefinition[] = [];
let synced: readonly CollectionDefinition[] = coreCollections;
let byName = new Map(synced.map((d) => [d.collection, d]));

// Adds the feature areas' collections to core's, in place of those added
// before. A name taken twice, or one of the local collections' "_" names,
// is refused whole: two areas sharing a collection would each read the
// other's records as their own.
export function installCollections(definitions: readonly CollectionDefinition[]): void {
  const taken = new Set(coreCollections.map((d) => d.collection));
  for (const { collection } of definitions) {
    if (!/^[a-z][A-Za-z0-9]*$/.test(collection)) throw new Error(`'${collection}' cannot name a synced collection`);
    if (taken.has(collection)) throw new Error(`collection '${collection}' is declared twice`);
    taken.add(collection);
  }
  contributed = [...definitions];
  synced = [...coreCollections, ...contributed];
  byName = new Map(synced.map((d) => [d.collection, d]));
}

// Every collection sync exchanges with the service: core's and the areas'.
export const syncedCollections = (): readonly CollectionDefinition[] => synced;

// A synced collection's definition, if there is one by that name.
export const syncedDefinition = (collection: string): CollectionDefinition | undefined => byName.get(collection);

// Every collection a generation's store keeps, synced and local.
export const recordCollections = (): readonly CollectionDefinition[] => [...synced, ...LOCAL_COLLECTIONS];

// The collection that sync keeps running while the window is in the background.
export const BACKGROUND_COLLECTIONS: readonly CoreCollection[] = ["oruLogs"];
