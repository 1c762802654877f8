// Moving sealed payloads between the device and the service's object
// storage: reserve, upload through a grant, confirm, download, range reads
// and grant prefetch. Reserves and confirms are gathered into batches of up
// to 64 (a 404 turns batching off for the client's life); grants are kept
// while they have more than 15 s left on the service's clock, not the
// device's, so a device whose clock runs ahead still uses a valid grant.
import { noteRateLimitedByCode } from "../../api/rateLimit";
import { readBodyCapped } from "../../api/body";
import { checkPayloadReference, sameReference } from "./changes";
import { ExchangeError, ITEM_STATUS, PAYLOAD_RETRY_REQUIRED, SESSION_SCOPE_CHANGED, codeOf, serviceCode } from "./errors";
import { isCount, isObject } from "./answers";
import type {
  ObjectFetch, PayloadDeclaration, PayloadReceipt, PayloadReference, PrefetchItem, PrefetchOutcome, PrefetchResult, RangeResult, SyncScope,
} from "./types";

export const SEALED_OVERHEAD = 40;
export const CHUNKED_HEADER = 37;
export const CHUNK_OVERHEAD = 16;
export const MAX_CHUNK = 16 * 1024 * 1024;
export const PAYLOAD_SIZE_LIMIT = 262_144_000;
export const BATCH_ITEMS = 64;
export const DOWNLOAD_BATCH_BYTES = 268_435_456;
export const BATCH_QUIET_MS = 10;
export const BATCH_MAX_WAIT_MS = 100;
export const CONFIRM_RESEND_BASE_MS = 1_000;
export const CONFIRM_RESENDS = 3;
export const GRANT_MARGIN_MS = 15_000;
export const GRANT_DEFAULT_MS = 60_000;

const SHA256_HEX = /^[0-9a-f]{64}$/;
const UPLOAD_HEADERS: Record<string, string> = { "content-type": "application/octet-stream", "x-amz-acl": "private" };

// A sealed size of a plaintext length: one piece (plus 40), or a chunked
// layout (a 37-byte header and 16 bytes per chunk) whose chunk count is
// valid for the length.
export function isSealedSize(plain: number, sealed: number): boolean {
  if (!Number.isSafeInteger(sealed) || sealed < 0) return false;
  if (sealed === plain + SEALED_OVERHEAD) return true;
  const rest = sealed - CHUNKED_HEADER - plain;
  if (rest <= 0 || rest % CHUNK_OVERHEAD !== 0) return false;
  const count = rest / CHUNK_OVERHEAD;
  if (plain === 0) return count === 1;
  if (count > plain) return false;
  const size = Math.ceil(plain / count);
  return size <= MAX_CHUNK && (count - 1) * size < plain;
}

export function checkTransferReference(ref: unknown): PayloadReference {
  const r = checkPayloadReference(ref);
  if (r.byteLength + SEALED_OVERHEAD > PAYLOAD_SIZE_LIMIT) throw new ExchangeError("v2_invalid_payload_reference");
  return r;
}

function checkDeclaration(d: unknown): PayloadDeclaration {
  if (!isObject(d)) throw new ExchangeError("invalid_v2_payload_declaration", { status: 400 });
  const reference = checkTransferReference(d.reference);
  if (typeof d.ciphertextBytes !== "number" || !isSealedSize(reference.byteLength, d.ciphertextBytes)
    || typeof d.ciphertextSha256 !== "string" || !SHA256_HEX.test(d.ciphertextSha256)) {
    throw new ExchangeError("invalid_v2_payload_declaration", { status: 400 });
  }
  return { reference, ciphertextBytes: d.ciphertextBytes, ciphertextSha256: d.ciphertextSha256 };
}

export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const d = new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", bytes as Uint8Array<ArrayBuffer>));
  let hex = "";
  for (const b of d) hex += b.toString(16).padStart(2, "0");
  return hex;
}

function parseTime(v: unknown): number | null {
  if (typeof v === "number" && Number.isFinite(v)) return v;
  if (typeof v !== "string" || v === "") return null;
  const t = Date.parse(v);
  return Number.isNaN(t) ? null : t;
}

