// The routine runner's schedule while the application runs: every minute,
// and at once when Today asks after an approval or a pause, the automations
// whose slot has come run (one window at a time, through a Web Lock).
import type { WorkflowsService } from "../../core/data/workflows";

export const RECHECK_EVENT = "fg:automations-recheck";
export const RUNNER_LOCK = "fg-routine-automations";
const EVERY_MS = 60_000;

export function recheckAutomations(): void {
  window.dispatchEvent(new Event(RECHECK_EVENT));
}

type Locks = { request(name: string, options: { ifAvailable: boolean }, run: (lock: unknown) => Promise<void>): Promise<void> };

// Starts the runner; the returned function stops it.
export function startRunner(workflows: WorkflowsService, locks: Locks | undefined = (navigator as { locks?: Locks }).locks): () => void {
  let busy = false;
  let again = false;
  const once = async () => {
    if (busy) { again = true; return; }
    busy = true;
    try {
      do {
        again = false;
        const run = () => workflows.runDue().then(() => undefined);
        // Without locks (an old engine) this window runs alone.
        await (locks ? locks.request(RUNNER_LOCK, { ifAvailable: true }, (lock) => (lock ? run() : Promise.resolve())) : run());
      } while (again);
    } catch (e) {
      console.warn("[ferngrove] Routine automations could not run", e);
    } finally {
      busy = false;
    }
  };
  const timer = setInterval(() => void once(), EVERY_MS);
  const onRecheck = () => void once();
  window.addEventListener(RECHECK_EVENT, onRecheck);
  void once();
  return () => {
    clearInterval(timer);
    window.removeEventListener(RECHECK_EVENT, onRecheck);
  };
}
