// Scripts whose whole result (logs, changes, pauses) must be the same in
// the engine, in another build of the interpreter and in V8: the language
// features scripts lean on, the number texts the interpreter had wrong, and
// the fg API over a frozen snapshot. `errors` marks a case whose error text
// is the runtime's own (it differs between engines; only its presence is
// compared); `v8Only` one where the other build of the interpreter is
// known to differ from V8, whose result the engine's must be; `answer` runs the case once, answers its first pending
// decision with it and runs it again.

export const SNAPSHOT = {
  now: "2026-03-14T09:26",
  tasks: [
    { id: "task-aaaaaaaa-1111", title: "Water the ferns", completed: false, priority: 2, due_date: "2026-03-13" },
    { id: "task-bbbbbbbb-2222", title: "File taxes", completed: false, priority: 4, due_date: "2026-04-15" },
    { id: "task-cccccccc-3333", title: "Call Ana", completed: true, priority: 1, due_date: null },
  ],
  notes: [
    { id: "note-dddddddd-4444", title: "Garden", content: "# Garden\nferns, moss and ivy", tags: ["home"], format: "markdown", updated_at: "2026-03-10T08:00:00Z" },
    { id: "note-eeeeeeee-5555", title: "Ideas", content: "ünïcödé · 𝔉𝔢𝔯𝔫 text", tags: [], format: "markdown", updated_at: "2026-03-12T18:30:00Z" },
  ],
  events: [
    { id: "event-ffffffff-6666", title: "Standup", start_time: "2026-03-14T09:30:00Z", end_time: "2026-03-14T09:45:00Z", all_day: false, location: null, description: null },
  ],
  input: { name: "Weekly review", count: 3 },
  templates: { weekly: { title: "Weekly", content: "## Wins\n" } },
};

const NUMBERS = [0.5, 1.5, 2.5, -2.5, 1.005, 1.45, 2.675, 8.345, 1.0049999999999999, 9.995, 99.95, 123.456, 0.000001234,
  1e21, 5e-324, 1.7976931348623157e308, 0.1 + 0.2, -0, 4.35, 1234.5678];

