// A routine's automation end to end over the real store engine, compiler and
// stream engine: previewed (nothing applied), approved, stale again when its
// script changes, run once per slot by the runner, held when a run would
// make a new kind of change, and the failures a user meets.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import * as esbuild from "esbuild-wasm";
import { runRounds, type StreamRun } from "@ferngrove/stream-wasm/module";
import { testEngine } from "../../../../scripts/test-engine.mjs";
import { testWorkspace } from "../../workspace/testing/workspace";
import type { WorkspaceServices } from "../../workspace/services";
import type { RecordStore } from "../../store/records";
import type { RoutineConfig } from "../../model/planning";
import { loadRoutineAutomation, loadWorkflows } from "../../store/workflows";
import { COMPILE_OPTIONS } from "../../scripts/host";
import { SHEET_GONE, WORKFLOW_GONE, heldText, workflowsService } from "./service";

let runStream: (code: string, input: string) => string;
beforeAll(async () => {
  const { module, engine } = await testEngine("stream");
  const stream = module.createStreamModule(engine);
  runStream = (c, i) => stream.runStream(c, i);
  await esbuild.transform("1", COMPILE_OPTIONS);
}, 120_000);
afterAll(() => esbuild.stop?.());

// Compiled and run in this thread, as the script worker does.
const run = async (source: string, input: Record<string, unknown>): Promise<StreamRun> => {
  const out = await esbuild.transform(source, COMPILE_OPTIONS);
  return runRounds((c, i) => runStream(c, i), out.code, input);
};

const workspace = testWorkspace();
let s: WorkspaceServices;
let store: RecordStore;
let clock = "2026-03-02T06:00:00.000Z";
let ids = 0;
const service = () => workflowsService({
  store, changes: s.changes, services: s, run, workflows: loadWorkflows, automation: loadRoutineAutomation,
  newId: () => `wid${++ids}`, now: () => clock, timezone: () => "UTC", day: () => clock.slice(0, 10),
});

// Writes a note only once there are open tasks: a kind of change its first
// preview does not show.
const STRETCH = `const minutes: number = (fg.input as { minutes: number }).minutes;
console.log("planning", minutes);
const open = fg.tasks.filter((t) => !t.completed).length;
if (open > 0) fg.createFile("Stretch log", \`\${open} open\`);
fg.createTask(\`Stretch for \${minutes} minutes\`, 2);`;

async function setUp(source = STRETCH) {
  const script = await s.files.create({ title: "Stretch plan", content: source, format: "stream", profileId: "human" });
  const wf = await service().create({
    name: "Morning stretch", script: String(script.id),
    inputs: { columns: [{ id: "minutes", type: "number" }], defaults: { minutes: 10 } },
  });
  const routine = await s.planning.routines.putConfig({
    kind: "custom", name: "Stretch", config: {}, automation: { workflowId: wf.id, time: "07:30", timezone: "UTC" },
  } as Partial<RoutineConfig> as RoutineConfig);
  return { script, wf, routine };
}
const reread = async (id: string) => (await s.planning.routines.listConfigs()).find((r) => r.id === id)!;
const lastRunOf = async (id: string) => {
  const r = (await s.planning.workflowRuns.latestByRoutine()).get(id);
  return r ? { status: r.status, startedAt: r.startedAt, details: r.details } : null;
};

beforeEach(async () => {
  ({ s, store } = await workspace.open());
  clock = "2026-03-02T06:00:00.000Z";
});