// A receipt about this client's payload: its account, generation and
// reference, a sealed size of it, a digest, a state, and when ready the time
// it was verified.
export function checkReceipt(v: unknown, scope: SyncScope, reference: PayloadReference, declaration?: PayloadDeclaration): PayloadReceipt {
  const fail = () => new ExchangeError("v2_invalid_payload_receipt");
  if (!isObject(v) || v.accountId !== scope.accountId || v.generation !== scope.generation) throw fail();
  let ref: PayloadReference;
  try { ref = checkPayloadReference(v.reference); } catch { throw fail(); }
  if (!sameReference(ref, reference)) throw fail();
  const { ciphertextBytes, ciphertextSha256, state, verifiedAt } = v;
  if (typeof ciphertextBytes !== "number" || !isSealedSize(reference.byteLength, ciphertextBytes)) throw fail();
  if (typeof ciphertextSha256 !== "string" || !SHA256_HEX.test(ciphertextSha256)) throw fail();
  if (state !== "pending" && state !== "ready" && state !== "failed") throw fail();
  if (state === "ready" && parseTime(verifiedAt) === null) throw fail();
  if (declaration && (ciphertextBytes !== declaration.ciphertextBytes || ciphertextSha256 !== declaration.ciphertextSha256)) throw fail();
  const out: PayloadReceipt = { accountId: scope.accountId, generation: scope.generation, reference: ref, ciphertextBytes, ciphertextSha256, state };
  if (typeof verifiedAt === "string") out.verifiedAt = verifiedAt;
  return out;
}

export interface UploadGrant {
  url: string;
  headers: Record<string, string>;
  expiresAt: number;
}

function checkUploadGrant(v: unknown, now: number): UploadGrant {
  const fail = () => new ExchangeError("v2_invalid_payload_upload_grant");
  if (!isObject(v) || !isObject(v.upload) || typeof v.upload.url !== "string" || !/^https?:\/\//i.test(v.upload.url)) throw fail();
  const expiresAt = parseTime(v.expiresAt);
  if (expiresAt === null || expiresAt <= now) throw fail();
  const given = v.upload.headers ?? {};
  if (!isObject(given)) throw new ExchangeError("v2_invalid_payload_upload_headers");
  const headers: Record<string, string> = {};
  for (const [k, value] of Object.entries(given)) {
    const name = k.toLowerCase();
    if (!(name in UPLOAD_HEADERS) || value !== UPLOAD_HEADERS[name]) throw new ExchangeError("v2_invalid_payload_upload_headers");
    headers[name] = value;
  }
  return { url: v.upload.url, headers, expiresAt };
}

// An object GET that answers nothing, or whose body stops coming, for this
// long fails as a failed GET: storage that never answers would otherwise
// leave whatever waits for the body (an opening note) waiting for good.
export const OBJECT_STALL_MS = 30_000;

// Runs `work` under a timer that any progress restarts; when it runs out,
// the request is aborted and `work` fails (also where the fetch does not
// heed its signal).
async function unlessStalled<T>(outer: AbortSignal, ms: number, work: (signal: AbortSignal, progress: () => void) => Promise<T>): Promise<T> {
  const inner = new AbortController();
  const forward = () => inner.abort(outer.reason);
  if (outer.aborted) forward();
  else outer.addEventListener("abort", forward, { once: true });
  let timer: ReturnType<typeof setTimeout> | undefined;
  let stalled!: (e: Error) => void;
  const stall = new Promise<never>((_, reject) => { stalled = reject; });
  const progress = () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const e = new Error(`no answer from the storage for ${Math.round(ms / 1000)} s`);
      inner.abort(e);
      stalled(e);
    }, ms);
  };
  progress();
  try {
    return await Promise.race([work(inner.signal, progress), stall]);
  } finally {
    clearTimeout(timer);
    outer.removeEventListener("abort", forward);
  }
}

interface DownloadGrant {
  reference: PayloadReference;
  receipt: PayloadReceipt;
  url: string;
  expiresAt: number;
}

