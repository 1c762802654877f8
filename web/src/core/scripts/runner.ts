// Running a Script from the page: its source compiled and run in the script
// worker, the decision rounds of the stream engine's loop, and the error's
// line put back into the source. A run the engine does not end in time, or
// one the user stops, ends the worker; the next request starts a new one.
import { runRounds, type DecisionProvider, type StreamRun } from "@ferngrove/stream-wasm/module";
import type { CompileOutcome, WorkerReply, WorkerRequest } from "./host";
import { compileFailure } from "./review";

// The engine's own text for a run stopped for its time, used for one the
// engine could not stop itself.
export const TOO_LONG = "This script ran too long and was stopped. Look for a loop that never ends.";
export const STOPPED = "This script was stopped before it finished.";
export const WORKER_FAILED = "The script runtime stopped unexpectedly.";

// Beyond the engine's own watchdog (8 s), so the engine answers first for
// everything it can stop. The first compile starts the compiler (14 MB of
// WebAssembly), which a busy machine takes long to do; the limit is only
// for a compiler that never answers.
export const RUN_DEADLINE_MS = 10_000;
export const COMPILE_DEADLINE_MS = 120_000;

type Request = { kind: "compile"; source: string } | { kind: "run"; code: string; input: string };
type Job = { id: number; body: Request; settle(reply: WorkerReply): void };

// The worker does one request at a time, so requests wait here and are
// handed over one by one: each one's limit then counts only its own time in
// the worker, not the time it waited behind another run.
export class ScriptWorker {
  private worker: Worker | null = null;
  private queue: Job[] = [];
  private current: { job: Job; timer: ReturnType<typeof setTimeout> } | null = null;
  private next = 0;

  constructor(
    private make: () => Worker = () => new Worker(new URL("./stream.worker.ts", import.meta.url), { type: "module", name: "ferngrove-stream-script" }),
    private deadlines = { run: RUN_DEADLINE_MS, compile: COMPILE_DEADLINE_MS },
  ) {}

  async compile(source: string): Promise<CompileOutcome> {
    const reply = await this.ask({ kind: "compile", source });
    if (reply.kind === "compile") return reply.outcome;
    throw new Error(reply.kind === "error" ? reply.error : WORKER_FAILED);
  }

  // The run's result as the engine's JSON text; a failure of the worker or
  // the engine's load is a result with that error, as the engine's own are.
  async run(code: string, input: string): Promise<string> {
    const reply = await this.ask({ kind: "run", code, input });
    if (reply.kind === "run") return reply.result;
    return JSON.stringify({ logs: [], mutations: [], error: reply.kind === "error" ? reply.error : WORKER_FAILED });
  }

  get busy(): boolean {
    return this.current !== null || this.queue.length > 0;
  }

  // Ends the worker and whatever it was doing or had waiting.
  stop(text = STOPPED): void {
    const jobs = this.current ? [this.current.job, ...this.queue] : [...this.queue];
    this.end();
    this.queue = [];
    for (const job of jobs) job.settle({ id: job.id, kind: "error", error: text });
  }

  private ask(body: Request): Promise<WorkerReply> {
    return new Promise<WorkerReply>((settle) => {
      this.queue.push({ id: ++this.next, body, settle });
      this.pump();
    });
  }

  private pump(): void {
    if (this.current) return;
    const job = this.queue.shift();
    if (!job) return;
    const worker = this.worker ?? this.start();
    const timer = setTimeout(() => this.fail(job, job.body.kind === "run" ? TOO_LONG : WORKER_FAILED), this.deadlines[job.body.kind]);
    this.current = { job, timer };
    worker.postMessage({ id: job.id, ...job.body } as WorkerRequest);
  }

  // The request in the worker did not come back (or took the worker down):
  // only it fails; a fresh worker takes the ones still waiting.
  private fail(job: Job, text: string): void {
    if (this.current?.job !== job) return;
    this.end();
    job.settle({ id: job.id, kind: "error", error: text });
    this.pump();
  }

