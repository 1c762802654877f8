// The scripted model: the service double answers as the model providers do,
// in their own wire formats, with what each test scripted. No model runs:
// a test queues turns, and each request to any provider takes the next one.
//
// Formats, under their own path prefixes on the double's origin:
//   Ollama          GET  /ollama/api/tags, POST /ollama/api/chat (NDJSON)
//   OpenAI-style    POST {/openai/v1, /openrouter/api/v1, /fireworks/inference/v1}/chat/completions (SSE)
//   Anthropic       POST /anthropic/v1/messages (SSE)
//   Gemini          POST /gemini/{v1, v1beta}/models/{model}:streamGenerateContent?alt=sse (SSE)
//   the service     POST /api/v1/oru/inference/chat (NDJSON, signed in)
//
// A turn (control route POST /__double/model/turns {turns: [...]}):
//   reasoning: [text, ...]      reasoning deltas, before the text
//   deltas: [text, ...]         text deltas
//   toolCalls: [{id?, name, arguments}]   arguments an object; sent in two halves where the format streams them
//   usage: {input, output}      token counts
//   stop: "end" | "tool" | "length"       (default "tool" with tool calls, else "end")
//   error: {status, message, retryAfter?} an HTTP error instead of a stream
//   delayMs: n                  pause before every chunk
//   stallAfter: k               after k chunks, send nothing more (the connection stays open)
//   truncateAfter: k            after k chunks, cut the connection
//   match: text                 only for a request whose body holds the text
// A request with no turn queued is answered 500 "no scripted turn", so a
// test that forgot its script fails where it forgot.
import { Refusal } from "./http.mjs";

export const MODELS = ["fern-small", "fern-large"];

const OPENAI_PREFIXES = ["/openai/v1", "/openrouter/api/v1", "/fireworks/inference/v1"];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const halves = (s) => [s.slice(0, Math.ceil(s.length / 2)), s.slice(Math.ceil(s.length / 2))];

export class ScriptedModel {
  constructor() {
    this.turns = [];
    this.requests = [];
    this.open = new Set();
  }

  reset() {
    this.turns.length = 0;
    this.requests.length = 0;
    for (const res of this.open) res.destroy();
    this.open.clear();
  }

  // The format a path speaks, or null when it is none of the model's.
  static formatOf(method, path) {
    if (method === "GET" && path === "/ollama/api/tags") return "ollama-tags";
    if (method !== "POST") return null;
    if (path === "/ollama/api/chat") return "ollama";
    if (OPENAI_PREFIXES.some((p) => path === `${p}/chat/completions`)) return "openai";
    if (path === "/anthropic/v1/messages") return "anthropic";
    if (/^\/gemini\/v1(beta)?\/models\/[^/:]+:streamGenerateContent$/.test(path)) return "gemini";
    if (path === "/api/v1/oru/inference/chat") return "service";
    return null;
  }

  // A turn with `match` answers only a request whose body holds that text
  // (a background request beside the conversation's own, such as a title);
  // such a request takes it before any other, the rest go in order.
  next(format, path, body, headers) {
    this.requests.push({ format, path, body, headers });
    const text = JSON.stringify(body ?? null);
    let at = this.turns.findIndex((t) => typeof t.match === "string" && text.includes(t.match));
    if (at < 0) at = this.turns.findIndex((t) => typeof t.match !== "string");
    if (at < 0) throw new Refusal(500, "no_scripted_turn", { error: "no scripted turn" });
    return this.turns.splice(at, 1)[0];
  }

  // Writes the turn as `format` to `res`, honouring its faults.
  async answer(format, turn, model, res, baseHeaders) {
    if (turn.error) return writeError(format, turn.error, res, baseHeaders);
    const { type, chunks } = encode(format, turn, model);
    res.writeHead(200, { ...baseHeaders, "Content-Type": type, "Cache-Control": "no-cache" });
    res.flushHeaders();
    this.open.add(res);
    res.on("close", () => this.open.delete(res));
    for (let i = 0; i < chunks.length; i++) {
      if (turn.truncateAfter !== undefined && i >= turn.truncateAfter) { res.destroy(); return; }
      if (turn.stallAfter !== undefined && i >= turn.stallAfter) return; // left open until the client or reset closes it
      if (turn.delayMs) await sleep(turn.delayMs);
      if (res.destroyed) return;
      // Each chunk is handed to the socket before the next step, so a cut
      // after k chunks reaches the client with those k chunks in it.
      await new Promise((r) => res.write(chunks[i], r));
    }
    res.end();
  }
}

