// One collection's sync against the service, in the order this runtime
// drives the exchange client: register the writer (once per runtime), the
// bootstrap of a replica that never synced (start, pages, catch-up,
// hand-off), pulls from the cursor until the service says complete, then
// pushes of the outbox.
import type { ExchangeClientApi, PayloadReference, WireFact } from "./exchange/types";
import { ExchangeError, codeOf } from "./exchange/errors";
import type { AuthoredChangeShape, CollectionState, OutboxEntry, SyncJournal } from "./journal";

export const PAGE_LIMIT = 128;
// Bootstrap pages carry whole records, many at once: fewer round trips for
// a fresh replica, each answer still far below the 16 MiB answer limit.
export const BOOTSTRAP_PAGE_LIMIT = 1000;
// Facts per push: well below the request's 4 MiB once sealed.
export const PUSH_BATCH = 64;
export const PUSH_BYTES = 3 * 1024 * 1024;
export const POLICY_TOKEN_STALE = "v2_policy_token_stale";

export type DriverClient = Pick<ExchangeClientApi,
  "bootstrapBase" | "start" | "page" | "catchUp" | "acknowledgeHandoff" | "pushPrepared" | "pullPage" | "prepare">;

// The payloads a change carries, uploaded before its fact is pushed.
export interface ChangePayloads {
  payloadRef?: PayloadReference;
  auxiliaryRefs?: PayloadReference[];
}
export type PayloadStep = (change: AuthoredChangeShape) => Promise<ChangePayloads | null>;

export interface CollectionResult {
  cursor: number;
  observedHead: number;
  pulled: number;
  pushed: number;
  // Outbox entries that could not be prepared, with why.
  refused: { recordId: string; code: string }[];
}

export interface DriverDeps {
  journal: SyncJournal;
  client: DriverClient;
  payloads?: PayloadStep;
  // Runs between steps; throws when the runtime lost its authority.
  check?: () => void;
  // The service says a payload these changes name is not there, though this
  // device took it for uploaded: the next preparation sends their payloads
  // again (a payload the service does hold is only reserved).
  payloadsLost?: (changes: AuthoredChangeShape[]) => Promise<void>;
  // Merges what a pull left to merge (bodies two copies changed apart)
  // before the push, so the merge goes out with this copy's changes.
  resolveConflicts?: (collection: string) => Promise<unknown>;
}

export const PAYLOAD_UNAVAILABLE = "v2_payload_unavailable";

async function bootstrap(deps: DriverDeps, collection: string): Promise<CollectionState> {
  const { client, journal } = deps;
  const base = client.bootstrapBase();
  const start = await client.start({ ...base, protocolVersions: [2] });
  deps.check?.();
  const fence = { fenceSeq: start.fenceSeq, policyToken: start.policyToken };
  // The next page is asked for while this one is stored: the service
  // builds it meanwhile.
  const pageAfter = (afterId: string | undefined) =>
    ahead(client.page({ ...base, ...fence, protocolVersion: 2, ...(afterId === undefined ? {} : { afterId }), limit: BOOTSTRAP_PAGE_LIMIT }));
  let afterId: string | undefined;
  let pending = pageAfter(afterId);
  // A page's transaction is sent while the one before it is still being
  // written: the store runs them in the order they were made, each reading
  // what the one before wrote, so the storage never waits for the next page
  // to be decoded. Pages carry no cursor (the hand-off writes it), so one
  // that fails after a later one was kept leaves only merges the next
  // bootstrap finds known.
  let stored: Promise<unknown> = Promise.resolve();
  for (;;) {
    const page = await pending;
    deps.check?.();
    const last = page.complete || page.nextAfterId === null || page.nextAfterId === afterId;
    if (!last) pending = pageAfter((afterId = page.nextAfterId as string));
    const previous = stored;
    stored = ahead(journal.applyRemote(collection, page.changes));
    await previous;
    if (last) break;
  }
  await stored;
  const stepAfter = (afterSeq: number) => ahead(client.catchUp({ ...base, ...fence, protocolVersion: 2, afterSeq, limit: BOOTSTRAP_PAGE_LIMIT }));
  let afterSeq = fence.fenceSeq;
  let step = stepAfter(afterSeq);
  for (;;) {
    const got = await step;
    deps.check?.();
    const next = Math.max(afterSeq, got.nextSeq);
    const last = got.complete || next === afterSeq;
    afterSeq = next;
    if (!last) step = stepAfter(afterSeq);
    await journal.applyRemote(collection, got.changes);
    if (last) break;
  }
  const handoff = await client.acknowledgeHandoff({ ...base, ...fence, protocolVersion: 2, handoffSeq: afterSeq });
  deps.check?.();
  const state = { cursor: handoff.pullCursor, observedHead: Math.max(handoff.pullCursor, start.headSeq), policyToken: fence.policyToken, bootstrapped: true };
  await journal.writeState(collection, state);
  return { id: collection, ...state };
}

