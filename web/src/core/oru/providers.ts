// The model providers' wire formats: one request builder and one stream
// reader per format, all answering the same events. The engine builds what
// is asked and the page sends it; here it goes out through the fetch it is
// given (the shell's HTTP plug-in on the desktop, so bodies stream).
import { ndjson, serverSentEvents } from "./streams";

export type ProviderKind = "ollama" | "openai" | "openrouter" | "fireworks" | "anthropic" | "gemini" | "service";

export const DEFAULT_BASE_URLS: Record<ProviderKind, string> = {
  ollama: "http://127.0.0.1:11434",
  openai: "https://api.openai.com/v1",
  openrouter: "https://openrouter.ai/api/v1",
  fireworks: "https://api.fireworks.ai/inference/v1",
  anthropic: "https://api.anthropic.com",
  gemini: "https://generativelanguage.googleapis.com",
  service: "",
};

export interface ChatTool {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

export interface ChatRequest {
  model: string;
  system?: string;
  messages: { role: "user" | "assistant"; content: string }[];
  tools?: ChatTool[];
  maxTokens?: number;
}

export type ModelEvent =
  | { type: "delta"; text: string }
  | { type: "reasoning"; text: string }
  | { type: "tool_call"; id: string; name: string; arguments: string | Record<string, unknown> }
  | { type: "usage"; inputTokens: number; outputTokens: number }
  | { type: "done"; stopReason: "end" | "tool_calls" | "length" };

export interface Provider {
  kind: ProviderKind;
  baseUrl: string;
  // The user's own key for a cloud provider.
  apiKey?: string;
}

export type Fetch = (url: string, init: RequestInit) => Promise<Response>;

export class ProviderError extends Error {
  constructor(message: string, readonly status: number | null) {
    super(message);
    this.name = "ProviderError";
  }
}

export const providerHttpError = (status: number) => `The model provider returned an error (HTTP ${status}).`;
export const PROVIDER_CUT_OFF = "The model’s answer was cut off before it finished.";

const trimSlash = (s: string) => s.replace(/\/+$/, "");

// Gemini's function declarations take a narrower schema: no
// additionalProperties, and a nullable type as one type.
function geminiSchema(s: unknown): unknown {
  if (Array.isArray(s)) return s.map(geminiSchema);
  if (!s || typeof s !== "object") return s;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(s)) {
    if (k === "additionalProperties") continue;
    if (k === "type" && Array.isArray(v)) {
      const types = v.filter((t) => t !== "null");
      out.type = types[0];
      if (types.length < v.length) out.nullable = true;
      continue;
    }
    out[k] = k === "properties" ? Object.fromEntries(Object.entries(v as object).map(([n, p]) => [n, geminiSchema(p)])) : geminiSchema(v);
  }
  return out;
}

interface Built {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

function build(p: Provider, r: ChatRequest): Built {
  const base = trimSlash(p.baseUrl);
  const auth: Record<string, string> = p.apiKey ? { authorization: `Bearer ${p.apiKey}` } : {};
  const system = r.system ? [{ role: "system", content: r.system }] : [];
  const functions = (r.tools ?? []).map((t) => ({ type: "function", function: { name: t.name, description: t.description, parameters: t.parameters } }));
  switch (p.kind) {
    case "ollama":
      return { url: `${base}/api/chat`, headers: {}, body: { model: r.model, messages: [...system, ...r.messages], stream: true, ...(functions.length ? { tools: functions } : {}) } };
    case "openai":
    case "openrouter":
    case "fireworks":
      return {
        url: `${base}/chat/completions`, headers: auth,
        body: { model: r.model, messages: [...system, ...r.messages], stream: true, stream_options: { include_usage: true }, ...(functions.length ? { tools: functions } : {}) },
      };
    case "anthropic":
      return {
        url: `${base}/v1/messages`,
        headers: { "x-api-key": p.apiKey ?? "", "anthropic-version": "2023-06-01", "anthropic-dangerous-direct-browser-access": "true" },
        body: {
          model: r.model, max_tokens: r.maxTokens ?? 4096, stream: true, messages: r.messages,
          ...(r.system ? { system: r.system } : {}),
          ...(r.tools?.length ? { tools: r.tools.map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters })) } : {}),
        },
      };
    case "gemini":
      return {
        url: `${base}/v1beta/models/${encodeURIComponent(r.model)}:streamGenerateContent?alt=sse`,
        headers: { "x-goog-api-key": p.apiKey ?? "" },
        body: {
          contents: r.messages.map((m) => ({ role: m.role === "assistant" ? "model" : "user", parts: [{ text: m.content }] })),
          ...(r.system ? { systemInstruction: { parts: [{ text: r.system }] } } : {}),
          ...(r.tools?.length ? { tools: [{ functionDeclarations: r.tools.map((t) => ({ name: t.name, description: t.description, parameters: geminiSchema(t.parameters) })) }] } : {}),
        },
      };
    case "service":
      return {
        url: `${base}/api/v1/oru/inference/chat`, headers: { "x-ferngrove-csrf": "1" },
        body: { model: r.model, messages: [...system, ...r.messages], ...(r.tools?.length ? { tools: r.tools } : {}) },
      };
  }
}