function stopOf(turn) {
  return turn.stop ?? (turn.toolCalls?.length ? "tool" : "end");
}

function callsOf(turn) {
  return (turn.toolCalls ?? []).map((c, i) => ({ id: c.id ?? `call_${i + 1}`, name: c.name, arguments: c.arguments ?? {} }));
}

const sse = (data, event) => `${event ? `event: ${event}\n` : ""}data: ${JSON.stringify(data)}\n\n`;
const line = (data) => `${JSON.stringify(data)}\n`;

function encode(format, turn, model) {
  const reasoning = turn.reasoning ?? [];
  const deltas = turn.deltas ?? [];
  const calls = callsOf(turn);
  const usage = { input: turn.usage?.input ?? 0, output: turn.usage?.output ?? 0 };
  const stop = stopOf(turn);
  const created = Math.floor(Date.now() / 1000);

  if (format === "ollama") {
    const base = { model, created_at: new Date().toISOString() };
    const chunks = [
      ...reasoning.map((t) => line({ ...base, message: { role: "assistant", content: "", thinking: t }, done: false })),
      ...deltas.map((t) => line({ ...base, message: { role: "assistant", content: t }, done: false })),
    ];
    if (calls.length)
      chunks.push(line({ ...base, message: { role: "assistant", content: "", tool_calls: calls.map((c) => ({ function: { name: c.name, arguments: c.arguments } })) }, done: false }));
    chunks.push(line({
      ...base, message: { role: "assistant", content: "" }, done: true, done_reason: stop === "length" ? "length" : "stop",
      total_duration: 1000, load_duration: 10, prompt_eval_count: usage.input, prompt_eval_duration: 100, eval_count: usage.output, eval_duration: 800,
    }));
    return { type: "application/x-ndjson", chunks };
  }

  if (format === "openai") {
    const id = "chatcmpl-scripted";
    const chunk = (delta, finish = null) => sse({ id, object: "chat.completion.chunk", created, model, choices: [{ index: 0, delta, finish_reason: finish }] });
    const chunks = [chunk({ role: "assistant", content: "" })];
    for (const t of reasoning) chunks.push(chunk({ reasoning_content: t }));
    for (const t of deltas) chunks.push(chunk({ content: t }));
    calls.forEach((c, index) => {
      const [a, b] = halves(JSON.stringify(c.arguments));
      chunks.push(chunk({ tool_calls: [{ index, id: c.id, type: "function", function: { name: c.name, arguments: a } }] }));
      chunks.push(chunk({ tool_calls: [{ index, function: { arguments: b } }] }));
    });
    chunks.push(chunk({}, stop === "tool" ? "tool_calls" : stop === "length" ? "length" : "stop"));
    chunks.push(sse({ id, object: "chat.completion.chunk", created, model, choices: [],
      usage: { prompt_tokens: usage.input, completion_tokens: usage.output, total_tokens: usage.input + usage.output } }));
    chunks.push("data: [DONE]\n\n");
    return { type: "text/event-stream", chunks };
  }

  if (format === "anthropic") {
    const chunks = [sse({ type: "message_start", message: { id: "msg_scripted", type: "message", role: "assistant", model, content: [],
      stop_reason: null, stop_sequence: null, usage: { input_tokens: usage.input, output_tokens: 1 } } }, "message_start")];
    chunks.push(sse({ type: "ping" }, "ping"));
    let index = 0;
    const block = (start, parts) => {
      chunks.push(sse({ type: "content_block_start", index, content_block: start }, "content_block_start"));
      for (const d of parts) chunks.push(sse({ type: "content_block_delta", index, delta: d }, "content_block_delta"));
      chunks.push(sse({ type: "content_block_stop", index }, "content_block_stop"));
      index++;
    };
    if (reasoning.length)
      block({ type: "thinking", thinking: "", signature: "" }, [...reasoning.map((t) => ({ type: "thinking_delta", thinking: t })), { type: "signature_delta", signature: "scripted" }]);
    if (deltas.length) block({ type: "text", text: "" }, deltas.map((t) => ({ type: "text_delta", text: t })));
    for (const c of calls)
      block({ type: "tool_use", id: c.id, name: c.name, input: {} }, halves(JSON.stringify(c.arguments)).map((p) => ({ type: "input_json_delta", partial_json: p })));
    chunks.push(sse({ type: "message_delta", delta: { stop_reason: stop === "tool" ? "tool_use" : stop === "length" ? "max_tokens" : "end_turn", stop_sequence: null },
      usage: { output_tokens: usage.output } }, "message_delta"));
    chunks.push(sse({ type: "message_stop" }, "message_stop"));
    return { type: "text/event-stream", chunks };
  }

  if (format === "gemini") {
    const piece = (parts, extra = {}) => sse({ candidates: [{ content: { parts, role: "model" }, index: 0, ...extra }], modelVersion: model });
    const chunks = [
      ...reasoning.map((t) => piece([{ text: t, thought: true }])),
      ...deltas.map((t) => piece([{ text: t }])),
    ];
    if (calls.length) chunks.push(piece(calls.map((c) => ({ functionCall: { name: c.name, args: c.arguments } }))));
    chunks.push(sse({ candidates: [{ content: { parts: [{ text: "" }], role: "model" }, finishReason: stop === "length" ? "MAX_TOKENS" : "STOP", index: 0 }],
      usageMetadata: { promptTokenCount: usage.input, candidatesTokenCount: usage.output, totalTokenCount: usage.input + usage.output }, modelVersion: model }));
    return { type: "text/event-stream", chunks };
  }

  // The service's own route: one JSON object a line.
  const chunks = [
    ...reasoning.map((t) => line({ type: "reasoning", text: t })),
    ...deltas.map((t) => line({ type: "delta", text: t })),
    ...calls.map((c) => line({ type: "tool_call", id: c.id, name: c.name, arguments: c.arguments })),
    line({ type: "usage", inputTokens: usage.input, outputTokens: usage.output }),
    line({ type: "done", stopReason: stop === "tool" ? "tool_calls" : stop }),
  ];
  return { type: "application/x-ndjson", chunks };
}

