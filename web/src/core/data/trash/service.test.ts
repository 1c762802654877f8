import { describe, expect, it, vi } from "vitest";
import type { FilesAdapter } from "../../store/files";
import type { RecordStore } from "../../store/records";
import { storeChanges } from "../../workspace/changes";
import { trashService } from "./service";
import type { Rec } from "../../model/records";
import { withReads } from "../../store/testing/withReads";

// The engine's trash rules as far as the service leans on them: built-in
// files refuse permanent deletion, and trashing sets or clears the time.
const files = {
  canPermanentlyDelete(f: Rec) { if (String(f.id).startsWith("file-system-")) throw new Error("v2_file_system_protected"); },
  setTrashed: (f: Rec, trashed: boolean, now: string) => ({ ...f, trashedAt: trashed ? now : null, updatedAt: now }),
} as unknown as FilesAdapter;

// Records by collection in memory; every transaction sees the last one's writes.
function memoryStore(): RecordStore {
  const data = new Map<string, Map<string, Rec>>();
  const of = (c: string) => data.get(c) ?? data.set(c, new Map()).get(c)!;
  return {
    transaction: (work) => work(withReads({
      all: async (c) => [...of(c).values()].map((r) => structuredClone(r)),
      get: async (c, id) => structuredClone(of(c).get(id)),
      put: async (c, r) => { of(c).set(String(r.id), structuredClone(r)); },
      readPayload: async () => undefined,
      writePayload: async () => undefined,
    })),
  };
}

async function fixture() {
  const store = memoryStore();
  await store.transaction(async (tx) => {
    await tx.put("files", { id: "own", title: "Own", trashedAt: "2026-12-01T00:00:00Z" });
    await tx.put("files", { id: "shared", title: "Shared", trashedAt: "2026-12-03T00:00:00Z", collab: { scope: "s" } });
    await tx.put("files", { id: "file-system-guide", title: "Guide", trashedAt: "2026-12-02T00:00:00Z" });
    await tx.put("files", { id: "live", title: "Live", trashedAt: null });
    await tx.put("files", { id: "gone", title: "Gone", trashedAt: "2026-12-04T00:00:00Z", deleted: true });
    await tx.put("tasks", { id: "t", title: "Task", archived: true, archivedAt: "2026-12-05T00:00:00Z" });
    await tx.put("tasks", { id: "open", title: "Open", archivedAt: null });
    await tx.put("events", { id: "e", title: "", archived: true, updatedAt: "2026-11-30T00:00:00Z" });
  });
  const events = {
    restore: vi.fn(async () => ({}) as never),
    permanentlyDelete: vi.fn((id: string) => store.transaction(async (tx) => { await tx.put("events", { ...(await tx.get("events", id)), deleted: true }); })),
  };
  const trash = trashService({ files, store, newId: () => "new", now: () => "2026-12-15T00:00:00Z" }, storeChanges(), events);
  return { store, trash, events };
}

describe("the trash service", () => {
  it("lists trashed files, archived tasks and events, newest first", async () => {
    const { trash } = await fixture();
    expect((await trash.list()).map((i) => `${i.kind}:${i.id}`)).toEqual(["task:t", "file:shared", "file:file-system-guide", "file:own", "event:e"]);
  });

  it("restores a task by clearing its marks and an event through the calendar", async () => {
    const { trash, store, events } = await fixture();
    await trash.restore("task", "t");
    await trash.restore("event", "e");
    const task = await store.transaction((tx) => tx.get("tasks", "t"));
    expect([task?.archived, task?.archivedAt]).toEqual([false, null]);
    expect(events.restore).toHaveBeenCalledWith("e");
    expect((await trash.list()).map((i) => i.id)).not.toContain("t");
  });

  it("empties offline without the shared file and without built-in files", async () => {
    const { trash, store, events } = await fixture();
    expect(await trash.empty({ online: false })).toEqual({ deleted: 3, stayed: 1 });
    expect((await trash.list()).map((i) => i.id)).toEqual(["shared", "file-system-guide"]);
    const own = await store.transaction((tx) => tx.get("files", "own"));
    expect([own?.deleted, own?.deletedAt]).toEqual([true, "2026-12-15T00:00:00Z"]);
    expect(events.permanentlyDelete).toHaveBeenCalledWith("e");
    expect(await trash.empty({ online: true })).toEqual({ deleted: 1, stayed: 0 });
  });

  it("refuses to delete what is not in the trash", async () => {
    const { trash } = await fixture();
    await expect(trash.deletePermanently("file", "live")).rejects.toThrow("v2_trash_file_not_found");
    await expect(trash.deletePermanently("task", "open")).rejects.toThrow("v2_trash_task_not_found");
  });
});
