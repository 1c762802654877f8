// What the script worker does with a request, apart from the worker's
// globals, so the same steps run under test: compile a script's TypeScript
// to the CommonJS the engine runs, and run it. The compiler and the engine
// are loaded on the first request that needs them; a failed load is
// answered with the runtime's text and tried again on the next request.
import type { CompileMessage } from "./review";

export type CompileOutcome = { code: string; map: string } | { messages: CompileMessage[] };

export interface ScriptTools {
  compile(source: string): Promise<CompileOutcome>;
  runStream(code: string, input: string): string;
}

export type WorkerRequest =
  | { id: number; kind: "compile"; source: string }
  | { id: number; kind: "run"; code: string; input: string };
export type WorkerReply =
  | { id: number; kind: "compile"; outcome: CompileOutcome }
  | { id: number; kind: "run"; result: string }
  | { id: number; kind: "error"; error: string };

export const ENGINE_REQUIRED = "The script runtime requires the stream engine, which could not be loaded.";
export const COMPILER_REQUIRED = "Scripts need their compiler, which could not be loaded.";

export function scriptHost(load: { compiler(): Promise<ScriptTools["compile"]>; engine(): Promise<ScriptTools["runStream"]> }) {
  let compiler: Promise<ScriptTools["compile"]> | null = null;
  let engine: Promise<ScriptTools["runStream"]> | null = null;
  const once = <T>(get: () => Promise<T>, text: string, forget: () => void) =>
    get().catch((e: unknown) => {
      forget();
      throw new Error(text, { cause: e });
    });
  return async (req: WorkerRequest): Promise<WorkerReply> => {
    try {
      if (req.kind === "compile") {
        compiler ??= once(load.compiler, COMPILER_REQUIRED, () => (compiler = null));
        return { id: req.id, kind: "compile", outcome: await (await compiler)(req.source) };
      }
      engine ??= once(load.engine, ENGINE_REQUIRED, () => (engine = null));
      return { id: req.id, kind: "run", result: (await engine)(req.code, req.input) };
    } catch (e) {
      return { id: req.id, kind: "error", error: e instanceof Error && e.message ? e.message : String(e) };
    }
  };
}

// esbuild's failure, as the screen's compile messages (its columns stay the
// compiler's: 0-based UTF-8 bytes of the line).
interface EsbuildMessage { text: string; location: { line: number; column: number; lineText: string } | null }
export function compileMessages(error: unknown): CompileMessage[] | null {
  const errors = (error as { errors?: EsbuildMessage[] } | null)?.errors;
  if (!Array.isArray(errors) || errors.length === 0) return null;
  return errors.map((m) => ({ text: m.text, location: m.location ? { line: m.location.line, column: m.location.column, lineText: m.location.lineText } : null }));
}

// The options every compile uses: TypeScript to CommonJS for the engine's
// interpreter (ES2020), with a source map so that an error's line in the
// compiled code can be found in the source.
export const COMPILE_OPTIONS = { loader: "ts", format: "cjs", target: "es2020", sourcemap: "external", sourcefile: "script.ts" } as const;
