// Temporal where the platform has it, else the polyfill, loaded only then
// (WebKitGTK's JavaScriptCore and Node 20 lack it).
import type { Temporal as TemporalNs } from "temporal-polyfill";

export type TemporalApi = typeof TemporalNs;

let loading: Promise<TemporalApi> | undefined;

export function loadTemporal(): Promise<TemporalApi> {
  const native = (globalThis as { Temporal?: TemporalApi }).Temporal;
  if (native) return Promise.resolve(native);
  loading ??= import("temporal-polyfill").then((m) => m.Temporal);
  return loading;
}
