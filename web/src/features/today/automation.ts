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

// A routine's automation as its record keeps it: the workflow it runs (with
// the version and code fingerprint it was last provisioned at), its daily
// time in a zone, the pause flag, the stored approval, and the runner's
// hold when a run would make kinds of changes the approval did not cover.
export interface RoutineAutomation {
  workflowId: string;
  workflowVersion: number | null;
  codeHash: string | null;
  time: string;
  timezone: string | null;
  paused: boolean;
  reviewNeeded: boolean;
  approval: { approvedAt: string; routine: string; workflowVersion: number | null; codeHash: string | null } | null;
}

const TIME = /^([01]\d|2[0-3]):([0-5]\d)$/;

// The automation read from the record, or null when it is not one this
// device can read (shown as invalid).
export function readAutomation(raw: unknown): RoutineAutomation | null {
  if (!raw || typeof raw !== "object") return null;
  const a = raw as Record<string, unknown>;
  if (typeof a.workflowId !== "string" || !a.workflowId || typeof a.time !== "string" || !TIME.test(a.time)) return null;
  const ap = a.approval as Record<string, unknown> | null | undefined;
  const approval = ap && typeof ap.approvedAt === "string" && typeof ap.routine === "string"
    ? { approvedAt: ap.approvedAt, routine: ap.routine, workflowVersion: typeof ap.workflowVersion === "number" ? ap.workflowVersion : null,
      codeHash: typeof ap.codeHash === "string" ? ap.codeHash : null }
    : null;
  return {
    workflowId: a.workflowId, time: a.time,
    workflowVersion: typeof a.workflowVersion === "number" ? a.workflowVersion : null,
    codeHash: typeof a.codeHash === "string" ? a.codeHash : null,
    timezone: typeof a.timezone === "string" ? a.timezone : null,
    paused: a.paused === true, reviewNeeded: a.reviewNeeded === true, approval,
  };
}

// What an approval covers of the routine itself: its kind, name and
// settings, as one text with its keys in order.
export function routineFingerprint(routine: { kind: string; name: string; config: Record<string, unknown> }): string {
  const sorted = (v: unknown): unknown => Array.isArray(v) ? v.map(sorted)
    : v && typeof v === "object" ? Object.fromEntries(Object.keys(v as object).sort().map((k) => [k, sorted((v as Record<string, unknown>)[k])])) : v;
  return JSON.stringify(sorted({ kind: routine.kind, name: routine.name, config: routine.config }));
}

// The next time the automation's daily time comes round after `now`, on
// this device's clock.
export function nextRun(time: string, now: Date): Date {
  const [h, m] = time.split(":").map(Number);
  const at = new Date(now.getFullYear(), now.getMonth(), now.getDate(), h, m);
  return at.getTime() > now.getTime() ? at : new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1, h, m);
}

export interface LastRun {
  status: "succeeded" | "failed" | "skipped";
  finishedAt: string;
  details: readonly string[];
}

// The status line's facts for one routine's automation.
export function automationState(
  routine: { kind: string; name: string; config: Record<string, unknown>; automation?: unknown },
  last: LastRun | null | undefined, now: Date,
): AutomationState {
  const a = readAutomation(routine.automation);
  if (!a) return { invalid: true };
  const reasons: ApprovalReason[] = [];
  if (a.approval) {
    if (a.approval.routine !== routineFingerprint(routine)) reasons.push("routine-changed");
    if (a.approval.workflowVersion !== a.workflowVersion) reasons.push("workflow-changed");
    if (a.approval.codeHash !== a.codeHash) reasons.push("code-changed");
  }
  return {
    paused: a.paused,
    approvedAt: a.approval?.approvedAt ?? null,
    approvalReasons: reasons,
    pausedForReview: a.reviewNeeded,
    lastRun: last && last.status !== "skipped" ? { status: last.status, at: last.finishedAt, details: last.details } : null,
    nextRunAt: nextRun(a.time, now).toISOString(),
  };
}

// The automation with its pause flag set.
export function withPaused(automation: unknown, paused: boolean): Record<string, unknown> {
  return { ...(automation as Record<string, unknown>), paused };
}
