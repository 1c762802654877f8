// The application: the provider tree around either a standalone page
// (chosen by path) or the workspace frame, both built from the feature
// areas of the registry.
import { Dynamic } from "solid-js/web";
import { lazy } from "solid-js";
import { AppProviders } from "./core/app/Providers";
import { createSessionManager } from "./core/session/session";
import { platformInfo } from "./platform/info";
import { assemble } from "./core/areas";
import { PageStateContext, createPageState } from "./core/pageState";
import { FEATURES } from "./features/registry";
import { ConfirmHost } from "./ui/ConfirmDialog";
import { StandalonePage } from "./ui/StandalonePage";
import { shellScreensWith } from "./ui/screens";
import { productWorkspaceAdmission } from "./core/workspace/product";
import { UpdatePill } from "./ui/UpdateNotice";
import { Workspace } from "./ui/Workspace";
import { localGeneration, localGenerationRequested } from "./core/app/localGeneration";

const app = assemble(FEATURES);

// Test builds only (`vite build --mode localgen`): a fixed local generation
// under the workspace. The constant is false in the product build, which
// then carries no trace of the module.
const LocalGeneration = __FG_LOCAL_GENERATION__ ? lazy(() => import("./testing/LocalGeneration")) : null;
const workspace = () =>
  LocalGeneration ? <LocalGeneration><Workspace app={app} /></LocalGeneration> : <Workspace app={app} />;
const pageState = createPageState(app.pageSlices);
const screens = shellScreensWith(app.admissionScreen);

export default function App() {
  return (
    <PageStateContext.Provider value={pageState}>
      <AppProviders
        services={{
          createSessionManager: () => createSessionManager(platformInfo),
          localGeneration: localGenerationRequested() ? () => localGeneration() : undefined,
          // A test build's or a test session's local generation stands in
          // for admission.
          workspaceAdmission: LocalGeneration || localGenerationRequested()
            ? undefined
            : (session) => productWorkspaceAdmission(platformInfo, session),
        }}
        screens={screens}
        deviceLimitDialog={app.deviceLimitDialog ? (request) => <Dynamic component={app.deviceLimitDialog} request={request} /> : undefined}
        standalonePages={app.standalone}
        standalone={(page) => <StandalonePage page={page} />}
        updateNotice={() => <UpdatePill />}
        workspace={workspace}
      />
      <ConfirmHost />
    </PageStateContext.Provider>
  );
}
