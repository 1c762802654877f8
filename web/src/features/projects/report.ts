// How the project page names what it found of each repository.
import type { RepositoryState, WorkspaceReport } from "../../core/projects/client";

export const NOT_ON_DEVICE_TEXT = "This Project isn’t set up on this computer.";
export const REVEAL_FAILED = "The folder could not be opened.";
export const OTHER_RUNTIME_TEXT =
  "The repositories live in a folder on a computer with the Ferngrove desktop app. Open this Project there to work on its code.";
export const NOT_IN_FOLDER = "Not in the folder";

export function stateLabel(state: RepositoryState): string {
  switch (state.kind) {
    case "ready": return state.branch ? `On ${state.branch}` : "Ready";
    case "missing": return "Missing from the folder";
    case "notADirectory": return "Not a folder";
    case "notAGitRepository": return "Not a git repository";
    case "unreadable": return "Can’t be read";
  }
}

export interface RepositoryLine {
  alias: string;
  label: string;
  ready: boolean;
}

// The report's repositories, then those of the account's record the report
// does not list.
export function repositoryLines(report: WorkspaceReport, recorded: readonly { alias?: unknown }[] = []): RepositoryLine[] {
  const lines = report.repositories.map((r) => ({ alias: r.alias, label: stateLabel(r.state), ready: r.state.kind === "ready" }));
  for (const r of recorded) {
    if (typeof r.alias === "string" && !lines.some((l) => l.alias === r.alias)) lines.push({ alias: r.alias, label: NOT_IN_FOLDER, ready: false });
  }
  return lines;
}

export function joinPath(dir: string, folder: string): string {
  return dir.replace(/\/+$/, "") + "/" + folder;
}