  private end(): void {
    if (this.current) clearTimeout(this.current.timer);
    this.current = null;
    const worker = this.worker;
    this.worker = null;
    worker?.terminate();
  }

  private start(): Worker {
    const worker = this.make();
    worker.addEventListener("message", (e: MessageEvent<WorkerReply>) => {
      const at = this.current;
      if (this.worker !== worker || !at || at.job.id !== e.data.id) return;
      clearTimeout(at.timer);
      this.current = null;
      at.job.settle(e.data);
      this.pump();
    });
    worker.addEventListener("error", (e) => {
      e.preventDefault();
      if (this.worker !== worker) return;
      // A worker that fails with nothing in it is dropped, so the next
      // request does not wait on a dead one.
      if (this.current) this.fail(this.current.job, WORKER_FAILED);
      else this.end();
    });
    this.worker = worker;
    return worker;
  }
}

// ---- source positions ----------------------------------------------------

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// For each line of the compiled code (0-based), where its first mapped
// segment comes from in the source: 0-based line and column.
export function sourceLines(mappings: string): ({ line: number; column: number } | null)[] {
  const out: ({ line: number; column: number } | null)[] = [];
  let srcLine = 0;
  let srcCol = 0;
  for (const group of mappings.split(";")) {
    let first: { line: number; column: number } | null = null;
    for (const segment of group.split(",")) {
      if (!segment) continue;
      const fields: number[] = [];
      let value = 0;
      let shift = 0;
      for (const ch of segment) {
        const digit = B64.indexOf(ch);
        if (digit < 0) return out;
        value += (digit & 31) << shift;
        if (digit & 32) shift += 5;
        else {
          fields.push(value & 1 ? -(value >>> 1) : value >>> 1);
          value = 0;
          shift = 0;
        }
      }
      if (fields.length >= 4) {
        srcLine += fields[2];
        srcCol += fields[3];
        first ??= { line: srcLine, column: srcCol };
      }
    }
    out.push(first);
  }
  return out;
}

// The engine names the compiled code's line ("(script:12)"); the screen
// points into the source ("(script:3:5)", 1-based).
export function sourcePosition(error: string, map: string): string {
  return error.replace(/\(script:(\d+)\)/g, (whole, n: string) => {
    let lines: ReturnType<typeof sourceLines>;
    try {
      lines = sourceLines(String((JSON.parse(map) as { mappings?: unknown }).mappings ?? ""));
    } catch {
      return whole;
    }
    // A line that maps nothing (a helper the compiler added) takes the
    // nearest mapped line above it.
    for (let i = Number(n) - 1; i >= 0; i--) {
      const at = lines[i];
      if (at) return `(script:${at.line + 1}:${at.column + 1})`;
    }
    return whole;
  });
}

// ---- a whole run -----------------------------------------------------------

export async function runScript(
  worker: Pick<ScriptWorker, "compile" | "run">,
  source: string,
  input: Record<string, unknown>,
  provider?: DecisionProvider,
): Promise<StreamRun> {
  let compiled: CompileOutcome;
  try {
    compiled = await worker.compile(source);
  } catch (e) {
    return { ok: false, mutations: [], logs: [], error: e instanceof Error ? e.message : String(e), decisions: [] };
  }
  if ("messages" in compiled) return { ok: false, mutations: [], logs: [], error: compileFailure(compiled.messages), decisions: [] };
  let run: StreamRun;
  try {
    run = await runRounds((code, text) => worker.run(code, text), compiled.code, input, provider);
  } catch (e) {
    // A decision the provider could not answer.
    return { ok: false, mutations: [], logs: [], error: e instanceof Error ? e.message : String(e), decisions: [] };
  }
  return run.error === undefined ? run : { ...run, error: sourcePosition(run.error, compiled.map) };
}
