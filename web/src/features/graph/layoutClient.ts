// Runs layouts in a worker. A layout asked for while another runs wins: the
// worker busy with the older one is ended (a simulation cannot be stopped
// half-way), and the older request's answer never arrives.
import type { LayoutInput, LayoutResult } from "./layout";

export const LAYOUT_FAILED = "The graph's layout could not be computed.";
export const LAYOUT_SUPERSEDED = "superseded";

export class LayoutWorker {
  private worker: Worker | null = null;
  private busy: { id: number; reject(e: Error): void } | null = null;
  private next = 0;

  constructor(private make: () => Worker = () => new Worker(new URL("./layout.worker.ts", import.meta.url), { type: "module" })) {}

  run(input: LayoutInput): Promise<LayoutResult> {
    if (this.busy) {
      this.busy.reject(new Error(LAYOUT_SUPERSEDED));
      this.stop();
    }
    const id = ++this.next;
    const worker = (this.worker ??= this.make());
    return new Promise<LayoutResult>((resolve, reject) => {
      this.busy = { id, reject };
      const done = () => {
        worker.removeEventListener("message", onMessage);
        worker.removeEventListener("error", onError);
        if (this.busy?.id === id) this.busy = null;
      };
      const onMessage = (e: MessageEvent<{ id: number; positions?: Float64Array; connectedRadius?: number; error?: string }>) => {
        if (e.data.id !== id) return;
        done();
        if (e.data.positions) resolve({ positions: e.data.positions, connectedRadius: e.data.connectedRadius ?? 0 });
        else reject(new Error(LAYOUT_FAILED));
      };
      const onError = (e: Event) => {
        e.preventDefault();
        done();
        this.stop();
        reject(new Error(LAYOUT_FAILED));
      };
      worker.addEventListener("message", onMessage);
      worker.addEventListener("error", onError);
      worker.postMessage({ id, input });
    });
  }

  stop(): void {
    this.worker?.terminate();
    this.worker = null;
    this.busy = null;
  }
}
