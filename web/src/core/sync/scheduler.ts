// Catch-up scheduling: a tick asks the service, in one heads request for
// all usable collections, which ones moved; those, those whose last sync
// failed and those with changes waiting in the outbox are queued and synced
// in batches. The period between ticks starts at 30 s and doubles up to
// 300 s while nothing changes; any moved cursor or local commit brings it
// back to 30 s.
import type { SyncClock } from "./clock";

export const BASE_PERIOD_MS = 30_000;
export const MAX_PERIOD_MS = 300_000;
export const VISIBLE_WAIT_MS = 15_000;
export const VISIBLE_JITTER_MS = 3_000;
export const START_DELAY_MS = 1_000;
export const BATCH_SIZE = 32;

export interface SchedulerHost {
  clock: SyncClock;
  // Usable collections with their cursors: what a tick asks heads for.
  cursors(): Map<string, number>;
  // Every enabled collection's cursor (to see whether any moved).
  allCursors(): Map<string, number>;
  heads(cursors: Map<string, number>): Promise<Set<string>>;
  // Collections whose last sync failed (held with a reason), usable or not.
  failed(): string[];
  // Collections with local changes not pushed yet (read from the outbox,
  // which is written in the transaction of the change itself).
  pending(): Promise<Iterable<string>>;
  isHeld(collection: string): boolean;
  behind(collection: string): boolean;
  // One batch, synced with retryBlocked false; throws the batch's failure.
  sync(collections: string[]): Promise<void>;
  isHalting(e: unknown): boolean;
  visible(): boolean;
  realtimeConnected(): boolean;
  // A tick's failure that is not a halt (logged by the host).
  report?(e: unknown): void;
}

export class CatchUpScheduler {
  period = BASE_PERIOD_MS;
  // The periods a tick was scheduled with, for inspection.
  readonly history: number[] = [];
  private timer: unknown = null;
  private startTimer: unknown = null;
  private running = false;
  private stopped = true;
  private queued = new Set<string>();
  private committed = false;
  private lastCheck = 0;

  constructor(private readonly host: SchedulerHost) {}

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.period = BASE_PERIOD_MS;
    this.lastCheck = this.host.clock.now();
    this.schedule();
    // A commit made while stopped was not queued: before the start's own
    // sync ended (a view writes once the collections it asked for are
    // usable, which may be earlier), or with automatic delivery off. Its
    // change waits in the outbox and goes out now, not at the next commit
    // of the same collection.
    void this.queuePending();
  }

  private async queuePending(): Promise<void> {
    try {
      const pending = await this.host.pending();
      if (!this.stopped) this.enqueue(pending);
    } catch (e) {
      if (this.host.isHalting(e)) this.stop();
      else this.host.report?.(e);
    }
  }

  stop(): void {
    this.stopped = true;
    this.clear();
    if (this.startTimer !== null) this.host.clock.clearTimeout(this.startTimer);
    this.startTimer = null;
    this.queued.clear();
  }

  get active(): boolean {
    return !this.stopped;
  }

  private clear() {
    if (this.timer !== null) this.host.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  // The wait before the next tick: the period, shortened while the page is
  // visible and no real-time channel carries hints.
  private wait(): number {
    if (!this.host.realtimeConnected() && this.host.visible()) {
      return Math.min(this.period, VISIBLE_WAIT_MS + Math.floor(this.host.clock.random() * VISIBLE_JITTER_MS));
    }
    return this.period;
  }

  private schedule() {
    if (this.stopped) return;
    this.clear();
    this.history.push(this.period);
    this.timer = this.host.clock.setTimeout(() => void this.tick(), this.wait());
  }

  // A local commit: the written collections go out soon and the period
  // starts again.
  localCommit(collections: Iterable<string>): void {
    if (this.stopped) return;
    this.committed = true;
    this.period = BASE_PERIOD_MS;
    this.enqueue(collections);
    this.schedule();
  }

  // A remote hint: only collections that are not held are queued.
  remoteHint(collections: Iterable<string>): void {
    if (this.stopped) return;
    this.period = BASE_PERIOD_MS;
    this.enqueue([...collections].filter((c) => !this.host.isHeld(c)));
    this.schedule();
  }

  // Coming online, or visible after a while: check now.
  wake(reason: "online" | "visible"): void {
    if (this.stopped) return;
    if (reason === "visible" && this.host.clock.now() - this.lastCheck <= VISIBLE_WAIT_MS) return;
    this.period = BASE_PERIOD_MS;
    this.clear();
    void this.tick();
  }

  // The real-time channel went away: the pending wait shortens.
  realtimeLost(): void {
    if (!this.stopped) this.schedule();
  }

  async tick(): Promise<void> {
    if (this.stopped) return;
    this.timer = null;
    this.lastCheck = this.host.clock.now();
    const before = this.host.allCursors();
    const committedBefore = this.committed;
    this.committed = false;
    try {
      const usable = this.host.cursors();
      const ahead = usable.size ? await this.host.heads(usable) : new Set<string>();
      if (this.stopped) return;
      // The outbox as well: a change whose commit left the queue (a batch
      // that failed clears it) still goes out, at this tick.
      const pending = await this.host.pending();
      if (this.stopped) return;
      this.enqueue([...ahead, ...this.host.failed(), ...pending]);
      await this.drain();
    } catch (e) {
      if (this.host.isHalting(e)) { this.stop(); return; }
      this.host.report?.(e);
    }
    if (this.stopped) return;
    const after = this.host.allCursors();
    const moved = [...after].some(([c, n]) => before.get(c) !== n);
    this.period = moved || committedBefore || this.committed ? BASE_PERIOD_MS : Math.min(this.period * 2, MAX_PERIOD_MS);
    this.schedule();
  }

  private enqueue(collections: Iterable<string>) {
    for (const c of collections) this.queued.add(c);
    if (this.queued.size === 0 || this.running || this.startTimer !== null || this.stopped) return;
    this.startTimer = this.host.clock.setTimeout(() => {
      this.startTimer = null;
      void this.drain().catch((e) => {
        if (this.host.isHalting(e)) this.stop();
        else this.host.report?.(e);
      });
    }, START_DELAY_MS);
  }

  // One run at a time, batches of 32. A held collection waits for the next
  // tick; one still behind its observed head goes again. A failure that is
  // not a halt leaves the rest for the next tick.
  private async drain(): Promise<void> {
    if (this.running) return;
    this.running = true;
    try {
      for (let round = 0; this.queued.size && !this.stopped && round < 16; round++) {
        const batch = [...this.queued].slice(0, BATCH_SIZE);
        for (const c of batch) this.queued.delete(c);
        try {
          await this.host.sync(batch);
        } catch (e) {
          if (this.host.isHalting(e)) throw e;
          this.queued.clear();
          this.host.report?.(e);
          return;
        }
        for (const c of batch) if (!this.host.isHeld(c) && this.host.behind(c)) this.queued.add(c);
        for (const c of batch) if (this.host.isHeld(c)) this.queued.delete(c);
      }
    } finally {
      this.running = false;
    }
  }
}
