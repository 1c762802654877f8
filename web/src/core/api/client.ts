// The service client: every request to the service API goes through
// apiFetch.
import { serviceOrigin } from "./settings";
import { isRateLimited, noteRateLimitedResponse, type RateLimitScope } from "./rateLimit";
import { noteServiceDate } from "./clock";
import { peekJson } from "./body";

export const SESSION_CSRF_HEADER = "X-Ferngrove-CSRF";
export const SESSION_CSRF_VALUE = "1";
export const ACCOUNT_RESET_CODE = "account_reset";
export const ACCOUNT_LIFECYCLE_PENDING_CODE = "account_lifecycle_pending";
export const ACCOUNT_DELETED_CODE = "account_deleted";

export class ApiError extends Error {
  readonly status: number;
  readonly statusText: string;
  readonly response?: Response;
  constructor(status: number, statusText: string, response?: Response) {
    super(`API error: ${status} ${statusText}`);
    this.name = "ApiError";
    this.status = status;
    this.statusText = statusText;
    this.response = response;
  }
}

export class AuthSessionUnavailableError extends Error {
  constructor(message = "An authenticated session is not available") {
    super(message);
    this.name = "AuthSessionUnavailableError";
  }
}

// The sign-in session manager's face towards the client.
export interface AuthSession {
  mode: "cookie" | "token";
  getAccessToken(): Promise<string | null | undefined>;
  // A token that stays valid for the request, refreshing first when needed.
  getAccessTokenForRequest?(): Promise<string | null | undefined>;
  refresh?(): Promise<string | null | undefined>;
}

let currentSession: AuthSession | undefined;

export function installAuthSession(session: AuthSession): () => void {
  currentSession = session;
  return () => { if (currentSession === session) currentSession = undefined; };
}

export function getAuthSession(): AuthSession | undefined {
  return currentSession;
}

export async function getSessionAccessTokenForRequest(session: AuthSession): Promise<string | undefined> {
  const token = await (session.getAccessTokenForRequest ? session.getAccessTokenForRequest() : session.getAccessToken());
  if (session.mode === "token" && !token) {
    throw new AuthSessionUnavailableError("The native authenticated session has no access token");
  }
  return token ?? undefined;
}

type Handler<A extends unknown[]> = (...args: A) => void;
function handlerSlot<A extends unknown[]>() {
  let current: Handler<A> | undefined;
  return {
    install(h: Handler<A>): () => void {
      current = h;
      return () => { if (current === h) current = undefined; };
    },
    notify(...args: A): void {
      try { current?.(...args); } catch (e) { console.error(e); }
    },
  };
}
const upgrade = handlerSlot<[]>();
const deleted = handlerSlot<[deletedAt: unknown]>();
const reset = handlerSlot<[resetAt: unknown]>();
const pending = handlerSlot<[]>();
export const installClientUpgradeRequiredHandler = upgrade.install;
export const notifyClientUpgradeRequired = upgrade.notify;
export const installAccountDeletedHandler = deleted.install;
export const notifyAccountDeleted = deleted.notify;
export const installAccountResetHandler = reset.install;
export const notifyAccountReset = reset.notify;
export const installAccountLifecyclePendingHandler = pending.install;
export const notifyAccountLifecyclePending = pending.notify;

export type FetchFn = (input: string, init?: RequestInit) => Promise<Response>;
let serviceFetch: FetchFn = (input, init) => fetch(input, init);

// The runtime installs the platform's service fetch (the shell's HTTP
// plug-in on the desktop); tests install their own.
export function setServiceFetch(f: FetchFn): void {
  serviceFetch = f;
}

// The same fetch for what the service hands out to be fetched without the
// session (granted object URLs): on the desktop the page's own fetch would
// meet the storage's cross-origin rules from the app's scheme and fail.
export const outsideFetch: FetchFn = (input, init) => serviceFetch(input, init);

export interface ApiFetchOptions extends RequestInit {
  auth?: "none" | "session";
  token?: string;
  baseUrl?: string;
  onRefreshNeeded?: () => Promise<string | null | undefined>;
  throwOnError?: boolean;
  assertAuthority?: () => void | Promise<void>;
  rateLimitScope?: RateLimitScope;
}

