// The status line of a routine's automation, from the automation record
// and what the routine runner last reported for it.
export interface AutomationState {
  paused?: boolean;
  invalid?: boolean;
  // Set once a plan was approved.
  approvedAt?: string | null;
  // Why the stored approval no longer holds.
  approvalReasons?: readonly ApprovalReason[];
  // The last run wanted kinds of changes the approval did not cover.
  pausedForReview?: boolean;
  lastRun?: { status: "succeeded" | "failed"; at: string; details?: readonly string[] } | null;
  nextRunAt?: string | null;
  // The runner waits for the device or time window it is bound to.
  waiting?: boolean;
}

export type ApprovalReason = "not-approved" | "routine-changed" | "workflow-changed" | "code-changed";

const REASON_TEXT: Record<ApprovalReason, string> = {
  "not-approved": "not approved yet",
  "routine-changed": "the routine changed",
  "workflow-changed": "the workflow changed",
  "code-changed": "the workflow’s code changed",
};

export function automationStatus(a: AutomationState, formatTime: (iso: string) => string): string {
  if (a.invalid) return "This automation is invalid";
  if (a.paused) return "Paused";
  if (!a.approvedAt) return "Needs your approval";
  if (a.approvalReasons && a.approvalReasons.length > 0)
    return `Needs approval — ${a.approvalReasons.map((r) => REASON_TEXT[r]).join(", ")}`;
  if (a.pausedForReview) return "Paused for review — this run would make new kinds of changes";
  if (a.lastRun?.status === "failed") return a.lastRun.details?.[0] ? `Last run failed: ${a.lastRun.details[0]}` : "Last run failed";
  if (a.waiting) return "Waiting for its device or time window";
  if (a.lastRun?.status === "succeeded" && a.nextRunAt) return `Ran · next ${formatTime(a.nextRunAt)}`;
  if (a.nextRunAt) return `Next ${formatTime(a.nextRunAt)}`;
  return "Waiting for its device or time window";
}

export const WORKFLOWS_UNAVAILABLE = "Workflows are not available on this device.";
