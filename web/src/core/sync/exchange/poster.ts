// Posting one endpoint of the sync family: its path (account, shared scope
// or migration stage), the body limits, the service client with the
// session and the "v2-sync" cooldown, the answer read with a byte cap while
// it streams, and the coded error of every failure.
import { ApiError } from "../../api/client";
import { readBodyCapped, strictText } from "../../api/body";
import {
  BOOTSTRAP_PROOF_INVALID, BOOTSTRAP_PROOF_OBSOLETE_MESSAGE, CLIENT_COOLDOWN, ExchangeError, HTTP_REQUEST_FAILED, SESSION_SCOPE_CHANGED,
  SYNC_RATE_LIMITED, codeOf, serviceCode,
} from "./errors";
import type { ApiFetchLike, ExchangeEndpoint, MigrationStage, SharedScopeKeys, WorkspaceExchange } from "./types";

export const EXCHANGE_BODY_LIMIT = 262_144;
export const REQUEST_BODY_LIMIT = 4_194_304;
export const RESPONSE_BODY_LIMIT = 16_777_216;

const SHARED_ENDPOINTS = new Set([
  "replica", "replica/rotate", "push", "pull", "heads", "exchange", "current",
  "bootstrap/start", "bootstrap/page", "bootstrap/catchup", "bootstrap/handoff",
]);
const MIGRATION_ENDPOINTS = new Set(["replica", "push", "payload/reserve", "payload/upload", "payload/confirm"]);
const EXCHANGED = new Set<string>(["bootstrap/start", "bootstrap/page", "bootstrap/catchup", "bootstrap/handoff", "pull"]);
const PROOF_CHECKED = new Set(["bootstrap/page", "bootstrap/catchup", "bootstrap/handoff"]);

const utf8 = new TextEncoder();

export interface PosterContext {
  model: string;
  baseUrl?: string;
  fetch: ApiFetchLike;
  shared?: SharedScopeKeys;
  migration?: MigrationStage;
  signal: AbortSignal;
  exchange: () => WorkspaceExchange | null;
  // The client's check that it is still current (and the caller's own).
  guard: () => Promise<void>;
  closed: () => boolean;
}

function codedFailure(endpoint: string, code: string, status: number | undefined): ExchangeError {
  if (code === BOOTSTRAP_PROOF_INVALID && PROOF_CHECKED.has(endpoint)) {
    return new ExchangeError(code, { status, message: BOOTSTRAP_PROOF_OBSOLETE_MESSAGE, restartBootstrap: true });
  }
  return new ExchangeError(code, { status });
}

// A failure of the request itself (no answer): after close it is the
// scope change; the client's cooldown keeps its status; anything else
// keeps its own text, which says what the network did.
export function requestFailure(e: unknown, closed: boolean, fallback = "v2_network_failed"): ExchangeError {
  if (closed) return new ExchangeError(SESSION_SCOPE_CHANGED, { cause: e });
  if (e instanceof ExchangeError) return e;
  if (e instanceof ApiError && e.status === 429) return new ExchangeError(CLIENT_COOLDOWN, { status: 429, cause: e });
  const code = codeOf(e);
  const message = e instanceof Error ? e.message : String(e);
  return new ExchangeError(code && serviceCode(code) ? code : fallback, { message, cause: e });
}

export function endpointPath(endpoint: string, shared: SharedScopeKeys | undefined, migration: MigrationStage | undefined): string {
  if (shared) {
    if (!SHARED_ENDPOINTS.has(endpoint)) {
      throw new ExchangeError(endpoint.startsWith("payload") ? "v2_scope_payloads_unsupported" : "v2_scope_endpoint_unsupported");
    }
    return `/api/v2/scopes/${encodeURIComponent(shared.scopeId)}/${endpoint}`;
  }
  if (migration) {
    if (!MIGRATION_ENDPOINTS.has(endpoint)) throw new ExchangeError("v2_migration_stage_endpoint");
    return `/api/v2/migration/stage/${endpoint}`;
  }
  return `/api/v2/sync/${endpoint}`;
}

// The JSON of an answer read to its end under the cap, or null when it is
// empty or not strict UTF-8 JSON.
export async function readJsonAnswer(response: Response, cap: number): Promise<{ over: boolean; json: unknown | null }> {
  const body = await readBodyCapped(response, cap);
  if (body.over) return { over: true, json: null };
  const text = strictText(body.bytes);
  if (text === null || text === "") return { over: false, json: null };
  try { return { over: false, json: JSON.parse(text) as unknown }; } catch { return { over: false, json: null }; }
}

export async function postEndpoint(ctx: PosterContext, endpoint: string, body: Record<string, unknown>): Promise<unknown> {
  const path = endpointPath(endpoint, ctx.shared, ctx.migration);
  let sent = body;
  if (ctx.migration) {
    let token: string;
    try { token = await ctx.migration.token(); } catch (e) { throw requestFailure(e, ctx.closed(), "v2_migration_token_unavailable"); }
    await ctx.guard();
    sent = { ...body, migration: { token, generation: ctx.migration.generation } };
  }

  const exchange = !ctx.shared && !ctx.migration ? ctx.exchange() : null;
  if (exchange && EXCHANGED.has(endpoint)) {
    let answer: unknown;
    try {
      answer = await exchange.send(ctx.model, endpoint as ExchangeEndpoint, sent);
    } catch (e) {
      if (ctx.closed()) throw new ExchangeError(SESSION_SCOPE_CHANGED, { cause: e });
      const code = serviceCode(codeOf(e)) ?? HTTP_REQUEST_FAILED;
      const status = (e as { status?: unknown }).status;
      throw codedFailure(endpoint, code, typeof status === "number" ? status : undefined);
    }
    await ctx.guard();
    return answer;
  }

  const bytes = utf8.encode(JSON.stringify(sent));
  if (bytes.length > (endpoint === "exchange" ? EXCHANGE_BODY_LIMIT : REQUEST_BODY_LIMIT)) throw new ExchangeError("v2_request_too_large");

  let response: Response;
  try {
    response = await ctx.fetch(path, {
      method: "POST", auth: "session", rateLimitScope: "v2-sync", throwOnError: false, baseUrl: ctx.baseUrl,
      headers: { "Content-Type": "application/json" }, body: bytes, signal: ctx.signal, assertAuthority: ctx.guard,
    });
  } catch (e) {
    throw requestFailure(e, ctx.closed());
  }
  let read: { over: boolean; json: unknown | null };
  try {
    read = await readJsonAnswer(response, RESPONSE_BODY_LIMIT);
  } catch (e) {
    throw requestFailure(e, ctx.closed());
  }
  await ctx.guard();
  const status = response.status;
  if (read.over) throw new ExchangeError("v2_response_too_large", { status });
  if (!response.ok) {
    // An error page that is not JSON (a proxy's, say) is still an HTTP
    // failure with its status, not an invalid answer.
    const o = read.json && typeof read.json === "object" ? (read.json as Record<string, unknown>) : {};
    const code = serviceCode(o.code) ?? serviceCode(o.error) ?? (status === 429 ? SYNC_RATE_LIMITED : HTTP_REQUEST_FAILED);
    throw codedFailure(endpoint, code, status);
  }
  if (read.json === null) throw new ExchangeError("v2_invalid_json_response", { status });
  return read.json;
}