export interface PayloadContext {
  scope: SyncScope;
  post: (endpoint: string, body: Record<string, unknown>) => Promise<unknown>;
  objectFetch: ObjectFetch;
  objectStallMs?: number;
  serviceNow: () => number;
  guard: () => Promise<void>;
  closed: () => boolean;
  signal: AbortSignal;
  // Off in a migration stage.
  batching: boolean;
}

interface Queued<R> {
  payloadId: string;
  item: Record<string, unknown>;
  settle: (answer: Record<string, unknown>) => R;
  single: () => Promise<R>;
  resolve: (r: R) => void;
  reject: (e: unknown) => void;
}

function itemError(e: unknown): ExchangeError {
  const raw = isObject(e) ? e.code : e;
  const code = serviceCode(raw) ?? "v2_http_request_failed";
  if (code === "v2_sync_rate_limited") noteRateLimitedByCode(code, null, isObject(e) ? e.retry_after : undefined);
  const message = isObject(e) && typeof e.error === "string" && e.error !== code ? e.error : undefined;
  return new ExchangeError(code, { status: ITEM_STATUS[code], message });
}

const sameItem = (a: unknown, b: Record<string, unknown>) =>
  isObject(a) && a.collection === b.collection && a.recordId === b.recordId && a.payloadId === b.payloadId;

// One batch queue ("prepare" or "confirm"): items join until 64 are
// waiting, 10 ms pass without a new one or 100 ms after the first; batches
// go one after another, in order.
class BatchQueue {
  private items: Queued<unknown>[] = [];
  private firstAt = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private tail: Promise<void> = Promise.resolve();
  enabled = true;
  held = 0;
  // Batch requests sent (for the caller's accounting).
  sent = 0;

  constructor(private readonly name: "prepare" | "confirm", private readonly ctx: PayloadContext) {}

  add<R>(payloadId: string, item: Record<string, unknown>, settle: (a: Record<string, unknown>) => R, single: () => Promise<R>): Promise<R> {
    if (!this.enabled) return single();
    if (this.items.some((q) => q.payloadId === payloadId)) void this.flush();
    return new Promise<R>((resolve, reject) => {
      if (this.items.length === 0) this.firstAt = Date.now();
      this.items.push({ payloadId, item, settle, single, resolve, reject } as Queued<unknown>);
      if (this.items.length >= BATCH_ITEMS) void this.flush();
      else this.schedule();
    });
  }

  schedule(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    if (this.held > 0 || this.items.length === 0) return;
    const wait = Math.max(0, Math.min(BATCH_QUIET_MS, this.firstAt + BATCH_MAX_WAIT_MS - Date.now()));
    this.timer = setTimeout(() => { void this.flush(); }, wait);
  }

  flush(): Promise<void> {
    clearTimeout(this.timer);
    this.timer = undefined;
    const batch = this.items;
    this.items = [];
    if (batch.length === 0) return this.tail;
    this.tail = this.tail.then(() => this.send(batch));
    return this.tail;
  }

  // Closing: nothing queued is sent any more.
  drop(): void {
    clearTimeout(this.timer);
    const batch = this.items;
    this.items = [];
    for (const q of batch) q.reject(new ExchangeError(SESSION_SCOPE_CHANGED));
  }

  private async send(batch: Queued<unknown>[]): Promise<void> {
    if (this.ctx.closed()) { for (const q of batch) q.reject(new ExchangeError(SESSION_SCOPE_CHANGED)); return; }
    if (!this.enabled) { for (const q of batch) q.single().then(q.resolve, q.reject); return; }
    let answer: unknown;
    try {
      this.sent++;
      answer = await this.ctx.post(`payload/${this.name}/batch`, { writerId: this.ctx.scope.writerId, items: batch.map((q) => q.item) });
    } catch (e) {
      if ((e as { status?: unknown }).status === 404 && !this.ctx.closed()) {
        this.enabled = false;
        for (const q of batch) q.single().then(q.resolve, q.reject);
        return;
      }
      for (const q of batch) q.reject(e);
      return;
    }
    const items = isObject(answer) && Array.isArray(answer.items) ? answer.items : null;
    if (!items || items.length !== batch.length || !items.every((a, i) => sameItem(a, batch[i].item))) {
      const e = new ExchangeError("v2_invalid_payload_upload_batch");
      for (const q of batch) q.reject(e);
      return;
    }
    batch.forEach((q, i) => {
      const a = items[i] as Record<string, unknown>;
      if (a.error !== undefined && a.error !== null) { q.reject(itemError(a.error)); return; }
      try { q.resolve(q.settle(a)); } catch (e) { q.reject(e); }
    });
  }
}

