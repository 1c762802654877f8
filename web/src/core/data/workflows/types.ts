import type { Mutation, LogLine } from "@ferngrove/stream-wasm/module";
import type { RoutineConfig } from "../../model/planning";
import type { AutomationPlan, AutomationTick, WorkflowApplicationPlan, WorkflowDefinition, WorkflowRecord } from "../../store/workflows";

// A previewed run of a routine's automation: what it would change (nothing
// is applied) and the plan an approval would store.
export interface AutomationPreview {
  routineId: string;
  plan: AutomationPlan;
  mutations: Mutation[];
  logs: LogLine[];
  error: string | null;
  // Kinds of change beyond what the stored approval covers.
  newKinds: string[];
}

// The result of one scheduled run the runner made.
export interface AutomationRunOutcome {
  routineId: string;
  status: "succeeded" | "failed" | "skipped";
  details: string[];
}

export interface WorkflowsService {
  list(): Promise<WorkflowRecord[]>;
  get(id: string): Promise<WorkflowRecord | null>;
  create(definition: WorkflowDefinition, options?: { id?: string; folderId?: string | null }): Promise<WorkflowRecord>;
  // The status line's facts of a routine's automation, against the workflow
  // and its code as they are now.
  // Binds the workflow's inputs to the columns of a Sheet's page (its first
  // page unless one is named); the stored workflow is returned.
  bindSheet(workflowId: string, sheetId: string, pageId?: string): Promise<WorkflowRecord>;
  // A form's values added as a new row of the workflow's input Sheet; a
  // refusal throws and leaves the Sheet as it was.
  submit(workflowId: string, values: Record<string, unknown>): Promise<WorkflowApplicationPlan>;
  tick(routine: RoutineConfig, lastRun: { status: string; startedAt: string; details?: readonly string[] } | null): Promise<AutomationTick>;
  preview(routine: RoutineConfig): Promise<AutomationPreview>;
  // Stores the previewed plan as the automation's approval.
  approve(routine: RoutineConfig, preview: AutomationPreview): Promise<RoutineConfig>;
  // Runs every automation whose slot has come (once per slot), applying
  // what its approval covers and holding one that would make more.
  runDue(): Promise<AutomationRunOutcome[]>;
}
