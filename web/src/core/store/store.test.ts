// The store areas' adapters over a fake engine: the up-front operation
// check with each area's text, and the rules the areas run around the
// engine's operations (task creation, file open and save).
import { describe, expect, it } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { loadWasm } from "../engines/loadWasm";
import { bindOperations, loadOperations } from "./adapter";
import { FILES_AREA, FILE_OPERATIONS, filesAdapter, openFile, saveFile, restoreRetractedCopy, NOT_ON_THIS_DEVICE } from "./files";
import { PAYLOAD_AREA } from "./payloads";
import { KEYCHAIN_AREA } from "./keychain";
import { WORKSPACE_AREA, WORKSPACE_OPERATIONS, createTask, workspaceAdapter } from "./workspace";
import type { PayloadRef, RecordStore, RecordTx } from "./records";
import { withReads } from "./testing/withReads";
import type { Rec } from "../model/records";

const fn = (impl: (...a: unknown[]) => unknown = () => undefined) => impl as StoreModule[string];
const moduleWith = (ops: readonly string[], overrides: Record<string, (...a: unknown[]) => unknown> = {}) =>
  Object.fromEntries(ops.map((op) => [op, fn(overrides[op])])) as StoreModule;

function memoryStore(seed: Record<string, Rec[]> = {}, payloads = new Map<string, string>()) {
  const collections = new Map<string, Rec[]>(Object.entries(seed).map(([k, v]) => [k, [...v]]));
  const writes: string[] = [];
  const tx: RecordTx = withReads({
    all: async (c) => [...(collections.get(c) ?? [])],
    get: async (c, id) => (collections.get(c) ?? []).find((r) => r.id === id),
    put: async (c, record) => {
      const list = (collections.get(c) ?? []).filter((r) => r.id !== record.id);
      collections.set(c, [...list, record]);
      writes.push(`${c}:${record.id}`);
    },
    readPayload: async (ref: PayloadRef) => payloads.get(ref.id),
    writePayload: async (ref: PayloadRef, content: string) => {
      payloads.set(ref.id, content);
      writes.push(`payload:${ref.id}`);
    },
  });
  const store: RecordStore = { transaction: (work) => work(tx) };
  return { store, tx, writes, collections, payloads };
}

describe("store areas check their operations up front", () => {
  const table: [typeof WORKSPACE_AREA | typeof FILES_AREA | typeof PAYLOAD_AREA | typeof KEYCHAIN_AREA, string, string][] = [
    [WORKSPACE_AREA, "v2WorkspaceCreateTask", "V2 workspace requires updated store-WASM: v2WorkspaceCreateTask"],
    [FILES_AREA, "v2FileOpen", "V2 Files require updated store-WASM: v2FileOpen"],
    [PAYLOAD_AREA, "openV2Payload", "V2 payload codec requires updated store-WASM"],
    [KEYCHAIN_AREA, "v2KeychainWrite", "V2 keychain requires updated store-WASM: v2KeychainWrite"],
  ];
  const all = [WORKSPACE_AREA, FILES_AREA, PAYLOAD_AREA, KEYCHAIN_AREA].flatMap((a) => a.operations);
  for (const [area, missing, message] of table) {
    it(`${area.area} without ${missing}`, () => {
      const module = moduleWith(all.filter((op) => op !== missing));
      expect(() => bindOperations(module, area)).toThrow(message);
      // Every other area keeps working on the same module.
      for (const other of table.map(([a]) => a).filter((a) => a !== area)) expect(() => bindOperations(module, other)).not.toThrow();
    });
  }

  it("a module that does not load fails with the area's context first", async () => {
    const handle = loadWasm<StoreModule>(() => Promise.reject(new Error("HTTP 404")), "@ferngrove/store-wasm-test");
    await expect(loadOperations(handle, WORKSPACE_AREA)).rejects.toThrow(
      /^V2 workspace requires store-WASM: @ferngrove\/store-wasm-test is not available/);
  });
});

describe("creating a task", () => {
  const task = (id: string, extra: Rec = {}) => ({ id, title: id, parentId: null, listId: null, ...extra });
  const engine = (calls: string[]) =>
    workspaceAdapter(bindOperations(moduleWith(WORKSPACE_OPERATIONS, {
      v2WorkspaceCreateTask: (input, id, _now, order) => {
        calls.push(`create:${order}`);
        return JSON.stringify(task(id as string, JSON.parse(input as string)));
      },
      v2WorkspaceValidateTaskParent: () => void calls.push("parent"),
      v2WorkspaceValidateTaskList: () => void calls.push("list"),
      v2WorkspacePlaceTaskTree: (t, tasks) => {
        calls.push("place");
        const placed = JSON.parse(t as string);
        const kids = (JSON.parse(tasks as string) as Rec[]).filter((k) => k.parentId === placed.id);
        return JSON.stringify([placed, ...kids.map((k) => ({ ...k, listId: placed.listId }))]);
      },
    }), WORKSPACE_AREA));
  const deps = (store: RecordStore, calls: string[]) => ({ workspace: engine(calls), store, newId: () => "new-id", now: () => "T" });

  it("runs the steps in order and writes the placed task last", async () => {
    const calls: string[] = [];
    const m = memoryStore({ tasks: [task("a"), task("b")], taskLists: [{ id: "l1" }] });
    const made = await createTask(deps(m.store, calls), { title: "x", parentId: "a", listId: "l1" });
    expect(made.id).toBe("new-id");
    expect(calls).toEqual(["create:2", "parent", "place", "list"]);
    expect(m.writes).toEqual(["tasks:new-id"]);
  });

  it("refuses an identifier that a deleted task still holds", async () => {
    const m = memoryStore({ tasks: [task("gone", { deleted: true })] });
    await expect(createTask(deps(m.store, []), { id: "gone", title: "x" })).rejects.toThrow("v2_workspace_tasks_identity_exists");
    expect(m.writes).toEqual([]);
  });

  it("an empty placement fails", async () => {
    const m = memoryStore({ tasks: [] });
    const d = deps(m.store, []);
    d.workspace.placeTaskTree = () => [];
    await expect(createTask(d, { title: "x" })).rejects.toThrow("v2_workspace_task_placement_empty");
  });
});

