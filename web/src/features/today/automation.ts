// The status line of a routine's automation, from what the routine
// automation engine makes of it now, and the texts of its review.
import type { AutomationTick, ApprovalReasonCode } from "../../core/store/workflows";

const REASON_TEXT: Record<ApprovalReasonCode, string> = {
  "not-approved": "not approved yet",
  "routine-changed": "the routine changed",
  "workflow-changed": "the workflow changed",
  "code-changed": "the workflow’s code changed",
};

export function automationStatus(t: AutomationTick, formatTime: (iso: string) => string): string {
  switch (t.status) {
    case "invalid":
      return "This automation is invalid";
    case "paused":
      return "Paused";
    case "needs-approval":
      if (t.reasons.length === 0 || (t.reasons.length === 1 && t.reasons[0] === "not-approved")) return "Needs your approval";
      return `Needs approval — ${t.reasons.map((r) => REASON_TEXT[r]).join(", ")}`;
    case "review":
      return "Paused for review — this run would make new kinds of changes";
    case "failed":
      return t.detail ? `Last run failed: ${t.detail}` : "Last run failed";
    case "waiting":
      return "Waiting for its device or time window";
    case "ran":
      return t.nextAt ? `Ran · next ${formatTime(t.nextAt)}` : "Waiting for its device or time window";
    case "scheduled":
      return t.nextAt ? `Next ${formatTime(t.nextAt)}` : "Waiting for its device or time window";
  }
}

export const WORKFLOWS_UNAVAILABLE = "Workflows are not available on this device.";
export const RUNNING_PREVIEW = "Running a preview…";

export function previewSummary(changes: number): string {
  if (changes === 0) return "This run would make no changes.";
  return `This run would make ${changes} ${changes === 1 ? "change" : "changes"}. Nothing is applied until you approve.`;
}

// The automation with its pause flag set, the rest kept as stored.
export function withPaused(automation: unknown, paused: boolean): Record<string, unknown> {
  return { ...(automation as Record<string, unknown>), paused };
}
export const isPaused = (automation: unknown) => !!automation && (automation as { paused?: unknown }).paused === true;
