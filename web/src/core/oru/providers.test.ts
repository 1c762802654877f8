// The provider adapters against the service double's scripted model, over
// real HTTP: every format's text, reasoning, tool calls and usage as the
// same events, the request each format sends, HTTP errors with their status
// text, and cut or stalled streams, which never pass for finished answers.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { PROVIDER_CUT_OFF, ProviderError, streamChat, type ChatRequest, type ModelEvent, type Provider, type ProviderKind } from "./providers";

let d: RunningDouble;
beforeAll(async () => { d = await startDouble(["--strict", "--control"]); });
afterAll(() => d.stop());
beforeEach(async () => { await d.control("POST", "model/reset"); });

const TOOL = { name: "create_task", description: "Create a task.", parameters: { type: "object", additionalProperties: false, required: ["title"],
  properties: { title: { type: "string" }, dueDate: { type: ["string", "null"] } } } };
const REQUEST: ChatRequest = { model: "fern-small", system: "Be brief.", messages: [{ role: "user", content: "Plant café ferns 🌿" }], tools: [TOOL] };
const TURN = { reasoning: ["Hmm ", "ferns"], deltas: ["Sure", " — naïve ", "🌿"], toolCalls: [{ id: "call_1", name: "create_task", arguments: { title: "Plant ferns" } }],
  usage: { input: 21, output: 8 } };
const PREFIX: Record<ProviderKind, string> = {
  ollama: "/ollama", openai: "/openai/v1", openrouter: "/openrouter/api/v1", fireworks: "/fireworks/inference/v1", anthropic: "/anthropic", gemini: "/gemini", service: "",
};
const provider = (kind: ProviderKind): Provider => ({ kind, baseUrl: d.url + PREFIX[kind], apiKey: kind === "ollama" || kind === "service" ? undefined : "key-1" });
const collect = async (p: Provider, signal?: AbortSignal, fetcher: typeof fetch = fetch) => {
  const out: ModelEvent[] = [];
  for await (const e of streamChat(p, REQUEST, fetcher, signal)) out.push(e);
  return out;
};
const text = (events: ModelEvent[], type: "delta" | "reasoning") => events.flatMap((e) => (e.type === type ? [e.text] : [])).join("");
const KINDS: ProviderKind[] = ["ollama", "openai", "openrouter", "fireworks", "anthropic", "gemini"];

describe("every format reads as the same events", () => {
  it.each(KINDS)("%s", async (kind) => {
    await d.control("POST", "model/turns", { turns: [TURN] });
    const events = await collect(provider(kind));
    expect(text(events, "delta")).toBe("Sure — naïve 🌿");
    expect(text(events, "reasoning")).toBe("Hmm ferns");
    const call = events.find((e) => e.type === "tool_call") as Extract<ModelEvent, { type: "tool_call" }>;
    expect(call.name).toBe("create_task");
    expect(typeof call.arguments === "string" ? JSON.parse(call.arguments) : call.arguments).toEqual({ title: "Plant ferns" });
    expect(events.find((e) => e.type === "usage")).toEqual({ type: "usage", inputTokens: 21, outputTokens: 8 });
    expect(events.at(-1)).toEqual({ type: "done", stopReason: "tool_calls" });
  });

  it("each format's request carries the model, the system text, the message and the tool in its own shape", async () => {
    await d.control("POST", "model/turns", { turns: KINDS.map(() => ({ deltas: ["ok"] })) });
    for (const kind of KINDS) await collect(provider(kind));
    const { requests } = await d.control<{ requests: { format: string; path: string; body: any; headers: Record<string, string> }[] }>("GET", "model/requests");
    const [ollama, openai, , , anthropic, gemini] = requests;
    expect(ollama.body).toMatchObject({ model: "fern-small", stream: true, messages: [{ role: "system", content: "Be brief." }, { role: "user", content: "Plant café ferns 🌿" }],
      tools: [{ type: "function", function: { name: "create_task" } }] });
    expect(openai.headers.authorization).toBe("Bearer key-1");
    expect(openai.body).toMatchObject({ stream: true, stream_options: { include_usage: true }, tools: [{ function: { parameters: TOOL.parameters } }] });
    expect(anthropic.headers["x-api-key"]).toBe("key-1");
    expect(anthropic.body).toMatchObject({ system: "Be brief.", messages: [{ role: "user" }], tools: [{ name: "create_task", input_schema: TOOL.parameters }] });
    expect(gemini.path).toBe("/gemini/v1beta/models/fern-small:streamGenerateContent?alt=sse");
    expect(gemini.headers["x-goog-api-key"]).toBe("key-1");
    expect(gemini.body.systemInstruction).toEqual({ parts: [{ text: "Be brief." }] });
    // Gemini's declarations take no additionalProperties and one type with nullable.
    expect(gemini.body.tools[0].functionDeclarations[0].parameters).toEqual({ type: "object", required: ["title"],
      properties: { title: { type: "string" }, dueDate: { type: "string", nullable: true } } });
  });

  it("the service route: signed in, with the CSRF header", async () => {
    const email = "oru-providers@x.test";
    const call = (path: string, body: unknown) => fetch(d.url + path, { method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify(body) });
    await call("/api/v2/auth/magic-link", { email, platform: "desktop" });
    const { messages } = await d.control<{ messages: { code: string }[] }>("GET", `outbox?to=${encodeURIComponent(email)}`);
    const signed = await (await call("/api/v1/auth/verify", { token: messages.at(-1)!.code,
      device: { deviceName: "ferngrove Desktop (Linux)", platform: "linux", fingerprint: "fp_0000000000000002", clientMode: "native" } })).json();
    const withToken: typeof fetch = (url, init) => fetch(url, { ...init, headers: { ...(init?.headers as Record<string, string>), authorization: `Bearer ${signed.accessToken}` } });
    await expect(collect(provider("service"))).rejects.toThrow("The model provider returned an error (HTTP 401).");
    await d.control("POST", "model/turns", { turns: [TURN] });
    const events = await collect(provider("service"), undefined, withToken);
    expect(text(events, "delta")).toBe("Sure — naïve 🌿");
    expect(events.at(-1)).toEqual({ type: "done", stopReason: "tool_calls" });
  });
});

describe("failures", () => {
  it.each(KINDS)("%s: an HTTP error is the provider's status text", async (kind) => {
    await d.control("POST", "model/turns", { turns: [{ error: { status: 429, message: "slow down" } }] });
    const failure = await collect(provider(kind)).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ProviderError);
    expect([(failure as ProviderError).message, (failure as ProviderError).status]).toEqual(["The model provider returned an error (HTTP 429).", 429]);
  });

  it.each(KINDS)("%s: a stream cut before its end is no answer", async (kind) => {
    await d.control("POST", "model/turns", { turns: [{ ...TURN, truncateAfter: 2 }] });
    await expect(collect(provider(kind))).rejects.toThrow(PROVIDER_CUT_OFF);
  });

  it("a stalled stream ends when the page gives up on it", async () => {
    await d.control("POST", "model/turns", { turns: [{ ...TURN, stallAfter: 3 }] });
    const controller = new AbortController();
    const seen: ModelEvent[] = [];
    const reading = (async () => { for await (const e of streamChat(provider("openai"), REQUEST, fetch, controller.signal)) seen.push(e); })();
    setTimeout(() => controller.abort(), 300);
    await expect(reading).rejects.toThrow();
    expect(seen.map((e) => e.type)).toEqual(["reasoning", "reasoning"]);
  });
});
