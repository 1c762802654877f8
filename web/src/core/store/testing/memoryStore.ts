// A record store for tests: the browser's IndexedDB adapter over an
// in-memory IndexedDB (fake-indexeddb), one database per call, so tests get
// the same transactions, soft deletion and payload rules as a page.
import { IDBFactory } from "fake-indexeddb";
import { indexedDbDatabases } from "../indexeddb";
import { recordStoreOver, type RecordStore } from "../records";

export async function memoryRecordStore(): Promise<RecordStore> {
  const factory = new IDBFactory();
  const owned = await indexedDbDatabases({ factory: () => factory }).open("acct-test", "gen-test");
  return recordStoreOver(owned.adapter);
}
