// Deep links: which URLs the app accepts, the in-app route each gives, and
// their delivery to the router.
import { readSession, removeSession, writeSession } from "../storage";
import { NATIVE_AUTH_DELIVERY_KEY } from "../keys";
import { log } from "../log";

export const DEEP_LINK_SCHEMES = ["ferngrove:", "ferngrove-dev:", "ferngrove-mobile:"] as const;
export const DEEP_LINK_EVENT = "fg://deep-link";

const ROOM_PATH = /^\/rooms\/[a-z2-7]{16}$/;
const CONNECT_FRAGMENT = /^[A-Za-z0-9_-]{43}$/;

// The in-app route of an accepted deep link, or null when refused.
export function deepLinkRoute(text: string): string | null {
  let url: URL;
  try { url = new URL(text); } catch { return null; }
  if (!(DEEP_LINK_SCHEMES as readonly string[]).includes(url.protocol)) return null;
  if (url.host !== "app") return null;
  const path = url.pathname;
  if (ROOM_PATH.test(path)) return path + url.hash;
  if (path === "/auth" || path === "/oauth/callback") return path + url.search;
  if (path === "/connect") {
    const fragment = url.hash.slice(1);
    return path + url.search + (CONNECT_FRAGMENT.test(fragment) ? "#" + fragment : "");
  }
  return null;
}

async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, "0")).join("");
}

// A sign-in link signs this device into the account it names. It is applied
// without asking only while a sign-in started on this device waits for it;
// otherwise the user confirms first, so a link sent by someone else cannot
// sign the device into their account unasked.
let signInStartedAt = 0;
const SIGN_IN_WINDOW_MS = 30 * 60_000;
export function noteSignInStarted(at = Date.now()): void { signInStartedAt = at; }
export function clearSignInStarted(): void { signInStartedAt = 0; }
export function signInExpected(at = Date.now()): boolean {
  return signInStartedAt > 0 && at - signInStartedAt <= SIGN_IN_WINDOW_MS;
}

export const SIGN_IN_CONFIRM_TEXT =
  "A link asks to sign this device in to a Ferngrove account. Continue only if you asked for this sign-in.";

// Asks the user; the application installs its own dialog at start. Until it
// has, nothing can be asked and a sign-in link is refused.
type Confirm = (text: string) => Promise<boolean>;
let confirmSignIn: Confirm = async () => false;
export function setSignInConfirm(confirm: Confirm): void { confirmSignIn = confirm; }

export interface DeliveryDeps {
  currentRoute(): string;
  navigate(route: string): void | Promise<void>;
  confirmSignIn(route: string): boolean | Promise<boolean>;
  digest?(text: string): Promise<string>;
}

export function browserDeliveryDeps(): DeliveryDeps {
  return {
    currentRoute: () => location.pathname + location.search,
    navigate: (route) => location.assign(route),
    confirmSignIn: async () => signInExpected() || confirmSignIn(SIGN_IN_CONFIRM_TEXT),
  };
}

// Delivers one deep link; true when it counts as handled.
export async function deliverDeepLink(url: string, deps: DeliveryDeps = browserDeliveryDeps()): Promise<boolean> {
  const route = deepLinkRoute(url);
  if (route === null) return false;
  const signIn = route.startsWith("/auth?");
  let marker: string | undefined;
  if (route.startsWith("/auth?") || route.startsWith("/oauth/callback?")) {
    try {
      const digest = await (deps.digest ?? sha256Hex)(route);
      if (readSession(NATIVE_AUTH_DELIVERY_KEY) === digest) return true;
      if (signIn && !(await deps.confirmSignIn(route))) return false;
      if (writeSession(NATIVE_AUTH_DELIVERY_KEY, digest)) marker = digest;
    } catch {
      if (signIn && !(await deps.confirmSignIn(route))) return false;
    }
  } else if (signIn && !(await deps.confirmSignIn(route))) {
    return false;
  }
  if (route === deps.currentRoute()) return true;
  try {
    await deps.navigate(route);
  } catch (e) {
    if (marker !== undefined && readSession(NATIVE_AUTH_DELIVERY_KEY) === marker) removeSession(NATIVE_AUTH_DELIVERY_KEY);
    throw e;
  }
  return true;
}

// What the user is told of a link the app cannot open: where it points,
// without its query and fragment (which may carry a code or a key).
export function unsupportedLinkText(text: string): string {
  let shown = "";
  try {
    const url = new URL(text);
    shown = url.protocol + (url.host ? "//" + url.host : "") + url.pathname;
  } catch { /* not even a URL */ }
  return shown ? `Ferngrove cannot open this link: ${shown}` : "Ferngrove cannot open this link.";
}

export interface DesktopDeepLinks {
  deliver(url: string): Promise<boolean>;
  // A link handed to the app that is none it accepts.
  unsupported?(url: string): void;
}

// Desktop: subscribe first, then ask for the links that arrived while no
// window listened, so none falls between the two.
export async function startDesktopDeepLinks(links: DesktopDeepLinks = { deliver: (u) => deliverDeepLink(u) }): Promise<void> {
  const [{ getCurrentWebviewWindow }, { invoke }] = await Promise.all([import("../shell/webviewWindow"), import("../shell/core")]);
  const route = (urls: unknown) => {
    if (!Array.isArray(urls)) return;
    for (const u of urls) {
      if (typeof u !== "string") continue;
      if (deepLinkRoute(u) === null) { links.unsupported?.(u); continue; }
      links.deliver(u).catch((e) => log.warn("[ferngrove] Could not route desktop deep link", e));
    }
  };
  await getCurrentWebviewWindow().listen<unknown>(DEEP_LINK_EVENT, (e) => route(e.payload));
  route(await invoke<unknown>("deep_links_listen", {}));
}
