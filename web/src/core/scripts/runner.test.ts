import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { Worker as NodeWorker } from "node:worker_threads";
import * as esbuild from "esbuild-wasm";
import { testEngine } from "../../../scripts/test-engine.mjs";
import { COMPILE_OPTIONS, ENGINE_REQUIRED, compileMessages, scriptHost, type WorkerReply, type WorkerRequest } from "./host";
import { STOPPED, TOO_LONG, ScriptWorker, runScript, sourcePosition } from "./runner";
import { errorPosition } from "./review";

type Listener = (e: { data: unknown; preventDefault(): void }) => void;

// A page worker over the real compiler and engine, answering in this thread.
class InThread {
  listeners: Listener[] = [];
  terminated = false;
  constructor(private handle: (req: WorkerRequest) => Promise<WorkerReply> | null) {}
  addEventListener(type: string, l: Listener) { if (type === "message") this.listeners.push(l); }
  postMessage(req: WorkerRequest) {
    void this.handle(req)?.then((data) => { if (!this.terminated) this.listeners.forEach((l) => l({ data, preventDefault() {} })); });
  }
  terminate() { this.terminated = true; }
}

// The engine on a thread of its own, as the page's worker is.
class OnThread {
  listeners: Listener[] = [];
  ready: Promise<void>;
  private thread = new NodeWorker(new URL("./testing/node-script-worker.mjs", import.meta.url));
  constructor() {
    this.ready = new Promise((resolve) => this.thread.once("message", () => resolve()));
  }
  addEventListener(type: string, l: Listener) {
    if (type === "message") this.thread.on("message", (data) => { if (!data.ready) l({ data, preventDefault() {} }); });
  }
  postMessage(req: WorkerRequest) { void this.ready.then(() => this.thread.postMessage(req)); }
  terminate() { void this.thread.terminate(); }
}

const compile = async (source: string) => {
  try {
    const out = await esbuild.transform(source, COMPILE_OPTIONS);
    return { code: out.code, map: out.map };
  } catch (e) {
    return { messages: compileMessages(e)! };
  }
};
let runStream: (code: string, input: string) => string;
let thread: OnThread;
// The compiler's first start and the engine's load take seconds on a busy
// machine: paid once, here.
beforeAll(async () => {
  const { module, engine } = await testEngine("stream");
  const stream = module.createStreamModule(engine);
  runStream = (c: string, i: string) => stream.runStream(c, i);
  await esbuild.transform("1", COMPILE_OPTIONS);
  thread = new OnThread();
  await thread.ready;
}, 120_000);
afterAll(() => esbuild.stop?.());

const host = () => scriptHost({ compiler: async () => compile, engine: async () => runStream });
const made: InThread[] = [];
const inThread = (deadlines = { run: 10_000, compile: 30_000 }) =>
  new ScriptWorker(() => { const w = new InThread(host()); made.push(w); return w as unknown as Worker; }, deadlines);
const input = { now: "2026-03-02T09:30", tasks: [{ id: "t-aaaaaaaa-1", title: "Water plants", completed: false, priority: 2, due_date: null }], notes: [], events: [] };

describe("a script run through the worker", () => {
  it.each([
    ["records what the script asks for", "const open: number = fg.tasks.filter((t) => !t.completed).length;\nfg.createTask(`Review ${open} tasks`, 3);",
      (r: Awaited<ReturnType<typeof runScript>>) => {
        expect(r.ok).toBe(true);
        expect(r.mutations).toMatchObject([{ kind: "createTask", title: "Review 1 tasks", priority: 3 }]);
      }],
    ["gives a compile error's column in characters of the source line", "// ünïcode first\nconst s = \"ü\" );",
      (r: Awaited<ReturnType<typeof runScript>>) => {
        expect(r.error).toBe("This script doesn't compile.\nLine 2, column 15: Expected \";\" but found \")\"");
        expect(errorPosition(r.error!)).toEqual({ line: 2, column: 15 });
      }],
    ["points a thrown error at its line in the source, not in the compiled code", "type T = { a: number };\n\n\n\nfunction f(x: T): number {\n  throw new TypeError(\"no \" + x.a);\n}\nf({ a: 1 });",
      (r: Awaited<ReturnType<typeof runScript>>) => {
        expect(r.ok).toBe(false);
        expect(r.error).toMatch(/^TypeError: no 1 \(script:6:\d+\)$/);
        expect(errorPosition(r.error!)?.line).toBe(6);
      }],
  ])("%s", async (_what, source, verify) => {
    verify(await runScript(inThread(), source, input));
  });

  it("asks the provider between rounds and finishes with the answers", async () => {
    const asked: string[] = [];
    const source = "const a = fg.decide({ n: 1 }, { go: { type: \"yesNo\", question: \"Go?\" } });\nif (a.go > 0.5) fg.createTask(\"Went\");";
    const r = await runScript(inThread(), source, input, async (d) => { asked.push(d.key); return { answers: { go: 0.9 }, cached: asked.length > 1 }; });
    expect(r).toMatchObject({ ok: true, mutations: [{ kind: "createTask", title: "Went" }] });
    expect(asked).toHaveLength(1);
    expect(r.decisions).toMatchObject([{ key: asked[0], questionIds: ["go"], stateBytes: 7, cached: false }]);
  });
});

