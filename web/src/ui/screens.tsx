// The screens the workspace host shows outside an open workspace. The sign-in,
// vault and account screens have not landed: each shows the plain "not
// available yet" page under its own name.
import { Show, type JSX } from "solid-js";
import { NotAvailable } from "./NotAvailable";
import type { WorkspaceState } from "../core/app/lifecycle";
import type { OpenGeneration, ShellScreens } from "../core/app/screens";

export function LoadingScreen(props: { waitingForServer?: boolean }) {
  return (
    <section class="workspace-loading" data-workspace-screen="loading">
      <p>Loading…</p>
      <Show when={props.waitingForServer}><p>Waiting for the server…</p></Show>
    </section>
  );
}

export function BlockedScreen(props: { code: string }) {
  return (
    <section class="not-available" data-workspace-screen="blocked" data-code={props.code}>
      <h1>Workspace blocked</h1>
      <p>This page is not available yet.</p>
      <p class="route">{props.code}</p>
    </section>
  );
}

export function ScreenNotAvailable(props: { name: string }) {
  return <div data-workspace-screen={props.name}><NotAvailable name={props.name} path={typeof location === "undefined" ? "" : location.pathname} /></div>;
}

// The screen for each lifecycle state; the open generation renders the
// workspace itself (given by the caller).
export function WorkspaceScreen(props: { state: WorkspaceState; open: (state: OpenGeneration) => JSX.Element }): JSX.Element {
  const s = () => props.state;
  return (
    <>
      {(() => {
        const st = s();
        switch (st.kind) {
          case "checking": return <LoadingScreen waitingForServer={st.waitingForServer} />;
          case "closing": return <LoadingScreen />;
          case "signed-out": return <ScreenNotAvailable name="Sign in" />;
          case "vault": return <ScreenNotAvailable name={st.vault === "unlock_required" ? "Vault unlock" : "Vault setup"} />;
          case "lifecycle-pending": return <ScreenNotAvailable name="Account deletion pending" />;
          case "blocked": return <BlockedScreen code={st.code} />;
          case "generation": return props.open(st);
          case "closed": return null;
        }
      })()}
    </>
  );
}

export const shellScreens: ShellScreens = {
  notice: (name) => <ScreenNotAvailable name={name} />,
  workspace: (state, open) => <WorkspaceScreen state={state} open={open} />,
};
