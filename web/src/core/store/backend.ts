// The local storage of an open generation's records, as every runtime offers
// it: the SQL record adapter over the native databases on the desktop,
// IndexedDB in the browser. The record store areas and the sync runtime talk
// to this interface only, so the same rules hold whatever keeps the rows.

// A stored record: a JSON object with an id. deletedAt (ISO time) is present
// only on soft-deleted records.
export interface StoredRecord {
  id: string;
  deletedAt?: string;
  [field: string]: unknown;
}

export type FieldValue = string | number;

// One condition of a query on one field. A bare value or {eq} compares
// equal; the bounds compare values of the bound's own type only (a text
// bound never matches a number and the other way round), as SQLite's
// json_extract comparison does. {in} matches any of the listed values.
export type WhereEntry =
  | FieldValue
  | boolean
  | null
  | { eq: FieldValue | boolean | null }
  | { in: readonly (FieldValue | boolean | null)[] }
  | { ne: FieldValue | boolean | null }
  | { notIn: readonly (FieldValue | boolean | null)[] }
  | { gt?: FieldValue; gte?: FieldValue; lt?: FieldValue; lte?: FieldValue };

export interface OrderBy {
  field: string;
  direction?: "asc" | "desc";
}

// A query on one collection. Conditions apply in the order of the object's
// keys; records order by the listed fields and then by id. after is the id
// of the last record of the previous page: the answer starts behind it.
// fields asks for part of each record: its id and those fields (an absent
// one reads as null), so a listing of many records carries only what it
// shows.
export interface RecordQuery {
  fields?: readonly string[];
  where?: Readonly<Record<string, WhereEntry>>;
  orderBy?: readonly OrderBy[];
  after?: string;
  offset?: number;
  limit?: number;
  includeDeleted?: boolean;
}

// A count by the values of one field, as the database keeps them: the
// records the conditions keep, grouped by the field's text (null for any
// other value or none) or, with each, by every distinct text among the
// elements of an array field (a record counted once under each; a record
// whose field is not an array is under none). max is the greatest text of
// another field among each group's records (null when none holds a text).
export interface TallyQuery {
  where?: Readonly<Record<string, WhereEntry>>;
  by: string;
  each?: boolean;
  max?: string;
}
export interface TallyRow {
  value: string | null;
  count: number;
  max: string | null;
}

// The storage operations on records; inside a transaction the same set is
// bound to it.
export interface RecordOperations {
  get(collection: string, id: string): Promise<StoredRecord | null>;
  getMany(collection: string, ids: readonly string[]): Promise<StoredRecord[]>;
  query(collection: string, query?: RecordQuery): Promise<StoredRecord[]>;
  // How many records the query's conditions keep (its order, page and
  // fields do not count).
  count(collection: string, query?: RecordQuery): Promise<number>;
  // Stores the record (without deletedAt; a new id when it has none) and
  // revives it when it was soft-deleted; answers the stored record.
  put(collection: string, record: Partial<StoredRecord> & Record<string, unknown>): Promise<StoredRecord>;
  // The puts of many records (each with its id) as one write where the
  // runtime can make it one; the same outcome as putting them in turn.
  putMany?(collection: string, records: readonly (Partial<StoredRecord> & Record<string, unknown>)[]): Promise<StoredRecord[]>;
  // Counted where the records are kept, without reading them; null when
  // the database cannot decide every condition (the caller then counts
  // what it reads). Live records only.
  tally?(collection: string, query: TallyQuery): Promise<TallyRow[] | null>;
  // Soft deletion: an already deleted record keeps its first time.
  delete(collection: string, id: string): Promise<void>;
  purge(collection: string, id: string): Promise<void>;
  // Writes data and deletion time exactly as given.
  restore(collection: string, record: StoredRecord): Promise<void>;
}

export interface RecordAdapter extends RecordOperations {
  readonly name: string;
  readonly capabilities: ReadonlySet<string>;
  init(): Promise<void>;
  // Throws for a query the adapter cannot answer (synchronously).
  validateQuery(collection: string, query: RecordQuery): void;
  tx<T>(work: (ops: RecordOperations) => Promise<T>): Promise<T>;
  close(): Promise<void>;
}

// A generation's database as its opener hands it out.
export interface OwnedDatabase {
  databaseName: string;
  adapter: RecordAdapter;
  close(): Promise<void>;
}

// What each runtime provides: opening and erasing one generation's local
// database of one account.
export interface LocalDatabases {
  open(accountId: string, generation: string): Promise<OwnedDatabase>;
  erase(accountId: string, generation: string): Promise<void>;
}

// How a collection is kept. tier "shared" rows live in the common table;
// "hot" ones in a table of their own. fields marks which fields are indexed
// (conditions on them are pushed into the database) and which of those are
// "sorted" (an ordering by them is pushed too).
export interface CollectionDefinition {
  collection: string;
  version: number;
  tier: "shared" | "hot" | "isolated";
  plaintextFields: readonly string[];
  convergence: {
    mode: "mutable_fields" | "immutable_record";
    concurrentDelete: "remove_wins" | "add_wins";
    unionFields?: readonly string[];
  };
  // A "filter" field has its conditions pushed too, without an index of its
  // own: the database tests it on the rows another index or the collection
  // already narrowed.
  fields?: Readonly<Record<string, { indexed?: boolean; sorted?: boolean; filter?: boolean; description?: string }>>;
  // What this device knows of the collection and never sends: the fields of
  // a record naming its content bodies (the main one, then those that travel
  // with it), whether views' copies go stale while the page is hidden (read
  // again when it comes back into view), and the download policy that
  // fetches its bodies ahead, whose catalog syncs first.
  payloads?: { field: string; auxiliary?: readonly string[] };
  staleWhenHidden?: boolean;
  downloadedBy?: "bodies" | "media" | "history";
}