// A worker that does one request at a time, as the page's does, on the
// test's clock: a run of "N" answers after N ms; "forever" never answers and
// holds the worker, as a loop the engine cannot stop does.
class Timed {
  listeners: Listener[] = [];
  private pending: WorkerRequest[] = [];
  private working = false;
  private terminated = false;
  addEventListener(type: string, l: Listener) { if (type === "message") this.listeners.push(l); }
  postMessage(req: WorkerRequest) { this.pending.push(req); this.work(); }
  terminate() { this.terminated = true; }
  private work() {
    const req = this.working || this.terminated ? undefined : this.pending.shift();
    if (!req || req.kind !== "run") return;
    this.working = true;
    if (req.code === "forever") return;
    setTimeout(() => {
      if (this.terminated) return;
      this.working = false;
      const data: WorkerReply = { id: req.id, kind: "run", result: JSON.stringify({ logs: [req.code], mutations: [] }) };
      this.listeners.forEach((l) => l({ data, preventDefault() {} }));
      this.work();
    }, Number(req.code));
  }
}

describe("the worker's end", () => {
  afterEach(() => { vi.useRealTimers(); });

  it.each([
    ["gives runs queued behind one another each their whole limit", ["70", "70", "70"], [["70", 70], ["70", 140], ["70", 210]], 1],
    ["stops a run that never ends at its limit and runs the next one on a new worker", ["forever", "30", "forever", "40"],
      [[TOO_LONG, 100], ["30", 130], [TOO_LONG, 230], ["40", 270]], 3],
  ] as const)("%s", async (_what, codes, settled, workers) => {
    vi.useFakeTimers({ now: 0 });
    let made = 0;
    const w = new ScriptWorker(() => { made++; return new Timed() as unknown as Worker; }, { run: 100, compile: 1000 });
    const seen: [string, number][] = [];
    const all = Promise.all(codes.map((c) => w.run(c, "{}").then((text) => {
      const r = JSON.parse(text) as { logs: string[]; error?: string };
      seen.push([r.error ?? r.logs[0], Date.now()]);
    })));
    await vi.advanceTimersByTimeAsync(1000);
    await all;
    expect(seen).toEqual(settled);
    expect(made).toBe(workers);
    expect(w.busy).toBe(false);
  });

  it("stops a run at the deadline, answers with the text and starts a new worker for the next", async () => {
    let n = 0;
    const silent = new ScriptWorker(() => {
      n++;
      // The first never answers; the second does.
      return new InThread(n === 1 ? () => null : host()) as unknown as Worker;
    }, { run: 50, compile: 1000 });
    expect(JSON.parse(await silent.run("for(;;){}", "{}")).error).toBe(TOO_LONG);
    expect(JSON.parse(await silent.run("fg.createTask('x')", JSON.stringify(input))).mutations).toHaveLength(1);
    expect(n).toBe(2);
  });

  it("answers a stopped run, and those waiting behind it, with the stop text", async () => {
    const w = new ScriptWorker(() => new InThread(() => null) as unknown as Worker);
    const pending = [w.run("x", "{}"), w.run("y", "{}")];
    expect(w.busy).toBe(true);
    w.stop();
    for (const p of pending) expect(JSON.parse(await p)).toEqual({ logs: [], mutations: [], error: STOPPED });
    expect(w.busy).toBe(false);
  });

  it("ends a regular expression the engine cannot interrupt, while this thread keeps running", async () => {
    const w = new ScriptWorker(() => thread as unknown as Worker, { run: 1500, compile: 1000 });
    let ticks = 0;
    const ticker = setInterval(() => ticks++, 50);
    const t0 = Date.now();
    const result = JSON.parse(await w.run("console.log('started'); /(a+)+$/.test('a'.repeat(40) + 'b');", JSON.stringify(input)));
    clearInterval(ticker);
    expect(result.error).toBe(TOO_LONG);
    expect(Date.now() - t0).toBeLessThan(5000);
    expect(ticks).toBeGreaterThan(10);
  }, 20_000);

  it("answers with the runtime's text when the engine cannot load, and loads again next time", async () => {
    let loads = 0;
    const handle = scriptHost({ compiler: async () => compile, engine: async () => { if (++loads === 1) throw new Error("404"); return runStream; } });
    const w = new ScriptWorker(() => new InThread(handle) as unknown as Worker);
    expect(JSON.parse(await w.run("1", "{}")).error).toBe(ENGINE_REQUIRED);
    expect(JSON.parse(await w.run("fg.createTask('x')", "{}")).mutations).toHaveLength(1);
  });
});

describe("source positions", () => {
  it("keeps an error without a line, and one the map cannot place, as it is", () => {
    expect(sourcePosition("Error: x", "{\"mappings\":\"AAAA\"}")).toBe("Error: x");
    expect(sourcePosition("Error: x (script:4)", "not a map")).toBe("Error: x (script:4)");
  });
});
