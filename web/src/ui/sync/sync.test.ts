// What the gate and the status line say for the sync layer's answers.
import { describe, expect, it } from "vitest";
import { SyncError } from "../../core/sync/errors";
import { BUSY_TEXT, CATALOGS_FAILED_TEXT, gateErrorText } from "./CollectionsGate";
import { summaryOf } from "./SyncStatusPanel";
import type { SyncStatus } from "../../core/sync/runtime";

describe("the gate's failure text", () => {
  it.each([
    [new SyncError("v2_sync_rate_limited", { status: 429 }), BUSY_TEXT],
    [new SyncError("v2_client_cooldown"), BUSY_TEXT],
    [new SyncError("v2_pull_window_mismatch", { message: "The service's answer did not fit." }), "The service's answer did not fit."],
    [{}, CATALOGS_FAILED_TEXT],
  ])("%#", (e, text) => expect(gateErrorText(e)).toBe(text));
});

describe("the status line", () => {
  const base: SyncStatus = {
    identity: { accountId: "a", deviceId: "d", generation: "g", writerId: "w" },
    policy: { revision: 1, strategy: "on_demand" },
    effective: { bodies: "on_demand", media: "on_demand", history: "on_demand", network: "any", residency: "evictable", budgetBytes: null },
    automaticDelivery: true,
    initial: { state: "ready" },
    models: [{ collection: "tasks", cursor: 1, observedHead: 1, held: false }],
    hydration: { queued: 0, completedBytes: 0, totalBytes: 0 },
    halted: null,
  };
  it.each([
    [{}, "Synced"],
    [{ halted: "v2_writer_retired" }, "Sync stopped"],
    [{ initial: { state: "pending", capabilities: ["catalog:tasks"] } }, "Preparing sync…"],
    [{ automaticDelivery: false }, "Automatic sync is off"],
    [{ models: [{ collection: "tasks", cursor: 0, observedHead: 0, held: true, reason: "v2_sync_rate_limited" }] }, "Sync waiting (1 collection)"],
  ])("%j reads %s", (patch, text) => expect(summaryOf({ ...base, ...patch } as SyncStatus)).toBe(text));
});
