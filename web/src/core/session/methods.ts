// The sign-in methods' requests: e-mail link and code, phone code, the
// third-party identity providers, linking a further method, approving
// another device, and the account's sign-in methods. Sign-ins go through the
// session manager, which adds the device and keeps the session.
import { apiFetch } from "../api/client";
import { serviceOrigin } from "../api/settings";
import type { PlatformInfo } from "../../platform/info";
import type { SignInSession } from "./manager";
import { postJson, text, type Answer, type Json } from "./transport";

export type LinkPlatform = "mobile" | "desktop" | "web";
export type Provider = "google" | "apple";
// The screens of the workspace admission and the device approval page use
// the newer paths where there are two.
export type PathGeneration = "v1" | "v2";

export const T_METHODS = {
  // The button says "Send sign-in code"; the address is where it was sent,
  // so a wrong or stopped service shows at once.
  codeNotSent: (origin: string) => `Could not send the sign-in code: no Ferngrove service answered at ${origin}. Check the address under "Service address", then try again.`,
  codeRefused: (origin: string, status: number) => `Could not send the sign-in code: the service at ${origin} answered ${status}. Check the address under "Service address", then try again.`,
  badAuthorizationCode: "Authorization code is invalid or has expired. Please try signing in again.",
  phoneCodeTooShort: "Enter the whole code from the text message.",
  phoneNotSent: "Could not send the code. Please try again.",
  alreadyLinked: "This sign-in method is already linked to another account.",
  linkSessionExpired: "Your session has expired. Sign in again to link this method.",
  linkFailed: "Could not link this sign-in method. Please try again.",
  credentialsFailed: (status: number) => `Could not load sign-in methods (${status})`,
  deviceCodeFailed: (status: number) => `Could not approve the device (${status})`,
} as const;

export const PHONE_CODE_MIN_LENGTH = 4;

export function linkPlatformFor(info: Pick<PlatformInfo, "runtime" | "isMobile">): LinkPlatform {
  if (info.runtime === "phone" || info.isMobile) return "mobile";
  return info.runtime === "desktop" ? "desktop" : "web";
}

const withBotToken = (body: Json, botToken?: string): Json => (botToken ? { ...body, "cf-turnstile-response": botToken } : body);

// A refusal the service explains (a malformed address, a failed bot check,
// too many requests) is shown in its words; anything else names the address.
function codeNotSent(origin: string, a: Answer | null): Error {
  if (a && [400, 403, 429].includes(a.status) && text(a.json?.error)) return new Error(String(a.json!.error));
  return new Error(a && !a.ok ? T_METHODS.codeRefused(origin, a.status) : T_METHODS.codeNotSent(origin));
}

export async function sendMagicLink(email: string, platform: LinkPlatform, botToken?: string): Promise<void> {
  const origin = serviceOrigin();
  const a = await postJson("/api/v2/auth/magic-link", withBotToken({ email: email.trim(), platform }, botToken), "include").catch(() => null);
  if (!a?.ok || a.json?.sent !== true) throw codeNotSent(origin, a);
}

// A typed code loses the spaces and dashes people add while reading it out.
export function normaliseTypedCode(code: string): string {
  return code.replace(/[\s-]+/g, "").toUpperCase();
}

export function verifyEmailCode(session: SignInSession, code: string): Promise<Json> {
  return session.verifyMagicLink(normaliseTypedCode(code));
}

export async function exchangeAuthorizationCode(session: SignInSession, code: string): Promise<Json> {
  try {
    return await session.establish("/api/v1/auth/exchange", { code });
  } catch (e) {
    if ((e as { status?: number }).status === 401) throw new Error(T_METHODS.badAuthorizationCode);
    throw e;
  }
}

export function providerPath(provider: Provider, generation: PathGeneration): string {
  return `/api/${generation}/auth/${provider}`;
}

export function providerSignIn(session: SignInSession, provider: Provider, idToken: string, generation: PathGeneration, botToken?: string): Promise<Json> {
  return session.establish(providerPath(provider, generation), withBotToken({ id_token: idToken }, botToken));
}

export async function sendPhoneCode(phone: string, botToken?: string): Promise<void> {
  const origin = serviceOrigin();
  const a = await postJson("/api/v1/auth/phone/send", withBotToken({ phone: phone.replace(/[\s()-]/g, "") }, botToken), "include").catch(() => null);
  if (a?.ok && a.json?.sent === true) return;
  if (!a) throw codeNotSent(origin, a);
  throw new Error(a.status === 400 && text(a.json?.error) ? String(a.json!.error) : T_METHODS.phoneNotSent);
}

export function verifyPhoneCode(session: SignInSession, phone: string, code: string, generation: PathGeneration): Promise<Json> {
  const c = code.trim();
  if (c.length < PHONE_CODE_MIN_LENGTH) return Promise.reject(new Error(T_METHODS.phoneCodeTooShort));
  return session.establish(`/api/${generation}/auth/phone/verify`, { phone: phone.replace(/[\s()-]/g, ""), code: c });
}

// Linking runs under the current session; it never replaces the session.
export async function linkProvider(provider: Provider, idToken: string, generation: PathGeneration = "v1"): Promise<void> {
  const res = await apiFetch(providerPath(provider, generation), {
    method: "POST", auth: "session", throwOnError: false, body: JSON.stringify({ id_token: idToken, link: true }),
  });
  if (res.ok) return;
  if (res.status === 409) throw new Error(T_METHODS.alreadyLinked);
  if (res.status === 401 || res.status === 426) throw new Error(T_METHODS.linkSessionExpired);
  throw new Error(T_METHODS.linkFailed);
}

export interface DeviceApproval {
  code: string;
  expiresIn: number;
}

export async function approveDevice(codeChallenge: string, grant?: string): Promise<DeviceApproval> {
  const res = await apiFetch("/api/v1/auth/device-code", {
    method: "POST", auth: "session", throwOnError: false,
    body: JSON.stringify({ code_challenge: codeChallenge, code_challenge_method: "S256", ...(grant ? { grant } : {}) }),
  });
  const j = (await res.json().catch(() => null)) as Json | null;
  const code = text(j?.code);
  if (!res.ok || !code) throw new Error(text(j?.error) ?? T_METHODS.deviceCodeFailed(res.status));
  return { code, expiresIn: typeof j?.expiresIn === "number" ? j.expiresIn : 300 };
}

export interface SignInMethod {
  kind: string;
  identifier?: string;
}

export async function signInMethods(): Promise<SignInMethod[]> {
  const res = await apiFetch("/api/v1/auth/credentials", { auth: "session", throwOnError: false });
  if (!res.ok) throw new Error(T_METHODS.credentialsFailed(res.status));
  const j = (await res.json().catch(() => null)) as Json | null;
  return Array.isArray(j?.credentials) ? (j!.credentials as SignInMethod[]) : [];
}
