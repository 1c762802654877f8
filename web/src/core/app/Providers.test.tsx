import { describe, expect, it } from "vitest";
import { renderToString } from "solid-js/web";
import { AppProviders, useSignInSession } from "./Providers";
import { WorkspaceScreen, shellScreens } from "../../ui/screens";
import type { StandaloneDef } from "../router/routes";
import { WORKSPACE_CONTEXT_MISSING, WorkspaceContext, useWorkspace, type WorkspaceRuntime } from "../workspace/context";
import { ThemeController, writeThemeMode } from "../theme/controller";
import { useTheme } from "../theme/ThemeProvider";
import type { AppServices } from "./services";
import type { WorkspaceAdmission, WorkspaceState } from "../generation/contract";
import type { SignInSessionManager } from "../session/session";
import { getAuthSession } from "../api/client";

function themeController(trace: string[]) {
  return () => {
    trace.push("theme-controller");
    return new ThemeController({
      root: { classList: { toggle: () => true, add: () => {}, remove: () => {} }, style: { setProperty: () => {} } },
      readPref: () => writeThemeMode("dark"),
      writePref: () => {},
      reducedMotion: () => true,
      setTimeout: () => 0,
      setWindowTheme: async () => {},
    });
  };
}

function fakeManager(trace: string[]): SignInSessionManager {
  return {
    mode: "cookie",
    getAccessToken: async () => null,
    getAccessTokenForRequest: async () => null,
    getIdentity: () => null,
    onSessionEnded: () => () => {},
    restore: async () => {},
    establish: async () => ({}),
    requestHandoff: async () => ({ code: "c", expiresIn: 300 }),
    refresh: async () => null,
    onIdentityChanged: () => () => {},
    verifyMagicLink: async () => ({}),
    clear: async () => {},
    setDeviceLimitResolver: () => { trace.push("device-limit-resolver"); return () => {}; },
    checkSecureStore: async () => {},
  };
}

// Reads every context a view inside the tree can see.
function Probe() {
  const theme = useTheme();
  const session = useSignInSession();
  let workspace: string;
  try { workspace = useWorkspace().accountId; } catch (e) { workspace = (e as Error).message; }
  return <p id="probe">{theme.state().mode}|{session.manager ? "session" : "no-session"}|{workspace}</p>;
}

// Two pages chosen by path; which paths the application's own pages take is
// the registry's test.
const STANDALONE: StandaloneDef[] = [
  { page: "GuestDevice", title: "Guest device", matches: (p) => p === "/guest/device" },
  { page: "Guest", title: "Guest", matches: (p) => p.startsWith("/guest") },
];

function render(path: string, services: AppServices) {
  return renderToString(() => (
    <AppProviders
      path={path}
      services={services}
      screens={shellScreens}
      standalonePages={STANDALONE}
      standalone={(page) => { services.trace?.("standalone:" + page.page); return <section id="standalone">{page.page}</section>; }}
      updateNotice={() => <aside id="update" />}
      workspace={() => { services.trace?.("workspace"); return <Probe />; }}
    />
  ));
}

describe("provider tree", () => {
  it("sets up theme, session, device limit, update notice and workspace host in that order", () => {
    const trace: string[] = [];
    const manager = fakeManager(trace);
    const html = render("/tasks", {
      trace: (s) => trace.push(s),
      themeController: themeController(trace),
      createSessionManager: (mode) => { trace.push("session-manager:" + mode); return manager; },
    });
    expect(trace).toEqual([
      "theme", "theme-controller", "session", "session-manager:cookie", "device-limit", "device-limit-resolver",
      "update-notice", "workspace-host", "workspace",
    ]);
    // Without admission services the routed frame has no workspace context.
    expect(html).toContain(`dark|session|${WORKSPACE_CONTEXT_MISSING}`);
    expect(html.indexOf('id="update"')).toBeLessThan(html.indexOf('id="probe"'));
    expect(getAuthSession()).toBe(manager);
  });

  it.each([
    ["/guest/device", "GuestDevice"],
    ["/guest/x?y", "Guest"],
  ])("%s is a standalone page inside the session providers, without workspace or update notice", (path, page) => {
    const trace: string[] = [];
    const html = render(path.split("?")[0], { trace: (s) => trace.push(s), themeController: themeController(trace) });
    expect(trace).toEqual(["theme", "theme-controller", "session", "device-limit", "standalone:" + page]);
    expect(html).toContain(`>${page}<`);
    expect(html).not.toContain('id="update"');
  });

  it("with admission services the host starts the lifecycle and shows its loading screen first", () => {
    const trace: string[] = [];
    const admission = {
      admit: () => { trace.push("admit"); return new Promise(() => {}); },
      onSessionEnded: () => () => {},
    } as unknown as WorkspaceAdmission;
    const html = render("/", { trace: (s) => trace.push(s), themeController: themeController(trace), workspaceAdmission: () => admission });
    expect(html).toContain('data-workspace-screen="loading"');
    expect(html).not.toContain('id="probe"');
  });
});

describe("workspace context", () => {
  it("outside the provider fails with the generation-owned provider error", () => {
    expect(() => useWorkspace()).toThrow(WORKSPACE_CONTEXT_MISSING);
    expect(WORKSPACE_CONTEXT_MISSING).toBe("V2 products require their generation-owned provider");
  });

  it("inside it hands out the runtime", () => {
    const runtime = { accountId: "acc7", deviceId: "d" } as WorkspaceRuntime;
    const html = renderToString(() => (
      <WorkspaceContext.Provider value={runtime}>{(() => <b>{useWorkspace().accountId}</b>)()}</WorkspaceContext.Provider>
    ));
    expect(html).toContain("acc7");
  });
});

describe("workspace screens by state", () => {
  const runtime = { accountId: "acc1", deviceId: "dev1" } as WorkspaceRuntime;
  it.each<[WorkspaceState, string]>([
    [{ kind: "checking", waitingForServer: false }, 'data-workspace-screen="loading"'],
    [{ kind: "checking", waitingForServer: true }, "Waiting for the server"],
    [{ kind: "closing" }, 'data-workspace-screen="loading"'],
    [{ kind: "signed-out", reason: "session_ended" }, 'data-workspace-screen="Sign in"'],
    [{ kind: "vault", vault: "setup_required" }, 'data-workspace-screen="Vault setup"'],
    [{ kind: "vault", vault: "ready" }, 'data-workspace-screen="Vault setup"'],
    [{ kind: "vault", vault: "unlock_required" }, 'data-workspace-screen="Vault unlock"'],
    [{ kind: "lifecycle-pending", request: {}, vault: "unlock_required" }, 'data-workspace-screen="Account deletion pending"'],
    [{ kind: "blocked", code: "workspace_cleanup_failed" }, 'data-code="workspace_cleanup_failed"'],
    [{ kind: "generation", account: { accountId: "acc1", deviceId: "dev1" }, runtime }, "open:acc1"],
  ])("%j", (state, needle) => {
    const html = renderToString(() => <WorkspaceScreen state={state} open={(g) => <i>open:{g.runtime.accountId}</i>} />);
    expect(html).toContain(needle);
  });

  it("closed shows nothing", () => {
    expect(renderToString(() => <WorkspaceScreen state={{ kind: "closed" }} open={() => <i>x</i>} />)).toBe("");
  });
});
