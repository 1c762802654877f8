// The user's own web search provider for Oru: which one and its key, kept
// in the account's credential store (sealed in the synchronised keychain,
// never in local storage or a record in the clear), and the assistant's
// search service, which hands the engine the key it builds the request with
// and sends what the engine built, never following a redirect itself.
import type { CredentialStore } from "../credentials";

export const SEARCH_PROVIDERS = [
  { id: "brave", label: "Brave Search" },
  { id: "tavily", label: "Tavily" },
] as const;
export type SearchProvider = (typeof SEARCH_PROVIDERS)[number]["id"];

export const SEARCH_PROVIDER_KEY = "oru:search:provider";
export const searchKeyName = (p: SearchProvider) => `oru:search:${p}`;
// The most of a provider's answer read: results are a few kilobytes.
export const SEARCH_BODY_LIMIT = 1 << 20;

const isProvider = (v: unknown): v is SearchProvider => SEARCH_PROVIDERS.some((p) => p.id === v);

// The provider chosen and its key, or null when either is missing.
export async function readSearchKey(credentials: CredentialStore): Promise<{ provider: SearchProvider; key: string } | null> {
  const provider = await credentials.get(SEARCH_PROVIDER_KEY);
  if (!isProvider(provider)) return null;
  const key = await credentials.get(searchKeyName(provider));
  return key ? { provider, key } : null;
}

export async function saveSearchKey(credentials: CredentialStore, provider: SearchProvider, key: string): Promise<void> {
  const k = key.trim();
  if (!k) throw new Error("Enter the provider's API key.");
  // Printable ASCII only, as the request's header carries it.
  if (!/^[\x21-\x7e]+$/.test(k)) throw new Error("That is not an API key: it holds spaces or other characters a key does not.");
  const label = SEARCH_PROVIDERS.find((p) => p.id === provider)!.label;
  await credentials.set(searchKeyName(provider), k, { kind: "secret", label: `Oru web search key (${label})`, service: "oru" });
  await credentials.set(SEARCH_PROVIDER_KEY, provider, { kind: "config", label: "Oru web search provider", service: "oru" });
}

// The chosen provider and its key go; another provider's kept key too.
export async function removeSearchKey(credentials: CredentialStore): Promise<void> {
  await credentials.remove(SEARCH_PROVIDER_KEY);
  for (const p of SEARCH_PROVIDERS) await credentials.remove(searchKeyName(p.id));
}

export interface OruSearchRequest { url: string; method: string; headers: Record<string, string>; body?: string }
export interface OruSearchAnswer { status: number; location?: string; body?: string }

export function oruSearchHost(credentials: CredentialStore, fetcher: (url: string, init?: RequestInit) => Promise<Response>) {
  return {
    key: () => readSearchKey(credentials),
    async fetch(request: OruSearchRequest): Promise<OruSearchAnswer> {
      const res = await fetcher(request.url, { method: request.method, headers: request.headers, body: request.body, redirect: "manual" });
      const location = res.headers.get("location");
      if (res.status >= 300 && res.status < 400) {
        void res.body?.cancel().catch(() => undefined);
        return { status: res.status, ...(location ? { location: new URL(location, request.url).href } : {}) };
      }
      const text = await res.text();
      return { status: res.status, body: text.length > SEARCH_BODY_LIMIT ? text.slice(0, SEARCH_BODY_LIMIT) : text };
    },
  };
}
