// What the page still holds when it goes: a save queue with an edit not yet
// written registers its flush here while it holds one. Before a window
// closes (or the application quits) the shell calls the page's close hook
// and waits for it, a few seconds at most; a page that leaves for a full
// load writes the same way first. The page's own "pagehide" cannot wait
// for a database write.
type Flush = () => Promise<void>;

// The name the shell calls (its api_scripts.hpp says the same).
export const CLOSE_HOOK = "__fgBeforeClose";

const holding = new Set<Flush>();

// Until the returned release is called, writePending() runs `flush`.
export function holdUntilWritten(flush: Flush): () => void {
  const entry: Flush = () => flush();
  holding.add(entry);
  return () => { holding.delete(entry); };
}

// Runs every registered flush at once; one that fails does not keep the
// others from writing. Resolves when all have settled, or after `limitMs`.
export async function writePending(limitMs = Infinity): Promise<void> {
  const all = Promise.allSettled([...holding].map((f) => f()));
  if (!Number.isFinite(limitMs)) { await all; return; }
  let timer: ReturnType<typeof setTimeout> | undefined;
  await Promise.race([all, new Promise<void>((r) => { timer = setTimeout(r, limitMs); })]);
  clearTimeout(timer);
}

export function installCloseHook(target: object = window): void {
  Object.defineProperty(target, CLOSE_HOOK, { value: () => writePending(), configurable: true });
}