export class PayloadTransfer {
  private readonly uploadGrants = new Map<string, { declaration: PayloadDeclaration; grant: UploadGrant }>();
  private readonly downloadGrants = new Map<string, DownloadGrant>();
  private readonly prepareQueue: BatchQueue;
  private readonly confirmQueue: BatchQueue;
  private downloadBatching = true;
  private readonly timers = new Set<{ timer: ReturnType<typeof setTimeout>; reject: (e: unknown) => void }>();

  constructor(private readonly ctx: PayloadContext) {
    this.prepareQueue = new BatchQueue("prepare", ctx);
    this.confirmQueue = new BatchQueue("confirm", ctx);
    if (!ctx.batching) { this.prepareQueue.enabled = false; this.confirmQueue.enabled = false; this.downloadBatching = false; }
  }

  get batchRequests(): number { return this.prepareQueue.sent + this.confirmQueue.sent; }

  private get stallMs(): number { return this.ctx.objectStallMs ?? OBJECT_STALL_MS; }

  private request(recordId: string, reference: PayloadReference): Record<string, unknown> {
    if (typeof recordId !== "string" || recordId === "") throw new ExchangeError("invalid_v2_payload_request", { status: 400 });
    return { collection: this.ctx.scope.model, recordId, payloadId: reference.id };
  }

  private good(expiresAt: number): boolean {
    return expiresAt - this.ctx.serviceNow() > GRANT_MARGIN_MS;
  }

  private keepUploadGrant(declaration: PayloadDeclaration, grant: unknown): void {
    try {
      this.uploadGrants.set(declaration.reference.id, { declaration, grant: checkUploadGrant(grant, this.ctx.serviceNow()) });
    } catch { /* a grant the batch could not vouch for is simply not kept */ }
  }

  async reserve(recordId: string, declaration: PayloadDeclaration): Promise<PayloadReceipt> {
    await this.ctx.guard();
    const d = checkDeclaration(declaration);
    const req = this.request(recordId, d.reference);
    const single = async () => {
      const a = await this.ctx.post("payload/reserve", { writerId: this.ctx.scope.writerId, ...req, declaration: d });
      return checkReceipt(isObject(a) ? a.receipt : undefined, this.ctx.scope, d.reference, d);
    };
    return this.prepareQueue.add(d.reference.id, { ...req, declaration: d }, (a) => {
      const receipt = checkReceipt(a.receipt, this.ctx.scope, d.reference, d);
      if (receipt.state === "pending" && a.grant) this.keepUploadGrant(d, a.grant);
      return receipt;
    }, single);
  }

  private async put(grant: UploadGrant, bytes: Uint8Array): Promise<number> {
    await this.ctx.guard();
    let res: Response;
    try {
      res = await this.ctx.objectFetch(grant.url, {
        method: "PUT", headers: { ...grant.headers, "content-type": "application/octet-stream" }, body: bytes as Uint8Array<ArrayBuffer>,
        signal: this.ctx.signal,
      });
      void res.body?.cancel().catch(() => undefined);
    } catch (e) {
      if (this.ctx.closed()) throw new ExchangeError(SESSION_SCOPE_CHANGED, { cause: e });
      throw new ExchangeError("v2_payload_put_failed", { cause: e, message: `v2_payload_put_failed: ${e instanceof Error ? e.message : String(e)}` });
    }
    await this.ctx.guard();
    return res.status;
  }

