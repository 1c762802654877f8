// Wakes the Ferns on their schedules while the app runs: each minute, a
// Fern whose slot has come since this app started and since its last wake
// is woken once; slots that passed while the app was closed are let go.
import type { FernService } from "../../core/data/oru/ferns";
import type { ConversationService } from "./conversation";
import { clockLabel, wakeSlot } from "./schedule";

export const WOKEN_KEY = "fg_oru_ferns_woken";
const TICK_MS = 60_000;

export const wakeText = (name: string, time: string) => `Good time for your scheduled check-in, ${name} (${clockLabel(time)}).`;

// The services are asked for at the first tick that needs them, so an app
// without scheduled Ferns loads nothing for this.
export function startFernWaker(ferns: () => Promise<FernService>, service: () => Promise<ConversationService>,
  options: { now?: () => Date; storage?: Pick<Storage, "getItem" | "setItem"> } = {}) {
  const now = options.now ?? (() => new Date());
  const storage = options.storage ?? localStorage;
  const startedAt = now();
  const woken = (): Record<string, string> => {
    try { return JSON.parse(storage.getItem(WOKEN_KEY) ?? "{}") as Record<string, string>; } catch { return {}; }
  };
  let busy = false;
  const tick = async () => {
    if (busy) return;
    busy = true;
    try {
      for (const f of await (await ferns()).list({ hidden: true })) {
        const last = woken()[f.id];
        const slot = wakeSlot(f, now(), startedAt, last ? new Date(last) : null);
        if (!slot || !f.schedule) continue;
        if (await (await service()).wake(f.conversationId, `wake-${f.id}-${slot.toISOString()}`, wakeText(f.name, f.schedule.time), slot.toISOString()))
          storage.setItem(WOKEN_KEY, JSON.stringify({ ...woken(), [f.id]: slot.toISOString() }));
      }
    } catch {
      // Tried again at the next tick.
    } finally {
      busy = false;
    }
  };
  const timer = setInterval(() => void tick(), TICK_MS);
  return { tick, stop: () => clearInterval(timer) };
}
