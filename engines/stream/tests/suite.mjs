// The stream engine through its glue, under Node, jsc and Chromium: number
// texts against the runtime's own, the limits that stop a script, the
// recorded changes, the decision rounds with their texts, and the outcome
// check. The same table against other interpreters is reference.mjs.
import { assert, eq, throwsWith, withoutExport } from "../../tests/helpers.mjs";
import { CASES, SNAPSHOT } from "./cases.mjs";

export async function prepare({ engine, glue, bytes, importDist }) {
  const mod = await importDist("stream/module.js");
  const stream = mod.createStreamModule(engine);
  const run = (code, input = SNAPSHOT) => JSON.parse(stream.runStream(code, JSON.stringify(input)));
  return { mod, stream, run, glue, bytes };
}

const clock = () => (typeof performance !== "undefined" ? performance.now() : Date.now());

// Ties, near-ties and the widths where the interpreter once rounded ties
// to even.
const NUMBERS = [0.5, 1.5, 2.5, -2.5, 0.125, 1.005, 1.45, 2.675, 8.345, 9.995, 99.95, 1e-7, 123.456, 1e20, 5e-324, 0.1 + 0.2, -0];

// Scripts a limit must stop, with the text it stops them with; each within
// two seconds (the step budget is about one of them here).
const TOO_LONG = "This script ran too long and was stopped. Look for a loop that never ends.";
const TOO_MUCH = "This script used more than 64 MB of memory and was stopped. Look for a loop that keeps adding to a list or a text.";
const LIMITS = [
  ["an endless loop", "for (;;) {}", TOO_LONG],
  ["a loop that catches everything", "for (;;) { try { for (;;) {} } catch (e) {} }", TOO_LONG],
  ["deep recursion", "function f(n) { return f(n + 1) + 1; } f(0);",
    "This script called functions too deeply and was stopped. Look for a function that calls itself without end."],
  ["doubling a text", "let s = 'x'; for (;;) s += s;", TOO_MUCH],
  ["an allocation loop", "const parts = []; let s = 'row'; for (;;) { s += ' ' + parts.length; parts.push(s); }", TOO_MUCH],
  ["an allocation loop that catches its failures", "const a = []; for (;;) { try { a.push(new Uint8Array(1 << 20)); } catch (e) {} }", TOO_MUCH],
];
// Work between two step checks that the steps undercount, stopped by the
// watchdog's clock (eight seconds) if the memory limit does not come
// first; Node only, for the time they take.
const WATCHDOG = [
  ["recursion that catches its overflow and calls again", "function f() { try { return f(); } catch (e) { return f(); } } f();"],
  ["a loop of long text repeats", "const a = []; for (;;) a.push('x'.repeat(1000) + a.length);"],
];
const limitCase = (what, code, texts, seconds) => [`a limit stops ${what}`, ({ run }) => {
  const t0 = clock();
  const r = run(`console.log("started"); fg.createTask("never applied"); ${code}`);
  const took = clock() - t0;
  assert([texts].flat().includes(r.error), `stop text: ${r.error}`);
  eq(r.mutations.length, 0, "changes of a stopped run");
  eq(r.logs[0]?.message, "started", "logs before the stop are kept");
  if (took >= seconds * 1000) throw new Error(`not stopped within ${seconds} s (took ${Math.round(took)} ms)`);
}];

const decideScript = (rounds) => `
let answers = [];
for (let i = 0; i < ${rounds}; i++) answers.push(fg.decide({ round: i, pick: Math.random() }, { go: { type: "yesNo", question: "Go on " + i + "?" } }));
if (answers.every((a) => a.go > 0.5)) fg.createTask("Went on " + answers.length + " times");`;

