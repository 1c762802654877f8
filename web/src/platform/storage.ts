// Every storage access is guarded: a page without storage, or with storage
// refused, reads nothing and writes nothing.
export type StorageLike = Pick<Storage, "getItem" | "setItem" | "removeItem" | "key" | "length">;

function area(kind: "localStorage" | "sessionStorage"): StorageLike | undefined {
  try {
    return typeof globalThis !== "undefined" ? (globalThis as unknown as Record<string, StorageLike | undefined>)[kind] : undefined;
  } catch {
    return undefined;
  }
}

export const localArea = (): StorageLike | undefined => area("localStorage");
export const sessionArea = (): StorageLike | undefined => area("sessionStorage");

export function readFrom(store: StorageLike | undefined, key: string): string | null {
  try { return store ? store.getItem(key) : null; } catch { return null; }
}

export function writeTo(store: StorageLike | undefined, key: string, value: string): boolean {
  try { if (!store) return false; store.setItem(key, value); return true; } catch { return false; }
}

export function removeFrom(store: StorageLike | undefined, key: string): boolean {
  try { if (!store) return false; store.removeItem(key); return true; } catch { return false; }
}

export function keysOf(store: StorageLike | undefined): string[] {
  const out: string[] = [];
  try {
    if (!store) return out;
    for (let i = 0; i < store.length; i++) {
      const k = store.key(i);
      if (k !== null) out.push(k);
    }
  } catch { /* storage refused part-way: keep what was read */ }
  return out;
}

export const readLocal = (key: string) => readFrom(localArea(), key);
export const writeLocal = (key: string, value: string) => writeTo(localArea(), key, value);
export const removeLocal = (key: string) => removeFrom(localArea(), key);
export const readSession = (key: string) => readFrom(sessionArea(), key);
export const writeSession = (key: string, value: string) => writeTo(sessionArea(), key, value);
export const removeSession = (key: string) => removeFrom(sessionArea(), key);

// Malformed JSON counts as absent.
export function readJson<T>(store: StorageLike | undefined, key: string): T | undefined {
  const text = readFrom(store, key);
  if (text === null) return undefined;
  try { return JSON.parse(text) as T; } catch { return undefined; }
}
