// The "V2 workflows" and "Routine automation" areas of the store engine: a
// workflow's record, the Files it runs, its input row; a routine's
// automation, its approval, whether a run is due, and a run's kinds of
// change against what was approved.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const WORKFLOW_OPERATIONS = [
  "v2WorkflowCreate", "v2WorkflowReferences", "v2WorkflowRemap", "v2WorkflowResolve", "v2WorkflowResolveSource",
  "v2WorkflowPrepareInputs", "v2WorkflowBind", "v2WorkflowCustomize", "v2WorkflowSetInput", "v2WorkflowPlanApplication",
] as const;
export const ROUTINE_AUTOMATION_OPERATIONS = [
  "v2RoutineAutomationNormalize", "v2RoutineAutomationApprovalSubject", "v2RoutineAutomationApprove",
  "v2RoutineAutomationArtifactId", "v2RoutineAutomationEffectKinds", "v2RoutineAutomationCheckEffects",
  "v2RoutineAutomationPlanTick", "v2RoutineAutomationUpcoming",
] as const;

export const WORKFLOWS_AREA: AreaSpec<(typeof WORKFLOW_OPERATIONS)[number]> = {
  area: "V2 workflows",
  context: "V2 workflows require store-WASM",
  operations: WORKFLOW_OPERATIONS,
  plural: true,
};
export const ROUTINE_AUTOMATION_AREA: AreaSpec<(typeof ROUTINE_AUTOMATION_OPERATIONS)[number]> = {
  area: "Routine automation",
  context: "Routine automation requires store-WASM",
  operations: ROUTINE_AUTOMATION_OPERATIONS,
};

export interface WorkflowInputColumn { id: string; name: string; type: "text" | "number" | "date" | "boolean" }
export interface WorkflowRecord extends Rec {
  id: string;
  name: string;
  description: string;
  version: number;
  script: string;
  templates: Record<string, string>;
  inputs: { sheetId: string | null; pageId: string | null; columns: WorkflowInputColumn[]; defaults: Rec } | null;
  profileId: string;
}
export interface WorkflowDefinition {
  name: string;
  script: string;
  description?: string;
  icon?: string;
  templates?: Record<string, string>;
  inputs?: { columns: Partial<WorkflowInputColumn>[]; defaults?: Rec } | null;
}
export interface ResolvedWorkflow { workflowId: string; version: number; script: string; templates: Record<string, string> }
export interface WorkflowSource {
  source: string;
  codeHash: string;
  templates: Record<string, { title: string; content: string; format: string }>;
}

// A page of a Sheet as its content holds it (only what binding reads).
export interface WorkflowSheetPage { id: string; columns: readonly Rec[]; rows?: readonly Rec[] }
export interface WorkflowCustomization {
  name?: string;
  description?: string;
  icon?: string;
  templates?: Record<string, string | null>;
  defaults?: Record<string, unknown>;
}
export interface WorkflowCellPlan { sheetId: string; pageId: string; rowIndex: number | null; columnId: string; value: unknown; updatedAt: string }
export interface WorkflowApplicationPlan {
  workflowId: string;
  version: number;
  sheetId: string;
  pageId: string;
  row: { id: string; cells: Rec };
  input: Rec | null;
  submittedAt: string;
}

export function workflowsAdapter(ops: Operations<(typeof WORKFLOW_OPERATIONS)[number]>) {
  return {
    create: (a: { definition: WorkflowDefinition; id: string; profileId: string; folderId?: string | null; sourceId?: string | null; version?: number; now: string }) =>
      parsed<WorkflowRecord>(ops.v2WorkflowCreate(json(a.definition), a.id, a.profileId, a.folderId ?? null, a.sourceId ?? null, a.version ?? 1, a.now)),
    references: (workflow: Rec) => parsed<{ slot: string; fileId: string }[]>(ops.v2WorkflowReferences(json(workflow))),
    remap: (workflow: Rec, mapping: Record<string, string>) => parsed<WorkflowRecord>(ops.v2WorkflowRemap(json(workflow), json(mapping))),
    resolve: (workflow: Rec, context: { profileId: string; files: Rec[] }) =>
      parsed<ResolvedWorkflow>(ops.v2WorkflowResolve(json(workflow), json(context))),
    resolveSource: (workflow: Rec, script: Rec, source: string, templates: Record<string, Rec>) =>
      parsed<WorkflowSource>(ops.v2WorkflowResolveSource(json(workflow), json(script), source, json(templates))),
    prepareInputs: (workflow: Rec, row: Rec | null, overrides: Rec | null, day: string) =>
      parsed<Rec | null>(ops.v2WorkflowPrepareInputs(json(workflow), json(row), json(overrides), day)),
    bind: (workflow: Rec, sheetId: string, page: WorkflowSheetPage, now: string) =>
      parsed<WorkflowRecord>(ops.v2WorkflowBind(json(workflow), sheetId, json(page), now)),
    customize: (a: { workflow: Rec; id: string; profileId?: string | null; patch?: WorkflowCustomization; now: string }) =>
      parsed<WorkflowRecord>(ops.v2WorkflowCustomize(json(a))),
    // rowIndex null: a new row.
    setInput: (workflow: Rec, value: unknown, rowIndex: number | null, pageId: string, columnId: string, now: string) =>
      parsed<WorkflowCellPlan>(ops.v2WorkflowSetInput(json(workflow), json(value), json(rowIndex), pageId, columnId, now)),
    planApplication: (a: { workflow: Rec; page: WorkflowSheetPage; values: Rec; rowId: string; day: string; now: string }) =>
      parsed<WorkflowApplicationPlan>(ops.v2WorkflowPlanApplication(json(a))),
  };
}
export type WorkflowsEngine = ReturnType<typeof workflowsAdapter>;
export const loadWorkflows = async (handle = storeWasm()) => workflowsAdapter(await loadOperations(handle, WORKFLOWS_AREA));

