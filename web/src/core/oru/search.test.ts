// Oru's web search with the user's own key, through the real engine and the
// service double's scripted search answering in each provider's format over
// real HTTP: the key kept in the credential store alone, the request each
// provider takes, the results the model reads (addresses that fail the fetch
// gate left out), the refusals of the status and of redirects that would
// carry the key elsewhere, and the tool offered only with the search host.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import type { CredentialMetadata, CredentialStore } from "../credentials";
import { SEARCH_PROVIDER_KEY, oruSearchHost, readSearchKey, removeSearchKey, saveSearchKey, searchKeyName, type SearchProvider } from "./search";
import { TEST_NOW } from "../workspace/testing/workspace";

const oru = await loadOru();

let d: RunningDouble;
beforeAll(async () => { d = await startDouble(["--strict", "--control"]); });
afterAll(() => d.stop());
beforeEach(async () => { await d.control("POST", "search/reset"); });

function memoryCredentials() {
  const entries = new Map<string, { value: string; metadata: CredentialMetadata }>();
  const store: CredentialStore = {
    readPrefix: async (p) => Object.fromEntries([...entries].filter(([k]) => k.startsWith(p)).map(([k, v]) => [k, v.value])),
    get: async (k) => entries.get(k)?.value ?? null,
    set: async (k, value, metadata) => void entries.set(k, { value, metadata }),
    remove: async (k) => void entries.delete(k),
  };
  return { store, entries };
}

// The providers' own addresses reach the double; any other is a test fault.
const ORIGINS: Record<string, string> = { "https://api.search.brave.com": "/brave", "https://api.tavily.com": "/tavily" };
const sent: string[] = [];
const fetcher = (url: string, init?: RequestInit) => {
  sent.push(url);
  const u = new URL(url);
  const prefix = ORIGINS[u.origin];
  if (!prefix) return Promise.reject(new Error(`the test reached ${u.origin}`));
  return fetch(`${d.url}${prefix}${u.pathname}${u.search}`, init);
};
async function search(credentials: CredentialStore, args: Record<string, unknown>) {
  const action = oru.toolCallToAction({ id: "call", name: "web_search", arguments: args })!;
  const r = JSON.parse(await oru.executeActionHosted(action, { search: oruSearchHost(credentials, fetcher) }, TEST_NOW)) as { ok: boolean; content: string };
  return { ok: r.ok, content: r.content };
}
const HITS = [
  { title: "Fern <b>care</b>", url: "https://ferns.example/care", snippet: "Water <em>weekly</em>." },
  { title: "Local", url: "http://127.0.0.1/admin", snippet: "not for the model" },
  { title: "Again", url: "https://ferns.example/care", snippet: "the same page" },
  { title: "Moss", url: "https://moss.example/", snippet: "" },
];

describe("the user's search key", () => {
  it("is kept in the credential store as a secret, replaced and removed; a key with spaces is refused", async () => {
    const { store, entries } = memoryCredentials();
    expect(await readSearchKey(store)).toBeNull();
    await saveSearchKey(store, "brave", "  bk-1  ");
    expect(await readSearchKey(store)).toEqual({ provider: "brave", key: "bk-1" });
    expect(entries.get(searchKeyName("brave"))!.metadata.kind).toBe("secret");
    expect(entries.get(SEARCH_PROVIDER_KEY)!.value).toBe("brave");
    await expect(saveSearchKey(store, "tavily", "tk 1")).rejects.toThrow(/not an API key/);
    await expect(saveSearchKey(store, "tavily", "  ")).rejects.toThrow("Enter the provider's API key.");
    expect(await readSearchKey(store)).toEqual({ provider: "brave", key: "bk-1" });
    await removeSearchKey(store);
    expect([...entries.keys()]).toEqual([]);
  });
});

