// Codes with which the sync layer halts a workspace, each shown in the
// sidebar's health panel with one action, and the labels of the device
// download policies in the sync status panel.
export type HaltAction = "reload" | "sign-out";

export interface WorkspaceHalt {
  code: string;
  label: "Reload" | "Sign out";
  action: HaltAction;
  summary: string;
}

export const WORKSPACE_HALTS: readonly WorkspaceHalt[] = [
  {
    code: "v2_writer_retired",
    label: "Reload",
    action: "reload",
    summary: "Another window on this device rejoined the account. This window holds a stale copy and can no longer send changes; reload to continue in the current one.",
  },
  {
    code: "v2_device_not_found",
    label: "Sign out",
    action: "sign-out",
    summary: "This device was removed from the account. Sign out; you can sign in again to add it back.",
  },
  {
    code: "v2_generation_required",
    label: "Reload",
    action: "reload",
    summary: "The account changed on the server (a migration or reset). Reload to re-check this device.",
  },
];

export function workspaceHalt(code: string | null | undefined): WorkspaceHalt | undefined {
  return WORKSPACE_HALTS.find((h) => h.code === code);
}

// Runs the halt's one action: a reload of the page, or the workspace's
// sign-out.
export function runHaltAction(halt: WorkspaceHalt, deps: { reload(): void; signOut(): Promise<void> }): Promise<void> {
  if (halt.action === "reload") { deps.reload(); return Promise.resolve(); }
  return deps.signOut();
}

export const DOWNLOAD_POLICY_LABELS = {
  on_demand: "When opened",
  working_set: "Recent and selected files",
  offline_replica: "All files on this device",
} as const;
