// Delivery of the shell's "voice:live" events to the live-dictation
// session they belong to. Events can arrive before the session's handler is
// registered (the native side starts sending as soon as the session number
// exists), so they are held per session until it registers.
import { loadVoiceShell, type VoiceShell } from "./shell";
import type { UnlistenFn } from "../shell/global";

export const LIVE_VOICE_EVENT = "voice:live";
export const LIVE_HELD_PER_SESSION = 256;

export type LiveState = "preparing" | "listening" | "ended" | "cancelled" | (string & {});

export type LiveVoiceEvent =
  | { session: number; type: "state"; state: LiveState }
  | { session: number; type: "error"; code: string; message: string }
  | { session: number; type: "draft"; text: string; startMs: number; endMs: number }
  | { session: number; type: "final"; text: string; startMs: number; endMs: number; words?: unknown[] }
  | { session: number; type: "level"; level: number };

export type LiveVoiceHandler = (event: LiveVoiceEvent) => void;

export function isLiveVoiceEvent(p: unknown): p is LiveVoiceEvent {
  if (typeof p !== "object" || p === null || Array.isArray(p)) return false;
  const o = p as Record<string, unknown>;
  return typeof o.session === "number" && Number.isFinite(o.session) && typeof o.type === "string";
}

export class LiveVoiceBridge {
  private handlers = new Map<number, LiveVoiceHandler>();
  private held = new Map<number, LiveVoiceEvent[]>();
  private subscription: Promise<UnlistenFn> | undefined;

  constructor(private readonly shell: Pick<VoiceShell, "listen">) {}

  // Called when a live session starts. The first success stays for the life
  // of the page; a failure is forgotten so the next session tries again.
  ensureSubscribed(): Promise<void> {
    if (!this.subscription) {
      const attempt = this.shell.listen<unknown>(LIVE_VOICE_EVENT, (e) => this.deliver(e.payload));
      this.subscription = attempt;
      attempt.catch(() => { if (this.subscription === attempt) this.subscription = undefined; });
    }
    return this.subscription.then(() => undefined);
  }

  // Registers the session's handler; what arrived for it before is replayed
  // first, in arrival order. The returned function removes the handler.
  register(session: number, handler: LiveVoiceHandler): () => void {
    this.handlers.set(session, handler);
    const waiting = this.held.get(session);
    this.held.delete(session);
    if (waiting) for (const e of waiting) {
      if (this.handlers.get(session) !== handler) break;
      handler(e);
    }
    return () => { if (this.handlers.get(session) === handler) this.handlers.delete(session); };
  }

  heldCount(session: number): number {
    return this.held.get(session)?.length ?? 0;
  }

  private deliver(payload: unknown): void {
    if (!isLiveVoiceEvent(payload)) return;
    const handler = this.handlers.get(payload.session);
    if (handler) { handler(payload); return; }
    let queue = this.held.get(payload.session);
    if (!queue) { queue = []; this.held.set(payload.session, queue); }
    if (queue.length < LIVE_HELD_PER_SESSION) queue.push(payload);
  }
}

export function createLiveVoiceBridge(load: () => Promise<VoiceShell | null>): Promise<LiveVoiceBridge | null> {
  return load().then((shell) => (shell ? new LiveVoiceBridge(shell) : null), () => null);
}

let bridge: Promise<LiveVoiceBridge | null> | undefined;

// One bridge per page, shared by concurrent first uses; nothing where the
// shell is absent.
export function liveVoiceBridge(): Promise<LiveVoiceBridge | null> {
  bridge ??= createLiveVoiceBridge(loadVoiceShell);
  return bridge;
}
