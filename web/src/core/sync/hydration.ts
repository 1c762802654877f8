// Background downloads of payloads (file bodies, media, history contents)
// as the device policy asks: at most 6 at once, paused while offline, hidden
// (browser), on a metered link when the policy wants unmetered networks, or
// above 90 % of the storage quota; failures retried by class.
import type { SyncClock } from "./clock";
import type { CollectionDefinition } from "../store/backend";
import type { EffectivePolicy } from "./policy";

export const MAX_PARALLEL = 6;
export const QUOTA_PAUSE_RATIO = 0.9;

export interface RetryClass {
  base: number;
  max: number;
  attempts: number;
}

export const RETRY_CLASSES = {
  transient: { base: 5_000, max: 600_000, attempts: 8 },
  integrity: { base: 300_000, max: 3_600_000, attempts: 4 },
  unsupported: { base: 0, max: 0, attempts: 1 },
} as const satisfies Record<string, RetryClass>;

export type RetryClassName = keyof typeof RETRY_CLASSES;

const INTEGRITY_CODES = new Set([
  "v2_payload_ciphertext_mismatch", "v2_payload_length_mismatch", "v2_payload_range_mismatch", "v2_payload_range_out_of_bounds",
  "v2_payload_crypto_failed", "v2_payload_chunk_authentication_failed", "v2_payload_header_invalid", "v2_payload_truncated",
  "v2_payload_chunk_size_invalid", "v2_payload_binding_mismatch",
]);

// The class of a failure, from its code's part before the first ":".
export function retryClassOf(code: string): RetryClassName {
  const head = code.split(":")[0];
  if (head === "v2_payload_requires_newer_app") return "unsupported";
  return INTEGRITY_CODES.has(head) ? "integrity" : "transient";
}

// The wait before attempt n + 1 (n ≥ 1): min(base × 2^(n−1), max) × a
// random 0.8–1.2, in whole milliseconds; null when no attempt is left.
export function retryDelay(code: string, attempt: number, random: () => number): number | null {
  const cls = RETRY_CLASSES[retryClassOf(code)];
  if (attempt >= cls.attempts) return null;
  return Math.round(Math.min(cls.base * 2 ** (attempt - 1), cls.max) * (0.8 + random() * 0.4));
}

// A failure as the status panel shows it.
export function failureText(e: unknown): string {
  const o = (e ?? {}) as { code?: unknown; message?: unknown; status?: unknown };
  const base = typeof o.code === "string" && o.code ? o.code : typeof o.message === "string" && o.message ? o.message : "unknown error";
  const text = base.replace(/\b[a-z][a-z0-9+.-]*:\/\/[^\s"'<>]+/gi, "<url>").slice(0, 160);
  return typeof o.status === "number" ? `${text} (HTTP ${o.status})` : text;
}

export interface NetworkInfo {
  online(): boolean;
  // The page is hidden, in the browser runtime (the shells keep going).
  hiddenInBrowser(): boolean;
  // The connection asks to save data or is cellular.
  metered(): boolean;
  // Storage use and quota, when the platform tells.
  storage(): Promise<{ usage: number; quota: number } | null>;
}

export async function pauseReason(policy: EffectivePolicy, net: NetworkInfo): Promise<string | null> {
  if (!net.online()) return "offline";
  if (net.hiddenInBrowser()) return "hidden";
  if (policy.network === "unmetered" && net.metered()) return "metered";
  const s = await net.storage();
  if (s && s.quota > 0 && s.usage / s.quota > QUOTA_PAUSE_RATIO) return "storage";
  return null;
}

export interface HydrationItem {
  key: string;
  bytes: number;
  download(): Promise<void>;
}

export interface HydrationPlan {
  // The collections to sync first (intent "prepare").
  prepare: string[];
  items(): Promise<HydrationItem[]>;
}

// Which catalogs a policy needs before its downloads: those of the
// collections whose bodies it fetches ahead.
export function catalogsFor(policy: EffectivePolicy, definitions: readonly CollectionDefinition[]): string[] {
  return definitions.filter((d) => d.downloadedBy && policy[d.downloadedBy] === "all").map((d) => d.collection);
}

export interface HydrationProgress {
  queued: number;
  completedBytes: number;
  totalBytes: number;
}

// The download queue: items run up to 6 at once while nothing pauses them;
// a failed item waits its class's delay, and after its last attempt it is
// not tried again in this page.
export class HydrationQueue {
  private queue: HydrationItem[] = [];
  private running = 0;
  private attempts = new Map<string, number>();
  private given = new Set<string>();
  private done = new Set<string>();
  private timers = new Set<unknown>();
  private stopped = false;
  readonly failures = new Map<string, string>();
  progress: HydrationProgress = { queued: 0, completedBytes: 0, totalBytes: 0 };

  constructor(private readonly deps: {
    clock: SyncClock;
    policy(): EffectivePolicy;
    net: NetworkInfo;
    onProgress(p: HydrationProgress): void;
    // How often a paused queue looks again.
    pausePollMs?: number;
  }) {}

  add(items: HydrationItem[]): void {
    for (const item of items) {
      if (this.done.has(item.key) || this.given.has(item.key) || this.queue.some((q) => q.key === item.key)) continue;
      this.queue.push(item);
      this.progress.totalBytes += item.bytes;
    }
    this.publish();
    void this.pump();
  }

  stop(): void {
    this.stopped = true;
    for (const t of this.timers) this.deps.clock.clearTimeout(t);
    this.timers.clear();
    this.queue = [];
  }

  private publish() {
    this.progress.queued = this.queue.length + this.running;
    this.deps.onProgress({ ...this.progress });
  }

  private later(ms: number, fn: () => void) {
    const t = this.deps.clock.setTimeout(() => { this.timers.delete(t); fn(); }, ms);
    this.timers.add(t);
  }

  private pausedPoll = false;

  async pump(): Promise<void> {
    if (this.stopped) return;
    const reason = this.queue.length ? await pauseReason(this.deps.policy(), this.deps.net) : null;
    if (reason) {
      if (!this.pausedPoll) {
        this.pausedPoll = true;
        this.later(this.deps.pausePollMs ?? 15_000, () => { this.pausedPoll = false; void this.pump(); });
      }
      return;
    }
    while (!this.stopped && this.running < MAX_PARALLEL && this.queue.length) {
      const item = this.queue.shift() as HydrationItem;
      this.running++;
      this.publish();
      void this.runItem(item);
    }
  }

  private async runItem(item: HydrationItem) {
    try {
      await item.download();
      this.done.add(item.key);
      this.failures.delete(item.key);
      this.progress.completedBytes += item.bytes;
    } catch (e) {
      const attempt = (this.attempts.get(item.key) ?? 0) + 1;
      this.attempts.set(item.key, attempt);
      this.failures.set(item.key, failureText(e));
      const code = typeof (e as { code?: unknown })?.code === "string" ? (e as { code: string }).code : "transient";
      const wait = retryDelay(code, attempt, this.deps.clock.random);
      if (wait === null) this.given.add(item.key);
      else this.later(wait, () => { if (!this.stopped) { this.queue.push(item); void this.pump(); } });
    } finally {
      this.running--;
      this.publish();
      void this.pump();
    }
  }
}
