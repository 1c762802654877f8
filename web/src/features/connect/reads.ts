// How Connect's views read their records. They read again whenever the
// messaging runtime moves its revision (a poll brought news, this side
// wrote), so two things matter: a read in progress must not hide what is
// shown (a resource read under the route's <Suspense> would swap the whole
// view for "Loading…" on every read, and a click in between is lost), and
// a list read again keeps the elements of the rows that did not change.
import { createEffect, createSignal, on, untrack, type Accessor } from "solid-js";
import { createStore, reconcile } from "solid-js/store";

export interface Reading<T> extends Accessor<T | undefined> {
  error: Accessor<unknown>;
  refetch(): Promise<void>;
}

// The latest answer of `fetch` for the current source, kept while the next
// one is on its way; an answer to an older source is dropped.
export function reading<S, T>(source: Accessor<S>, fetch: (s: S) => Promise<T>): Reading<T> {
  const [value, setValue] = createSignal<T>();
  const [error, setError] = createSignal<unknown>();
  let asked = 0;
  const run = async (s: S) => {
    const n = ++asked;
    try {
      const v = await fetch(s);
      if (n === asked) {
        setValue(() => v);
        setError(undefined);
      }
    } catch (e) {
      if (n === asked) setError(() => e ?? new Error("read failed"));
    }
  };
  createEffect(on(source, (s) => void run(s)));
  return Object.assign(value, { error, refetch: () => run(untrack(source)) });
}

// A list kept in one store and reconciled by key: a row whose record did
// not change keeps its object, so <For> keeps its element (and a click,
// focus or selection inside it), and a changed row updates in place.
export function keyedRows<T extends object>(source: Accessor<T[] | undefined>, key: string & keyof T): Accessor<T[] | undefined> {
  const [state, setState] = createStore<{ rows: T[]; loaded: boolean }>({ rows: [], loaded: false });
  createEffect(() => {
    const next = source();
    if (next === undefined) return;
    setState("rows", reconcile(next, { key, merge: false }));
    setState("loaded", true);
  });
  return () => (state.loaded ? state.rows : undefined);
}
