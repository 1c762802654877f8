// Client-side cooldowns after the service answered 429, per scope.
import { peekJson } from "./body";
export type RateLimitScope = "api" | "v2-sync";

export const RATE_LIMIT_DEFAULT_MS = 5_000;
export const RATE_LIMIT_MAX_MS = 60_000;
export const V2_EGRESS_EXCEEDED_CODE = "v2_egress_exceeded";
export const V2_SYNC_RATE_LIMITED_CODE = "v2_sync_rate_limited";

const until: Record<RateLimitScope, number> = { api: 0, "v2-sync": 0 };
let clock: () => number = () => Date.now();

// Tests move the clock; the product never does.
export function setRateLimitClockForTesting(now: (() => number) | null): void {
  clock = now ?? (() => Date.now());
  until.api = 0;
  until["v2-sync"] = 0;
}

export interface RetryAfterOptions {
  defaultMs?: number;
  maxMs?: number;
  now?: () => number;
}

export function parseRetryAfter(value: unknown, options: RetryAfterOptions = {}): number {
  const def = options.defaultMs ?? RATE_LIMIT_DEFAULT_MS;
  const max = options.maxMs ?? RATE_LIMIT_MAX_MS;
  const now = options.now ?? clock;
  const clamp = (ms: number) => Math.min(Math.max(ms, 0), max);
  if (value === null || value === undefined) return clamp(def);
  const text = typeof value === "number" ? String(value) : typeof value === "string" ? value.trim() : "";
  if (text === "") return clamp(def);
  const n = Number(text);
  if (Number.isFinite(n)) return clamp(n < 0 ? def : n * 1000);
  const at = Date.parse(text);
  if (Number.isNaN(at)) return clamp(def);
  return clamp(at - now());
}

export function rateLimitScopeForCode(code: string | null | undefined): RateLimitScope | null {
  if (code === V2_SYNC_RATE_LIMITED_CODE) return "v2-sync";
  if (code === V2_EGRESS_EXCEEDED_CODE) return null;
  return "api";
}

function scopesBlocking(scope: RateLimitScope): RateLimitScope[] {
  return scope === "v2-sync" ? ["api", "v2-sync"] : ["api"];
}

export function isRateLimited(scope: RateLimitScope = "api"): boolean {
  return rateLimitRetryAfterMs(scope) > 0;
}

export function rateLimitRetryAfterMs(scope: RateLimitScope = "api"): number {
  const now = clock();
  return Math.max(0, ...scopesBlocking(scope).map((s) => until[s] - now));
}

// A cooldown only ever moves later.
export function noteRateLimited(retryAfter: unknown, scope: RateLimitScope = "api"): number {
  const ms = parseRetryAfter(retryAfter);
  until[scope] = Math.max(until[scope], clock() + ms);
  return ms;
}

const CODE = /^[a-z0-9_]{1,100}$/;

export function noteRateLimitedByCode(code: unknown, retryAfterHeader: string | null | undefined, retryAfterField?: unknown): void {
  const valid = typeof code === "string" && CODE.test(code) ? code : null;
  const scope = rateLimitScopeForCode(valid);
  if (!scope) return;
  const value = retryAfterHeader !== null && retryAfterHeader !== undefined && retryAfterHeader !== "" ? retryAfterHeader : retryAfterField;
  noteRateLimited(value, scope);
}

export async function noteRateLimitedResponse(response: Response): Promise<void> {
  let code: unknown;
  let field: unknown;
  // An unreadable or oversized body: the header alone decides.
  const body = (await peekJson(response)) as Record<string, unknown> | null | undefined;
  if (body && typeof body === "object") {
    code = typeof body.code === "string" && CODE.test(body.code) ? body.code : body.error;
    field = body.retry_after;
  }
  noteRateLimitedByCode(code, response.headers.get("retry-after"), field);
}
