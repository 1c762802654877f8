// The context that hands every view of an open workspace its runtime (the
// runtime's shape is in core/workspace/services.ts).
import { createContext, useContext } from "solid-js";
import type { WorkspaceRuntime } from "../workspace/services";

export type {
  WorkspacePreferences, WorkspaceRuntime, WorkspaceServices, WorkspaceSyncStatusSource,
} from "../workspace/services";

export const WORKSPACE_CONTEXT_MISSING = "V2 products require their generation-owned provider";

export const WorkspaceContext = createContext<WorkspaceRuntime>();

export function useWorkspace(): WorkspaceRuntime {
  const runtime = useContext(WorkspaceContext);
  if (!runtime) throw new Error(WORKSPACE_CONTEXT_MISSING);
  return runtime;
}
