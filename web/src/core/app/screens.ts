// The screens the provider tree shows outside an open workspace, given from
// above (ui/screens.tsx) so that the shell never renders a component of the
// layers over it.
import type { JSX } from "solid-js";
import type { WorkspaceState } from "../generation/contract";

export type OpenGeneration = Extract<WorkspaceState, { kind: "generation" }>;

export interface ShellScreens {
  // The body of a notice or dialog (account deleted, device limit, …).
  notice(name: string): JSX.Element;
  // The screen of the lifecycle's state as it changes (one screen for all
  // states, so a screen keeps what it holds across them); an open
  // generation renders `open`.
  workspace(state: () => WorkspaceState, open: (state: OpenGeneration) => JSX.Element): JSX.Element;
}
