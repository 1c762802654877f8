// In the browser, an OAuth provider returns to "/oauth/callback"; when the
// flow was started by a native app, the page hands the result back to that
// app's scheme.
const RELAY_STATE = /^native\.([a-z-]+)\.[A-Za-z0-9-]{16,}$/;
export const RELAY_SCHEMES = ["ferngrove", "ferngrove-mobile"] as const;

// The target of the relay, or null when this page is not a relay.
export function relayTarget(pathname: string, search: string): string | null {
  if (pathname !== "/oauth/callback") return null;
  const params = new URLSearchParams(search);
  const state = params.get("state");
  const m = state ? RELAY_STATE.exec(state) : null;
  if (!m || !(RELAY_SCHEMES as readonly string[]).includes(m[1])) return null;
  const out = new URLSearchParams();
  for (const key of ["code", "state", "error"]) {
    const v = params.get(key);
    if (v !== null) out.set(key, v);
  }
  return `${m[1]}://app/oauth/callback?${out.toString()}`;
}
