// Where Oru's answers come from on this device: Ollama on this computer, or
// a cloud provider with the user's own key. The choice and the model are
// this device's (local storage); a key lives in the account's credential
// store, never in local storage.
import type { CredentialStore } from "../../core/credentials";
import { DEFAULT_BASE_URLS, type ProviderKind } from "../../core/oru/providers";
import type { OruSetup } from "./conversation";

export const PROVIDER_KEY = "fg_oru_provider";
export const LIST_COLLAPSED_KEY = "fg_oru_list_collapsed";
export const credentialKey = (kind: ProviderKind) => `oru:provider:${kind}`;

export const PROVIDERS: { kind: Exclude<ProviderKind, "service">; label: string; cloud: boolean }[] = [
  { kind: "ollama", label: "Ollama on this computer", cloud: false },
  { kind: "anthropic", label: "Anthropic", cloud: true },
  { kind: "openai", label: "OpenAI", cloud: true },
  { kind: "gemini", label: "Gemini", cloud: true },
  { kind: "openrouter", label: "OpenRouter", cloud: true },
  { kind: "fireworks", label: "Fireworks", cloud: true },
];

export interface StoredSetup {
  kind: Exclude<ProviderKind, "service">;
  model: string;
  allowRemote?: boolean;
  // The most one request may spend with a cloud provider; null for no limit.
  budgetUsd?: number | null;
}

// A cloud request stops here unless the user chose otherwise: enough for a
// long request with a large model, small enough that a runaway loop of tool
// calls cannot run up a bill.
export const DEFAULT_BUDGET_USD = 1;
export const BUDGET_INVALID = "Enter a spending limit in dollars, such as 0.50, or leave it empty for no limit.";

// The limit the Settings field holds: a text of dollars, empty for none.
export function parseBudget(text: string): number | null | undefined {
  const t = text.trim().replace(/^\$/, "");
  if (!t) return null;
  if (!/^\d+(\.\d{1,2})?$/.test(t)) return undefined;
  const n = Number(t);
  return n > 0 ? n : undefined;
}

// The limit of one request on this device's provider: none for Ollama,
// whose answers cost nothing.
export function readBudget(storage: Pick<Storage, "getItem"> = localStorage): number | null {
  const s = readSetup(storage);
  if (!s || !PROVIDERS.find((p) => p.kind === s.kind)?.cloud) return null;
  if (s.budgetUsd === null) return null;
  return typeof s.budgetUsd === "number" && s.budgetUsd > 0 ? s.budgetUsd : DEFAULT_BUDGET_USD;
}

export function readSetup(storage: Pick<Storage, "getItem"> = localStorage): StoredSetup | null {
  try {
    const v = JSON.parse(storage.getItem(PROVIDER_KEY) ?? "null") as StoredSetup | null;
    if (!v || !PROVIDERS.some((p) => p.kind === v.kind) || typeof v.model !== "string" || !v.model) return null;
    return v;
  } catch {
    return null;
  }
}

export function writeSetup(setup: StoredSetup | null, storage: Pick<Storage, "setItem" | "removeItem"> = localStorage) {
  if (setup) storage.setItem(PROVIDER_KEY, JSON.stringify(setup));
  else storage.removeItem(PROVIDER_KEY);
}

// The provider as requests need it, or null when none is set up (a cloud
// provider without its key counts as none).
export async function resolveSetup(credentials: CredentialStore | undefined): Promise<OruSetup | null> {
  const stored = readSetup();
  if (!stored) return null;
  const cloud = PROVIDERS.find((p) => p.kind === stored.kind)?.cloud;
  if (!cloud) return { provider: { kind: stored.kind, baseUrl: DEFAULT_BASE_URLS[stored.kind] }, model: stored.model };
  const apiKey = await credentials?.get(credentialKey(stored.kind));
  if (!apiKey) return null;
  return { provider: { kind: stored.kind, baseUrl: DEFAULT_BASE_URLS[stored.kind], apiKey }, model: stored.model };
}

// The models Ollama on this computer serves, or null when it cannot be reached.
export async function ollamaModels(fetcher: (url: string, init?: RequestInit) => Promise<Response>): Promise<string[] | null> {
  try {
    const res = await fetcher(`${DEFAULT_BASE_URLS.ollama}/api/tags`, { method: "GET" });
    if (!res.ok) return null;
    const body = (await res.json()) as { models?: { name?: unknown }[] };
    return (body.models ?? []).map((m) => m.name).filter((n): n is string => typeof n === "string");
  } catch {
    return null;
  }
}
