// The workspace's code: the feature registry with every area installed
// (their collections, file kinds and data slices), the application they
// assemble, the page state, the workspace frame and the generation opener.
// The page's start does not load it: App fetches it right after the first
// screen is drawn, and opening a workspace waits for it.
import { assemble, installFeatureAreas } from "./core/areas";
import { PageStateContext, createPageState } from "./core/pageState";
import { localCopyUnpushed, openWorkspaceGeneration } from "./core/generation/generation";
import type { WorkspaceCode } from "./core/generation/product";
import { FEATURES } from "./features/registry";
import { Workspace } from "./ui/Workspace";

installFeatureAreas(FEATURES);
const app = assemble(FEATURES);
const pageState = createPageState(app.pageSlices);

export const workspaceCode: WorkspaceCode = { areaStorage: app.storage, generation: { openWorkspaceGeneration, localCopyUnpushed } };

export function WorkspaceFrame() {
  return (
    <PageStateContext.Provider value={pageState}>
      <Workspace app={app} />
    </PageStateContext.Provider>
  );
}