// Provider chunks are read field by field, each checked where it is used.
type Obj = Record<string, any>;

async function* readOllama(body: ReadableStream<Uint8Array>): AsyncGenerator<ModelEvent> {
  let n = 0;
  for await (const raw of ndjson(body)) {
    const part = raw as Obj;
    const m = part.message ?? {};
    if (m.thinking) yield { type: "reasoning", text: m.thinking };
    if (m.content) yield { type: "delta", text: m.content };
    for (const c of m.tool_calls ?? []) yield { type: "tool_call", id: `call_${++n}`, name: c.function?.name, arguments: c.function?.arguments ?? {} };
    if (part.done) {
      yield { type: "usage", inputTokens: part.prompt_eval_count ?? 0, outputTokens: part.eval_count ?? 0 };
      yield { type: "done", stopReason: part.done_reason === "length" ? "length" : n ? "tool_calls" : "end" };
      return;
    }
  }
}

async function* readOpenAi(body: ReadableStream<Uint8Array>): AsyncGenerator<ModelEvent> {
  const calls = new Map<number, { id: string; name: string; args: string }>();
  let stop: "end" | "tool_calls" | "length" | null = null;
  for await (const e of serverSentEvents(body)) {
    if (e.data === "[DONE]") {
      if (!stop) return;
      for (const c of [...calls.entries()].sort((a, b) => a[0] - b[0]).map(([, c]) => c))
        yield { type: "tool_call", id: c.id, name: c.name, arguments: c.args };
      yield { type: "done", stopReason: stop };
      return;
    }
    const chunk = JSON.parse(e.data) as Obj;
    if (chunk.usage) yield { type: "usage", inputTokens: chunk.usage.prompt_tokens ?? 0, outputTokens: chunk.usage.completion_tokens ?? 0 };
    const choice = chunk.choices?.[0];
    if (!choice) continue;
    const d = choice.delta ?? {};
    const reasoning = d.reasoning_content ?? d.reasoning;
    if (reasoning) yield { type: "reasoning", text: reasoning };
    if (d.content) yield { type: "delta", text: d.content };
    for (const t of d.tool_calls ?? []) {
      const c = calls.get(t.index) ?? { id: "", name: "", args: "" };
      if (t.id) c.id = t.id;
      if (t.function?.name) c.name = t.function.name;
      if (t.function?.arguments) c.args += t.function.arguments;
      calls.set(t.index, c);
    }
    if (choice.finish_reason) stop = choice.finish_reason === "tool_calls" ? "tool_calls" : choice.finish_reason === "length" ? "length" : "end";
  }
}

