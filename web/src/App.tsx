// The application: the provider tree around either a standalone page
// (chosen by path) or the workspace frame, both built from the feature
// areas of the registry.
import { Dynamic } from "solid-js/web";
import { AppProviders } from "./core/app/Providers";
import { createSessionManager } from "./core/session/session";
import { platformInfo } from "./platform/info";
import { assemble } from "./core/areas";
import { standalonePageFor } from "./core/router/routes";
import { PageStateContext, createPageState } from "./core/pageState";
import { FEATURES } from "./features/registry";
import { ConfirmHost } from "./ui/ConfirmDialog";
import { NoticeHost } from "./ui/Notice";
import { StandalonePage } from "./ui/StandalonePage";
import { shellScreensWith } from "./ui/screens";
import { productWorkspaceAdmission } from "./core/generation/product";
import { UpdatePill } from "./ui/UpdateNotice";
import { Workspace } from "./ui/Workspace";
import { localGenerationRequested, openLocalGeneration } from "./core/app/localGeneration";

const app = assemble(FEATURES);

// A route handed over while no workspace is open can move the address in
// place unless the page shown or the route is a page of its own (those are
// chosen once, by path, when the page starts).
export function routeReachableInPlace(path: string): boolean {
  return !standalonePageFor(app.standalone, location.pathname) && !standalonePageFor(app.standalone, path.split(/[?#]/)[0]);
}

const pageState = createPageState(app.pageSlices);
const screens = shellScreensWith(app.admissionScreen);
const localStore = localGenerationRequested();

export default function App() {
  return (
    <PageStateContext.Provider value={pageState}>
      <AppProviders
        services={{
          createSessionManager: () => createSessionManager(platformInfo),
          // A test session's local generation stands in for admission.
          localGeneration: localStore ? () => openLocalGeneration({ store: localStore }) : undefined,
          workspaceAdmission: localStore ? undefined : (session) => productWorkspaceAdmission(platformInfo, session, app.storage),
        }}
        screens={screens}
        deviceLimitDialog={app.deviceLimitDialog ? (request) => <Dynamic component={app.deviceLimitDialog} request={request} /> : undefined}
        standalonePages={app.standalone}
        standalone={(page) => <StandalonePage page={page} />}
        updateNotice={() => <UpdatePill />}
        workspace={() => <Workspace app={app} />}
      />
      <ConfirmHost />
      <NoticeHost />
    </PageStateContext.Provider>
  );
}
