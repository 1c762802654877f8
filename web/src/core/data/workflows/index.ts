// Workflows and routine automations: workflow records, a routine's
// automation previewed through the script worker and approved, and the
// runner's due runs. The Today area installs the slice; views reach it as
// `services.workflows`. The store engine's families and the script worker
// are loaded on first use, so a workspace without them opens everything
// else and says so only where a workflow is asked for.
import type { DataSlice } from "../../workspace/services";
import { once } from "../once";
import { loadRoutineAutomation, loadWorkflows } from "../../store/workflows";
import { ScriptWorker, runScript } from "../../scripts/runner";
import { serviceDecisions } from "../../scripts/decide";
import { todayIso } from "../../planning/today";
import { workflowsService } from "./service";
import type { WorkflowsService } from "./types";

export type { AutomationPreview, AutomationRunOutcome, WorkflowsService } from "./types";

declare module "../../workspace/services" {
  interface WorkspaceServices {
    workflows: WorkflowsService;
  }
}

export const workflowsSlice: DataSlice = {
  name: "workflows",
  open: ({ store, newId, now, changes, services }): WorkflowsService => {
    let worker: ScriptWorker | null = null;
    return workflowsService({
      store, changes, services, newId, now,
      workflows: once(() => loadWorkflows()),
      automation: once(() => loadRoutineAutomation()),
      run: (source, input) => runScript((worker ??= new ScriptWorker()), source, input, serviceDecisions()),
      timezone: () => Intl.DateTimeFormat().resolvedOptions().timeZone || null,
      day: () => todayIso(),
    });
  },
};
