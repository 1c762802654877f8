// The provider tree of the application, outermost first: theme, sign-in
// session, device-limit dialog, then either a standalone page (chosen by
// path before any workspace opens) or the update notice beside the
// workspace host.
import { Show, createContext, createSignal, onCleanup, useContext, type JSX } from "solid-js";
import {
  installAccountDeletedHandler, installAccountLifecyclePendingHandler, installAccountResetHandler, installAuthSession,
  installClientUpgradeRequiredHandler,
} from "../api/client";
import { platformInfo } from "../../platform/info";
import { standalonePageFor, type StandaloneDef } from "../router/routes";
import { ThemeProvider } from "../theme/ThemeProvider";
import { WORKSPACE_ALERT_FALLBACK, workspaceAlertText } from "./errors";
import { WorkspaceLifecycle, type WorkspaceState } from "./lifecycle";
import { WorkspaceContext } from "./runtime";
import type { ShellScreens } from "./screens";
import { browserLifecycleDeps, type AppServices } from "./services";
import "./app.css";
import { DEVICE_LIMIT_REACHED, sessionModeFor, type DeviceAdmission, type SignInSessionManager } from "../session/session";

export type SessionNotice = { kind: "update-required" } | { kind: "account-deleted"; deletedAt: unknown };

export interface SessionContextValue {
  manager: SignInSessionManager | undefined;
  notice(): SessionNotice | null;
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
  if (manager) onCleanup(installAuthSession(manager));
  const [notice, setNotice] = createSignal<SessionNotice | null>(null);
  onCleanup(installClientUpgradeRequiredHandler(() => setNotice({ kind: "update-required" })));
  onCleanup(installAccountDeletedHandler((deletedAt) => setNotice({ kind: "account-deleted", deletedAt })));
  return (
    <SessionContext.Provider value={{ manager, notice }}>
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

// Registered as the session manager's device-limit resolver. The dialog
// that lists and removes devices has not landed; until it does the pending
// sign-in can only be given up.
export function DeviceLimitProvider(props: { services: AppServices; screens: ShellScreens; children: JSX.Element }) {
  props.services.trace?.("device-limit");
  const { manager } = useSignInSession();
  const [pending, setPending] = createSignal<{ admission: DeviceAdmission; reject: (e: Error) => void } | null>(null);
  if (manager) {
    onCleanup(manager.setDeviceLimitResolver((admission) => new Promise<void>((_resolve, reject) => {
      setPending({ admission, reject });
    })));
  }
  const cancel = () => {
    const p = pending();
    setPending(null);
    p?.reject(new Error(DEVICE_LIMIT_REACHED));
  };
  return (
    <>
      {props.children}
      <Show when={pending()}>
        <div class="workspace-overlay" role="dialog" aria-label="Device limit" data-device-limit="true">
          {props.screens.notice("Device limit")}
          <button onClick={cancel}>Cancel</button>
        </div>
      </Show>
    </>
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
    body = props.children;
  } else {
    const controller = new WorkspaceLifecycle(admission, props.services.lifecycleDeps ?? browserLifecycleDeps());
    const [state, setState] = createSignal<WorkspaceState>(controller.state());
    onCleanup(controller.subscribe(setState));
    onCleanup(installAccountLifecyclePendingHandler(() => { controller.refreshLifecycle().catch(report); }));
    onCleanup(() => { controller.close().catch(() => undefined); });
    controller.start().catch(report);
    body = () => props.screens.workspace(
      state(),
      (g) => <WorkspaceContext.Provider value={g.runtime}>{props.children()}</WorkspaceContext.Provider>,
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
}

export function AppProviders(props: AppProvidersProps) {
  const services = props.services ?? {};
  const path = props.path ?? location.pathname;
  const standalone = standalonePageFor(props.standalonePages, path);
  services.trace?.("theme");
  return (
    <ThemeProvider controller={services.themeController?.()}>
      <SessionProvider services={services} screens={props.screens}>
        <DeviceLimitProvider services={services} screens={props.screens}>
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
