// The assistant engine's tool calls under Node: toolCallToAction on 10,000
// calls across the catalogue's tools (arguments as the JSON text providers
// send), against ajv-compiled validators doing the same work in script
// (parse the arguments, validate), with equal verdicts. Target: <= 3x.
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { args, interleaved, loadAverage, print_, readBytes } from "./common.mjs";

const [dist] = args;
const glue = await import(pathToFileURL(join(dist, "glue", "engine.js")).href);
const { createOru } = await import(pathToFileURL(join(dist, "oru", "module.js")).href);
const oru = createOru(await glue.loadEngine(await readBytes(join(dist, "oru", "ferngrove_oru.wasm"))));
const Ajv = createRequire(new URL("../../engines/package.json", import.meta.url))("ajv").default;

const tools = oru.oruTools();
const ajv = new Ajv({ strict: true });
const validators = new Map(tools.map((t) => [t.name, ajv.compile(t.parameters)]));
const sample = (s) => Object.fromEntries((s.required ?? []).map((k) => {
  const p = s.properties[k];
  return [k, p.type === "string" ? "Water the ferns " + k : p.type === "integer" ? 2 : true];
}));
const calls = Array.from({ length: 10_000 }, (_, i) => {
  const t = tools[i % tools.length];
  const input = sample(t.parameters);
  // Every fifth call is broken: a missing or mistyped argument.
  if (i % 5 === 4) input[Object.keys(t.parameters.properties)[0]] = 17;
  return { id: `c${i}`, name: t.name, arguments: JSON.stringify(input) };
});
const texts = calls.map((c) => JSON.stringify(c));

let agree = 0;
for (const c of calls) agree += !oru.toolCallToAction(c).error === validators.get(c.name)(JSON.parse(c.arguments)) ? 1 : 0;
if (agree !== calls.length) throw new Error(`verdicts differ on ${calls.length - agree} calls`);

const r = interleaved({
  ours: () => { for (const t of texts) oru.toolCallToAction(t); },
  ajv: () => {
    for (const t of texts) {
      const c = JSON.parse(t);
      const input = JSON.parse(c.arguments);
      validators.get(c.name)(input);
    }
  },
}, 21);
const [q1, q3] = r.quartiles("ours", "ajv");
print_(`node toolCallToAction x 10,000 (${tools.length} tools): ours ${r.ours.toFixed(1)} ms, ajv ${r.ajv.toFixed(1)} ms; ` +
  `ratio ${r.ratio("ours", "ajv").toFixed(2)}x (target <= 3.00x; rounds' quartiles ${q1.toFixed(2)}-${q3.toFixed(2)}x); load ${await loadAverage()}`);

// A conversation's exports on 2,000 messages (about 4 MB): its session, its
// usage and its JSON Lines, against JSON.parse + JSON.stringify of the same
// text, the least any reading and writing of it costs. Target: <= 3x.
const filler = "Ferns like shade and damp soil; moss keeps them company. ".repeat(34);
const conversation = {
  id: "c", title: "Garden", provider: "openai", model: "gpt-4o", createdAt: "2026-03-04T05:00:00.000Z", updatedAt: "2026-03-04T05:00:00.000Z",
  messages: Array.from({ length: 2000 }, (_, i) => ({
    id: `m${i}`, kind: "message", role: i % 2 ? "assistant" : "user", at: new Date(Date.UTC(2026, 2, 4, 5) + i * 1000).toISOString(),
    parts: i % 10 === 3
      ? [{ type: "toolCall", id: `c${i}`, name: "create_task", arguments: { title: `Task ${i}` } }]
      : [{ type: "text", text: `${i}: ${filler}` }],
    ...(i % 2 ? { usage: { model: "gpt-4o", inputTokens: 1000 + i, outputTokens: 100 } } : {}),
  })),
};
const conversationText = JSON.stringify(conversation);
const e = interleaved({
  ours: () => { oru.conversationToSession(conversationText); oru.conversationUsageSummary(conversationText); oru.conversationToJsonl(conversationText); },
  json: () => { JSON.stringify(JSON.parse(conversationText)); },
}, 11);
const [e1, e3] = e.quartiles("ours", "json");
print_(`node conversation exports, 2,000 messages (${(conversationText.length / 1e6).toFixed(1)} MB): ours ${e.ours.toFixed(1)} ms, ` +
  `JSON.parse + JSON.stringify ${e.json.toFixed(1)} ms; ratio ${e.ratio("ours", "json").toFixed(2)}x (target <= 3.00x; rounds' quartiles ${e1.toFixed(2)}-${e3.toFixed(2)}x)`);