describe("a routine's automation", { timeout: 60_000 }, () => {
  it("previews without applying, is approved, and asks again when its script changes", async () => {
    const { script, routine } = await setUp();
    const w = service();
    expect(await w.tick(routine, null)).toMatchObject({ status: "needs-approval", reasons: ["not-approved"], due: false });

    const preview = await w.preview(routine);
    expect(preview.error).toBeNull();
    // The workflow's default fills the input row.
    expect(preview.mutations).toMatchObject([{ kind: "createTask", title: "Stretch for 10 minutes", priority: 2 }]);
    expect(preview.logs).toEqual([{ level: "log", message: "planning 10" }]);
    expect(await s.tasks.list({ profileId: "human" })).toEqual([]);

    const approved = await w.approve(routine, preview);
    expect(approved.automation).toMatchObject({ approval: { effectKinds: ["createTask"], approvedAt: clock } });
    expect(await w.tick(approved, null)).toMatchObject({ status: "scheduled", reasons: [], nextAt: "2026-03-02T07:30:00.000Z" });

    const opened = (await s.files.open(String(script.id)))!;
    await s.files.save(opened, { content: STRETCH.replace("Stretch for", "Stretch well for") });
    expect(await w.tick(approved, null)).toMatchObject({ status: "needs-approval", reasons: ["code-changed"] });
    // A change of the routine's own settings is a reason too.
    expect((await w.tick({ ...approved, config: { goal: 2 } }, null)).reasons).toEqual(["routine-changed", "code-changed"]);
  });

  it("runs once per slot after approval, and holds a run that would make a new kind of change", async () => {
    const { routine } = await setUp();
    const w = service();
    await w.approve(routine, await w.preview(routine));

    expect(await w.runDue()).toEqual([]);
    clock = "2026-03-02T07:31:00.000Z";
    expect(await w.runDue()).toEqual([{ routineId: routine.id, status: "succeeded", details: ["Applied 1 change."] }]);
    expect((await s.tasks.list({ profileId: "human" })).map((t) => t.title)).toEqual(["Stretch for 10 minutes"]);
    clock = "2026-03-02T07:40:00.000Z";
    expect(await w.runDue()).toEqual([]);
    expect(await w.tick(await reread(routine.id), await lastRunOf(routine.id))).toMatchObject({ status: "ran", nextAt: "2026-03-03T07:30:00.000Z" });

    // The next day there is an open task, so the script also writes a note,
    // which was never approved: nothing is applied and the routine waits
    // for a review.
    clock = "2026-03-03T07:31:00.000Z";
    expect(await w.runDue()).toEqual([{ routineId: routine.id, status: "skipped", details: [heldText(["createFile:markdown"])] }]);
    expect((await s.tasks.list({ profileId: "human" })).length).toBe(1);
    const held = await reread(routine.id);
    expect(held.automation).toMatchObject({ reviewNeeded: true, reviewKinds: ["createFile:markdown"] });
    expect((await w.tick(held, await lastRunOf(routine.id))).status).toBe("review");
    // Reviewing and approving the whole run lifts the hold.
    const reapproved = await w.approve(held, await w.preview(held));
    expect(reapproved.automation).toMatchObject({ reviewNeeded: false, approval: { effectKinds: ["createFile:markdown", "createTask"] } });
    expect((await w.tick(reapproved, await lastRunOf(routine.id))).status).toBe("scheduled");
  });

  it.each([
    ["a script that throws previews its error and cannot be approved", "throw new Error(\"No stretch today\");",
      async (routine: RoutineConfig) => {
        const w = service();
        const p = await w.preview(routine);
        expect(p.error).toContain("No stretch today");
        await expect(w.approve(routine, p)).rejects.toThrow(/^v2_routine_automation_plan_failed: .*No stretch today/);
      }],
    ["a trashed script leaves the automation invalid, saying why", STRETCH,
      async (routine: RoutineConfig, scriptId: string) => {
        await s.files.trash(scriptId);
        expect(await service().tick(routine, null)).toMatchObject({ status: "invalid", detail: `v2_workflow_script_trashed: ${scriptId}` });
      }],
    ["a workflow that is gone leaves it invalid", STRETCH,
      async (routine: RoutineConfig) => {
        const gone = { ...routine, automation: { ...(routine.automation as object), workflowId: "wf-gone" } };
        expect(await service().tick(gone, null)).toMatchObject({ status: "invalid", detail: WORKFLOW_GONE });
        await expect(service().preview(gone)).rejects.toThrow(WORKFLOW_GONE);
      }],
    ["a failed scheduled run is recorded with its reason and applies nothing",
      "if (fg.today! > \"2026-03-02\") throw new Error(\"The list is gone\");\nfg.createTask(\"Water plants\");",
      async (routine: RoutineConfig) => {
        const w = service();
        await w.approve(routine, await w.preview(routine));
        clock = "2026-03-03T07:31:00.000Z";
        const [out] = await w.runDue();
        expect(out).toMatchObject({ status: "failed", details: [expect.stringContaining("The list is gone")] });
        expect(await s.tasks.list({ profileId: "human" })).toEqual([]);
        expect(await w.tick(await reread(routine.id), await lastRunOf(routine.id))).toMatchObject({ status: "failed", detail: out.details[0] });
      }],
  ])("%s", async (_name, source, check) => {
    const { routine, script } = await setUp(source);
    await check(routine, String(script.id));
  });
});

describe("a form bound to a workflow's input Sheet", { timeout: 60_000 }, () => {
  const workbook = (columns: object[], rows: object[] = []) => JSON.stringify({
    version: 1, activePageId: "p1", pages: [{ id: "p1", name: "Sheet 1", columns, rows }],
  });
  const columns = [
    { id: "name", name: "Name", type: "text" },
    { id: "count", name: "Count", type: "number" },
    { id: "total", name: "Total", type: "number", source: { kind: "formula", expression: "count*2" } },
  ];

  it("binds to the Sheet's columns, adds a submitted row, and refuses without losing the Sheet", async () => {
    const { wf } = await setUp();
    const sheet = await s.files.create({ title: "Orders", format: "sheet", content: workbook(columns, [{ id: "r0", cells: { name: "old" } }]), profileId: "human" });
    const w = service();
    const bound = await w.bindSheet(wf.id, String(sheet.id));
    // A formula column is no input.
    expect(bound.inputs).toMatchObject({ sheetId: sheet.id, pageId: "p1", columns: [{ id: "name", type: "text" }, { id: "count", type: "number" }] });
    expect((await w.get(wf.id))!.inputs?.columns).toHaveLength(2);

    const plan = await w.submit(wf.id, { name: "Ada", count: 3 });
    expect(plan.row.cells).toEqual({ name: "Ada", count: 3 });
    const rows = () => s.files.open(String(sheet.id)).then((o) => JSON.parse(String(o!.file.content)).pages[0].rows);
    expect(await rows()).toEqual([{ id: "r0", cells: { name: "old" } }, { id: plan.row.id, cells: { name: "Ada", count: 3 } }]);

    // Refusals: a value of the wrong kind, a column that left the Sheet, a Sheet that is gone.
    await expect(w.submit(wf.id, { count: "many" })).rejects.toThrow(/v2_workflow_input_invalid/);
    const opened = (await s.files.open(String(sheet.id)))!;
    await s.files.save(opened, { content: workbook(columns.slice(0, 1), await rows()) });
    await expect(w.submit(wf.id, { name: "Bo" })).rejects.toThrow(/v2_workflow_input_column_missing/);
    expect(await rows()).toHaveLength(2);
    await s.files.trash(String(sheet.id));
    await expect(w.submit(wf.id, { name: "Bo" })).rejects.toThrow(SHEET_GONE);
    await expect(w.bindSheet("nope", String(sheet.id))).rejects.toThrow(WORKFLOW_GONE);
  });
});
