// The screens the workspace host shows outside an open workspace: loading,
// and the admission screens the feature areas give (sign in, vault, a
// pending account request, a blocked workspace). A build without them shows
// the plain "not available yet" page under each screen's name.
import { Show, createMemo, type Component, type JSX } from "solid-js";
import { Dynamic } from "solid-js/web";
import type { AdmissionState } from "../core/feature";
import { NotAvailable } from "./NotAvailable";
import type { WorkspaceState } from "../core/generation/contract";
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
    </section>
  );
}

export function ScreenNotAvailable(props: { name: string }) {
  return <div data-workspace-screen={props.name}><NotAvailable name={props.name} path={typeof location === "undefined" ? "" : location.pathname} /></div>;
}

// The screen for each lifecycle state; the open generation renders the
// workspace itself (given by the caller).
export function WorkspaceScreen(props: {
  state: WorkspaceState;
  open: (state: OpenGeneration) => JSX.Element;
  admission?: Component<{ state: AdmissionState }>;
}): JSX.Element {
  const s = () => props.state;
  const admissionState = (): AdmissionState | null => {
    const st = s();
    return st.kind === "signed-out" || st.kind === "vault" || st.kind === "lifecycle-pending" || st.kind === "blocked" ? st : null;
  };
  // One admission screen across its states (a boolean condition, so it is
  // not rebuilt when the state moves on), and it keeps what it holds: the
  // recovery words just shown while the vault becomes ready.
  const admitting = createMemo(() => !!props.admission && admissionState() !== null);
  // The last admission state, which the screen still reads as it goes.
  const shown = createMemo<AdmissionState | null>((prev) => admissionState() ?? prev, null);
  return (
    <Show when={admitting()} fallback={(() => {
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
    })()}>
      <Dynamic component={props.admission} state={shown()!} />
    </Show>
  );
}

export function shellScreensWith(admission?: Component<{ state: AdmissionState }>): ShellScreens {
  return {
    notice: (name) => <ScreenNotAvailable name={name} />,
    workspace: (state, open) => <WorkspaceScreen state={state()} open={open} admission={admission} />,
  };
}

export const shellScreens: ShellScreens = shellScreensWith();
