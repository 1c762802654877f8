// Third-party sign-in (Google, Apple) and the bot check, loaded into the
// page from their providers when this deployment configures them. Their
// client identifiers are deployment settings; a build without them offers
// neither.
import type { Provider } from "../../core/session/methods";

export interface ProviderSettings {
  google?: string;
  apple?: string;
  turnstile?: string;
}

// Compiled in per deployment; none in this build.
const DEPLOYMENT: ProviderSettings = {};

export function providerSettings(): ProviderSettings {
  return DEPLOYMENT;
}

const SCRIPTS: Record<Provider | "turnstile", string> = {
  google: "https://accounts.google.com/gsi/client",
  apple: "https://appleid.cdn-apple.com/appleauth/static/jsapi/appleid/1/en_US/appleid.auth.js",
  turnstile: "https://challenges.cloudflare.com/turnstile/v0/api.js?render=explicit",
};

const loaded = new Map<string, Promise<void>>();
function loadScript(src: string): Promise<void> {
  let p = loaded.get(src);
  if (!p) {
    p = new Promise<void>((resolve, reject) => {
      const el = document.createElement("script");
      el.src = src;
      el.async = true;
      el.onload = () => resolve();
      el.onerror = () => { loaded.delete(src); reject(new Error("The sign-in provider could not be loaded. Check your connection and try again.")); };
      document.head.appendChild(el);
    });
    loaded.set(src, p);
  }
  return p;
}

interface GoogleId {
  accounts: { id: { initialize(o: object): void; prompt(cb?: (n: { isNotDisplayed?(): boolean; isSkippedMoment?(): boolean }) => void): void } };
}
interface AppleId {
  auth: { init(o: object): void; signIn(): Promise<{ authorization?: { id_token?: string } }> };
}

// Asks the provider for an id token of the user (the provider's own dialog).
export async function requestIdToken(provider: Provider, settings = providerSettings()): Promise<string> {
  const clientId = settings[provider];
  if (!clientId) throw new Error("This sign-in method is not set up for this service.");
  await loadScript(SCRIPTS[provider]);
  if (provider === "google") {
    const g = (window as unknown as { google?: GoogleId }).google;
    if (!g) throw new Error("The sign-in provider could not be loaded. Check your connection and try again.");
    return new Promise<string>((resolve, reject) => {
      g.accounts.id.initialize({ client_id: clientId, callback: (r: { credential?: string }) => (r.credential ? resolve(r.credential) : reject(new Error("Google sign-in was cancelled."))) });
      g.accounts.id.prompt((n) => { if (n.isNotDisplayed?.() || n.isSkippedMoment?.()) reject(new Error("Google sign-in was cancelled.")); });
    });
  }
  const a = (window as unknown as { AppleID?: AppleId }).AppleID;
  if (!a) throw new Error("The sign-in provider could not be loaded. Check your connection and try again.");
  a.auth.init({ clientId, scope: "email", redirectURI: location.origin + "/auth", usePopup: true });
  const r = await a.auth.signIn();
  const token = r.authorization?.id_token;
  if (!token) throw new Error("Apple sign-in was cancelled.");
  return token;
}

interface Turnstile {
  render(el: HTMLElement, o: { sitekey: string; callback(token: string): void; "error-callback"?(): void }): string;
}

// A bot-check token from the widget placed in `host`, or nothing when this
// deployment has no bot check.
export async function botCheckToken(host: HTMLElement, settings = providerSettings()): Promise<string | undefined> {
  if (!settings.turnstile) return undefined;
  await loadScript(SCRIPTS.turnstile);
  const t = (window as unknown as { turnstile?: Turnstile }).turnstile;
  if (!t) throw new Error("The bot check could not be loaded. Check your connection and try again.");
  return new Promise<string>((resolve, reject) => {
    t.render(host, { sitekey: settings.turnstile!, callback: resolve, "error-callback": () => reject(new Error("The bot check did not pass. Please try again.")) });
  });
}
