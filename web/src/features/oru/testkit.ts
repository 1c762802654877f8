// A conversation store for the area's tests: the real records engine over a
// test workspace's store, with ids and a clock that count up.
import { conversationStore, loadOruRecords } from "../../core/data/oru/records";
import type { RecordStore } from "../../core/store/records";

export async function countingConversations(store: RecordStore) {
  let n = 0, t = 0;
  return conversationStore({
    store, engine: await loadOruRecords(), deviceId: "dev",
    newId: () => `c${++n}`, now: () => new Date(Date.UTC(2027, 0, 10, 9) + ++t * 1000).toISOString(),
  });
}