const SAFE_METHODS = new Set(["GET", "HEAD", "OPTIONS"]);

function originOf(url: string): string | null {
  try { return new URL(url).origin; } catch { return null; }
}

export async function apiFetch(path: string, options: ApiFetchOptions = {}): Promise<Response> {
  const { auth = "none", token: givenToken, baseUrl, onRefreshNeeded, throwOnError = true, assertAuthority, rateLimitScope = "api", ...init } = options;
  if (auth === "session" && (givenToken !== undefined || onRefreshNeeded !== undefined)) {
    throw new Error("apiFetch auth: 'session' cannot be combined with token or onRefreshNeeded");
  }
  if (isRateLimited(rateLimitScope)) throw new ApiError(429, "Too Many Requests (client cooldown)");

  let token = givenToken;
  let refresher = onRefreshNeeded;
  if (auth === "session") {
    const session = currentSession;
    if (!session) throw new AuthSessionUnavailableError();
    token = await getSessionAccessTokenForRequest(session);
    if (session.refresh) {
      const refresh = session.refresh.bind(session);
      refresher = async () => {
        const t = await refresh();
        if (session.mode === "token" && !t) return null;
        return t ?? "";
      };
    }
  }

  const origin = (baseUrl ?? serviceOrigin()).replace(/\/+$/, "");
  const absolute = /^https?:\/\//i.test(path);
  const url = absolute ? path : origin + path;
  // The session's token is for the service alone: an absolute URL elsewhere
  // never receives it.
  const tokenAllowed = !absolute || originOf(url) === originOf(origin);
  const method = (init.method ?? "GET").toUpperCase();

  const send = async (bearer: string | undefined): Promise<Response> => {
    const headers = new Headers(init.headers);
    if (init.body !== undefined && init.body !== null && !(typeof FormData !== "undefined" && init.body instanceof FormData) && !headers.has("content-type")) {
      headers.set("Content-Type", "application/json");
    }
    if (bearer && tokenAllowed) headers.set("Authorization", `Bearer ${bearer}`);
    if (SAFE_METHODS.has(method)) headers.delete(SESSION_CSRF_HEADER);
    else headers.set(SESSION_CSRF_HEADER, SESSION_CSRF_VALUE);
    await assertAuthority?.();
    const response = await serviceFetch(url, { credentials: "include", ...init, method, headers });
    if (!absolute || originOf(url) === originOf(origin)) noteServiceDate(response.headers.get("date"));
    return response;
  };

  let response = await send(token);
  if (response.status === 401 && refresher && tokenAllowed) {
    let fresh: string | null | undefined;
    try { fresh = await refresher(); } catch { fresh = null; }
    if (fresh !== null && fresh !== undefined) response = await send(fresh || token);
  }
  await notifyLifecycle(response);
  if (response.status === 429) {
    await noteRateLimitedResponse(response);
    if (throwOnError) throw new ApiError(429, response.statusText, response);
    return response;
  }
  if (throwOnError && !response.ok) throw new ApiError(response.status, response.statusText, response);
  return response;
}

async function bodyCode(response: Response): Promise<{ code?: string; body?: Record<string, unknown> }> {
  const body = (await peekJson(response)) as Record<string, unknown> | null | undefined;
  if (!body || typeof body !== "object") return {};
  const code = typeof body.code === "string" ? body.code : typeof body.error === "string" ? body.error : undefined;
  return { code, body };
}

async function notifyLifecycle(response: Response): Promise<void> {
  if (response.status === 426) notifyClientUpgradeRequired();
  else if (response.status === 410) {
    const { code, body } = await bodyCode(response);
    if (code === ACCOUNT_DELETED_CODE) notifyAccountDeleted(body?.deletedAt);
    else if (code === ACCOUNT_RESET_CODE) notifyAccountReset(body?.resetAt);
  } else if (response.status === 423) {
    const { code } = await bodyCode(response);
    if (code === ACCOUNT_LIFECYCLE_PENDING_CODE) notifyAccountLifecyclePending();
  }
}
