// Workflows and routine automations over the workspace: workflow records in
// "workflowTemplates", a routine's automation previewed by running its
// workflow's Script (in the script worker, over the profile's snapshot, with
// the workflow's input row and templates), the previewed plan approved into
// the routine, and the runner that makes each approved automation's run
// once per slot, applying only the kinds of change its approval covers.
import type { Mutation, StreamRun } from "@ferngrove/stream-wasm/module";
import { live, type Rec } from "../../model/records";
import type { RoutineConfig } from "../../model/planning";
import type { RecordStore } from "../../store/records";
import type { AutomationPlan, RoutineAutomationEngine, WorkflowRecord, WorkflowsEngine } from "../../store/workflows";
import type { StoreChanges } from "../../workspace/changes";
import type { CoreServices } from "../../workspace/services";
import { applyChanges } from "../scripts/apply";
import { readSnapshot } from "../scripts/snapshot";
import { appliedText } from "../../scripts/review";
import type { AutomationPreview, AutomationRunOutcome, WorkflowsService } from "./types";

const COLLECTION = "workflowTemplates";

export const WORKFLOW_GONE = "The workflow this automation runs is no longer here.";
export const SCRIPT_UNREADABLE = "The workflow's script could not be opened.";
export const heldText = (kinds: readonly string[]) =>
  `This run would make new kinds of changes (${kinds.join(", ")}); review and approve it again.`;
export const SHEET_GONE = "The workflow's input Sheet is no longer here.";
export const SHEET_UNREADABLE = "The workflow's input Sheet could not be read.";
export const SHEET_PAGE_GONE = "The Sheet page the form adds rows to is no longer there.";

export interface WorkflowsDeps {
  store: RecordStore;
  changes: StoreChanges;
  services: Pick<CoreServices, "files" | "tasks" | "tags" | "links" | "index" | "planning">;
  workflows: () => Promise<WorkflowsEngine>;
  automation: () => Promise<RoutineAutomationEngine>;
  // Compiles and runs a script over a snapshot, decision rounds included.
  run: (source: string, input: Record<string, unknown>) => Promise<StreamRun>;
  newId: () => string;
  now: () => string;
  // The device's zone and local day, for the automation's daily time.
  timezone: () => string | null;
  day: () => string;
  profileId?: string;
}

interface Prepared {
  workflow: WorkflowRecord;
  source: string;
  codeHash: string;
  templates: Record<string, { title: string; content: string; format: string }>;
}

