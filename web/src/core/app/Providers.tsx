// The provider tree of the application, outermost first: theme, sign-in
// session, device-limit dialog, then either a standalone page (chosen by
// path before any workspace opens) or the update notice beside the
// workspace host.
import { Show, createContext, createResource, createSignal, onCleanup, useContext, type JSX } from "solid-js";
import {
  installAccountDeletedHandler, installAccountLifecyclePendingHandler, installAccountResetHandler, installAuthSession,
  installClientUpgradeRequiredHandler,
} from "../api/client";
import { platformInfo } from "../../platform/info";
import { standalonePageFor, type StandaloneDef } from "../router/routes";
import { ThemeProvider } from "../theme/ThemeProvider";
import { WORKSPACE_ALERT_FALLBACK, workspaceAlertText } from "../model/errors";
import { WorkspaceLifecycle } from "./lifecycle";
import type { WorkspaceState } from "../generation/contract";
import { WorkspaceContext } from "../workspace/context";
import type { ShellScreens } from "./screens";
import { browserLifecycleDeps, type AppServices } from "./services";
import "./app.css";
import {
  DEVICE_LIMIT_REACHED, sessionModeFor, type DeviceAdmission, type SessionIdentity, type SignInSessionManager,
} from "../session/session";
import type { DeviceLimitRequest } from "../session/types";

export type SessionNotice = { kind: "update-required" } | { kind: "account-deleted"; deletedAt: unknown };

export interface SessionContextValue {
  manager: SignInSessionManager | undefined;
  notice(): SessionNotice | null;
  // The signed-in identity, once the manager has restored it.
  identity(): SessionIdentity | null;
  restored(): boolean;
  // Set when the session ended for good (the service refused it).
  ended(): { status?: number; code?: string } | null;
}

const SessionContext = createContext<SessionContextValue>();

export function useSignInSession(): SessionContextValue {
  const v = useContext(SessionContext);
  if (!v) throw new Error("useSignInSession needs the sign-in session provider");
  return v;
}

export function SessionProvider(props: { services: AppServices; screens: ShellScreens; children: JSX.Element }) {
  props.services.trace?.("session");
  const manager = props.services.createSessionManager?.(sessionModeFor(platformInfo));
  const [identity, setIdentity] = createSignal<SessionIdentity | null>(null);
  const [restored, setRestored] = createSignal(!manager);
  const [ended, setEnded] = createSignal<{ status?: number; code?: string } | null>(null);
  if (manager) {
    onCleanup(installAuthSession(manager));
    onCleanup(manager.onIdentityChanged(() => { setIdentity(manager.getIdentity()); if (manager.getIdentity()) setEnded(null); }));
    onCleanup(manager.onSessionEnded((_identity, info) => setEnded(info)));
    manager.restore().catch((e) => console.error(e)).finally(() => { setIdentity(manager.getIdentity()); setRestored(true); });
  }
  const [notice, setNotice] = createSignal<SessionNotice | null>(null);
  onCleanup(installClientUpgradeRequiredHandler(() => setNotice({ kind: "update-required" })));
  onCleanup(installAccountDeletedHandler((deletedAt) => setNotice({ kind: "account-deleted", deletedAt })));
  return (
    <SessionContext.Provider value={{ manager, notice, identity, restored, ended }}>
      {props.children}
      <Show when={notice()}>
        {(n) => (
          <div class="workspace-overlay" data-session-notice={n().kind}>
            {props.screens.notice(n().kind === "update-required" ? "Update required" : "Account deleted")}
          </div>
        )}
      </Show>
    </SessionContext.Provider>
  );
}

// Registered as the session manager's device-limit resolver: the pending
// sign-in waits until the dialog resolves (a slot was freed) or rejects it.
export type { DeviceLimitRequest };

export function DeviceLimitProvider(props: {
  services: AppServices;
  screens: ShellScreens;
  dialog?: (request: DeviceLimitRequest) => JSX.Element;
  children: JSX.Element;
}) {
  props.services.trace?.("device-limit");
  const { manager } = useSignInSession();
  const [pending, setPending] = createSignal<DeviceLimitRequest | null>(null);
  if (manager) {
    onCleanup(manager.setDeviceLimitResolver((admission) => new Promise<void>((resolve, reject) => {
      setPending({
        admission,
        resolve: () => { setPending(null); resolve(); },
        reject: (e) => { setPending(null); reject(e); },
      });
    })));
  }
  const cancel = () => pending()?.reject(new Error(DEVICE_LIMIT_REACHED));
  return (
    <>
      {props.children}
      <Show when={pending()}>
        {(request) => (props.dialog ? props.dialog(request()) : (
          <div class="workspace-overlay" role="dialog" aria-label="Device limit" data-device-limit="true">
            {props.screens.notice("Device limit")}
            <button onClick={cancel}>Cancel</button>
          </div>
        ))}
      </Show>
    </>
  );
}

// The page's lifecycle controller, for the screens that drive it (sign-in,
// vault, lock and sign-out); absent in a build without admission services.
const WorkspaceControlContext = createContext<WorkspaceLifecycle>();

