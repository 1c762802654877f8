// What the provider tree is built from. The product passes nothing and gets
// the pieces this build has; tests pass their own.
import type { ThemeController } from "../theme/controller";
import type { SessionMode, SignInSessionManager } from "../session/session";
import type { LifecycleDeps } from "./lifecycle";
import type { WorkspaceAdmission } from "../generation/contract";
import type { WorkspaceRuntime } from "../workspace/context";

export interface AppServices {
  themeController?: () => ThemeController;
  // The sign-in session manager for the runtime's mode. Absent until the
  // build carries the service API's session code.
  createSessionManager?: (mode: SessionMode) => SignInSessionManager;
  // The admission services the workspace lifecycle runs over (sign-in
  // session, device admission, vault, sync runtime). Absent while any of
  // them is missing from the build.
  workspaceAdmission?: (session: SignInSessionManager | undefined) => WorkspaceAdmission | undefined;
  lifecycleDeps?: LifecycleDeps;
  // Test-only: a generation over a local store in place of admission
  // (see localGeneration.ts).
  localGeneration?: () => Promise<WorkspaceRuntime & { close(): Promise<void> }>;
  // Called as each provider of the tree is set up, outermost first.
  trace?: (step: string) => void;
}

type Router = Pick<typeof import("../router/location"), "navigate">;

export function browserLifecycleDeps(loadRouter: () => Promise<Router> = () => import("../router/location")): LifecycleDeps {
  const currentAddress = () => location.pathname + location.search + location.hash;
  return {
    currentAddress,
    // Through the router, so the views follow the new address. The router
    // may still be loading: an address that moved on meanwhile was chosen
    // after the one being replaced, and stays.
    replaceAddress: (path) => {
      const from = currentAddress();
      void loadRouter().then((m) => { if (currentAddress() === from) m.navigate(path, { replace: true }); });
    },
    setTimeout: (cb, ms) => window.setTimeout(cb, ms),
    warn: (...args) => console.warn(...args),
  };
}
