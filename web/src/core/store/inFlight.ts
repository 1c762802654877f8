// The in-flight guard of an owned database handle: every operation is
// tracked until it settles, so that closing waits for what is under way
// before the lease is given up; from the first drain on, every operation
// fails at once.
import { DatabaseError, HANDLE_CLOSED } from "../../platform/database/errors";
import type { RecordAdapter, TallyQuery } from "./backend";

export interface OwnedRecordAdapter extends RecordAdapter {
  readonly owned: true;
  // No new operations from now on; settles when those under way have.
  drainOwned(): Promise<void>;
  // Once, shared by later calls: drains, then closes the adapter.
  closeOwned(): Promise<void>;
}

type Tracked = "init" | "get" | "getMany" | "query" | "count" | "put" | "delete" | "purge" | "restore" | "tx";
const TRACKED: readonly Tracked[] = ["init", "get", "getMany", "query", "count", "put", "delete", "purge", "restore", "tx"];

export function guardInFlight(adapter: RecordAdapter): OwnedRecordAdapter {
  let closed = false;
  const inFlight = new Set<Promise<unknown>>();
  let closing: Promise<void> | undefined;

  const refuse = () => new DatabaseError(HANDLE_CLOSED, `${HANDLE_CLOSED}: ${adapter.name} is closed`);
  const track = <T>(run: () => Promise<T>): Promise<T> => {
    if (closed) return Promise.reject(refuse());
    const p = run();
    inFlight.add(p);
    const forget = () => inFlight.delete(p);
    p.then(forget, forget);
    return p;
  };

  const drainOwned = async (): Promise<void> => {
    closed = true;
    while (inFlight.size > 0) await Promise.allSettled([...inFlight]);
  };
  const closeOwned = (): Promise<void> =>
    (closing ??= (async () => {
      await drainOwned();
      await adapter.close();
    })());

  const guarded = Object.fromEntries(
    TRACKED.map((op) => [op, (...args: unknown[]) => track(() => (adapter[op] as (...a: unknown[]) => Promise<unknown>)(...args))]),
  ) as Pick<RecordAdapter, Tracked>;

  return {
    ...guarded,
    ...(adapter.tally ? { tally: (c: string, q: TallyQuery) => track(() => adapter.tally!(c, q)) } : {}),
    name: adapter.name,
    capabilities: adapter.capabilities,
    owned: true,
    validateQuery(collection, query) {
      if (closed) throw refuse();
      adapter.validateQuery(collection, query);
    },
    close: closeOwned,
    drainOwned,
    closeOwned,
  };
}
