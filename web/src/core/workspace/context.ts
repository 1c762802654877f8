// The workspace runtime every view obtains: given by the provider of an
// open generation.
import { createContext, useContext } from "solid-js";
import type { WorkspaceRuntime } from "./services";

export const WorkspaceContext = createContext<WorkspaceRuntime>();

export const NO_PROVIDER = "V2 products require their generation-owned provider";

export function useWorkspace(): WorkspaceRuntime {
  const runtime = useContext(WorkspaceContext);
  if (!runtime) throw new Error(NO_PROVIDER);
  return runtime;
}

// For views that show their unavailable state instead of failing.
export const useOptionalWorkspace = () => useContext(WorkspaceContext);
