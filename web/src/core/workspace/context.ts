// The workspace runtime every view obtains: given by the provider of an
// open generation.
import { useContext } from "solid-js";
import { WorkspaceContext, useWorkspace } from "../app/runtime";

export { WorkspaceContext, useWorkspace };

// For views that show their unavailable state instead of failing.
export const useOptionalWorkspace = () => useContext(WorkspaceContext);
