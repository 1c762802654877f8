// The checks of what the service answers: bootstrap requests and their
// proofs, pull pages and push receipts. An answer that fails a check is
// refused whole, so the caller's cursor and store stay as they were.
import { ExchangeError } from "./errors";
import type { SyncScope } from "./types";

export const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === "object" && !Array.isArray(v);
export const isCount = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
export const isSeq = (v: unknown): v is number => typeof v === "number" && Number.isSafeInteger(v) && v > 0;

export function sameScope(a: unknown, b: SyncScope): boolean {
  return isObject(a) && a.accountId === b.accountId && a.generation === b.generation && a.deviceId === b.deviceId
    && a.writerId === b.writerId && a.model === b.model;
}

export const scopeCopy = (s: SyncScope): SyncScope =>
  ({ accountId: s.accountId, generation: s.generation, deviceId: s.deviceId, writerId: s.writerId, model: s.model });

export type BootstrapStep = "bootstrap/start" | "bootstrap/page" | "bootstrap/catchup" | "bootstrap/handoff";

export function checkBootstrapRequest(step: BootstrapStep, request: unknown, scope: SyncScope): Record<string, unknown> {
  const fail = () => new ExchangeError("v2_bootstrap_request_mismatch");
  if (!isObject(request)) throw fail();
  const listed = Array.isArray(request.protocolVersions) && request.protocolVersions.includes(2);
  const named = request.protocolVersion === 2;
  if (step === "bootstrap/catchup" ? !named : !(listed || named)) throw fail();
  if (request.deviceId !== scope.deviceId || request.model !== scope.model || !sameScope(request.scope, scope)) throw fail();
  if (step !== "bootstrap/start" && (!isCount(request.fenceSeq) || typeof request.policyToken !== "string" || request.policyToken === "")) throw fail();
  return request;
}

// Every bootstrap answer proves the fence it belongs to; after the start
// every answer repeats the request's fence.
export function checkProof(step: BootstrapStep, answer: unknown, request: Record<string, unknown>, scope: SyncScope): Record<string, unknown> {
  const fail = () => new ExchangeError("v2_bootstrap_proof_mismatch");
  if (!isObject(answer) || answer.protocolVersion !== 2 || answer.model !== scope.model || !sameScope(answer.scope, scope)) throw fail();
  if (!isCount(answer.fenceSeq) || typeof answer.policyToken !== "string" || answer.policyToken.trim() === "") throw fail();
  if (step !== "bootstrap/start" && (answer.fenceSeq !== request.fenceSeq || answer.policyToken !== request.policyToken)) throw fail();
  return answer;
}

export function checkPullRequest(cursor: unknown, policyToken: unknown, limit: unknown): void {
  if (!isCount(cursor) || !isSeq(limit) || typeof policyToken !== "string" || policyToken.trim() === "") {
    throw new ExchangeError("v2_invalid_pull_request");
  }
}

export interface PullWindow {
  changes: unknown[];
  serverSeq: number;
  nextCursor: number;
  acknowledged: number;
  complete: boolean;
  scanned: number;
}

// The shape and the arithmetic of a pull answer, before any fact in it is
// opened.
export function checkPullAnswer(answer: unknown, cursor: number, policyToken: string, limit: number): PullWindow {
  const invalid = () => new ExchangeError("v2_invalid_pull_response");
  if (!isObject(answer) || !Array.isArray(answer.changes) || answer.changes.length > limit) throw invalid();
  const { serverSeq, nextCursor, cursor: acknowledged, complete } = answer;
  if (!isCount(serverSeq) || !isCount(nextCursor) || !isCount(acknowledged)) throw invalid();
  if (acknowledged < cursor || acknowledged > serverSeq || nextCursor < cursor || nextCursor > serverSeq) throw invalid();
  if (typeof complete !== "boolean" || complete !== (nextCursor === serverSeq)) throw invalid();
  if (answer.policyToken !== policyToken) throw new ExchangeError("v2_pull_projection_mismatch");
  const scan = () => new ExchangeError("v2_invalid_pull_scan");
  const scanned = answer.scanned;
  if (answer.scannedThrough !== nextCursor || !isCount(scanned)) throw scan();
  if (scanned < answer.changes.length || scanned > limit || scanned > nextCursor - cursor) throw scan();
  if (scanned === 0 && nextCursor !== cursor) throw scan();
  return { changes: answer.changes, serverSeq, nextCursor, acknowledged, complete, scanned };
}

// The delivered facts sit strictly inside the window, rising; when every
// scanned fact came, the window ends at the last one; an incomplete answer
// moves the cursor.
export function checkPullWindow(seqs: number[], w: PullWindow, cursor: number): void {
  let last = cursor;
  for (const s of seqs) {
    if (s <= last || s > w.nextCursor) throw new ExchangeError("v2_pull_window_mismatch");
    last = s;
  }
  if (w.scanned === seqs.length && seqs.length > 0 && w.nextCursor !== last) throw new ExchangeError("v2_undelivered_pull_tail");
  if (!w.complete && w.nextCursor <= cursor) throw new ExchangeError("v2_pull_not_advancing");
}

export function checkPushReceipt(answer: unknown, sent: number): number[] {
  const fail = () => new ExchangeError("v2_invalid_push_receipt");
  if (!isObject(answer) || !Array.isArray(answer.acceptedSeqs) || answer.acceptedSeqs.length > sent) throw fail();
  let last = 0;
  for (const s of answer.acceptedSeqs) {
    if (!isSeq(s) || s <= last) throw fail();
    last = s;
  }
  return answer.acceptedSeqs as number[];
}
