// Event reminders while the application runs: each occurrence whose event
// carries a reminder is due `reminder` minutes before its start (all-day
// events: before the day's local midnight). The scheduler looks ahead over
// the events, sleeps until the next reminder, and shows those that came due
// since it last looked, so a reminder is shown once, and none that fell due
// while the application was closed.
import type { Occurrence } from "../../core/model/planning";

export interface DueReminder {
  // One per occurrence and reminder setting.
  key: string;
  at: number;
  title: string;
  body: string;
}

// Far enough ahead for the longest reminder choice (a week before an
// all-day event) with a day to spare.
export const LOOKAHEAD_MS = 8 * 24 * 60 * 60_000;
// The longest sleep between looks: events changed on another device
// arrive without a change report while this window is idle in the
// background, and timers drift when the computer sleeps.
export const MAX_SLEEP_MS = 10 * 60_000;

const timeOf = (ms: number) => new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
const dayOf = (ms: number) => new Date(ms).toLocaleDateString(undefined, { weekday: "long", month: "long", day: "numeric" });

export function remindersOf(occurrences: readonly Occurrence[]): DueReminder[] {
  const out: DueReminder[] = [];
  for (const o of occurrences) {
    const minutes = o.event.reminder;
    if (typeof minutes !== "number" || !Number.isFinite(minutes) || minutes < 0) continue;
    const start = Date.parse(o.start);
    if (!Number.isFinite(start)) continue;
    const at = start - minutes * 60_000;
    const where = o.event.location ? ` · ${o.event.location}` : "";
    const body = o.allDay ? `All day, ${dayOf(start)}${where}` : `${minutes === 0 ? "Starts now" : `Starts at ${timeOf(start)}`}${where}`;
    out.push({ key: `${o.id}@${o.start}/${minutes}`, at, title: o.event.title || "Untitled event", body });
  }
  return out.sort((a, b) => a.at - b.at);
}

export interface ReminderHost {
  now(): number;
  // The occurrences between two instants.
  occurrences(from: number, to: number): Promise<readonly Occurrence[]>;
  show(r: DueReminder): void;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(t: unknown): void;
}

export class ReminderScheduler {
  private since: number;
  private timer: unknown = null;
  private shown = new Set<string>();
  private looking: Promise<void> | null = null;
  private again = false;
  private stopped = false;

  constructor(private host: ReminderHost) {
    this.since = host.now();
  }

  // Looks again now (the events changed); one look at a time, and a look
  // asked for during one runs after it.
  look(): Promise<void> {
    if (this.looking) {
      this.again = true;
      return this.looking;
    }
    this.looking = this.run().finally(() => {
      this.looking = null;
      if (this.again && !this.stopped) {
        this.again = false;
        void this.look();
      }
    });
    return this.looking;
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = null;
  }

  private async run() {
    if (this.stopped) return;
    const now = this.host.now();
    let list: DueReminder[];
    try {
      // From the earliest start whose reminder may fall after `since`.
      list = remindersOf(await this.host.occurrences(this.since, now + LOOKAHEAD_MS));
    } catch (e) {
      console.warn("[ferngrove] Event reminders could not read the calendar", e);
      list = [];
    }
    if (this.stopped) return;
    for (const r of list) {
      if (r.at > this.since && r.at <= now && !this.shown.has(r.key)) {
        this.shown.add(r.key);
        this.host.show(r);
      }
    }
    this.since = now;
    const next = list.find((r) => r.at > now);
    const sleep = Math.min(MAX_SLEEP_MS, next ? Math.max(0, next.at - now) + 50 : MAX_SLEEP_MS);
    if (this.timer !== null) this.host.clearTimer(this.timer);
    this.timer = this.host.setTimer(() => { this.timer = null; void this.look(); }, sleep);
  }
}