export function workflowsService(deps: WorkflowsDeps): WorkflowsService {
  const profileId = deps.profileId ?? "human";
  const s = deps.services;

  const getWorkflow = async (id: string) => {
    const r = await deps.store.transaction((tx) => tx.get(COLLECTION, id));
    return r && live(r) ? (r as WorkflowRecord) : null;
  };

  // The workflow's Script and templates, opened and checked by the engine.
  async function prepare(workflowId: string): Promise<Prepared> {
    const wf = await deps.workflows();
    const workflow = await getWorkflow(workflowId);
    if (!workflow) throw new Error(WORKFLOW_GONE);
    const refs = wf.references(workflow);
    const catalogs = (await Promise.all(refs.map((r) => s.files.getCatalog(r.fileId)))).filter((c): c is Rec => !!c);
    const resolved = wf.resolve(workflow, { profileId: String(workflow.profileId), files: catalogs });
    const script = await s.files.open(resolved.script);
    if (!script) throw new Error(SCRIPT_UNREADABLE);
    const templates: Record<string, Rec> = {};
    for (const [slot, fileId] of Object.entries(resolved.templates)) {
      const t = await s.files.open(fileId);
      if (t) templates[slot] = { id: fileId, title: t.file.title ?? "", content: t.file.content ?? "", format: t.file.format ?? "markdown" };
    }
    const src = wf.resolveSource(workflow, script.catalog, String(script.file.content ?? ""), templates);
    return { workflow, source: src.source, codeHash: src.codeHash, templates: src.templates };
  }

  // The Sheet's workbook as its content keeps it; only pages, columns and
  // rows are read, the rest is written back as it was.
  async function openSheet(sheetId: string) {
    const opened = await s.files.open(sheetId);
    if (!opened || opened.file.format !== "sheet" || opened.file.trashedAt || opened.file.deleted) throw new Error(SHEET_GONE);
    let workbook: Rec;
    try {
      workbook = JSON.parse(String(opened.file.content ?? ""));
    } catch {
      throw new Error(SHEET_UNREADABLE);
    }
    if (!workbook || typeof workbook !== "object" || !Array.isArray(workbook.pages)) throw new Error(SHEET_UNREADABLE);
    return { opened, workbook, pages: workbook.pages as Rec[] };
  }

  const routineFacts = (r: RoutineConfig) => ({ kind: r.kind, name: r.name, config: r.config ?? {} });

  // One run of the automation's workflow; nothing is applied here.
  async function runOnce(routine: RoutineConfig): Promise<{ prepared: Prepared; run: StreamRun; plan: AutomationPlan }> {
    const automation = (await deps.automation()).normalize(routine.automation);
    const prepared = await prepare(automation.workflowId);
    const wf = await deps.workflows();
    const input = wf.prepareInputs(prepared.workflow, null, automation.input, deps.day());
    const snapshot = await readSnapshot(s, profileId, new Date(deps.now()));
    const run = await deps.run(prepared.source, { ...snapshot, input, templates: prepared.templates });
    const plan: AutomationPlan = {
      routine: routineFacts(routine), workflowId: prepared.workflow.id, workflowVersion: prepared.workflow.version,
      codeHash: prepared.codeHash, mutations: run.ok ? (run.mutations as unknown as Rec[]) : [], error: run.ok ? null : run.error ?? "Unknown script error",
    };
    return { prepared, run, plan };
  }

  async function record(routine: RoutineConfig, automation: { workflowId: string }, status: AutomationRunOutcome["status"],
    startedAt: string, details: string[]): Promise<AutomationRunOutcome> {
    await s.planning.workflowRuns.record({
      workflowId: automation.workflowId, routineId: routine.id, status, trigger: "schedule", startedAt, finishedAt: deps.now(),
      details: details.map((d) => d.slice(0, 1000)).slice(0, 20), profileId,
    });
    return { routineId: routine.id, status, details };
  }

  async function runScheduled(routine: RoutineConfig, slot: string): Promise<AutomationRunOutcome> {
    const engine = await deps.automation();
    const automation = engine.normalize(routine.automation);
    const startedAt = deps.now();
    let once;
    try {
      once = await runOnce(routine);
    } catch (e) {
      return record(routine, automation, "failed", startedAt, [e instanceof Error ? e.message : String(e)]);
    }
    if (!once.run.ok) return record(routine, automation, "failed", startedAt, [once.run.error ?? "Unknown script error"]);
    const check = engine.checkEffects(automation, once.plan.mutations);
    if (!check.allowed) {
      // Held: the routine says so until the user reviews the run again.
      await s.planning.routines.putConfig({ ...routine, automation: { ...automation, reviewNeeded: true, reviewKinds: check.newKinds } });
      return record(routine, automation, "skipped", startedAt, [heldText(check.newKinds)]);
    }
    let n = 0;
    const outcome = await applyChanges(s, once.run.mutations as Mutation[], {
      profileId, templates: once.prepared.templates,
      // The same slot's links are the same records on every device.
      newId: () => engine.artifactId(routine.id, `${slot}/${++n}`),
    });
    if (outcome.reason) return record(routine, automation, "failed", startedAt, [outcome.reason, appliedText(outcome.applied)]);
    return record(routine, automation, "succeeded", startedAt, [appliedText(outcome.applied)]);
  }

  async function tick(routine: RoutineConfig, lastRun: Parameters<WorkflowsService["tick"]>[1]) {
    const engine = await deps.automation();
    let current: { workflowVersion: number | null; codeHash: string | null };
    try {
      const p = await prepare(String((routine.automation as Rec | null)?.workflowId ?? ""));
      current = { workflowVersion: p.workflow.version, codeHash: p.codeHash };
    } catch (e) {
      // A workflow or Script that is gone leaves nothing to run.
      return { status: "invalid" as const, reasons: [], due: false, slot: null, nextAt: null, detail: e instanceof Error ? e.message : String(e) };
    }
    return engine.planTick(routine.automation, { routine: routineFacts(routine), ...current, lastRun }, {}, deps.now(), deps.timezone());
  }

  const automated = async () => (await s.planning.routines.listConfigs()).filter((r) => r.enabled && r.automation);

  return {
    list: () => deps.store.transaction(async (tx) =>
      ((await tx.all(COLLECTION)).filter(live) as WorkflowRecord[]).sort((a, b) => a.name.localeCompare(b.name))),
    get: getWorkflow,
    async create(definition, options = {}) {
      const wf = await deps.workflows();
      const id = options.id ?? deps.newId();
      const made = await deps.store.transaction(async (tx) => {
        if (await tx.get(COLLECTION, id)) throw new Error("v2_workflow_identity_exists");
        const w = wf.create({ definition, id, profileId, folderId: options.folderId ?? null, now: deps.now() });
        await tx.put(COLLECTION, w);
        return w;
      });
      deps.changes.report([COLLECTION]);
      return made;
    },
    async bindSheet(workflowId, sheetId, pageId) {
      const wf = await deps.workflows();
      const workflow = await getWorkflow(workflowId);
      if (!workflow) throw new Error(WORKFLOW_GONE);
      const { pages } = await openSheet(sheetId);
      const page = pageId ? pages.find((p) => p.id === pageId) : pages[0];
      if (!page) throw new Error(SHEET_PAGE_GONE);
      const bound = wf.bind(workflow, sheetId, page as never, deps.now());
      await deps.store.transaction((tx) => tx.put(COLLECTION, bound));
      deps.changes.report([COLLECTION]);
      return bound;
    },
    async submit(workflowId, values) {
      const wf = await deps.workflows();
      const workflow = await getWorkflow(workflowId);
      if (!workflow) throw new Error(WORKFLOW_GONE);
      if (!workflow.inputs?.sheetId) throw new Error("v2_workflow_inputs_unbound");
      const { opened, workbook, pages } = await openSheet(workflow.inputs.sheetId);
      const page = pages.find((p) => p.id === workflow.inputs!.pageId);
      if (!page) throw new Error(SHEET_PAGE_GONE);
      const plan = wf.planApplication({ workflow, page: page as never, values, rowId: deps.newId(), day: deps.day(), now: deps.now() });
      const rows = Array.isArray(page.rows) ? (page.rows as Rec[]) : [];
      const next = { ...workbook, pages: pages.map((p) => (p === page ? { ...p, rows: [...rows, plan.row] } : p)) };
      await s.files.save(opened, { content: JSON.stringify(next) });
      return plan;
    },
    tick,
    async preview(routine) {
      const engine = await deps.automation();
      const automation = engine.normalize(routine.automation);
      const { run, plan } = await runOnce(routine);
      const newKinds = run.ok ? engine.checkEffects(automation, plan.mutations).newKinds : [];
      return { routineId: routine.id, plan, mutations: run.ok ? run.mutations : [], logs: run.logs, error: run.ok ? null : plan.error ?? null, newKinds };
    },
    async approve(routine, preview) {
      const engine = await deps.automation();
      const approved = engine.approve(routine.automation, preview.plan, null, deps.now());
      return s.planning.routines.putConfig({ ...routine, automation: approved });
    },
    async runDue() {
      const runs = await s.planning.workflowRuns.latestByRoutine();
      const out: AutomationRunOutcome[] = [];
      for (const routine of await automated()) {
        const last = runs.get(routine.id);
        const t = await tick(routine, last ? { status: last.status, startedAt: last.startedAt, details: last.details } : null);
        if (t.due && t.slot) out.push(await runScheduled(routine, t.slot));
      }
      return out;
    },
  };
}
