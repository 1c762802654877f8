// The "V2 history" area: contents and snapshots of version history.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const HISTORY_OPERATIONS = [
  "prepareV2HistoryContent", "openV2HistoryContent", "planHistoryCompaction", "reportHistoryUsage",
  "resolveHistorySnapshot", "projectSnapshot", "encodeSnapshotPayload", "decodeSnapshotPayload",
] as const;
export const HISTORY_AREA: AreaSpec<(typeof HISTORY_OPERATIONS)[number]> = {
  area: "V2 history",
  context: "V2 history requires store-WASM",
  operations: HISTORY_OPERATIONS,
};

export function historyAdapter(ops: Operations<(typeof HISTORY_OPERATIONS)[number]>) {
  return {
    prepareContent: (entityType: string, content: string, projectionVersion = 1) =>
      parsed<Rec>(ops.prepareV2HistoryContent(entityType, content, projectionVersion)),
    openContent: (record: Rec, entityType: string, projectionVersion = 1) =>
      ops.openV2HistoryContent(json(record), entityType, projectionVersion) as string,
    planCompaction: (snapshots: Rec[], policy: Rec, now: string) =>
      parsed<{ keep: string[]; remove: string[]; unreferencedContents: string[] }>(
        ops.planHistoryCompaction(json(snapshots), json(policy), now)),
    usage: (snapshots: Rec[], contents: Rec[]) => parsed<Rec>(ops.reportHistoryUsage(json(snapshots), json(contents))),
    resolve: (snapshot: Rec, contents: Rec[]) => parsed<Rec>(ops.resolveHistorySnapshot(json(snapshot), json(contents))),
    project: (format: string, snapshot: Rec) => ops.projectSnapshot(format, json(snapshot)) as string,
    encode: (text: string) => parsed<Rec>(ops.encodeSnapshotPayload(text)),
    decode: (encoded: Rec) => ops.decodeSnapshotPayload(json(encoded)) as string,
  };
}
export const loadHistory = async (handle = storeWasm()) => historyAdapter(await loadOperations(handle, HISTORY_AREA));