export const CASES = [
  ["toFixed over ties, near-ties and extremes",
    `console.log(${JSON.stringify(NUMBERS)}.map((n) => [0, 1, 2, 5].map((d) => n.toFixed(d)).join(" ")).join("\\n"))`],
  ["toPrecision and toExponential", `for (const n of ${JSON.stringify(NUMBERS)}) console.log(n.toPrecision(1), n.toPrecision(3), n.toPrecision(17), n.toExponential(), n.toExponential(2))`],
  ["shortest number texts and parsing", `console.log([0.1, 1/3, 2**53, 2**-20, 1e-7, 123e20, 5e-324, -1e-7, 100, 1e21].map(String).join(" "), parseFloat("3.14abc"), Number("0x1f"), Number.MAX_SAFE_INTEGER + 2)`],
  ["numbers in other radixes", `console.log([0.5, 0.1, -3.75, 255.5, Math.PI, 1e21, 2 ** 60 + 0.5, 5e-324, 1 / 3, 123456789.123].map((n) => [2, 3, 7, 16, 36].map((r) => n.toString(r)).join(" ")).join("\\n"), (255).toString(16))`,
    { v8Only: "quickjs-emscripten's newer interpreter writes some of these digits its own way; the engine's are V8's" }],
  ["BigInt", `console.log(String(2n ** 100n), String(-7n / 2n), String(BigInt.asIntN(8, 255n)), typeof 1n)`],
  ["strings and Unicode", `const s = fg.notes[1].content; console.log(s.length, [...s].length, s.normalize("NFD").length, s.toUpperCase(), "a-b-c".replaceAll("-", "+"), "x".padStart(4, "ab"), s.codePointAt(10), JSON.stringify("\\u2028\\ud800"))`],
  ["regular expressions", `const m = /(?<y>\\d{4})-(?<m>\\d{2})/u.exec("on 2026-03"); console.log(m.groups.y, m.groups.m, "a1b22c333".split(/\\d+/).join(","), /\\p{L}+/u.exec("§ fern")[0], "aXbX".replace(/x/gi, (c, i) => i), /(?<=\\$)\\d+/.exec("cost $42")[0])`],
  ["arrays, sorting and collections", `const a = fg.tasks.slice().sort((x, y) => y.priority - x.priority); const m = new Map([["b", 1], ["a", 2]]); const st = [3, 1, 2, 3]; console.log(a.map((t) => t.title).join("|"), [...m.keys()].join(), [...new Set(st)].join(), [[1, [2]], [3]].flat(2).join(), Object.entries({ z: 1, a: 2, 1: 3 }).join(";"), [5, 1, 10].sort().join())`],
  ["classes, generators, destructuring", `class A { #n = 1; static k = 2; get n() { return this.#n; } } function* g() { yield* [1, 2]; } const { x = 5, ...rest } = { y: 1, z: 2 }; console.log(new A().n, A.k, [...g()].join(), x, Object.keys(rest).join(), fg.input?.missing ?? "none")`],
  ["async functions finish before the result", `(async () => { await null; const r = await Promise.all([1, Promise.resolve(2)]); console.log("done", r.join()); fg.createTask("After await"); })();`],
  ["the clock is fg.now and random is seeded from the input", `const d = new Date(); console.log(d.toISOString(), Date.now(), d.getHours(), d.getTimezoneOffset(), new Date(2026, 0, 31).toISOString(), [Math.random(), Math.random()].join())`],
  ["the snapshot is frozen", `"use strict"; let e = 0; for (const f of [() => { fg.tasks[0].title = "x"; }, () => { fg.tasks.push({}); }, () => { fg.now = "x"; }, () => { fg.input.count = 9; }, () => { fg.templates.weekly.title = "y"; }]) try { f(); } catch (err) { e += err instanceof TypeError; } console.log(e, fg.tasks[0].title, fg.tasks.length, Object.isFrozen(fg.datetime))`],
  ["no network, no timers, no modules", `console.log(typeof fetch, typeof XMLHttpRequest, typeof setTimeout, typeof setInterval, typeof WebSocket, typeof process, typeof importScripts); require("fs");`, { errorText: true }],
  ["every kind of change, with handles and targets", `
const t = fg.createTask("Plan the week", 3);
const n = fg.createFile("Week notes", "# Week", "markdown");
const e = fg.createEvent("Review", "2026-03-16T10:00", "2026-03-16T11:00", { location: "Desk" });
const w = fg.instantiateTemplate("weekly", "Weekly 11");
fg.completeTask(fg.tasks[0]);
fg.completeTask("task-bbbbbbbb-2222");
fg.addTags(t, ["#plan", "plan", " week "]);
fg.addTags(fg.notes[0], "garden");
fg.link(n, e);
fg.link(w, "note-dddddddd-4444");
fg.createFile("Sheet", "", "sheet");
fg.createTask("No priority");
console.log(t, n, e, w);`],
  ["change arguments are checked", `for (const f of [
  () => fg.createTask(""), () => fg.createTask("x", 5), () => fg.createFile("x", "y", "pdf"), () => fg.completeTask("note-dddddddd-4444"),
  () => fg.addTags("@t9", "a"), () => fg.addTags("task-nope", "a"), () => fg.link("@f1", "@f1"), () => fg.instantiateTemplate("daily", "x"),
  () => fg.createEvent("x", "2026-03-16", "2026-03-16T10:00"), () => fg.addTags(fg.tasks[0], []), () => fg.decide({}, {}),
  () => fg.decide({}, { q: { type: "pick", question: "Which?", criteria: { a: "A" } } }), () => fg.decide({}, { q: { type: "maybe", question: "?" } }),
]) try { f(); console.log("no error"); } catch (e) { console.log(e.message); }`],
  ["fg.datetime", `const d = fg.datetime; console.log(d.add("2026-01-31", 1, "day"), d.add("2028-02-28", 1, "day"), d.add("2026-03-14T23:30", 45, "minute"), d.add("2026-03-14T09:00:00+05:30", 1, "day"), d.add("2026-03-14T09:00:05.250Z", -2, "hour"), d.add("2026-12-31", 1, "week"), d.date("2026-03-14T23:59:59-08:00"), d.format("2026-03-14T09:05", "human-datetime"), d.format("2026-03-14", "human-date"), d.format("2026-03-14T09:05", "time"), d.format("2026-03-14T09:05"));
for (const f of [() => d.add("2026-01-31", 1, "month"), () => d.add("2026-02-30", 1, "day"), () => d.add("2026-03-14", 1, "hour"), () => d.add("2026-03-14", 1.5, "day"), () => d.format("2026-03-14", "long")]) try { f(); } catch (e) { console.log(e.message); }`],
  ["a decision pauses the run", `const a = fg.decide({ task: fg.tasks[1].id, r: Math.random() }, { urgent: { type: "yesNo", question: "Is it urgent?" }, bucket: { type: "pick", question: "Which list?", criteria: { today: "Today", later: "Later" } } });
fg.createTask("never recorded");`],
  ["a decision answered from the input", `const a = fg.decide({ task: fg.tasks[1].id }, { urgent: { type: "yesNo", question: "Is it urgent?" } }); if (a.urgent > 0.5) fg.createTask("Urgent: " + fg.tasks[1].title, 4); console.log(Object.isFrozen(a));`,
    { answer: { urgent: 0.9 } }],
  ["two pending decisions in one run", `let n = 0; try { fg.decide(1, { a: { type: "yesNo", question: "A?" } }); } catch (e) { n++; } fg.decide(2, { b: { type: "scale", question: "How much?", criteria: ["low", "high"] } });`],
  ["logs of every level and shape", `console.log("text", 1, null, undefined, { a: [1, "x"] }, [1, 2]); console.info(new Error("boom")); console.warn(true); console.error(Symbol("s"), 10n, () => 1); console.debug("dbg");`],
  ["a script that only logs changes nothing", `console.log(fg.today, fg.tasks.filter((t) => !t.completed).length)`],
  ["a thrown error becomes the run's error, changes dropped", `fg.createTask("dropped"); null.x;`, { errorText: true }],
  ["a thrown value that is not an Error", `throw "plain text"`],
  ["an error without text", `throw new Error()`],
  ["module.exports and exports exist for compiled scripts", `"use strict"; Object.defineProperty(exports, "__esModule", { value: true }); module.exports.x = 1; console.log(module.exports === exports, exports.x);`],
];