async function* readAnthropic(body: ReadableStream<Uint8Array>): AsyncGenerator<ModelEvent> {
  const blocks = new Map<number, { id: string; name: string; json: string }>();
  let input = 0, output = 0;
  let stop: "end" | "tool_calls" | "length" = "end";
  for await (const e of serverSentEvents(body)) {
    const m = JSON.parse(e.data) as Obj;
    if (m.type === "error") throw new ProviderError(m.error?.message ?? "The model provider failed.", null);
    if (m.type === "message_start") input = m.message?.usage?.input_tokens ?? 0;
    else if (m.type === "content_block_start" && m.content_block?.type === "tool_use")
      blocks.set(m.index, { id: m.content_block.id, name: m.content_block.name, json: "" });
    else if (m.type === "content_block_delta") {
      const d = m.delta ?? {};
      if (d.type === "text_delta") yield { type: "delta", text: d.text };
      else if (d.type === "thinking_delta") yield { type: "reasoning", text: d.thinking };
      else if (d.type === "input_json_delta") blocks.get(m.index)!.json += d.partial_json;
    } else if (m.type === "content_block_stop" && blocks.has(m.index)) {
      const b = blocks.get(m.index)!;
      yield { type: "tool_call", id: b.id, name: b.name, arguments: b.json || "{}" };
    } else if (m.type === "message_delta") {
      output = m.usage?.output_tokens ?? output;
      const r = m.delta?.stop_reason;
      stop = r === "tool_use" ? "tool_calls" : r === "max_tokens" ? "length" : "end";
    } else if (m.type === "message_stop") {
      yield { type: "usage", inputTokens: input, outputTokens: output };
      yield { type: "done", stopReason: stop };
      return;
    }
  }
}

async function* readGemini(body: ReadableStream<Uint8Array>): AsyncGenerator<ModelEvent> {
  let n = 0;
  for await (const e of serverSentEvents(body)) {
    const chunk = JSON.parse(e.data) as Obj;
    const c = chunk.candidates?.[0];
    for (const p of c?.content?.parts ?? []) {
      if (p.functionCall) yield { type: "tool_call", id: `call_${++n}`, name: p.functionCall.name, arguments: p.functionCall.args ?? {} };
      else if (p.text) yield p.thought ? { type: "reasoning", text: p.text } : { type: "delta", text: p.text };
    }
    if (c?.finishReason) {
      const u = chunk.usageMetadata ?? {};
      yield { type: "usage", inputTokens: u.promptTokenCount ?? 0, outputTokens: u.candidatesTokenCount ?? 0 };
      yield { type: "done", stopReason: c.finishReason === "MAX_TOKENS" ? "length" : n ? "tool_calls" : "end" };
      return;
    }
  }
}

async function* readService(body: ReadableStream<Uint8Array>): AsyncGenerator<ModelEvent> {
  for await (const raw of ndjson(body)) {
    const e = raw as ModelEvent;
    yield e;
    if (e.type === "done") return;
  }
}

const READERS = {
  ollama: readOllama, openai: readOpenAi, openrouter: readOpenAi, fireworks: readOpenAi,
  anthropic: readAnthropic, gemini: readGemini, service: readService,
} satisfies Record<ProviderKind, unknown>;

// Streams one model turn. Fails with the provider's HTTP status, and with
// PROVIDER_CUT_OFF when the stream ends (or breaks) before the provider
// said it was done, so a partial answer is never taken for a whole one.
export async function* streamChat(p: Provider, r: ChatRequest, fetcher: Fetch, signal?: AbortSignal): AsyncGenerator<ModelEvent> {
  const b = build(p, r);
  const res = await fetcher(b.url, {
    method: "POST", headers: { "content-type": "application/json", ...b.headers }, body: JSON.stringify(b.body), signal,
    ...(p.kind === "service" ? { credentials: "include" as RequestCredentials } : {}),
  });
  if (!res.ok) {
    await res.body?.cancel().catch(() => undefined);
    throw new ProviderError(providerHttpError(res.status), res.status);
  }
  if (!res.body) throw new ProviderError(PROVIDER_CUT_OFF, null);
  let finished = false;
  try {
    for await (const e of READERS[p.kind](res.body)) {
      if (e.type === "done") finished = true;
      yield e;
    }
  } catch (e) {
    if (signal?.aborted || e instanceof ProviderError) throw e;
    throw new ProviderError(PROVIDER_CUT_OFF, null);
  }
  if (!finished) throw new ProviderError(PROVIDER_CUT_OFF, null);
}
