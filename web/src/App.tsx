// The application: the provider tree around either a standalone page
// (chosen by path) or the workspace frame, both built from the feature
// areas of the registry.
import { lazy } from "solid-js";
import { Dynamic } from "solid-js/web";
import { AppProviders } from "./core/app/Providers";
import { createSessionManager } from "./core/session/session";
import { platformInfo } from "./platform/info";
import { assemble } from "./core/areas";
import { PageStateContext, createPageState } from "./core/pageState";
import type { StandaloneDef } from "./core/router/routes";
import { FEATURES } from "./features/registry";
import { NotAvailable } from "./ui/NotAvailable";
import { shellScreens } from "./ui/screens";
import { UpdatePill } from "./ui/UpdateNotice";
import { Workspace } from "./ui/Workspace";

const app = assemble(FEATURES);
const pageState = createPageState(app.pageSlices);

export function Standalone(props: { page: StandaloneDef }) {
  const name = props.page.title ?? props.page.page;
  if (!props.page.load) return <NotAvailable name={name} path={location.pathname + location.search} />;
  return <Dynamic component={lazy(props.page.load)} name={name} view={props.page.page} params={{}} />;
}

export default function App() {
  return (
    <PageStateContext.Provider value={pageState}>
      <AppProviders
        services={{ createSessionManager: () => createSessionManager(platformInfo) }}
        screens={shellScreens}
        deviceLimitDialog={app.deviceLimitDialog ? (request) => <Dynamic component={app.deviceLimitDialog} request={request} /> : undefined}
        standalonePages={app.standalone}
        standalone={(page) => <Standalone page={page} />}
        updateNotice={() => <UpdatePill />}
        workspace={() => <Workspace app={app} />}
      />
    </PageStateContext.Provider>
  );
}
