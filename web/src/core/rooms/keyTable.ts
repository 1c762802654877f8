// The room transform worker's keys: receive keys per sender and generation
// with their expiry, the send key and its counter, and the limiter of
// missing-key reports. No WebRTC and no timers: the clock is handed in, so
// tests run it by hand.

export interface RoomKey<K = CryptoKey> {
  senderIndex: number;
  generation: number;
  key: K;
  salt: Uint8Array;
}

export type Clock = () => number;

// A sender keeps at most the newest three generations; older ones stay
// usable for this long after a newer one arrives, for frames already on the
// way.
export const KEPT_GENERATIONS = 3;
export const EXPIRY_GRACE_MS = 2_000;

interface SenderKeys<K> {
  byGeneration: Map<number, RoomKey<K>>;
  // Generations below `floor` go at `due`, or as soon as a frame of a
  // generation at or above `floor` opens.
  expiry: { floor: number; due: number } | null;
}

export class ReceiveKeys<K = CryptoKey> {
  private senders = new Map<number, SenderKeys<K>>();
  constructor(private now: Clock) {}

  set(key: RoomKey<K>): void {
    let s = this.senders.get(key.senderIndex);
    if (!s) {
      s = { byGeneration: new Map(), expiry: null };
      this.senders.set(key.senderIndex, s);
    }
    const newest = Math.max(-1, ...s.byGeneration.keys());
    s.byGeneration.set(key.generation, key);
    if (newest >= 0 && key.generation > newest) {
      s.expiry = { floor: key.generation, due: this.now() + EXPIRY_GRACE_MS };
    }
    if (s.byGeneration.size > KEPT_GENERATIONS) {
      const kept = [...s.byGeneration.keys()].sort((a, b) => b - a).slice(0, KEPT_GENERATIONS);
      for (const g of s.byGeneration.keys()) if (!kept.includes(g)) s.byGeneration.delete(g);
    }
  }

  // The key of (sender, generation), once a due expiry has been applied.
  get(senderIndex: number, generation: number): RoomKey<K> | undefined {
    const s = this.senders.get(senderIndex);
    if (!s) return undefined;
    if (s.expiry && this.now() >= s.expiry.due) this.expire(s);
    return s.byGeneration.get(generation);
  }

  // A frame of this generation opened: once the sender is past its floor,
  // older generations are not waited for any longer.
  opened(senderIndex: number, generation: number): void {
    const s = this.senders.get(senderIndex);
    if (s?.expiry && generation >= s.expiry.floor) this.expire(s);
  }

  private expire(s: SenderKeys<K>): void {
    const floor = s.expiry!.floor;
    for (const g of [...s.byGeneration.keys()]) if (g < floor) s.byGeneration.delete(g);
    s.expiry = null;
  }

  dropSender(senderIndex: number): void {
    this.senders.delete(senderIndex);
  }

  clear(): void {
    this.senders.clear();
  }

  generations(senderIndex: number): number[] {
    return [...(this.senders.get(senderIndex)?.byGeneration.keys() ?? [])].sort((a, b) => a - b);
  }
}

// The send key and the counter of its next frame.
//
// AES-GCM must never see one (key, nonce) twice, and the nonce is the key's
// salt with the counter: so the next counter of every (sender index,
// generation) is kept for the worker's whole life. A key installed again,
// after a reset or a switch to another key and back, continues where its
// counter stopped instead of starting again at 0.
export class SendKey<K = CryptoKey> {
  private current: RoomKey<K> | null = null;
  // The counter record of the current key, found once when it is set
  // rather than on every frame.
  private counter: { next: number } | null = null;
  private nextCounter = new Map<string, { next: number }>();

  set(key: RoomKey<K>): void {
    const id = key.senderIndex + ":" + key.generation;
    let c = this.nextCounter.get(id);
    if (!c) {
      c = { next: 0 };
      this.nextCounter.set(id, c);
    }
    this.current = key;
    this.counter = c;
  }

  clear(): void {
    this.current = null;
    this.counter = null;
  }

  get key(): RoomKey<K> | null {
    return this.current;
  }

  // The counter for the next frame under the current key, advanced.
  take(): number {
    const c = this.counter!;
    if (c.next > Number.MAX_SAFE_INTEGER) throw new RangeError("room_counter_exhausted: this key has sealed its last frame");
    return c.next++;
  }
}

// At most one missingKey report a second per (sender, generation), with the
// newest 256 pairs remembered.
export const MISSING_KEY_INTERVAL_MS = 1_000;
export const MISSING_KEY_REMEMBERED = 256;

export class MissingKeyReports {
  // Insertion order is age: a pair reported again moves to the end.
  private last = new Map<string, number>();
  constructor(private now: Clock) {}

  // Whether a report for this pair is due now; when it is, it counts as sent.
  shouldReport(senderIndex: number, generation: number): boolean {
    const id = senderIndex + ":" + generation;
    const t = this.now();
    const prev = this.last.get(id);
    if (prev !== undefined && t - prev < MISSING_KEY_INTERVAL_MS) return false;
    this.last.delete(id);
    this.last.set(id, t);
    if (this.last.size > MISSING_KEY_REMEMBERED) this.last.delete(this.last.keys().next().value!);
    return true;
  }

  get size(): number {
    return this.last.size;
  }
}
