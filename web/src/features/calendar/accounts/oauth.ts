// A calendar provider's authorization: started in the system browser (the
// browser tab itself outside the desktop) with a PKCE challenge and a state
// kept for this window's session, returning to "/oauth/callback" (on the
// desktop through the web page's relay as a ferngrove: link that a second
// start hands to the running app), and the code exchanged for tokens by the
// service, which alone holds the client secret.
import { apiFetch, getAuthSession } from "../../../core/api/client";
import { ACCOUNT_WEB_ORIGIN, PRODUCTION_SERVICE_ORIGIN, serviceOrigin } from "../../../core/api/settings";
import { openExternal, platformInfo } from "../../../platform/platform";
import type { GoogleTokens } from "./google";
import { OAUTH_STATE_KEY, OAUTH_VERIFIER_KEY } from "./keys";

export const GOOGLE_CLIENT_ID = "ferngrove-calendar";
const GOOGLE_SCOPE = "https://www.googleapis.com/auth/calendar";

export const NOT_SIGNED_IN = "Sign in to your Ferngrove account to connect Google Calendar: its connection goes through the service.";
export const STATE_MISMATCH = "This answer does not belong to a connection started in this window. Start again from Settings.";
export const EXCHANGE_FAILED = "The service could not finish the connection. Start again from Settings.";

// Where the provider's pages and calendar interface are: Google's own for
// the production service; a deployment of its own serves them under its
// origin.
export function googleEndpoints(service = serviceOrigin()): { authorize: string; api: string } {
  if (service === PRODUCTION_SERVICE_ORIGIN)
    return { authorize: "https://accounts.google.com/o/oauth2/v2/auth", api: "https://www.googleapis.com/calendar/v3/" };
  return { authorize: `${service}/api/v1/integrations/google/authorize`, api: `${service}/api/v1/integrations/google/calendar/v3/` };
}

export function redirectUri(): string {
  return platformInfo.runtime === "browser" ? `${location.origin}/oauth/callback` : `${ACCOUNT_WEB_ORIGIN}/oauth/callback`;
}

const b64url = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes)).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const random = (n: number) => b64url(crypto.getRandomValues(new Uint8Array(n)));

interface Pending { state: string; provider: "google"; redirectUri: string; startedAt: string }

// The native runtimes' state names their scheme, so the web page's relay
// sends the answer back to the app.
export function newState(runtime = platformInfo.runtime): string {
  const id = random(24).replace(/_/g, "-");
  return runtime === "desktop" ? `native.ferngrove.${id}` : `web.${id}`;
}

export async function startGoogle(): Promise<void> {
  if (!getAuthSession()) throw new Error(NOT_SIGNED_IN);
  const verifier = random(48);
  const challenge = b64url(new Uint8Array(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))));
  const pending: Pending = { state: newState(), provider: "google", redirectUri: redirectUri(), startedAt: new Date().toISOString() };
  sessionStorage.setItem(OAUTH_VERIFIER_KEY, verifier);
  sessionStorage.setItem(OAUTH_STATE_KEY, JSON.stringify(pending));
  const u = new URL(googleEndpoints().authorize);
  u.search = new URLSearchParams({
    client_id: GOOGLE_CLIENT_ID, redirect_uri: pending.redirectUri, response_type: "code", scope: GOOGLE_SCOPE,
    access_type: "offline", prompt: "consent", state: pending.state, code_challenge: challenge, code_challenge_method: "S256",
  }).toString();
  if (platformInfo.runtime === "browser") location.assign(u.href);
  else await openExternal(u.href);
}

// The answer at "/oauth/callback": checked against what this window
// started, then the code exchanged. What was kept for it is forgotten
// either way.
export async function finishAuthorization(query: URLSearchParams): Promise<GoogleTokens> {
  const raw = sessionStorage.getItem(OAUTH_STATE_KEY);
  const verifier = sessionStorage.getItem(OAUTH_VERIFIER_KEY);
  sessionStorage.removeItem(OAUTH_STATE_KEY);
  sessionStorage.removeItem(OAUTH_VERIFIER_KEY);
  let pending: Pending | null = null;
  try { pending = raw ? (JSON.parse(raw) as Pending) : null; } catch { pending = null; }
  const error = query.get("error");
  if (error) throw new Error(error === "access_denied" ? "The calendar was not authorized." : `The provider refused: ${error.slice(0, 200)}`);
  const code = query.get("code"), state = query.get("state");
  if (!pending || !verifier || !code || !state || state !== pending.state) throw new Error(STATE_MISMATCH);
  const res = await apiFetch("/api/v1/integrations/google/oauth/exchange", {
    auth: "session", method: "POST", throwOnError: false, headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ code, codeVerifier: verifier, redirectUri: pending.redirectUri }),
  });
  if (!res.ok) throw new Error(EXCHANGE_FAILED);
  return tokensOf(await res.json());
}

export async function refreshGoogle(refreshToken: string): Promise<GoogleTokens> {
  const res = await apiFetch("/api/v1/integrations/google/oauth/refresh", {
    auth: "session", method: "POST", throwOnError: false, headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ refreshToken }),
  });
  if (!res.ok) throw new Error("The calendar's sign-in has expired. Disconnect it and connect again.");
  return tokensOf(await res.json());
}

function tokensOf(b: { accessToken?: unknown; refreshToken?: unknown; expiresIn?: unknown }): GoogleTokens {
  if (typeof b.accessToken !== "string" || typeof b.refreshToken !== "string") throw new Error(EXCHANGE_FAILED);
  const ttl = typeof b.expiresIn === "number" && b.expiresIn > 0 ? b.expiresIn : 3600;
  return { accessToken: b.accessToken, refreshToken: b.refreshToken, expiresAt: new Date(Date.now() + ttl * 1000).toISOString() };
}
