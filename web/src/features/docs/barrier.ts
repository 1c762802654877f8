// The assistant's hand-over: before it writes the stored Doc the editor
// stops editing and saves what it holds; after, it reads the stored Doc
// back. An action is handled once: a repeated start is ignored.
import { ORU_BARRIER_FINISH_EVENT, ORU_BARRIER_START_EVENT } from "../../core/events";
import { log } from "../../platform/log";

export const BARRIER_NOTICE = "Oru is updating this document";
export const BARRIER_FAILED = "Pending local changes could not be saved before Oru acted.";

export interface BarrierHost {
  // Whether the Doc may be handed over (open, editable, not shared).
  active(): boolean;
  lock(text: string): void;
  unlock(): void;
  saveTitle(): Promise<void>;
  flush(): Promise<void>;
  // Read the stored Doc back; throws the text to show when it cannot.
  reopen(): Promise<void>;
}

interface StartDetail { actionId?: unknown; waitUntil?: unknown }

export class OruBarrier {
  private readonly actions = new Map<string, "active" | "failed">();
  private readonly seen = new Set<string>();

  constructor(private readonly host: BarrierHost) {}

  start(detail: StartDetail): void {
    const id = typeof detail?.actionId === "string" ? detail.actionId : "";
    if (!id || this.seen.has(id) || !this.host.active()) return;
    this.seen.add(id);
    this.actions.set(id, "active");
    this.host.lock(BARRIER_NOTICE);
    const flushed = (async () => {
      await this.host.saveTitle();
      await this.host.flush();
    })().catch((e) => {
      this.actions.set(id, "failed");
      this.host.lock(BARRIER_FAILED);
      throw e;
    });
    if (typeof detail.waitUntil === "function") detail.waitUntil(flushed);
    else void flushed.catch(() => undefined);
  }

  async finish(detail: { actionId?: unknown }): Promise<void> {
    const id = typeof detail?.actionId === "string" ? detail.actionId : "";
    const state = this.actions.get(id);
    if (!state) return;
    this.actions.delete(id);
    if (state === "failed") return;
    try {
      await this.host.reopen();
      if (![...this.actions.values()].length) this.host.unlock();
    } catch (e) {
      log.warn("Doc reconcile after Oru failed:", e);
      this.host.lock(e instanceof Error ? e.message : String(e));
    }
  }

  attach(target: Window): () => void {
    const onStart = (e: Event) => this.start((e as CustomEvent<StartDetail>).detail ?? {});
    const onFinish = (e: Event) => void this.finish((e as CustomEvent<{ actionId?: unknown }>).detail ?? {});
    target.addEventListener(ORU_BARRIER_START_EVENT, onStart);
    target.addEventListener(ORU_BARRIER_FINISH_EVENT, onFinish);
    return () => {
      target.removeEventListener(ORU_BARRIER_START_EVENT, onStart);
      target.removeEventListener(ORU_BARRIER_FINISH_EVENT, onFinish);
    };
  }
}