describe("web_search", () => {
  it("is offered only with the search host", () => {
    const offered = (h: Record<string, unknown>) => oru.offeredTools(h).some((t) => t.name === "web_search");
    expect([offered({ search: oruSearchHost(memoryCredentials().store, fetcher) }), offered({}), oru.oruToolUndoable("web_search")]).toEqual([true, false, false]);
  });

  it.each<[SearchProvider, string]>([["brave", "bk-1"], ["tavily", "tk-1"]])("%s: the request carries the key, the model reads checked results", async (provider, key) => {
    const { store } = memoryCredentials();
    await saveSearchKey(store, provider, key);
    await d.control("POST", "search/answers", { answers: [{ key, results: HITS }] });
    const r = await search(store, { query: "fern care", count: 3 });
    expect(r).toEqual({ ok: true, content: 'Web results for "fern care":\n\n1. Fern care\nhttps://ferns.example/care\nWater weekly.\n\n2. Moss\nhttps://moss.example/' });
    const [asked] = (await d.control("GET", "search/requests")).requests as { key: string; query: string; path: string; body: unknown }[];
    expect([asked.key, asked.query]).toEqual([key, "fern care"]);
    expect(provider === "brave" ? asked.path : asked.body).toEqual(provider === "brave" ? "/brave/res/v1/web/search?q=fern%20care&count=3" : { query: "fern care", max_results: 3 });
    expect(r.content).not.toContain(key);
  });

  it("says when nothing matched", async () => {
    const { store } = memoryCredentials();
    await saveSearchKey(store, "brave", "bk-1");
    await d.control("POST", "search/answers", { answers: [{ results: [] }] });
    expect(await search(store, { query: "xyzzy" })).toEqual({ ok: true, content: 'Web results for "xyzzy":\n\nThe web search for "xyzzy" found nothing.' });
  });

  it.each<[string, Record<string, unknown>[], string, string[]]>([
    ["a refused key", [{ key: "other" }], "The brave key was refused; check it in Settings.", ["api.search.brave.com"]],
    ["a busy provider", [{ status: 429 }], "The search provider is busy (HTTP 429); try again in a minute.", ["api.search.brave.com"]],
    ["a plan with no searches left", [{ status: 402 }], "The brave plan has no searches left.", ["api.search.brave.com"]],
    ["a redirect to another site, never followed with the key", [{ location: "https://evil.example/steal" }],
      "web search refused: the search provider redirected to https://evil.example; the key is sent only to https://api.search.brave.com.", ["api.search.brave.com"]],
    ["a redirect to plain http", [{ location: "http://api.search.brave.com/res/v1/web/search?q=x" }],
      "oruWebFetch: only HTTPS URLs are allowed (a redirect of the search).", ["api.search.brave.com"]],
    ["six redirects within the provider", Array.from({ length: 6 }, () => ({ location: "https://api.search.brave.com/res/v1/web/search?q=again" })),
      "web search refused: more than 5 redirects.", Array.from({ length: 6 }, () => "api.search.brave.com")],
  ])("refuses %s", async (_name, answers, text, hosts) => {
    const { store } = memoryCredentials();
    await saveSearchKey(store, "brave", "bk-1");
    await d.control("POST", "search/answers", { answers });
    sent.length = 0;
    expect(await search(store, { query: "ferns" })).toEqual({ ok: false, content: text });
    expect(sent.map((u) => new URL(u).host)).toEqual(hosts);
  });

  it("follows a redirect within the provider, checked again", async () => {
    const { store } = memoryCredentials();
    await saveSearchKey(store, "brave", "bk-1");
    await d.control("POST", "search/answers", { answers: [{ location: "https://api.search.brave.com/res/v1/web/search?q=ferns&count=5" }, { key: "bk-1", results: [HITS[3]] }] });
    expect(await search(store, { query: "ferns" })).toEqual({ ok: true, content: 'Web results for "ferns":\n\n1. Moss\nhttps://moss.example/' });
  });

  it("asks for a key when there is none, and refuses a query the gate does not take", async () => {
    const { store } = memoryCredentials();
    expect(await search(store, { query: "ferns" })).toEqual({ ok: false, content: "Web search needs the user's own search key; they can add one under Oru in Settings." });
    expect((await search(store, { query: "   " })).content).toBe("web search refused: no query.");
    expect((await d.control("GET", "search/requests")).requests).toEqual([]);
  });
});