export type ApprovalReasonCode = "not-approved" | "routine-changed" | "workflow-changed" | "code-changed";
export interface AutomationApproval {
  approvedAt: string;
  routine: string;
  workflowId: string | null;
  workflowVersion: number | null;
  codeHash: string | null;
  effectKinds: string[];
  deviceId: string | null;
}
export interface Automation extends Rec {
  workflowId: string;
  workflowVersion: number | null;
  codeHash: string | null;
  time: string;
  timezone: string | null;
  paused: boolean;
  reviewNeeded: boolean;
  reviewKinds: string[];
  approval: AutomationApproval | null;
  input: Rec | null;
  deviceId: string | null;
}
// What a previewed run of the automation's workflow would do.
export interface AutomationPlan {
  routine: { kind: string; name: string; config: Rec };
  workflowId: string;
  workflowVersion: number | null;
  codeHash: string | null;
  mutations: Rec[];
  error?: string | null;
}
export interface AutomationTick {
  status: "invalid" | "paused" | "needs-approval" | "review" | "failed" | "waiting" | "ran" | "scheduled";
  reasons: ApprovalReasonCode[];
  due: boolean;
  slot: string | null;
  nextAt: string | null;
  detail: string | null;
}
export interface AutomationState {
  routine: { kind: string; name: string; config: Rec };
  workflowVersion?: number | null;
  codeHash?: string | null;
  lastRun?: { status: string; startedAt: string; details?: readonly string[] } | null;
}

export function routineAutomationAdapter(ops: Operations<(typeof ROUTINE_AUTOMATION_OPERATIONS)[number]>) {
  return {
    normalize: (automation: unknown) => parsed<Automation>(ops.v2RoutineAutomationNormalize(json(automation))),
    approvalSubject: (automation: unknown, plan: AutomationPlan) =>
      parsed<Omit<AutomationApproval, "approvedAt" | "deviceId">>(ops.v2RoutineAutomationApprovalSubject(json(automation), json(plan))),
    approve: (automation: unknown, plan: AutomationPlan, approval: { approvedAt?: string; deviceId?: string | null } | null, now: string) =>
      parsed<Automation>(ops.v2RoutineAutomationApprove(json(automation), json(plan), json(approval), now)),
    artifactId: (routineId: string, key: string) => ops.v2RoutineAutomationArtifactId(routineId, key) as string,
    effectKinds: (trigger: "schedule" | "manual" | "preview", automation: unknown) =>
      parsed<string[]>(ops.v2RoutineAutomationEffectKinds(trigger, json(automation))),
    checkEffects: (automation: unknown, effects: readonly Rec[]) =>
      parsed<{ allowed: boolean; kinds: string[]; newKinds: string[] }>(ops.v2RoutineAutomationCheckEffects(json(automation), json(effects))),
    planTick: (automation: unknown, state: AutomationState, context: { deviceId?: string | null }, now: string, timezone: string | null) =>
      parsed<AutomationTick>(ops.v2RoutineAutomationPlanTick(json(automation), json(state), json(context), now, timezone)),
    upcoming: (automation: unknown, now: string, count: number) => parsed<string[]>(ops.v2RoutineAutomationUpcoming(json(automation), now, count)),
  };
}
export type RoutineAutomationEngine = ReturnType<typeof routineAutomationAdapter>;
export const loadRoutineAutomation = async (handle = storeWasm()) =>
  routineAutomationAdapter(await loadOperations(handle, ROUTINE_AUTOMATION_AREA));