function writeError(format, error, res, baseHeaders) {
  const status = error.status ?? 500;
  const message = error.message ?? "scripted failure";
  const body =
    format === "ollama" ? { error: message }
    : format === "openai" ? { error: { message, type: status === 429 ? "rate_limit_exceeded" : "server_error", code: null, param: null } }
    : format === "anthropic" ? { type: "error", error: { type: status === 429 ? "rate_limit_error" : status === 529 ? "overloaded_error" : "api_error", message } }
    : format === "gemini" ? { error: { code: status, message, status: status === 429 ? "RESOURCE_EXHAUSTED" : "INTERNAL" } }
    : { code: status === 429 ? "rate_limited" : "inference_failed", error: message };
  const headers = { ...baseHeaders, "Content-Type": "application/json" };
  if (error.retryAfter !== undefined) headers["Retry-After"] = String(error.retryAfter);
  res.writeHead(status, headers).end(JSON.stringify(body));
}

// The model a request names, by format.
export function modelOf(format, path, body) {
  if (format === "gemini") return decodeURIComponent(path.split("/models/")[1].split(":")[0]);
  return typeof body?.model === "string" ? body.model : "";
}

export function tagsBody() {
  return {
    models: MODELS.map((name) => ({
      name, model: name, modified_at: "2026-01-01T00:00:00Z", size: 1_000_000, digest: `sha256:${name}`,
      details: { parent_model: "", format: "gguf", family: "fern", families: ["fern"], parameter_size: "1B", quantization_level: "Q4_0" },
    })),
  };
}

export const modelControlRoutes = [
  {
    method: "POST", path: "/__double/model/turns",
    handle(c, env) {
      if (!Array.isArray(c.body.turns)) throw new Refusal(400, "invalid_request", { error: "turns must be a list" });
      env.model.turns.push(...c.body.turns);
      return { body: { queued: env.model.turns.length } };
    },
  },
  { method: "GET", path: "/__double/model/requests", handle(c, env) { return { body: { requests: env.model.requests } }; } },
  { method: "POST", path: "/__double/model/reset", handle(c, env) { env.model.reset(); return { body: {} }; } },
];