export const cases = ({ name }) => [
  ...(name === "node" ? WATCHDOG.map(([what, code]) => limitCase(what, code, [TOO_LONG, TOO_MUCH], 10)) : []),
  ["the operations, and the text of an engine built without one", async ({ mod, stream, glue, bytes }) => {
    eq(typeof stream.runStream, "function", "runStream");
    eq(typeof stream.validateOutcome, "function", "validateOutcome");
    const older = await glue.loadEngine(withoutExport(bytes, "validateOutcome"));
    throwsWith(() => mod.createStreamModule(older), "Scripts requires updated stream-WASM: validateOutcome", "missing operation");
  }],

  ["toFixed, toPrecision and toExponential are this runtime's texts", ({ run }) => {
    const code = `console.log(JSON.stringify(${JSON.stringify(NUMBERS)}.map((n) => [n.toFixed(0), n.toFixed(2), n.toFixed(20), n.toPrecision(1), n.toPrecision(4), n.toExponential(1), String(n)])))`;
    const got = JSON.parse(run(code).logs[0].message);
    NUMBERS.forEach((n, i) => {
      const want = [n.toFixed(0), n.toFixed(2), n.toFixed(20), n.toPrecision(1), n.toPrecision(4), n.toExponential(1), String(n)];
      eq(JSON.stringify(got[i]), JSON.stringify(want), `texts of ${n}`);
    });
    eq(run("console.log((2.5).toFixed(0), (1.25).toPrecision(2), (0.5).toString(2))").logs[0].message, "3 1.3 0.1", "the measured faults");
  }],

  // The first run that fills the engine's memory pays the host's first
  // touch of those pages (on a loaded build machine, seconds for 64 MB);
  // that is the host's cost, not the limit's, so it is paid here, untimed.
  ["the engine's memory, grown once", ({ run }) => {
    eq(run("let s = 'x'; for (;;) s += s;").error, TOO_MUCH, "stop text");
  }],
  ...LIMITS.map(([what, code, text]) => limitCase(what, code, text, 2)),

  ["a run after a stopped one starts afresh", ({ run }) => {
    run("globalThis.leak = 1; for (;;) {}");
    const r = run("console.log(typeof leak, fg.tasks.length)");
    eq(r.logs[0].message, "undefined 3", "fresh runtime");
  }],

  ["every kind of change, with handles and targets", ({ run }) => {
    const r = run(CASES.find(([t]) => t === "every kind of change, with handles and targets")[1]);
    eq(r.error, undefined, "error");
    eq(r.logs[0].message, "@t1 @f1 @e1 @f2", "handles");
    eq(JSON.stringify(r.mutations.map((m) => m.kind)), JSON.stringify(["createTask", "createFile", "createEvent", "instantiateTemplate",
      "completeTask", "completeTask", "addTags", "addTags", "link", "link", "createFile", "createTask"]), "kinds in order");
    eq(JSON.stringify(r.mutations[4]), JSON.stringify({ kind: "completeTask", target: { kind: "task", id: "task-aaaaaaaa-1111" }, title: "Water the ferns" }), "completed by item");
    eq(JSON.stringify(r.mutations[6]), JSON.stringify({ kind: "addTags", target: { handle: "t1", kind: "task" }, tags: ["plan", "week"] }), "tags by handle, normalised");
    eq(JSON.stringify(r.mutations[8]), JSON.stringify({ kind: "link", from: { handle: "f1", kind: "file" }, to: { handle: "e1", kind: "event" } }), "link of handles");
    eq(JSON.stringify(r.mutations[9].to), JSON.stringify({ kind: "note", id: "note-dddddddd-4444" }), "link to an id");
    eq(JSON.stringify(r.mutations[2]), JSON.stringify({ kind: "createEvent", handle: "e1", title: "Review", start: "2026-03-16T10:00",
      end: "2026-03-16T11:00", allDay: false, location: "Desk", description: null }), "event");
    eq(r.mutations[11].priority, null, "no priority");
  }],

  ["a handle must be made earlier in the run", ({ run }) => {
    const r = run(`fg.addTags("@t1", "x"); fg.createTask("late");`);
    eq(r.error, "TypeError: fg.addTags: @t1 was not created earlier in this run", "error");
    const inner = run(`function tag() {\n  fg.addTags("@t1", "x");\n}\ntag();`);
    eq(inner.error, "TypeError: fg.addTags: @t1 was not created earlier in this run (script:2)", "with the script's line");
  }],

  ["the same input gives the same run, and a rerun the same decision key", ({ run }) => {
    const code = `fg.decide({ r: Math.random(), at: Date.now() }, { q: { type: "yesNo", question: "?" } });`;
    const a = run(code);
    const b = run(code);
    eq(a.pendingDecisions[0].key, b.pendingDecisions[0].key, "key");
    const other = run(code, { ...SNAPSHOT, tasks: SNAPSHOT.tasks.slice(1) });
    assert(other.pendingDecisions[0].key !== a.pendingDecisions[0].key, "another input seeds another random source");
    const answered = run(code, { ...SNAPSHOT, decisions: { [a.pendingDecisions[0].key]: { q: 1 } } });
    eq(answered.suspended, undefined, "answered");
  }],

  ["decision rounds: answered one after another, each logged", async ({ mod, stream }) => {
    const asked = [];
    const provider = async (d) => {
      asked.push(d.key);
      return { answers: { go: 0.9 }, costMicro: 120, cached: asked.length === 2 };
    };
    const r = await mod.runRounds(stream.runStream, decideScript(3), SNAPSHOT, provider);
    eq(r.ok, true, "ok");
    eq(r.error, undefined, "error");
    eq(r.mutations[0].title, "Went on 3 times", "change");
    eq(r.decisions.length, 3, "rounds logged");
    eq(JSON.stringify(Object.keys(r.decisions[0])), JSON.stringify(["key", "questionIds", "stateBytes", "costMicro", "cached"]), "round shape");
    eq(r.decisions[0].questionIds.join(), "go", "question ids");
    eq(r.decisions[1].cached, true, "cached");
    const state = JSON.stringify(JSON.parse(stream.runStream(decideScript(1), JSON.stringify(SNAPSHOT))).pendingDecisions[0].state);
    eq(r.decisions[0].stateBytes, state.length, "state bytes");
    eq(new Set(asked).size, 3, "three distinct keys");
  }],

  ["decision rounds: the ninth round stops, with its text", async ({ mod, stream }) => {
    let calls = 0;
    const r = await mod.runRounds(stream.runStream, decideScript(9), SNAPSHOT, async () => ({ answers: { go: 1 }, cached: !!calls++ }));
    eq(r.ok, false, "ok");
    eq(r.error, "This script asked for decisions in more than 8 rounds; batch its questions into fewer fg.decide calls.", "text");
    eq(r.decisions.length, 8, "eight rounds asked");
    const eight = await mod.runRounds(stream.runStream, decideScript(8), SNAPSHOT, async () => ({ answers: { go: 1 } }));
    eq(eight.ok, true, "eight rounds are allowed");
  }],

  ["decision rounds without a provider, and a pause with nothing described", async ({ mod, stream }) => {
    const one = await mod.runRounds(stream.runStream, decideScript(1), SNAPSHOT);
    eq(one.error, "This script asks for 1 decision, and decisions are not available here.", "one");
    const two = await mod.runRounds(stream.runStream, CASES.find(([t]) => t === "two pending decisions in one run")[1], SNAPSHOT);
    eq(two.error, "This script asks for 2 decisions, and decisions are not available here.", "two");
    const none = await mod.runRounds(() => JSON.stringify({ logs: [], mutations: [], suspended: true }), "", SNAPSHOT, async () => ({ answers: {} }));
    eq(none.error, "This script is waiting on a decision the engine did not describe.", "none");
    const logsOnly = await mod.runRounds(stream.runStream, "console.log('hi')", SNAPSHOT);
    eq(JSON.stringify([logsOnly.ok, logsOnly.mutations, logsOnly.logs]), JSON.stringify([true, [], [{ level: "log", message: "hi" }]]), "a script that only logs");
  }],

  ["bad input and bad scripts fail cleanly", ({ stream, run }) => {
    eq(JSON.parse(stream.runStream("1", "{not json")).error.startsWith("TypeError: The script's input is not JSON"), true, "input");
    eq(JSON.parse(stream.runStream("1", "[]")).error, "TypeError: The script's input must be an object", "input shape");
    eq(run("let = ;").error.startsWith("SyntaxError"), true, "syntax");
    eq(run("throw new Error()").error, "Unknown script error", "error without text");
    eq(run("console.log(fg.now, fg.today)", {}).logs[0].message, "null null", "no clock given");
    const big = run(`for (let i = 0; i < 10001; i++) fg.createTask("t" + i);`);
    eq(big.error, "TypeError: This script records more than 10000 changes; a review that long cannot be checked.", "change limit");
    const logs = run(`for (let i = 0; i < 1200; i++) console.log(i);`).logs;
    eq(logs.length, 1001, "log limit");
    eq(logs[1000].message, "Further log lines were left out (more than 1000).", "log limit text");
  }],

  ["validateOutcome", ({ stream, run }) => {
    const input = JSON.stringify(SNAPSHOT);
    const good = run(CASES.find(([t]) => t === "every kind of change, with handles and targets")[1]);
    eq(stream.validateOutcome(JSON.stringify(good), input), '{"ok":true,"problems":[]}', "a real outcome");
    const table = [
      [[{ kind: "addTags", target: { handle: "t1", kind: "task" }, tags: ["a"] }], "Change 1 (addTags): @t1 was not created by an earlier change"],
      [[{ kind: "completeTask", target: { kind: "task", id: "task-nope" }, title: null }], 'Change 1 (completeTask): no task, note or event has the id "task-nope"'],
      [[{ kind: "createTask", handle: "t1", title: "x", priority: 7 }], "Change 1 (createTask): the priority is not 1 to 4"],
      [[{ kind: "createTask", handle: "t1", title: "x", priority: 1 }, { kind: "createTask", handle: "t1", title: "y", priority: 1 }], "Change 2 (createTask): @t1 is created twice"],
      [[{ kind: "createFile", handle: "f1", title: "x", content: "", format: "pdf" }], "Change 1 (createFile): the format is not markdown, docs, sheet or page"],
      [[{ kind: "completeTask", target: { kind: "note", id: "note-dddddddd-4444" }, title: null }], "Change 1 (completeTask): a note cannot be completed"],
      [[{ kind: "deleteEverything" }], "Change 1 (deleteEverything): it is not a change this engine describes"],
      [[{ kind: "instantiateTemplate", handle: "f1", slot: "daily", title: "x" }], "Change 1 (instantiateTemplate): no template is in its slot"],
    ];
    for (const [mutations, problem] of table) {
      const v = JSON.parse(stream.validateOutcome(JSON.stringify({ logs: [], mutations }), input));
      eq(v.ok, false, problem);
      eq(v.problems[0], problem, "problem");
    }
    throwsWith(() => stream.validateOutcome("{", input), "validateOutcome: the outcome is invalid JSON: EOF while parsing an object at line 1 column 1", "bad JSON");
  }],
];
