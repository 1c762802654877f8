// Workspace services for tests: the real record store engine over a store in
// memory, with counted ids and a fixed clock, opened afresh for each test.
import { loadWasm } from "../../engines/loadWasm";
import { memoryRecordStore } from "../../store/testing/memoryStore";
import { loadTestStore } from "../../../../scripts/test-store.mjs";
import { openWorkspaceServices, type DataSlice, type WorkspaceServices } from "../services";
import type { RecordStore } from "../../store/records";

export const TEST_NOW = "2027-01-10T09:00:00.000Z";

export function testWorkspace() {
  const engine = loadWasm(() => loadTestStore(), "@ferngrove/store-wasm");
  let n = 0;
  return {
    // wrap stands between the services and the store (to watch what they read).
    async open(options: { slices?: readonly DataSlice[]; fetchFeed?: (url: string) => Promise<string>; wrap?: (store: RecordStore) => RecordStore; deviceId?: string } = {}):
      Promise<{ s: WorkspaceServices; store: RecordStore }> {
      const store = (options.wrap ?? ((x) => x))(await memoryRecordStore());
      const s = await openWorkspaceServices(store, { engine, newId: () => `id${++n}`, now: () => TEST_NOW, slices: options.slices ?? [], fetchFeed: options.fetchFeed, deviceId: options.deviceId });
      return { store, s };
    },
  };
}