export function useWorkspaceControl(): WorkspaceLifecycle | undefined {
  return useContext(WorkspaceControlContext);
}

// The test generation opens like a real one does: nothing of the workspace
// renders until its store and services are there.
function LocalGenerationHost(props: { open: NonNullable<AppServices["localGeneration"]>; children: () => JSX.Element }) {
  const [runtime] = createResource(() => props.open());
  onCleanup(() => void runtime()?.close().catch(() => undefined));
  return (
    <Show
      when={runtime()}
      fallback={(
        <p class="workspace-state" role="status" data-local-generation={runtime.error ? "failed" : "opening"}>
          {runtime.error ? `The local test workspace did not open: ${String(runtime.error)}` : "Opening the local test workspace…"}
        </p>
      )}
    >
      {(rt) => (
        <div data-local-generation="open" style={{ display: "contents" }}>
          <WorkspaceContext.Provider value={rt()}>{props.children()}</WorkspaceContext.Provider>
        </div>
      )}
    </Show>
  );
}

// Runs the lifecycle controller and shows the screen of its state; an open
// generation renders the workspace inside the workspace context.
export function WorkspaceHost(props: { services: AppServices; screens: ShellScreens; children: () => JSX.Element }) {
  props.services.trace?.("workspace-host");
  const { manager } = useSignInSession();
  const [resetAt, setResetAt] = createSignal<unknown>(undefined);
  const [alert, setAlert] = createSignal<string | null>(null);
  onCleanup(installAccountResetHandler((at) => setResetAt(() => at ?? true)));
  const report = (e: unknown) => { const text = workspaceAlertText(e); if (text !== null) setAlert(text || WORKSPACE_ALERT_FALLBACK); };

  const admission = props.services.workspaceAdmission?.(manager);
  let body: () => JSX.Element;
  if (!admission) {
    // Without admission services this build has no sign-in and no workspace
    // runtime: the routed frame shows without a workspace context, and every
    // view that needs one fails with the context's own error.
    const open = props.services.localGeneration;
    body = open ? () => <LocalGenerationHost open={open}>{props.children}</LocalGenerationHost> : props.children;
  } else {
    const controller = new WorkspaceLifecycle(admission, props.services.lifecycleDeps ?? browserLifecycleDeps());
    const [state, setState] = createSignal<WorkspaceState>(controller.state());
    onCleanup(controller.subscribe(setState));
    onCleanup(installAccountLifecyclePendingHandler(() => { controller.refreshLifecycle().catch(report); }));
    onCleanup(() => { controller.close().catch(() => undefined); });
    controller.start().catch(report);
    body = () => (
      <WorkspaceControlContext.Provider value={controller}>
        {props.screens.workspace(
          state,
          (g) => <WorkspaceContext.Provider value={g.runtime}>{props.children()}</WorkspaceContext.Provider>,
        )}
      </WorkspaceControlContext.Provider>
    );
  }

  return (
    <>
      {body()}
      <Show when={resetAt() !== undefined}>
        <div class="workspace-overlay" data-account-reset="true">
          {props.screens.notice("Account reset")}
          <button onClick={() => setResetAt(undefined)}>Dismiss</button>
        </div>
      </Show>
      <Show when={alert()}>
        {(text) => (
          <div class="workspace-alert" role="alert">
            <span>{text()}</span>
            <button aria-label="Dismiss" onClick={() => setAlert(null)}>×</button>
          </div>
        )}
      </Show>
    </>
  );
}

// The desktop updater's notice (or, in the browser, the service worker's
// offer), outside the workspace so it shows in every state.
function UpdateNotice(props: { services: AppServices; render: () => JSX.Element }) {
  props.services.trace?.("update-notice");
  return props.render();
}

export interface AppProvidersProps {
  services?: AppServices;
  path?: string;
  // The screens of the shell's states and notices (ui/screens.tsx).
  screens: ShellScreens;
  // The pages chosen by path before any workspace opens.
  standalonePages: readonly StandaloneDef[];
  standalone: (page: StandaloneDef) => JSX.Element;
  updateNotice: () => JSX.Element;
  workspace: () => JSX.Element;
  deviceLimitDialog?: (request: DeviceLimitRequest) => JSX.Element;
}

export function AppProviders(props: AppProvidersProps) {
  const services = props.services ?? {};
  const path = props.path ?? location.pathname;
  const standalone = standalonePageFor(props.standalonePages, path);
  services.trace?.("theme");
  return (
    <ThemeProvider controller={services.themeController?.()}>
      <SessionProvider services={services} screens={props.screens}>
        <DeviceLimitProvider services={services} screens={props.screens} dialog={props.deviceLimitDialog}>
          {standalone ? props.standalone(standalone) : (
            <>
              <UpdateNotice services={services} render={props.updateNotice} />
              <WorkspaceHost services={services} screens={props.screens}>{props.workspace}</WorkspaceHost>
            </>
          )}
        </DeviceLimitProvider>
      </SessionProvider>
    </ThemeProvider>
  );
}
