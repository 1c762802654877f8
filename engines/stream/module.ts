// The stream engine as its importers see it: `runStream` and
// `validateOutcome` over the loaded module, and the round loop that runs a
// script again with the answers to the decisions it asked for.
import type { Arg, Engine } from "../glue/engine.js";
import { bindOperations, requiresUpdated } from "../glue/operations.js";

export const STREAM_LABEL = "ferngrove-stream-wasm";
export const STREAM_OPERATIONS = ["runStream", "validateOutcome"] as const;
export type StreamOperation = (typeof STREAM_OPERATIONS)[number];

export interface StreamModule {
  // The compiled script and the input's JSON text; the result's JSON text.
  runStream(code: string, input: string): string;
  // A result's JSON text and the input it ran on: {ok, problems}.
  validateOutcome(outcome: string, input: string): string;
}

export function createStreamModule(engine: Pick<Engine, "call" | "operations">): StreamModule {
  const names = new Set(engine.operations());
  const available = Object.fromEntries(
    STREAM_OPERATIONS.filter((op) => names.has(op)).map((op) => [op, (...args: Arg[]) => engine.call(op, ...args)]),
  );
  const ops = bindOperations(available, STREAM_OPERATIONS, requiresUpdated("stream-WASM", "Scripts"));
  return Object.freeze({
    runStream: (code: string, input: string) => ops.runStream(code, input) as string,
    validateOutcome: (outcome: string, input: string) => ops.validateOutcome(outcome, input) as string,
  });
}

export * from "./rounds.js";
