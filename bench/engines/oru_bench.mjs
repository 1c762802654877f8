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
// usage and its JSON Lines asked of one export (one reading of the text),
// against JSON.parse + JSON.stringify of the same text, the least any
// reading and writing of it costs. Target: <= 3x.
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
  ours: oru.conversationExports
    ? () => { oru.conversationExports(conversationText, { session: true, usage: true, jsonl: true }); }
    : () => { oru.conversationToSession(conversationText); oru.conversationUsageSummary(conversationText); oru.conversationToJsonl(conversationText); },
  json: () => { JSON.stringify(JSON.parse(conversationText)); },
}, 11);
const [e1, e3] = e.quartiles("ours", "json");
print_(`node conversation exports, 2,000 messages (${(conversationText.length / 1e6).toFixed(1)} MB): ours ${e.ours.toFixed(1)} ms, ` +
  `JSON.parse + JSON.stringify ${e.json.toFixed(1)} ms; ratio ${e.ratio("ours", "json").toFixed(2)}x (target <= 3.00x; rounds' quartiles ${e1.toFixed(2)}-${e3.toFixed(2)}x)`);
// What the conversation pane asks of it: the usage line, from the
// conversation it holds as an object.
const u = interleaved({
  ours: () => { oru.conversationUsageSummary(conversation); },
  json: () => { JSON.stringify(JSON.parse(conversationText)); },
}, 11);
print_(`node the pane's usage line from the same conversation: ours ${u.ours.toFixed(1)} ms, JSON.parse + JSON.stringify ${u.json.toFixed(1)} ms; ` +
  `ratio ${u.ratio("ours", "json").toFixed(2)}x; load ${await loadAverage()}`);

// A fetched page as the model is given it: projectWebResponse on 40 pages
// of 50 to 500 KB (navigation, scripts and styles, headings, paragraphs with
// references, lists, tables, comments), the body handed in as bytes, against
// html-to-text converting the same text in the same runtime. Target: <= 1.0x.
const { convert } = createRequire(new URL("../../engines/package.json", import.meta.url))("html-to-text");
const block = (i) => `<section id="s${i}"><h2>Fern ${i} &amp; its shade</h2>
<!-- section ${i} <p>not text</p> -->
<p class="lead" data-note="a > b">Ferns like shade&nbsp;and damp soil; moss keeps them <a href="https://example.org/f/${i}" title="moss &quot;${i}&quot;">company</a>.
Caf&eacute; fronds unroll from fiddleheads &#8212; slowly, &#x1F33F; in spring.</p>
<ul><li>Water twice a week</li><li>Keep out of <em>direct</em> sun</li><li>Feed in May</li></ul>
<table><tr><th>Species</th><th>Height</th></tr><tr><td>Maidenhair ${i}</td><td>40 cm</td></tr><tr><td>Hart's tongue</td><td>60 cm</td></tr></table>
<script>window.track && track("s${i}", 1 < 2 && "<b>");</script></section>\n`;
const pages = Array.from({ length: 40 }, (_, p) => {
  const target = 50_000 + Math.round((p * 450_000) / 39);
  let html = `<!doctype html><html><head><meta charset="utf-8"><title>Ferns ${p}</title><style>body{font:14px serif}</style></head><body>` +
    `<nav><a href="/">Home</a> <a href="/ferns">Ferns</a></nav><main>`;
  for (let i = 0; html.length < target; i++) html += block(i);
  return html + "</main><footer>&copy; the fern society</footer></body></html>";
});
const encoded = pages.map((h) => new TextEncoder().encode(h));
const request = (p) => JSON.stringify({ url: `https://ferns.example/${p}` });
const response = (p) => JSON.stringify({ url: `https://ferns.example/${p}`, status: 200, contentType: "text/html; charset=utf-8" });
const policy = JSON.stringify({ maxChars: 100000 });
for (let p = 0; p < pages.length; p++) {
  const got = oru.projectWebResponse(request(p), policy, response(p), encoded[p]);
  if (!got.ok || !got.text.includes("Maidenhair") || got.text.includes("track(") || got.text.includes("not text"))
    throw new Error(`page ${p} was not read: ${JSON.stringify(got).slice(0, 300)}`);
}
const w = interleaved({
  ours: () => { for (let p = 0; p < pages.length; p++) oru.projectWebResponse(request(p), policy, response(p), encoded[p]); },
  "html-to-text": () => { for (const h of pages) convert(h, { wordwrap: false }); },
}, 11);
const [w1, w3] = w.quartiles("ours", "html-to-text");
const total = pages.reduce((n, h) => n + h.length, 0);
print_(`node projectWebResponse, 40 pages (${(total / 1e6).toFixed(1)} MB, 50-500 KB): ours ${w.ours.toFixed(1)} ms, ` +
  `html-to-text ${w["html-to-text"].toFixed(1)} ms; ratio ${w.ratio("ours", "html-to-text").toFixed(2)}x (target <= 1.00x; rounds' quartiles ${w1.toFixed(2)}-${w3.toFixed(2)}x); load ${await loadAverage()}`);
