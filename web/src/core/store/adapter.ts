// What every area's adapter of the record store engine does first: load the
// engine through its handle (failing with the area's context in front of
// the handle's message) and check that every operation the area needs is
// there, so an old engine fails loudly before any work instead of
// half-working.
import type { StoreModule, StoreOperation } from "@ferngrove/store-wasm";
import { bindOperations as bindEngineOperations, requiresUpdated } from "@ferngrove/store-wasm/module";
import type { WasmHandle } from "../engines/loadWasm";

export interface AreaSpec<Op extends string> {
  // The area's name as its messages give it ("V2 workspace").
  area: string;
  // The context given to the engine handle ("V2 workspace requires store-WASM").
  context: string;
  operations: readonly Op[];
  // "require" after a plural name ("V2 workflows require updated store-WASM").
  plural?: boolean;
  // Areas whose message leaves the operation's name out.
  withoutName?: boolean;
}

export type Operations<Op extends string> = { readonly [K in Op]: StoreOperation };

export function missingOperationMessage(spec: AreaSpec<string>, op: string): string {
  return requiresUpdated("store-WASM", spec.area, spec)(op);
}

// The operations of an area from a loaded module, or the area's message for
// the first one it lacks.
export function bindOperations<Op extends string>(module: StoreModule, spec: AreaSpec<Op>): Operations<Op> {
  return bindEngineOperations(module, spec.operations, requiresUpdated("store-WASM", spec.area, spec));
}

export async function loadOperations<Op extends string>(
  handle: WasmHandle<StoreModule>,
  spec: AreaSpec<Op>,
): Promise<Operations<Op>> {
  const module = (await handle.whenReady()) ?? handle.require(spec.context);
  return bindOperations(module, spec);
}

// JSON text in and out, as every record-taking operation answers; a result
// that is undefined ("nothing") becomes null.
export function json(value: unknown): string {
  return JSON.stringify(value);
}
export function parsed<T>(result: unknown): T {
  if (result === undefined || result === null) return null as T;
  return JSON.parse(result as string) as T;
}
export function optionalText(result: unknown): string | null {
  return result === undefined || result === null ? null : (result as string);
}