describe("opening and saving a file", () => {
  const ref = (id: string): PayloadRef => ({ id, byteLength: 1, mediaType: "text/markdown" });
  const files = filesAdapter(bindOperations(moduleWith(FILE_OPERATIONS, {
    v2FileReferences: (c) => JSON.stringify([["body", JSON.parse(c as string).bodyRef]]),
    v2FileOpen: (c, b) => JSON.stringify({ ...JSON.parse(c as string), content: JSON.parse(b as string).body }),
    v2FileUpdate: (f, p) => JSON.stringify({ catalog: { ...JSON.parse(f as string), ...JSON.parse(p as string) }, payloads: [] }),
    v2FileRestoreRetractedCopy: (f, id) => JSON.stringify({ ...JSON.parse(f as string), id }),
  }), FILES_AREA));

  it("retries while the references move and gives up after three attempts", async () => {
    const m = memoryStore({ files: [{ id: "f", bodyRef: ref("p1") }] }, new Map([["p1", "a"], ["p2", "b"]]));
    let reads = 0;
    const get = m.tx.get;
    m.tx.get = async (c, id) => {
      reads++;
      // The second read of each attempt but the last sees a new body.
      return reads % 2 === 0 && reads < 5 ? { id, bodyRef: ref(`p${reads}`) } : get(c, id);
    };
    const deps = { files, store: m.store, newId: () => "n", now: () => "T" };
    expect((await openFile(deps, "f"))?.file.content).toBe("a");
    expect(reads).toBe(6);
    m.tx.get = async (_c, id) => ({ id, bodyRef: ref(`p${++reads % 2 ? 1 : 2}`) });
    await expect(openFile(deps, "f")).rejects.toThrow("v2_file_changed_while_opening");
  });

  it("without hydration a missing payload opens nothing; with it the open fails", async () => {
    const m = memoryStore({ files: [{ id: "f", bodyRef: ref("p1") }] });
    const deps = { files, store: m.store, newId: () => "n", now: () => "T" };
    expect(await openFile(deps, "f", { hydrate: false })).toBeNull();
    await expect(openFile(deps, "f")).rejects.toThrow("v2_file_payload_unavailable");
  });

  it("refuses a save over a field changed meanwhile and drops unchanged fields", async () => {
    const opened = { catalog: { id: "f", bodyRef: ref("p1"), title: "A" }, file: { id: "f", title: "A", pinned: false, content: "a" } };
    const m = memoryStore({ files: [{ id: "f", bodyRef: ref("p1"), title: "B" }] });
    const deps = { files, store: m.store, newId: () => "n", now: () => "T" };
    await expect(saveFile(deps, opened, { title: "C" })).rejects.toThrow("v2_file_changed_while_editing");
    const fresh = memoryStore({ files: [{ id: "f", bodyRef: ref("p1"), title: "A", pinned: false }] });
    const saved = await saveFile({ ...deps, store: fresh.store }, opened, { title: "A", pinned: true });
    expect(saved.catalog).toMatchObject({ pinned: true, title: "A" });
    const moved = memoryStore({ files: [{ id: "f", bodyRef: ref("p9"), title: "A" }] });
    await expect(saveFile({ ...deps, store: moved.store }, opened, { content: "b" })).rejects.toThrow("v2_file_changed_while_editing");
    await expect(saveFile({ ...deps, store: fresh.store }, opened, {}, { actingProfile: "" })).rejects.toThrow("v2_file_acting_profile_required");
  });

  it("restores a retracted copy only with its content here", async () => {
    const source = { id: "f", bodyRef: ref("p1") };
    const m = memoryStore({ files: [source] });
    const deps = { files, store: m.store, newId: () => "n", now: () => "T" };
    await expect(restoreRetractedCopy(deps, source, "Copy")).rejects.toThrow(NOT_ON_THIS_DEVICE);
    m.payloads.set("p1", "x");
    expect((await restoreRetractedCopy(deps, source, "Copy")).id).toBe("n");
  });
});
