// When an editor's saves run: one write 500 ms after the last edit, at once
// on a flush, never two at a time, and while an edit waits a hold on the
// window so that closing it writes first. What a write does is the editor's
// saver's own; a write that failed marks the edit as still waiting.
import { holdUntilWritten } from "../../platform/bridge/closing";

export const SAVE_DELAY_MS = 500;

export interface ScheduleHooks {
  // Nothing is left to save.
  idle?(): void;
  schedule?: (run: () => void, ms: number) => unknown;
  cancel?: (handle: unknown) => void;
}

export class SaveSchedule {
  private timer: unknown = null;
  private running: Promise<void> | null = null;
  private dirty = false;
  private closed = false;
  private release: (() => void) | null = null;

  constructor(private write: () => Promise<void>, private hooks: ScheduleHooks) {}

  get pending(): boolean {
    return this.dirty || this.timer !== null || this.running !== null;
  }

  edited(): void {
    if (this.closed) return;
    this.dirty = true;
    this.release ??= holdUntilWritten(() => this.flush());
    this.clearTimer();
    const schedule = this.hooks.schedule ?? ((run, ms) => setTimeout(run, ms));
    this.timer = schedule(() => {
      this.timer = null;
      void this.flush();
    }, SAVE_DELAY_MS);
  }

  // The edit is still to be written (its write failed), without a timer:
  // the next edit or flush writes it.
  keep(): void {
    this.dirty = true;
  }

  // Writes now what waits (after a write under way).
  async flush(): Promise<void> {
    this.clearTimer();
    while (this.running) await this.running;
    if (!this.dirty) {
      this.letGo();
      return;
    }
    this.dirty = false;
    this.running = this.write().finally(() => (this.running = null));
    await this.running;
    if (!this.pending) {
      this.letGo();
      this.hooks.idle?.();
    }
  }

  // Runs a write of the editor's own after what waits and in its turn, so
  // that no other write of this editor runs beside it (each would start
  // from the stored version the other replaces). Its failure is the
  // caller's; the edits keep their schedule either way.
  async exclusive<T>(work: () => Promise<T>): Promise<T> {
    await this.flush();
    while (this.running) await this.running;
    const done = work();
    const turn = done.then(() => undefined, () => undefined);
    this.running = turn;
    void turn.finally(() => {
      if (this.running === turn) this.running = null;
    });
    return done;
  }

  // The screen closes: what waits is written, nothing after (a write that
  // failed keeps its hold, so closing the window tries it once more).
  async close(): Promise<void> {
    await this.flush();
    this.closed = true;
  }

  private letGo() {
    this.release?.();
    this.release = null;
  }

  private clearTimer() {
    if (this.timer === null) return;
    (this.hooks.cancel ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>)))(this.timer);
    this.timer = null;
  }
}
