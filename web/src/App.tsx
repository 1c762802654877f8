// The application's start: the provider tree around either a standalone
// page (chosen by path) or the workspace host, whose screens before a
// workspace opens (loading, sign-in, the vault, a pending or blocked
// account) come from the areas' start (features/start.ts). The workspace's
// code (WorkspaceEntry.tsx: the registry, every area, the frame, sync and
// the generation opener) is fetched once the first of those screens is
// drawn, so the start parses only what that screen shows, and a workspace
// opened afterwards rarely waits for it.
import { Show, createSignal, onMount, type Component } from "solid-js";
import { Dynamic } from "solid-js/web";
import { AppProviders } from "./core/app/Providers";
import type { AdmissionState } from "./core/feature";
import { createSessionManager } from "./core/session/session";
import { platformInfo } from "./platform/info";
import { standalonePageFor } from "./core/router/routes";
import { START } from "./features/start";
import { ConfirmHost } from "./ui/ConfirmDialog";
import { NoticeHost } from "./ui/Notice";
import { StandalonePage } from "./ui/StandalonePage";
import { LoadingScreen, shellScreensWith } from "./ui/screens";
import { productWorkspaceAdmission } from "./core/generation/product";
import { UpdatePill } from "./ui/UpdateNotice";
import { localGenerationRequested } from "./core/app/localGenerationRequest";

type WorkspaceModule = typeof import("./WorkspaceEntry");

const [workspaceModule, setWorkspaceModule] = createSignal<WorkspaceModule | null>(null);
let loading: Promise<WorkspaceModule> | null = null;

// One fetch for every caller; a failed one is not kept, so the next caller
// asks again.
function loadWorkspace(): Promise<WorkspaceModule> {
  return (loading ??= import("./WorkspaceEntry").then(
    (m) => { setWorkspaceModule(() => m); return m; },
    (e: unknown) => { loading = null; throw e; },
  ));
}

const workspaceCode = async () => (await loadWorkspace()).workspaceCode;

// After the screen's frame is drawn (the second animation frame comes once
// the first is out), not before: parsing the workspace's code must not
// hold that frame back.
function afterFirstFrame(run: () => void): void {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(run, 0)));
}

// The admission screen the areas give, fetching the workspace's code once
// it is drawn: a sign-in or an unlock that follows opens the workspace
// without waiting for it.
function AdmissionThenWorkspace(props: { state: AdmissionState }) {
  onMount(() => afterFirstFrame(() => void loadWorkspace().catch(() => undefined)));
  return <Dynamic component={START.admissionScreen as Component<{ state: AdmissionState }>} state={props.state} />;
}

// The workspace frame, once its code is here. A generation opens only after
// the code has loaded, so this shows the frame at once; where no
// admission stands before it, it says it is loading, or what failed with a
// way to try again.
function WorkspaceSlot() {
  const [failed, setFailed] = createSignal<string | null>(null);
  const load = () => {
    setFailed(null);
    loadWorkspace().catch((e: unknown) => setFailed(e instanceof Error ? e.message : String(e)));
  };
  if (!workspaceModule()) load();
  return (
    <Show
      when={workspaceModule()}
      fallback={(
        <Show when={failed()} fallback={<LoadingScreen />}>
          {(reason) => (
            <section class="workspace-loading" role="alert" data-workspace-screen="load-failed">
              <p>The workspace could not be loaded.</p>
              <p>{reason()}</p>
              <button type="button" onClick={load}>Try again</button>
            </section>
          )}
        </Show>
      )}
    >
      {(m) => <Dynamic component={m().WorkspaceFrame} />}
    </Show>
  );
}

// A route handed over while no workspace is open can move the address in
// place unless the page shown or the route is a page of its own (those are
// chosen once, by path, when the page starts).
export function routeReachableInPlace(path: string): boolean {
  return !standalonePageFor(START.standalone, location.pathname) && !standalonePageFor(START.standalone, path.split(/[?#]/)[0]);
}

const screens = shellScreensWith(START.admissionScreen ? AdmissionThenWorkspace : undefined);
const localStore = localGenerationRequested();
const deviceLimitDialog = START.deviceLimitDialog;

export default function App() {
  return (
    <>
      <AppProviders
        services={{
          createSessionManager: () => createSessionManager(platformInfo),
          // A test session's local generation stands in for admission.
          localGeneration: localStore
            ? async () => {
              const [, local] = await Promise.all([loadWorkspace(), import("./core/app/localGeneration")]);
              return local.openLocalGeneration({ store: localStore });
            }
            : undefined,
          workspaceAdmission: localStore ? undefined : (session) => productWorkspaceAdmission(platformInfo, session, workspaceCode),
        }}
        screens={screens}
        deviceLimitDialog={deviceLimitDialog ? (request) => <Dynamic component={deviceLimitDialog} request={request} /> : undefined}
        standalonePages={START.standalone}
        standalone={(page) => <StandalonePage page={page} />}
        updateNotice={() => <UpdatePill />}
        workspace={() => <WorkspaceSlot />}
      />
      <ConfirmHost />
      <NoticeHost />
    </>
  );
}
