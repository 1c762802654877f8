// The assistant's hand-over of a stored File an editor may hold open.
// Before the assistant writes the File it asks every open screen of it to
// stop editing and save what it holds, and waits for those saves; it writes
// only when they all went through. After, the screen reads the stored File
// back. Both sides meet through window events, so the assistant's host and
// the screens never import each other. An action is handled once: a
// repeated start is ignored.
import { ORU_BARRIER_FINISH_EVENT, ORU_BARRIER_START_EVENT } from "../events";
import { log } from "../../platform/log";

export const BARRIER_NOTICE = "Oru is updating this document";
export const BARRIER_FAILED = "Pending local changes could not be saved before Oru acted.";
// What the assistant reads when an open screen could not save first.
export const HAND_OVER_REFUSED = "the screen that has it open could not save its changes first, so nothing was changed";

// `fileId` names the File the action writes; a screen of another File
// stays as it is. The finish's `waitUntil` takes the screens' reading back,
// so the assistant answers once they show what it wrote.
export interface BarrierStart { actionId?: unknown; fileId?: unknown; waitUntil?: unknown }
export interface BarrierFinish { actionId?: unknown; fileId?: unknown; waitUntil?: unknown }

let actions = 0;

function pageTarget(): EventTarget | null {
  return typeof window === "undefined" ? null : window;
}

// Runs the assistant's write of one File inside the hand-over: open screens
// of it have saved what they hold before `write` starts, and read the File
// back after it ends, whether it wrote or failed.
export async function handOver<T>(fileId: string, write: () => Promise<T>, target: EventTarget | null = pageTarget()): Promise<T> {
  const actionId = `oru-action-${++actions}-${Date.now().toString(36)}`;
  const waits: Promise<unknown>[] = [];
  const waitUntil = (p: unknown) => void waits.push(Promise.resolve(p));
  target?.dispatchEvent(new CustomEvent(ORU_BARRIER_START_EVENT, { detail: { actionId, fileId, waitUntil } }));
  try {
    const settled = await Promise.allSettled(waits);
    if (settled.some((r) => r.status === "rejected")) throw new Error(HAND_OVER_REFUSED);
    return await write();
  } finally {
    const reads: Promise<unknown>[] = [];
    target?.dispatchEvent(new CustomEvent(ORU_BARRIER_FINISH_EVENT, { detail: { actionId, fileId, waitUntil: (p: unknown) => void reads.push(Promise.resolve(p)) } }));
    await Promise.allSettled(reads);
  }
}

export interface BarrierHost {
  fileId(): string;
  // Whether the File may be handed over now (open, editable, not live).
  active(): boolean;
  // Editing stops and `text` says why; `unlock` gives it back.
  lock(text: string): void;
  unlock(): void;
  // Saves what the screen holds (a changed title too); fails when it cannot.
  flush(): Promise<void>;
  // Reads the stored File back; throws the text to show when it cannot.
  reopen(): Promise<void>;
}

export class OruBarrier {
  private readonly actions = new Map<string, "active" | "failed">();
  private readonly seen = new Set<string>();

  constructor(private readonly host: BarrierHost) {}

  private mine(fileId: unknown) {
    return fileId === undefined || fileId === this.host.fileId();
  }

  start(detail: BarrierStart): void {
    const id = typeof detail?.actionId === "string" ? detail.actionId : "";
    if (!id || this.seen.has(id) || !this.mine(detail.fileId) || !this.host.active()) return;
    this.seen.add(id);
    this.actions.set(id, "active");
    this.host.lock(BARRIER_NOTICE);
    const flushed = this.host.flush().catch((e) => {
      this.actions.set(id, "failed");
      this.host.lock(BARRIER_FAILED);
      throw e;
    });
    if (typeof detail.waitUntil === "function") detail.waitUntil(flushed);
    else void flushed.catch(() => undefined);
  }

  // A failed hand-over only unregisters: editing stays off, its text shown.
  async finish(detail: BarrierFinish): Promise<void> {
    const id = typeof detail?.actionId === "string" ? detail.actionId : "";
    const state = this.actions.get(id);
    if (!state) return;
    this.actions.delete(id);
    if (state === "failed") return;
    try {
      await this.host.reopen();
      if (!this.actions.size) this.host.unlock();
    } catch (e) {
      log.warn("Reading a File back after Oru failed:", e);
      this.host.lock(e instanceof Error ? e.message : String(e));
    }
  }

  attach(target: EventTarget): () => void {
    const onStart = (e: Event) => this.start((e as CustomEvent<BarrierStart>).detail ?? {});
    const onFinish = (e: Event) => {
      const detail = (e as CustomEvent<BarrierFinish>).detail ?? {};
      const read = this.finish(detail);
      if (typeof detail.waitUntil === "function") detail.waitUntil(read);
    };
    target.addEventListener(ORU_BARRIER_START_EVENT, onStart);
    target.addEventListener(ORU_BARRIER_FINISH_EVENT, onFinish);
    return () => {
      target.removeEventListener(ORU_BARRIER_START_EVENT, onStart);
      target.removeEventListener(ORU_BARRIER_FINISH_EVENT, onFinish);
    };
  }
}
