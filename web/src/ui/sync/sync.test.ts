// What the gate and the status line say for the sync layer's answers.
import { describe, expect, it } from "vitest";
import { SyncError } from "../../core/sync/errors";
import { ExchangeError } from "../../core/sync/exchange/errors";
import { BUSY_TEXT, CATALOGS_FAILED_TEXT, gateErrorText, gateFailure } from "./CollectionsGate";
import { summaryOf, troublesOf } from "./SyncStatusPanel";
import type { SyncStatus } from "../../core/sync/runtime";

describe("the gate's failure text", () => {
  it.each([
    [new SyncError("v2_sync_rate_limited", { status: 429 }), BUSY_TEXT],
    [new SyncError("v2_client_cooldown"), BUSY_TEXT],
    [new SyncError("v2_pull_window_mismatch", { message: "The service's answer did not fit." }), "The service's answer did not fit."],
    [{}, CATALOGS_FAILED_TEXT],
  ])("%#", (e, text) => expect(gateErrorText(e)).toBe(text));

  // Every code gets a sentence, never the code itself, and an action that
  // can end differently from the failure it answers.
  it.each([
    [new SyncError("v2_writer_conflict", { status: 409 }), "sign-out", /belongs to an earlier sign-in/],
    [new SyncError("v2_local_identity_mismatch"), "sign-out", /Sign out and sign in again/],
    [new SyncError("v2_writer_retired"), "reload", /^Another window on this device rejoined the account\./],
    [new SyncError("v2_device_not_found"), "sign-out", /^This device was removed from the account\./],
    [new SyncError("v2_generation_required"), "reload", /^The account changed on the server/],
    [new SyncError("v2_runtime_authority_changed"), "reload", /another window/],
    [new SyncError("v2_payload_requires_newer_app"), "reload", /newer version/],
    [new ExchangeError("v2_invalid_pull_response"), "retry", /could not accept, so nothing was changed/],
    [new ExchangeError("v2_payload_get_failed", { message: "v2_payload_get_failed: socket hang up" }), "retry", /not answering/],
    [new TypeError("Failed to fetch"), "retry", /could not be reached/],
    [new SyncError("v2_something_new"), "retry", /could not sync\. Try again/],
  ])("%s: %s", (e, action, text) => {
    const failure = gateFailure(e);
    expect(failure.action).toBe(action);
    expect(failure.text).toMatch(text);
    expect(failure.text).not.toMatch(/v2_|\bat \w|https?:/);
  });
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
    // Synced, but a change the service refused waits on this device.
    [{ models: [{ collection: "files", cursor: 4, observedHead: 4, held: false, reason: "v2_payload_put_failed" }] }, "Sync waiting (1 collection)"],
  ])("%j reads %s", (patch, text) => expect(summaryOf({ ...base, ...patch } as SyncStatus)).toBe(text));

  it("the panel gives one sentence and action per kind of trouble, with the collections it holds", () => {
    const troubles = troublesOf({ ...base, models: [
      { collection: "files", cursor: 4, observedHead: 4, held: false, reason: "v2_payload_put_failed" },
      { collection: "media", cursor: 0, observedHead: 0, held: true, reason: "v2_payload_storage_unavailable" },
      { collection: "tasks", cursor: 1, observedHead: 1, held: false },
      { collection: "events", cursor: 0, observedHead: 0, held: true, reason: "v2_writer_not_registered" },
    ] });
    expect(troubles.map((t) => [t.failure.action, t.collections])).toEqual([["retry", ["files", "media"]], ["reload", ["events"]]]);
    for (const t of troubles) expect(t.failure.text).not.toMatch(/v2_/);
  });
});
