// Shows the reminders of the user's events as desktop (or page)
// notifications while the workspace is open. With several windows open only
// one of them reminds: the one holding the reminder lock, which passes to
// another window when it closes.
import { onCleanup, onMount } from "solid-js";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { NOTIFICATION_PREFS_KEY } from "../../core/storage/keys";
import { readLocal } from "../../platform/storage";
import { platform } from "../../platform/platform";
import { ReminderScheduler } from "./reminders";

export const REMINDER_LOCK = "fg-event-reminders";

// The user's choice in the notification preferences (on unless turned off).
export function calendarNotificationsOn(raw: string | null): boolean {
  try {
    const prefs = raw ? JSON.parse(raw) : null;
    return !(prefs && typeof prefs === "object" && prefs.calendar === false);
  } catch {
    return true;
  }
}

export function EventReminders() {
  const runtime = useOptionalWorkspace();
  onMount(() => {
    const events = runtime?.services.planning?.events;
    if (!runtime || !events) return;
    let scheduler: ReminderScheduler | null = null;
    let release: (() => void) | null = null;
    let ended = false;
    const begin = () => {
      if (ended) return;
      scheduler = new ReminderScheduler({
        now: () => Date.now(),
        occurrences: async (from, to) =>
          (await events.occurrences({ profileId: "human", from: new Date(from).toISOString(), to: new Date(to).toISOString() })).occurrences,
        show: (r) => {
          if (!calendarNotificationsOn(readLocal(NOTIFICATION_PREFS_KEY))) return;
          void platform.notifications.schedule({ id: r.key, title: r.title, body: r.body, group: "calendar" }).catch((e: unknown) =>
            console.warn("[ferngrove] A reminder could not be shown", e));
        },
        setTimer: (run, ms) => setTimeout(run, ms),
        clearTimer: (t) => clearTimeout(t as ReturnType<typeof setTimeout>),
      });
      void scheduler.look();
    };
    const off = runtime.services.changes.subscribe((names) => { if (names.has("events")) void scheduler?.look(); });
    const locks = (navigator as Navigator & { locks?: LockManager }).locks;
    if (locks?.request) {
      void locks.request(REMINDER_LOCK, () => new Promise<void>((resolve) => { release = resolve; begin(); })).catch(() => begin());
    } else begin();
    onCleanup(() => {
      ended = true;
      off();
      scheduler?.stop();
      release?.();
    });
  });
  return null;
}