async function pullAll(deps: DriverDeps, collection: string, state: CollectionState): Promise<{ state: CollectionState; pulled: number }> {
  let current = state;
  let pulled = 0;
  const pullFrom = (cursor: number) => ahead(deps.client.pullPage(cursor, current.policyToken as string, PAGE_LIMIT));
  let pending = pullFrom(current.cursor);
  for (;;) {
    const page = await pending;
    deps.check?.();
    // The next page is asked for while this one is stored; an answer that
    // was not stored never moves the cursor, which is written with the
    // changes it covers in one transaction.
    if (!page.complete) pending = pullFrom(page.nextCursor);
    const patch = { cursor: page.nextCursor, observedHead: page.observedHead };
    await deps.journal.applyRemote(collection, page.changes, patch);
    pulled += page.changes.length;
    current = { ...current, ...patch };
    if (page.complete) return { state: current, pulled };
  }
}

// A request asked for ahead of its turn: when what comes before it fails,
// its own failure is not reported as unhandled (it is never awaited).
function ahead<T>(p: Promise<T>): Promise<T> {
  p.catch(() => undefined);
  return p;
}

async function prepareBatch(deps: DriverDeps, entries: OutboxEntry[], refused: CollectionResult["refused"]) {
  const batch: { entry: OutboxEntry; change: AuthoredChangeShape; fact: WireFact }[] = [];
  let bytes = 0;
  for (const entry of entries) {
    if (batch.length >= PUSH_BATCH || bytes >= PUSH_BYTES) break;
    const change = await deps.journal.changeFor(entry);
    if (!change) continue;
    try {
      const payloads = deps.payloads ? await deps.payloads(change) : null;
      const fact = await deps.client.prepare(change as never, payloads?.payloadRef ?? null, payloads?.auxiliaryRefs ?? null);
      bytes += JSON.stringify(fact).length;
      batch.push({ entry, change, fact });
    } catch (e) {
      // One record the service cannot take keeps its entry and its reason;
      // the others still go.
      if (e instanceof ExchangeError && e.code === "v2_session_scope_changed") throw e;
      refused.push({ recordId: entry.recordId, code: codeOf(e) ?? (e instanceof Error ? e.message : "v2_push_prepare_failed") });
    }
    deps.check?.();
  }
  return batch;
}

async function pushAll(deps: DriverDeps, collection: string, state: CollectionState, refused: CollectionResult["refused"]) {
  let pushed = 0;
  let cursor = state.cursor;
  const skip = new Set<string>();
  let resent = false;
  rounds: for (let rounds = 0; rounds < 1000; rounds++) {
    const entries = (await deps.journal.outbox(collection)).filter((e) => !skip.has(e.id));
    if (entries.length === 0) break;
    const before = refused.length;
    let batch = await prepareBatch(deps, entries, refused);
    for (const r of refused.slice(before)) skip.add(`${collection}/${r.recordId}`);
    if (batch.length === 0) {
      if (refused.length === before) break;
      continue;
    }
    // A short answer takes a prefix: the rest goes again, until an answer
    // takes nothing.
    while (batch.length > 0) {
      let answer;
      try {
        answer = await deps.client.pushPrepared(batch.map((b) => b.fact));
      } catch (e) {
        // Once a sync: a second refusal means the payload cannot be sent
        // from here, and the collection is held with the reason until the
        // next try.
        if (codeOf(e) !== PAYLOAD_UNAVAILABLE || !deps.payloadsLost || resent) throw e;
        resent = true;
        await deps.payloadsLost(batch.map((b) => b.change));
        continue rounds;
      }
      deps.check?.();
      const accepted = batch.slice(0, answer.acceptedSeqs.length);
      if (accepted.length === 0) throw new ExchangeError("v2_push_not_accepted");
      // The service placed these facts right behind the cursor with nothing
      // between: the copy already holds them, so the cursor moves over them
      // instead of pulling this device's own changes back.
      const seqs = answer.acceptedSeqs;
      const contiguous = cursor === state.observedHead && seqs.every((s, i) => s === cursor + 1 + i);
      await deps.journal.settlePushed(collection, accepted.map((b) => ({ recordId: b.change.id, version: b.change.version })));
      if (contiguous) {
        cursor = seqs[seqs.length - 1];
        state = { ...state, cursor, observedHead: cursor };
        await deps.journal.writeState(collection, { cursor, observedHead: cursor });
      }
      pushed += accepted.length;
      batch = batch.slice(accepted.length);
    }
  }
  return { pushed, state };
}

export async function syncCollection(deps: DriverDeps, collection: string): Promise<CollectionResult> {
  let state = await deps.journal.state(collection);
  if (!state.bootstrapped || !state.policyToken) state = await bootstrapWithRestart(deps, collection);
  let pulled: number;
  try {
    ({ state, pulled } = await pullAll(deps, collection, state));
  } catch (e) {
    // The service's projection moved on: bootstrap again (merging what is
    // here already is harmless) and pull from its hand-off.
    if (codeOf(e) !== POLICY_TOKEN_STALE) throw e;
    state = await bootstrapWithRestart(deps, collection);
    ({ state, pulled } = await pullAll(deps, collection, state));
  }
  await deps.resolveConflicts?.(collection);
  deps.check?.();
  const refused: CollectionResult["refused"] = [];
  const push = await pushAll(deps, collection, state, refused);
  return { cursor: push.state.cursor, observedHead: push.state.observedHead, pulled, pushed: push.pushed, refused };
}

async function bootstrapWithRestart(deps: DriverDeps, collection: string): Promise<CollectionState> {
  try {
    return await bootstrap(deps, collection);
  } catch (e) {
    if (!(e instanceof ExchangeError && e.restartBootstrap)) throw e;
    return bootstrap(deps, collection);
  }
}
