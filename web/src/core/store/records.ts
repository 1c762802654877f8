// What the store areas need of the record storage (the record adapter of
// the database bridge on the desktop, IndexedDB in the browser): records by
// collection, deleted ones included, and payloads by reference, read and
// written inside one transaction so what an operation saw is still current
// when its results are written.
export interface PayloadRef {
  id: string;
  byteLength: number;
  mediaType: string;
}

export interface RecordTx {
  // Every record of the collection, soft-deleted ones included.
  all(collection: string): Promise<Record<string, unknown>[]>;
  get(collection: string, id: string): Promise<Record<string, unknown> | undefined>;
  put(collection: string, record: Record<string, unknown>): Promise<void>;
  // A payload's content as UTF-8 text, or undefined when it is not on this
  // device (and could not be fetched when hydrate is set).
  readPayload(reference: PayloadRef, hydrate: boolean): Promise<string | undefined>;
  writePayload(reference: PayloadRef, content: string): Promise<void>;
}

export interface RecordStore {
  transaction<T>(work: (tx: RecordTx) => Promise<T>): Promise<T>;
}

export interface ProducedContent {
  catalog: Record<string, unknown>;
  payloads: { reference: PayloadRef; content: string }[];
}

// Payloads first, the catalog last: a reader never meets a catalog whose
// content is not there yet.
export async function writeProduced(tx: RecordTx, produced: ProducedContent, collection = "files"): Promise<void> {
  for (const p of produced.payloads) await tx.writePayload(p.reference, p.content);
  await tx.put(collection, produced.catalog);
}