  async upload(recordId: string, declaration: PayloadDeclaration, bytes: Uint8Array): Promise<void> {
    await this.ctx.guard();
    const d = checkDeclaration(declaration);
    const req = this.request(recordId, d.reference);
    if (!(bytes instanceof Uint8Array) || bytes.length !== d.ciphertextBytes || (await sha256Hex(bytes)) !== d.ciphertextSha256) {
      throw new ExchangeError("v2_payload_ciphertext_mismatch");
    }
    await this.ctx.guard();
    const kept = this.uploadGrants.get(d.reference.id);
    if (kept && sameDeclaration(kept.declaration, d) && this.good(kept.grant.expiresAt)) {
      const status = await this.put(kept.grant, bytes);
      if (status >= 200 && status < 300) { this.uploadGrants.delete(d.reference.id); return; }
      if (status !== 401 && status !== 403) throw new ExchangeError("v2_payload_put_failed", { status });
    }
    this.uploadGrants.delete(d.reference.id);
    const a = await this.ctx.post("payload/upload", { writerId: this.ctx.scope.writerId, ...req, declaration: d });
    const receipt = checkReceipt(isObject(a) ? a.receipt : undefined, this.ctx.scope, d.reference, d);
    if (receipt.state !== "pending") throw new ExchangeError("v2_invalid_payload_receipt");
    const grant = checkUploadGrant(isObject(a) ? a.grant : undefined, this.ctx.serviceNow());
    const status = await this.put(grant, bytes);
    if (status < 200 || status >= 300) throw new ExchangeError("v2_payload_put_failed", { status });
  }

  private confirmOnce(recordId: string, reference: PayloadReference): Promise<PayloadReceipt> {
    const req = this.request(recordId, reference);
    const ready = (v: unknown) => {
      const receipt = checkReceipt(v, this.ctx.scope, reference);
      if (receipt.state !== "ready") throw new ExchangeError("v2_invalid_payload_receipt");
      return receipt;
    };
    const single = async () => {
      const a = await this.ctx.post("payload/confirm", { writerId: this.ctx.scope.writerId, ...req, reference });
      return ready(isObject(a) ? a.receipt : undefined);
    };
    return this.confirmQueue.add(reference.id, { ...req, reference }, (a) => ready(a.receipt), single);
  }

