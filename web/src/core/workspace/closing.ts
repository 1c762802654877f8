// What a feature keeps running on an open workspace and must end before the
// workspace closes under it (sign out, lock, close): a turn this device
// serves for another, which would otherwise write into a closed store and
// leave the other device waiting. Each hook gets a bounded time, so one
// that hangs cannot hold the closing.
export const CLOSE_HOOK_LIMIT_MS = 10_000;

export interface CloseHooks {
  add(hook: () => Promise<void> | void): () => void;
  run(limitMs?: number): Promise<void>;
}

export function closeHooks(warn: (m: string) => void = (m) => console.warn(m)): CloseHooks {
  const hooks = new Set<() => Promise<void> | void>();
  let closed = false;
  return {
    add(hook) {
      // A feature that opens after the closing began is closed at once.
      if (closed) { void Promise.resolve().then(hook).catch((e: unknown) => warn(`closing: ${String(e)}`)); return () => undefined; }
      hooks.add(hook);
      return () => { hooks.delete(hook); };
    },
    async run(limitMs = CLOSE_HOOK_LIMIT_MS) {
      closed = true;
      const all = [...hooks];
      hooks.clear();
      await Promise.all(all.map(async (hook) => {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const late = new Promise<void>((resolve) => { timer = setTimeout(() => { warn(`closing: a hook took more than ${limitMs} ms`); resolve(); }, limitMs); });
        try {
          await Promise.race([Promise.resolve().then(hook), late]);
        } catch (e) {
          warn(`closing: ${e instanceof Error ? e.message : String(e)}`);
        } finally {
          clearTimeout(timer);
        }
      }));
    },
  };
}
