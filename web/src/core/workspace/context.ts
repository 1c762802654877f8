// The workspace runtime every view obtains: given by the provider of an
// open generation. The runtime's shape is services.ts.
import { createContext, useContext } from "solid-js";
import type { WorkspaceRuntime } from "./services";

export type {
  WorkspacePreferences, WorkspaceRuntime, WorkspaceServices, WorkspaceSyncStatusSource,
} from "./services";

export const WORKSPACE_CONTEXT_MISSING = "V2 products require their generation-owned provider";

export const WorkspaceContext = createContext<WorkspaceRuntime>();

export function useWorkspace(): WorkspaceRuntime {
  const runtime = useContext(WorkspaceContext);
  if (!runtime) throw new Error(WORKSPACE_CONTEXT_MISSING);
  return runtime;
}

// For views that show their unavailable state instead of failing.
export const useOptionalWorkspace = () => useContext(WorkspaceContext);
