// The scripted model read by the providers' own client libraries (the
// front end's test dependencies): each format's stream of reasoning, text,
// tool calls and usage as the official SDK assembles it, its HTTP errors as
// the SDK's error classes, and cut or stalled streams, so the double speaks
// the providers' formats and not a dialect of our own client.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { pathToFileURL } from "node:url";
import { startDouble } from "./spawn.mjs";
import { client } from "./testing.mjs";

const web = createRequire(new URL("../../web/package.json", import.meta.url));
const load = async (name) => import(pathToFileURL(web.resolve(name)).href);
const { Ollama } = await load("ollama");
const OpenAI = (await load("openai")).default;
const Anthropic = (await load("@anthropic-ai/sdk")).default;
const { GoogleGenAI } = await load("@google/genai");

const CALL = { id: "call_7", name: "create_task", arguments: { title: "Repot the fern 🌿", priority: 2 } };
const TURN = { reasoning: ["Thinking ", "about ferns"], deltas: ["Hel", "lo ", "🌿 naïve"], toolCalls: [CALL], usage: { input: 12, output: 34 } };
const MESSAGES = [{ role: "user", content: "Add a task" }];

describe("scripted model through the official clients", () => {
  let d;
  before(async () => { d = await startDouble(["--control"]); });
  after(() => d.stop());
  const script = (...turns) => d.control("POST", "model/turns", { turns });
  const requests = async () => (await d.control("GET", "model/requests")).requests;

  test("Ollama: tags, thinking, content, a tool call and the counts", async () => {
    await d.control("POST", "model/reset");
    const ollama = new Ollama({ host: `${d.url}/ollama` });
    assert.deepEqual((await ollama.list()).models.map((m) => m.name), ["fern-small", "fern-large"]);
    await script(TURN);
    let content = "", thinking = "", calls = [], last;
    for await (const part of await ollama.chat({ model: "fern-small", messages: MESSAGES, stream: true, think: true })) {
      content += part.message.content;
      thinking += part.message.thinking ?? "";
      calls.push(...(part.message.tool_calls ?? []));
      last = part;
    }
    assert.equal(content, "Hello 🌿 naïve");
    assert.equal(thinking, "Thinking about ferns");
    assert.deepEqual(calls, [{ function: { name: "create_task", arguments: CALL.arguments } }]);
    assert.equal(last.done, true);
    assert.equal(last.done_reason, "stop");
    assert.deepEqual([last.prompt_eval_count, last.eval_count], [12, 34]);
    const [req] = await requests();
    assert.equal(req.body.model, "fern-small");
    assert.deepEqual(req.body.messages, MESSAGES);
  });

  test("a turn with a match answers only the request that holds its text, before the others", async () => {
    await d.control("POST", "model/reset");
    const ollama = new Ollama({ host: `${d.url}/ollama` });
    await script({ deltas: ["in order"] }, { match: "short title", deltas: ["Fern care"] });
    const say = async (content) => {
      let out = "";
      for await (const part of await ollama.chat({ model: "fern-small", messages: [{ role: "user", content }], stream: true })) out += part.message.content;
      return out;
    };
    assert.equal(await say("Give this a short title"), "Fern care");
    assert.equal(await say("Hello"), "in order");
    await script({ match: "short title", deltas: ["never"] });
    await assert.rejects(say("Hello"), /no scripted turn/);
  });

  for (const [name, prefix] of [["OpenAI", "/openai/v1"], ["OpenRouter", "/openrouter/api/v1"], ["Fireworks", "/fireworks/inference/v1"]]) {
    test(`${name}: chat completion chunks assembled by the SDK's stream helper`, async () => {
      await d.control("POST", "model/reset");
      await script(TURN);
      const openai = new OpenAI({ baseURL: `${d.url}${prefix}`, apiKey: "sk-test", maxRetries: 0 });
      const stream = openai.chat.completions.stream({ model: "fern-large", messages: MESSAGES, stream_options: { include_usage: true } });
      const reasoning = [];
      stream.on("chunk", (c) => { const r = c.choices[0]?.delta?.reasoning_content; if (r) reasoning.push(r); });
      const done = await stream.finalChatCompletion();
      const choice = done.choices[0];
      assert.equal(choice.message.content, "Hello 🌿 naïve");
      assert.equal(reasoning.join(""), "Thinking about ferns");
      assert.equal(choice.finish_reason, "tool_calls");
      assert.equal(choice.message.tool_calls.length, 1);
      assert.equal(choice.message.tool_calls[0].id, "call_7");
      assert.equal(choice.message.tool_calls[0].function.name, "create_task");
      assert.deepEqual(JSON.parse(choice.message.tool_calls[0].function.arguments), CALL.arguments);
      assert.deepEqual([done.usage.prompt_tokens, done.usage.completion_tokens], [12, 34]);
      const [req] = await requests();
      assert.equal(req.headers.authorization, "Bearer sk-test");
      assert.equal(req.body.stream, true);
    });
  }

  test("Anthropic: thinking, text and tool use blocks in the SDK's final message", async () => {
    await d.control("POST", "model/reset");
    await script(TURN);
    const anthropic = new Anthropic({ baseURL: `${d.url}/anthropic`, apiKey: "sk-ant-test", maxRetries: 0 });
    const stream = anthropic.messages.stream({ model: "fern-large", max_tokens: 1024, messages: MESSAGES });
    const message = await stream.finalMessage();
    assert.deepEqual(message.content.map((b) => b.type), ["thinking", "text", "tool_use"]);
    assert.equal(message.content[0].thinking, "Thinking about ferns");
    assert.equal(message.content[1].text, "Hello 🌿 naïve");
    assert.deepEqual([message.content[2].id, message.content[2].name, message.content[2].input], ["call_7", "create_task", CALL.arguments]);
    assert.equal(message.stop_reason, "tool_use");
    assert.deepEqual([message.usage.input_tokens, message.usage.output_tokens], [12, 34]);
    const [req] = await requests();
    // The SDK sends the key as x-api-key or, in later versions, as a bearer token.
    assert.ok(req.headers["x-api-key"] === "sk-ant-test" || req.headers.authorization === "Bearer sk-ant-test");
    assert.ok(req.headers["anthropic-version"]);
  });

  test("Gemini: thought and text parts, a function call and usage metadata", async () => {
    await d.control("POST", "model/reset");
    await script(TURN);
    const ai = new GoogleGenAI({ apiKey: "gm-test", httpOptions: { baseUrl: `${d.url}/gemini` } });
    let text = "", thoughts = "", calls = [], usage, finish;
    for await (const chunk of await ai.models.generateContentStream({ model: "fern-small", contents: "Add a task" })) {
      for (const p of chunk.candidates?.[0]?.content?.parts ?? []) {
        if (p.thought) thoughts += p.text;
        else if (typeof p.text === "string") text += p.text;
      }
      calls.push(...(chunk.functionCalls ?? []));
      usage = chunk.usageMetadata ?? usage;
      finish = chunk.candidates?.[0]?.finishReason ?? finish;
    }
    assert.equal(text, "Hello 🌿 naïve");
    assert.equal(thoughts, "Thinking about ferns");
    assert.deepEqual(calls.map((c) => [c.name, c.args]), [["create_task", CALL.arguments]]);
    assert.equal(finish, "STOP");
    assert.deepEqual([usage.promptTokenCount, usage.candidatesTokenCount], [12, 34]);
    const [req] = await requests();
    assert.match(req.path, /^\/gemini\/v1(beta)?\/models\/fern-small:streamGenerateContent\?alt=sse$/);
    assert.equal(req.headers["x-goog-api-key"], "gm-test");
  });

  test("HTTP errors reach each SDK as its own error with the status", async () => {
    await d.control("POST", "model/reset");
    const error = { error: { status: 429, message: "slow down", retryAfter: 3 } };
    await script(error, error, error, error);
    const cases = [
      ["ollama", () => new Ollama({ host: `${d.url}/ollama` }).chat({ model: "m", messages: MESSAGES, stream: true }).then(async (s) => { for await (const _ of s); }),
        (e) => e.status_code === 429 && e.error === "slow down"],
      ["openai", () => new OpenAI({ baseURL: `${d.url}/openai/v1`, apiKey: "k", maxRetries: 0 }).chat.completions.create({ model: "m", messages: MESSAGES, stream: true }),
        (e) => e instanceof OpenAI.RateLimitError && e.status === 429 && /slow down/.test(e.message)],
      ["anthropic", () => new Anthropic({ baseURL: `${d.url}/anthropic`, apiKey: "k", maxRetries: 0 }).messages.create({ model: "m", max_tokens: 5, messages: MESSAGES, stream: true }),
        (e) => e instanceof Anthropic.RateLimitError && e.status === 429 && /slow down/.test(e.message)],
      ["gemini", () => new GoogleGenAI({ apiKey: "k", httpOptions: { baseUrl: `${d.url}/gemini` } }).models.generateContentStream({ model: "m", contents: "x" }),
        (e) => e.status === 429 && /slow down/.test(e.message)],
    ];
    for (const [name, run, matches] of cases) await assert.rejects(run, (e) => { assert.ok(matches(e), `${name}: ${e}`); return true; }, name);
  });

  test("a cut stream never completes in the SDKs", async () => {
    await d.control("POST", "model/reset");
    const cut = { ...TURN, truncateAfter: 3 };
    await script(cut, cut, cut);
    const parts = [];
    await assert.rejects(async () => {
      for await (const p of await new Ollama({ host: `${d.url}/ollama` }).chat({ model: "m", messages: MESSAGES, stream: true })) parts.push(p);
    });
    assert.ok(parts.length > 0 && !parts.some((p) => p.done), "no final Ollama part");
    await assert.rejects(new OpenAI({ baseURL: `${d.url}/openai/v1`, apiKey: "k", maxRetries: 0 }).chat.completions.stream({ model: "m", messages: MESSAGES }).finalChatCompletion());
    await assert.rejects(new Anthropic({ baseURL: `${d.url}/anthropic`, apiKey: "k", maxRetries: 0 }).messages.stream({ model: "m", max_tokens: 5, messages: MESSAGES }).finalMessage());
  });

  test("a stalled stream waits until the client gives up", async () => {
    await d.control("POST", "model/reset");
    await script({ ...TURN, stallAfter: 2 });
    const controller = new AbortController();
    const openai = new OpenAI({ baseURL: `${d.url}/openai/v1`, apiKey: "k", maxRetries: 0 });
    const stream = await openai.chat.completions.create({ model: "m", messages: MESSAGES, stream: true }, { signal: controller.signal });
    const seen = [];
    const started = Date.now();
    let gaveUp = 0;
    // The SDK ends its iteration quietly or with an abort error; either way
    // nothing more arrived and the stream never finished by itself.
    await (async () => {
      for await (const c of stream) {
        seen.push(c);
        if (seen.length === 2) setTimeout(() => { gaveUp = Date.now(); controller.abort(); }, 300);
      }
    })().catch((e) => assert.ok(e.name === "AbortError" || /abort/i.test(e.message), String(e)));
    assert.equal(seen.length, 2);
    assert.ok(gaveUp > 0 && Date.now() - started >= 300, "held open until the client gave up");
    assert.ok(!seen.some((c) => c.choices[0]?.finish_reason), "no finish");
  });

  test("the service route: signed in only, one JSON object a line", async () => {
    await d.control("POST", "model/reset");
    const api = client(d.url);
    const out = await api.post("/api/v1/oru/inference/chat", { model: "fern-small", messages: MESSAGES });
    assert.equal(out.status, 401);
    const email = "oru@x.test";
    await api.post("/api/v2/auth/magic-link", { email, platform: "desktop" });
    const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
    const signed = await api.post("/api/v1/auth/verify", { token: messages.at(-1).code,
      device: { deviceName: "ferngrove Desktop (Linux)", platform: "linux", fingerprint: "fp_0000000000000001", clientMode: "native" } });
    await script(TURN);
    const res = await api.post("/api/v1/oru/inference/chat", { model: "fern-small", messages: MESSAGES }, { authorization: `Bearer ${signed.json.accessToken}` });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get("content-type"), "application/x-ndjson");
    const events = res.text.trim().split("\n").map((l) => JSON.parse(l));
    assert.deepEqual(events.map((e) => e.type), ["reasoning", "reasoning", "delta", "delta", "delta", "tool_call", "usage", "done"]);
    assert.deepEqual(events.at(-2), { type: "usage", inputTokens: 12, outputTokens: 34 });
    assert.deepEqual(events.at(-1), { type: "done", stopReason: "tool_calls" });
  });

  test("a request with nothing scripted fails loudly", async () => {
    await d.control("POST", "model/reset");
    const r = await client(d.url).post("/anthropic/v1/messages", { model: "m", messages: MESSAGES });
    assert.equal(r.status, 500);
    assert.equal(r.json.code, "no_scripted_turn");
  });
});
