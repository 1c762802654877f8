// Work queued under a key ("task:" and the task id): one piece of work per
// key at a time, in the order it was asked for; other keys run beside it.
export interface KeyedQueue {
  run<T>(key: string, work: () => Promise<T>): Promise<T>;
  pending(key: string): boolean;
}

export function keyedQueue(): KeyedQueue {
  const tails = new Map<string, Promise<unknown>>();
  return {
    run(key, work) {
      const before = tails.get(key) ?? Promise.resolve();
      const mine = before.then(work, work);
      const tail = mine.catch(() => undefined);
      tails.set(key, tail);
      void tail.then(() => { if (tails.get(key) === tail) tails.delete(key); });
      return mine;
    },
    pending: (key) => tails.has(key),
  };
}
