// On-demand loading of the WebAssembly engines, with backoff after failures
// and a latch after too many.
import { log } from "../../platform/log";

export const MAX_ATTEMPTS = 6;
const BACKOFF_BASE_MS = 1_000;
const BACKOFF_MAX_MS = 30_000;

export interface WasmFailure {
  attempts: number;
  latched: boolean;
  error: unknown;
}

export interface WasmHandle<T> {
  whenReady(): Promise<T | undefined>;
  get(): T | undefined;
  ready(): boolean;
  attempted(): boolean;
  failure(): WasmFailure | undefined;
  require(context?: string): T;
  reset(): void;
}

// Loads shared by label: a pending or successful load is handed to every
// handle of that label; a failed one is dropped.
const shared = new Map<string, Promise<unknown>>();

let now: () => number = () => Date.now();
export function setWasmClockForTesting(clock: (() => number) | null): void {
  now = clock ?? (() => Date.now());
  shared.clear();
}

export function backoffMs(failures: number): number {
  return Math.min(BACKOFF_BASE_MS * 2 ** (failures - 1), BACKOFF_MAX_MS);
}

export function loadWasm<T>(loader: () => Promise<T>, label = "wasm module"): WasmHandle<T> {
  let module: T | undefined;
  let pending: Promise<T | undefined> | undefined;
  let failures = 0;
  let lastFailureAt = 0;
  let lastError: unknown;
  let latched = false;
  let epoch = 0;
  let tried = false;

  const start = (): Promise<T | undefined> => {
    tried = true;
    const mine = epoch;
    let load = shared.get(label) as Promise<T> | undefined;
    if (!load) {
      load = Promise.resolve().then(loader);
      shared.set(label, load);
      load.catch(() => { if (shared.get(label) === load) shared.delete(label); });
    }
    const p: Promise<T | undefined> = load.then(
      (m) => {
        if (mine !== epoch) return undefined;
        module = m;
        failures = 0;
        lastError = undefined;
        pending = undefined;
        return m;
      },
      (error: unknown) => {
        if (mine !== epoch) return undefined;
        pending = undefined;
        failures += 1;
        lastFailureAt = now();
        lastError = error;
        if (failures === 1) log.warn(`${label} failed to load; retrying with backoff (at most ${MAX_ATTEMPTS} attempts)`, error);
        if (failures >= MAX_ATTEMPTS) {
          latched = true;
          log.error(`${label} failed to load ${failures} times; giving up until the page is reloaded (or the handle is reset)`, error);
        }
        return undefined;
      },
    );
    pending = p;
    return p;
  };

  const backingOff = () => latched || (failures > 0 && now() - lastFailureAt < backoffMs(failures));

  return {
    whenReady() {
      if (module !== undefined) return Promise.resolve(module);
      if (pending) return pending;
      if (backingOff()) return Promise.resolve(undefined);
      return start();
    },
    get: () => module,
    ready: () => module !== undefined,
    attempted: () => tried,
    failure: () => (failures > 0 ? { attempts: failures, latched, error: lastError } : undefined),
    require(context?: string) {
      if (module !== undefined) return module;
      const text = `${label} is not available (build the wasm package, or this environment lacks wasm support)`;
      throw new Error(context ? `${context}: ${text}` : text, lastError !== undefined ? { cause: lastError } : undefined);
    },
    reset() {
      epoch += 1;
      module = undefined;
      pending = undefined;
      failures = 0;
      lastFailureAt = 0;
      lastError = undefined;
      latched = false;
      tried = false;
      shared.delete(label);
    },
  };
}

export const ENGINE_LABELS = [
  "@ferngrove/store-wasm",
  "ferngrove-render-wasm",
  "ferngrove-image-wasm",
  "ferngrove-oru-wasm",
  "ferngrove-stream-wasm",
  "ferngrove-merge-wasm",
] as const;
