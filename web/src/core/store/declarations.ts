// The record collections of a workspace generation and how each is kept:
// what sync exchanges with the service, and the local-only collections the
// store keeps for itself. Runtimes create their tables and object stores
// from this one table.
//
// No collection declares an indexed or sorted field: every query filters in
// memory after the database narrowed it to the collection, its live rows
// and (when asked) an id. A field index belongs here once a view needs one.
import type { CollectionDefinition } from "./backend";

const SYNCED = [
  "activities", "calendarSources", "callEvents", "collabInvites", "contacts", "conversations", "devices", "digests",
  "discoverPreferences", "events", "ferns", "fileComments", "fileTemplates", "files", "folders", "groups",
  "historyContents", "historySnapshots", "integrationAccounts", "links", "mailNotes", "mailPiles", "mailSenders", "media",
  "messages", "messagingIdentity", "notifications", "oruLogs", "participations", "persons", "postComments",
  "postReactions", "posts", "profiles", "readerAnnotations", "routineConfigs", "routineEntries", "schedulingLinks",
  "scopeOverlays", "sharedEntities", "subscriptionItems", "subscriptions", "syncPolicies", "tags", "taskLists",
  "taskTemplates", "tasks", "userSettings", "workflowRuns", "workflowTemplates",
] as const;

export type SyncedCollection = (typeof SYNCED)[number];

// Collections written often enough to get a table of their own.
const HOT: ReadonlySet<string> = new Set([
  "activities", "fileComments", "messages", "notifications", "oruLogs", "postComments", "postReactions", "posts",
  "readerAnnotations", "subscriptionItems",
]);

const MUTABLE = { mode: "mutable_fields", concurrentDelete: "remove_wins" } as const;

// What sets a collection apart from the plain shared, mutable one.
const FACTS: Partial<Record<SyncedCollection, Partial<CollectionDefinition>>> = {
  contacts: { staleWhenHidden: true },
  events: { convergence: { ...MUTABLE, unionFields: ["excludeDates"] }, staleWhenHidden: true },
  // A file deleted on one device while another edited it stays, with the
  // edit (in the Trash, where the delete followed a trash): nothing typed
  // goes without a trace.
  files: {
    convergence: { ...MUTABLE, concurrentDelete: "add_wins" },
    payloads: { field: "bodyRef", auxiliary: ["audioWaveformRef", "imageEditStackRef"] }, staleWhenHidden: true, downloadedBy: "bodies",
  },
  folders: { staleWhenHidden: true },
  historyContents: {
    convergence: { mode: "immutable_record", concurrentDelete: "add_wins" }, payloads: { field: "payloadRef" }, downloadedBy: "history",
  },
  historySnapshots: { downloadedBy: "history" },
  links: { staleWhenHidden: true },
  media: { payloads: { field: "payloadRef" }, staleWhenHidden: true, downloadedBy: "media" },
  tags: { staleWhenHidden: true },
  tasks: { staleWhenHidden: true },
};

function declare(collection: SyncedCollection): CollectionDefinition {
  return {
    collection,
    version: 1,
    tier: HOT.has(collection) ? "hot" : "shared",
    plaintextFields: [],
    convergence: { ...MUTABLE },
    ...FACTS[collection],
  };
}

export const SYNCED_COLLECTIONS: readonly CollectionDefinition[] = SYNCED.map(declare);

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

export const RECORD_COLLECTIONS: readonly CollectionDefinition[] = [...SYNCED_COLLECTIONS, ...LOCAL_COLLECTIONS];

// The collection that sync keeps running while the window is in the background.
export const BACKGROUND_COLLECTIONS: readonly SyncedCollection[] = ["oruLogs"];

