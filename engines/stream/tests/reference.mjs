// node reference.mjs <engines dist>
// The case table (cases.mjs) in the engine, in quickjs-emscripten (another
// build of the interpreter, newer) and in Node's vm (V8), which must give
// the same result; and fg.datetime against temporal-polyfill.
process.env.TZ = "UTC";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import vm from "node:vm";
import { getQuickJS } from "quickjs-emscripten";
import { Temporal } from "temporal-polyfill";
import { CASES, SNAPSHOT } from "./cases.mjs";
import { printed } from "../../tests/run.mjs";

const [dist] = process.argv.slice(2);
const host = readFileSync(new URL("../src/host.js", import.meta.url), "utf8");
const glue = await import(join(dist, "glue/engine.js"));
const { createStreamModule } = await import(join(dist, "stream/module.js"));
const engine = createStreamModule(await glue.loadEngine(new Uint8Array(readFileSync(join(dist, "stream/ferngrove_stream.wasm")))));

function inV8(code, input) {
  const ctx = vm.createContext({}, { microtaskMode: "afterEvaluate" });
  const h = vm.runInContext(host, ctx, { filename: "fg-host" });
  h.begin(input);
  let thrown;
  try {
    vm.runInContext(code, ctx, { filename: "script" });
  } catch (e) {
    thrown = e;
  }
  return h.finish(thrown, undefined);
}

const QuickJS = await getQuickJS();
function inQuickJS(code, input) {
  const ctx = QuickJS.newContext();
  try {
    const h = ctx.unwrapResult(ctx.evalCode(host, "fg-host"));
    const begin = ctx.getProp(h, "begin");
    const finish = ctx.getProp(h, "finish");
    const text = ctx.newString(input);
    ctx.unwrapResult(ctx.callFunction(begin, ctx.undefined, text));
    const r = ctx.evalCode(code, "script");
    let thrown = ctx.undefined;
    if (r.error) thrown = r.error;
    else r.value.dispose();
    const jobs = ctx.runtime.executePendingJobs();
    if (jobs.error) thrown = jobs.error;
    const out = ctx.unwrapResult(ctx.callFunction(finish, ctx.undefined, thrown, ctx.undefined));
    const s = ctx.getString(out);
    for (const v of [out, thrown, text, begin, finish, h]) if (v.alive && v !== ctx.undefined) v.dispose();
    return s;
  } finally {
    ctx.dispose();
  }
}

const runners = { engine: (c, i) => engine.runStream(c, i), quickjs: inQuickJS, v8: inV8 };
function runCase(run, code, options) {
  const input = { ...SNAPSHOT };
  let result = JSON.parse(run(code, JSON.stringify(input)));
  if (options.answer) {
    const key = result.pendingDecisions?.[0]?.key;
    result = JSON.parse(run(code, JSON.stringify({ ...input, decisions: { [key]: options.answer } })));
    result.answeredKey = key;
  }
  if (options.errorText && typeof result.error === "string") result.error = "(the runtime's own text)";
  return JSON.stringify(result, null, 1);
}

const out = printed("reference", console.log);
let failures = 0;
const report = out.report;
out.report = (title, error) => {
  if (error !== null) failures++;
  report(title, error);
};
for (const [title, code, options = {}] of CASES) {
  const got = Object.fromEntries(Object.entries(runners).map(([name, run]) => [name, runCase(run, code, options)]));
  const differ = Object.keys(got).filter((name) => got[name] !== got.engine && !(name === "quickjs" && options.v8Only));
  out.report(title, differ.length === 0 ? null : `${differ.join(", ")} differ from the engine:\n${Object.entries(got).map(([n, r]) => `--- ${n}\n${r}`).join("\n")}`);
}

// fg.datetime against Temporal: days and weeks over the calendar, minutes
// and hours over the wall clock of a fixed offset.
const moments = ["2026-01-31", "2028-02-28", "2028-02-29", "2100-02-28", "2026-12-31", "1999-12-31T23:59", "2026-03-14T09:26",
  "2026-03-14T09:00:00+05:30", "2026-03-14T23:45:10.500Z", "2026-06-30T00:00:00-09:30"];
const amounts = [1, -1, 30, 1000, -4000];
const units = ["minute", "hour", "day", "week"];
const datetimeCode = `console.log(JSON.stringify(${JSON.stringify(moments)}.map((m) => ${JSON.stringify(amounts)}.map((n) => ${JSON.stringify(units)}.map((u) => { try { return fg.datetime.add(m, n, u); } catch (e) { return null; } })))))`;
const table = JSON.parse(JSON.parse(engine.runStream(datetimeCode, "{}")).logs[0].message);
const temporal = (m, n, u) => {
  const dur = { [`${u}s`]: n };
  if (m.length === 10) return u === "day" || u === "week" ? Temporal.PlainDate.from(m).add(dur).toString() : null;
  if (m.length === 16) return Temporal.PlainDateTime.from(m).add(dur).toString().slice(0, 16);
  const offset = m.endsWith("Z") ? "+00:00" : m.slice(-6);
  const z = Temporal.Instant.from(m).toZonedDateTimeISO(offset).add(dur);
  const wall = z.toPlainDateTime().toString({ smallestUnit: m.includes(".") ? "millisecond" : "second" });
  return `${wall}${m.endsWith("Z") ? "Z" : offset}`;
};
let mismatches = [];
moments.forEach((m, i) => amounts.forEach((n, j) => units.forEach((u, k) => {
  const want = temporal(m, n, u);
  if (table[i][j][k] !== want) mismatches.push(`${m} ${n} ${u}: ${table[i][j][k]} (Temporal ${want})`);
})));
out.report("fg.datetime.add agrees with Temporal", mismatches.length ? mismatches.slice(0, 10).join("\n     ") : null);
out.summary();
process.exit(failures ? 1 : 0);
