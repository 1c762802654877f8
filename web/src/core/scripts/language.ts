// The page's side of the script language service worker.
import type { Formatted } from "./format";

export const FORMAT_FAILED = "Could not format this script.";

export class LanguageService {
  private worker: Worker | null = null;
  private next = 0;
  private waiting = new Map<number, (r: Formatted | { error: string }) => void>();

  constructor(private make: () => Worker = () => new Worker(new URL("./language.worker.ts", import.meta.url), { type: "module", name: "ferngrove-stream-script-language" })) {}

  format(source: string, cursor: number): Promise<Formatted> {
    const id = ++this.next;
    const worker = this.worker ?? this.start();
    return new Promise((resolve, reject) => {
      this.waiting.set(id, (r) => ("error" in r ? reject(new Error(FORMAT_FAILED, { cause: r.error })) : resolve(r)));
      worker.postMessage({ id, source, cursor });
    });
  }

  dispose(): void {
    this.worker?.terminate();
    this.worker = null;
    for (const settle of this.waiting.values()) settle({ error: FORMAT_FAILED });
    this.waiting.clear();
  }

  private start(): Worker {
    const worker = this.make();
    worker.addEventListener("message", (e: MessageEvent<{ id: number } & (Formatted | { error: string })>) => {
      const settle = this.waiting.get(e.data.id);
      this.waiting.delete(e.data.id);
      settle?.(e.data);
    });
    worker.addEventListener("error", (e) => {
      e.preventDefault();
      this.dispose();
    });
    this.worker = worker;
    return worker;
  }
}
