// The connected mail account: its record (configuration) and its app
// password (a secret) in the account's credential store, and the presets
// of the connect form.
import type { CredentialStore } from "../../core/credentials";
import type { MailAccountRequest, MailClient } from "./client";

export type MailProvider = "icloud" | "gmail" | "fastmail" | "custom";

export interface MailAccount {
  id: string;
  provider: MailProvider;
  host: string;
  port: number;
  email: string;
}

export interface Preset {
  id: MailProvider;
  label: string;
  host: string;
  port: number;
  hint: string;
}

export const PRESETS: readonly Preset[] = [
  { id: "icloud", label: "iCloud", host: "imap.mail.me.com", port: 993, hint: "Create an app-specific password at appleid.apple.com under Sign-In and Security." },
  { id: "gmail", label: "Gmail", host: "imap.gmail.com", port: 993, hint: "Turn on 2-Step Verification, then create an app password at myaccount.google.com/apppasswords." },
  { id: "fastmail", label: "Fastmail", host: "imap.fastmail.com", port: 993, hint: "Create an app password in Fastmail under Settings, Privacy & Security, Integrations." },
  { id: "custom", label: "Other", host: "", port: 993, hint: "Use your provider’s IMAP server over TLS (usually port 993)." },
];

export const ACCOUNT_KEY = "mail:account";
export const passwordKey = (id: string) => "mail:" + id;
export const PASSWORD_MISSING = "The saved app password is missing. Reconnect this account.";
export const NOT_CONNECTED = "Mail is not connected.";

export const normalizeAddress = (email: string) => email.trim().toLowerCase();

export function parsePort(text: string): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const n = Number(text.trim());
  return n >= 1 && n <= 65535 ? n : null;
}

export function canConnect(form: { email: string; password: string; host: string; port: string }): boolean {
  return !!form.email.trim() && !!form.password && !!form.host.trim() && parsePort(form.port) !== null;
}

function readAccount(text: string | null): MailAccount | null {
  if (!text) return null;
  let r: Record<string, unknown>;
  try { r = JSON.parse(text) as Record<string, unknown>; } catch { return null; }
  if (!r || typeof r.id !== "string" || typeof r.host !== "string" || typeof r.email !== "string" || typeof r.port !== "number") return null;
  const provider = PRESETS.some((p) => p.id === r.provider) ? (r.provider as MailProvider) : "custom";
  return { id: r.id, provider, host: r.host, port: r.port, email: r.email };
}

export interface StoredAccount {
  account: MailAccount;
  // Absent: the record is there but its app password is not.
  password: string | null;
}

export async function loadAccount(credentials: CredentialStore): Promise<StoredAccount | null> {
  const account = readAccount(await credentials.get(ACCOUNT_KEY));
  if (!account) return null;
  return { account, password: await credentials.get(passwordKey(account.id)) };
}

export function requestFor(stored: StoredAccount | null): MailAccountRequest {
  if (!stored) throw new Error(NOT_CONNECTED);
  if (!stored.password) throw new Error(PASSWORD_MISSING);
  return { host: stored.account.host, port: stored.account.port, username: stored.account.email, password: stored.password };
}

// Tests the sign-in with one message, then stores the secret and the
// record. A record that cannot be written takes the secret away again:
// a password without its account would sync to every device unseen.
export async function connectAccount(
  deps: { client: MailClient; credentials: CredentialStore },
  form: { provider: MailProvider; email: string; password: string; host: string; port: number },
): Promise<StoredAccount> {
  const email = form.email.trim();
  const account: MailAccount = { id: normalizeAddress(email), provider: form.provider, host: form.host.trim(), port: form.port, email };
  await deps.client.test({ host: account.host, port: account.port, username: email, password: form.password });
  const key = passwordKey(account.id);
  await deps.credentials.set(key, form.password, { kind: "secret", label: `Mail app password (${email})`, service: "mail" });
  try {
    await deps.credentials.set(ACCOUNT_KEY, JSON.stringify(account), { kind: "config", label: "Mail account", service: "mail" });
  } catch (e) {
    await deps.credentials.remove(key).catch(() => undefined);
    throw e;
  }
  return { account, password: form.password };
}

// The password goes first: if removing it fails, the account stays (so
// Disconnect can be tried again) rather than a synced password being left
// with no account to show it.
export async function removeAccount(deps: { client: MailClient; credentials: CredentialStore }, stored: StoredAccount): Promise<void> {
  await deps.credentials.remove(passwordKey(stored.account.id));
  await deps.credentials.remove(ACCOUNT_KEY);
  await deps.client.disconnect();
}
