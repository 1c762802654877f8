// The create dialog's preview: asked 200 ms after the last change of the
// form, and only the answer to the latest change is shown, however the
// answers arrive.
import { toProjectError, type CreateProjectRequest, type PlannedProject } from "../../core/projects/client";

export const PREVIEW_DELAY_MS = 200;

export type PreviewState =
  | { kind: "none" }
  | { kind: "pending" }
  | { kind: "ready"; planned: PlannedProject }
  | { kind: "error"; message: string };

export interface PreviewTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}
const realTimers: PreviewTimers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as number) };

export function previewer(
  plan: (request: CreateProjectRequest) => Promise<PlannedProject>,
  show: (state: PreviewState) => void,
  timers: PreviewTimers = realTimers,
) {
  let latest = 0;
  let timer: unknown;
  const cancel = () => { latest++; if (timer !== undefined) timers.clear(timer); timer = undefined; };
  return {
    change(request: CreateProjectRequest | null) {
      cancel();
      if (!request) { show({ kind: "none" }); return; }
      const mine = latest;
      show({ kind: "pending" });
      timer = timers.set(() => {
        timer = undefined;
        plan(request).then(
          (planned) => { if (mine === latest) show({ kind: "ready", planned }); },
          (e) => { if (mine === latest) show({ kind: "error", message: toProjectError(e).message }); },
        );
      }, PREVIEW_DELAY_MS);
    },
    dispose: cancel,
  };
}
