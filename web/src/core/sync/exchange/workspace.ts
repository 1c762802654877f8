// The workspace-wide exchange: the bootstrap and pull steps that the
// clients of several collections ask for in the same turn travel together
// in one "exchange" request, each answered (or refused) on its own.
import { ExchangeError, HTTP_REQUEST_FAILED, serviceCode } from "./errors";
import { EXCHANGE_BODY_LIMIT } from "./poster";
import type { ExchangeClientApi, ExchangeEndpoint, ExchangeOperation, WorkspaceExchange } from "./types";

export const EXCHANGE_OPERATIONS = 32;
// How long queued steps wait for the other collections under way, at most.
export const EXCHANGE_WINDOW_MS = 8;
// Room for the request's scope and envelope.
const ENVELOPE_BYTES = 2_048;
const utf8 = new TextEncoder();

interface Waiting {
  op: ExchangeOperation;
  bytes: number;
  resolve: (body: unknown) => void;
  reject: (e: unknown) => void;
}

export interface BatchingExchange extends WorkspaceExchange {
  // Exchange requests sent so far.
  readonly requests: number;
  // A collection's sync under way: while some are, a request waits until
  // each of them has a step queued (or the window ends), so their steps
  // travel together. Answers the end of it.
  join(): () => void;
}

// carrier: the client whose scope the request names (any collection's:
// the exchange names the scope without its collection).
export function createWorkspaceExchange(carrier: Pick<ExchangeClientApi, "exchange">, maxOperations = EXCHANGE_OPERATIONS): BatchingExchange {
  let queue: Waiting[] = [];
  let scheduled = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let next = 1;
  let requests = 0;
  let active = 0;

  async function sendBatch(batch: Waiting[]): Promise<void> {
    requests++;
    let answer;
    try {
      answer = await carrier.exchange(batch.map((w) => w.op));
    } catch (e) {
      for (const w of batch) w.reject(e);
      return;
    }
    answer.results.forEach((r, i) => {
      if (r.ok) batch[i].resolve(r.body);
      else batch[i].reject(new ExchangeError(serviceCode(r.code) ?? HTTP_REQUEST_FAILED, { status: typeof r.status === "number" ? r.status : undefined }));
    });
  }

  // Sent at once when every collection under way has a step queued (or
  // none is under way), else when the window ends.
  function schedule(): void {
    if (queue.length === 0) return;
    if (queue.length >= active) {
      if (!scheduled) { scheduled = true; queueMicrotask(flush); }
    } else if (timer === null) {
      timer = setTimeout(flush, EXCHANGE_WINDOW_MS);
    }
  }

  function flush(): void {
    scheduled = false;
    if (timer !== null) { clearTimeout(timer); timer = null; }
    const all = queue;
    queue = [];
    let batch: Waiting[] = [];
    let bytes = ENVELOPE_BYTES;
    for (const w of all) {
      if (batch.length && (batch.length >= maxOperations || bytes + w.bytes > EXCHANGE_BODY_LIMIT)) {
        void sendBatch(batch);
        batch = [];
        bytes = ENVELOPE_BYTES;
      }
      batch.push(w);
      bytes += w.bytes;
    }
    if (batch.length) void sendBatch(batch);
  }

  return {
    get requests() { return requests; },
    join() {
      active++;
      let left = false;
      return () => {
        if (left) return;
        left = true;
        active--;
        schedule();
      };
    },
    send(model: string, endpoint: ExchangeEndpoint, body: Record<string, unknown>): Promise<unknown> {
      const op: ExchangeOperation = { id: String(next++), model, endpoint, body };
      return new Promise((resolve, reject) => {
        queue.push({ op, bytes: utf8.encode(JSON.stringify(op)).length + 1, resolve, reject });
        schedule();
      });
    },
  };
}
