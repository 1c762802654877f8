// Annotation saves, one after another in the order they were made. A save
// that fails stops the queue where it is, so nothing later is written over
// it out of order; retry starts again from the failed one.
export const UNSAVED_BEFORE_RELOAD = "Unsaved Reader annotations must be retried before reload";

export type QueueState = "saved" | "saving" | "failed";

export class SaveQueue {
  private work: { label: string; run: () => Promise<void> }[] = [];
  private running: Promise<void> | null = null;
  private state: QueueState = "saved";
  private lastError: unknown = null;

  constructor(private onState: (state: QueueState, error: unknown) => void = () => undefined) {}

  get current(): QueueState {
    return this.state;
  }
  get error(): unknown {
    return this.lastError;
  }
  get unsaved(): number {
    return this.work.length;
  }

  add(label: string, run: () => Promise<void>): Promise<void> {
    this.work.push({ label, run });
    return this.state === "failed" ? Promise.resolve() : this.drain();
  }

  retry(): Promise<void> {
    if (this.state !== "failed") return this.running ?? Promise.resolve();
    return this.drain();
  }

  // Reading the annotations again would drop what is still waiting.
  checkReload(): void {
    if (this.work.length) throw new Error(UNSAVED_BEFORE_RELOAD);
  }

  // Everything written, or the first failure.
  async flush(): Promise<void> {
    if (this.state === "failed") await this.retry();
    else if (this.running) await this.running;
    if (this.state === "failed") throw this.lastError instanceof Error ? this.lastError : new Error(String(this.lastError));
  }

  private set(state: QueueState, error: unknown = null): void {
    this.state = state;
    this.lastError = error;
    this.onState(state, error);
  }

  private drain(): Promise<void> {
    if (this.running) return this.running;
    this.set("saving");
    this.running = (async () => {
      while (this.work.length) {
        try {
          await this.work[0].run();
          this.work.shift();
        } catch (e) {
          this.running = null;
          this.set("failed", e);
          return;
        }
      }
      this.running = null;
      this.set("saved");
    })();
    return this.running;
  }
}