  async confirm(recordId: string, reference: PayloadReference): Promise<PayloadReceipt> {
    await this.ctx.guard();
    const ref = checkTransferReference(reference);
    for (let resends = 0; ; resends++) {
      try {
        return await this.confirmOnce(recordId, ref);
      } catch (e) {
        if (codeOf(e) !== PAYLOAD_RETRY_REQUIRED || resends >= CONFIRM_RESENDS) throw e;
      }
      await this.sleep(CONFIRM_RESEND_BASE_MS * 2 ** resends);
      await this.ctx.guard();
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve, reject) => {
      const entry = { timer: setTimeout(() => { this.timers.delete(entry); resolve(); }, ms), reject };
      this.timers.add(entry);
    });
  }

  private grantFrom(answer: unknown, reference: PayloadReference): DownloadGrant {
    const a = isObject(answer) ? answer : {};
    let receipt: PayloadReceipt;
    try { receipt = checkReceipt(a.receipt, this.ctx.scope, reference); } catch { throw new ExchangeError("v2_invalid_payload_download_grant"); }
    if (receipt.state !== "ready" || typeof a.url !== "string" || !/^https?:\/\//i.test(a.url)) throw new ExchangeError("v2_invalid_payload_download_grant");
    const expiresAt = parseTime(a.expiresAt) ?? this.ctx.serviceNow() + GRANT_DEFAULT_MS;
    return { reference, receipt, url: a.url, expiresAt };
  }

  private async downloadGrant(recordId: string, reference: PayloadReference, fresh: boolean): Promise<DownloadGrant> {
    const kept = this.downloadGrants.get(reference.id);
    if (!fresh && kept && sameReference(kept.reference, reference) && this.good(kept.expiresAt)) return kept;
    this.downloadGrants.delete(reference.id);
    const a = await this.ctx.post("payload/download", { writerId: this.ctx.scope.writerId, ...this.request(recordId, reference), reference });
    const grant = this.grantFrom(a, reference);
    this.downloadGrants.set(reference.id, grant);
    return grant;
  }

  private async get(grant: DownloadGrant, headers?: Record<string, string>): Promise<Response> {
    await this.ctx.guard();
    try {
      return await unlessStalled(this.ctx.signal, this.stallMs, (signal) => this.ctx.objectFetch(grant.url, { method: "GET", headers, signal }));
    } catch (e) {
      if (this.ctx.closed()) throw new ExchangeError(SESSION_SCOPE_CHANGED, { cause: e });
      throw new ExchangeError("v2_payload_get_failed", { cause: e, message: `v2_payload_get_failed: ${e instanceof Error ? e.message : String(e)}` });
    }
  }

  // GET through a grant; a 401 or 403 fetches one fresh grant and tries once more.
  private async fetchObject(recordId: string, reference: PayloadReference, headers?: Record<string, string>) {
    let grant = await this.downloadGrant(recordId, reference, false);
    let res = await this.get(grant, headers);
    if (res.status === 401 || res.status === 403) {
      void res.body?.cancel().catch(() => undefined);
      grant = await this.downloadGrant(recordId, reference, true);
      res = await this.get(grant, headers);
    }
    return { grant, res };
  }

  private async readExactly(res: Response, length: number): Promise<Uint8Array> {
    let body;
    try {
      body = await unlessStalled(this.ctx.signal, this.stallMs, (signal, progress) => {
        // A stalled body is cancelled with the request it belongs to.
        signal.addEventListener("abort", () => void res.body?.cancel().catch(() => undefined), { once: true });
        return readBodyCapped(res, length, progress);
      });
    } catch (e) {
      if (this.ctx.closed()) throw new ExchangeError(SESSION_SCOPE_CHANGED, { cause: e });
      throw new ExchangeError("v2_payload_get_failed", { cause: e, message: `v2_payload_get_failed: ${e instanceof Error ? e.message : String(e)}` });
    }
    await this.ctx.guard();
    if (body.over || body.bytes.length !== length) throw new ExchangeError("v2_payload_length_mismatch");
    return body.bytes;
  }

  async download(recordId: string, reference: PayloadReference): Promise<Uint8Array> {
    await this.ctx.guard();
    const ref = checkTransferReference(reference);
    const { grant, res } = await this.fetchObject(recordId, ref);
    if (!res.ok) {
      void res.body?.cancel().catch(() => undefined);
      throw new ExchangeError("v2_payload_get_failed", { status: res.status });
    }
    const bytes = await this.readExactly(res, grant.receipt.ciphertextBytes);
    if ((await sha256Hex(bytes)) !== grant.receipt.ciphertextSha256) throw new ExchangeError("v2_payload_ciphertext_mismatch");
    await this.ctx.guard();
    return bytes;
  }

  async fetchRange(recordId: string, reference: PayloadReference, range: { start: number; end: number }): Promise<RangeResult> {
    await this.ctx.guard();
    const ref = checkTransferReference(reference);
    const first = await this.downloadGrant(recordId, ref, false);
    const size = first.receipt.ciphertextBytes;
    const { start, end } = range ?? ({} as { start: number; end: number });
    if (!isCount(start) || !isCount(end) || start >= end || end > size) throw new ExchangeError("v2_payload_range_out_of_bounds");
    const { res } = await this.fetchObject(recordId, ref, { Range: `bytes=${start}-${end - 1}` });
    if (res.status !== 206) {
      void res.body?.cancel().catch(() => undefined);
      throw new ExchangeError(res.status === 200 ? "v2_payload_range_unsupported" : "v2_payload_get_failed", { status: res.status });
    }
    const contentRange = res.headers.get("content-range");
    if (contentRange !== null) {
      const m = /^bytes (\d+)-(\d+)\/(\d+|\*)$/.exec(contentRange.trim());
      if (!m || Number(m[1]) !== start || Number(m[2]) !== end - 1 || (m[3] !== "*" && Number(m[3]) !== size)) {
        void res.body?.cancel().catch(() => undefined);
        throw new ExchangeError("v2_payload_range_mismatch");
      }
    }
    return { bytes: await this.readExactly(res, end - start), objectBytes: size };
  }

  async prefetchGrants(items: PrefetchItem[]): Promise<PrefetchResult> {
    await this.ctx.guard();
    const outcomes: PrefetchOutcome[] = new Array(items.length);
    const waiting: { index: number; item: Record<string, unknown>; reference: PayloadReference; bytes: number }[] = [];
    items.forEach((it, index) => {
      let reference: PayloadReference;
      try {
        reference = checkTransferReference(it?.reference);
        const kept = this.downloadGrants.get(reference.id);
        if (kept && sameReference(kept.reference, reference) && this.good(kept.expiresAt)) {
          outcomes[index] = { recordId: it.recordId, payloadId: reference.id, state: "granted" };
          return;
        }
        const item = { ...this.request(it.recordId, reference), reference };
        waiting.push({ index, item, reference, bytes: it.ciphertextBytes ?? reference.byteLength + SEALED_OVERHEAD });
      } catch (e) {
        outcomes[index] = { recordId: String(it?.recordId ?? ""), payloadId: String(it?.reference?.id ?? ""), state: "failed", code: codeOf(e) ?? "v2_payload_grant_failed" };
      }
    });
    const batches: (typeof waiting)[] = [];
    let current: typeof waiting = [];
    let bytes = 0;
    for (const w of waiting) {
      if (current.length && (current.length >= BATCH_ITEMS || bytes + w.bytes > DOWNLOAD_BATCH_BYTES)) { batches.push(current); current = []; bytes = 0; }
      current.push(w);
      bytes += w.bytes;
    }
    if (current.length) batches.push(current);

    let requests = 0;
    for (const batch of batches) {
      const skip = (w: (typeof waiting)[number]) => { outcomes[w.index] = { recordId: String(w.item.recordId), payloadId: w.reference.id, state: "skipped" }; };
      if (!this.downloadBatching) { batch.forEach(skip); continue; }
      let answer: unknown;
      try {
        requests++;
        answer = await this.ctx.post("payload/download/batch", { writerId: this.ctx.scope.writerId, items: batch.map((w) => w.item) });
      } catch (e) {
        if ((e as { status?: unknown }).status === 404 && !this.ctx.closed()) { this.downloadBatching = false; batch.forEach(skip); continue; }
        throw e;
      }
      const got = isObject(answer) && Array.isArray(answer.items) ? answer.items : null;
      if (!got || got.length !== batch.length || !got.every((a, i) => sameItem(a, batch[i].item))) {
        throw new ExchangeError("v2_invalid_payload_download_batch");
      }
      batch.forEach((w, i) => {
        const a = got[i] as Record<string, unknown>;
        const base = { recordId: String(w.item.recordId), payloadId: w.reference.id };
        if (a.skipped === true) { outcomes[w.index] = { ...base, state: "skipped" }; return; }
        if (a.error !== undefined && a.error !== null) {
          const e = itemError(a.error);
          outcomes[w.index] = { ...base, state: "failed", code: e.code, ...(e.status !== undefined ? { status: e.status } : {}) };
          return;
        }
        try {
          this.downloadGrants.set(w.reference.id, this.grantFrom(a, w.reference));
          outcomes[w.index] = { ...base, state: "granted" };
        } catch {
          outcomes[w.index] = { ...base, state: "failed", code: "v2_payload_grant_failed" };
        }
      });
    }
    return { requests, outcomes };
  }

  holdBatches(): () => void {
    this.prepareQueue.held++;
    this.confirmQueue.held++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.prepareQueue.held--;
      this.confirmQueue.held--;
      this.prepareQueue.schedule();
      this.confirmQueue.schedule();
    };
  }

  async flushBatches(): Promise<void> {
    await Promise.all([this.prepareQueue.flush(), this.confirmQueue.flush()]);
  }

  close(): void {
    this.prepareQueue.drop();
    this.confirmQueue.drop();
    for (const t of this.timers) { clearTimeout(t.timer); t.reject(new ExchangeError(SESSION_SCOPE_CHANGED)); }
    this.timers.clear();
    this.uploadGrants.clear();
    this.downloadGrants.clear();
  }
}

const sameDeclaration = (a: PayloadDeclaration, b: PayloadDeclaration) =>
  sameReference(a.reference, b.reference) && a.ciphertextBytes === b.ciphertextBytes && a.ciphertextSha256 === b.ciphertextSha256;
