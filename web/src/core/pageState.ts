// Per-session page state: one record per area, in memory only, reset when
// the page loads; each setter merges a partial record. The areas declare
// their slices (features/registry.ts); a view reads and writes its own
// through the slice it declared.
import { createContext, useContext } from "solid-js";
import { createStore } from "solid-js/store";

export interface PageSlice<T extends object = object> {
  area: string;
  initial(today: Date): T;
}

export function pageSlice<T extends object>(area: string, initial: (today: Date) => T): PageSlice<T> {
  return { area, initial };
}

export interface PageState {
  get<T extends object>(slice: PageSlice<T>): T;
  set<T extends object>(slice: PageSlice<T>, patch: Partial<T>): void;
}

export function createPageState(slices: readonly PageSlice[], today = new Date()): PageState {
  const [state, setState] = createStore<Record<string, object>>(
    Object.fromEntries(slices.map((s) => [s.area, s.initial(today)])),
  );
  const known = (area: string) => {
    if (!(area in state)) throw new Error(`no page-state slice "${area}"`);
  };
  return {
    get: <T extends object>(slice: PageSlice<T>) => { known(slice.area); return state[slice.area] as T; },
    set: (slice, patch) => { known(slice.area); setState(slice.area, (prev) => ({ ...prev, ...patch })); },
  };
}

export const PageStateContext = createContext<PageState>();

export function usePageState(): PageState {
  const v = useContext(PageStateContext);
  if (!v) throw new Error("usePageState needs the page-state provider");
  return v;
}
