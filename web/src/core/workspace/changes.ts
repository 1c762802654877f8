// Which collections a write changed: every service reports its writes here
// and views reload what they show ("files", "historySnapshots", ...). Other
// tabs of the same store hear of them through a broadcast channel, so a
// note open in two tabs learns that the other one saved.

export type ChangeListener = (collections: ReadonlySet<string>) => void;

export interface StoreChanges {
  report(collections: readonly string[]): void;
  subscribe(listener: ChangeListener): () => void;
  close(): void;
}

export function storeChanges(channelName?: string): StoreChanges {
  const listeners = new Set<ChangeListener>();
  const deliver = (names: readonly string[]) => {
    const set = new Set(names);
    for (const l of [...listeners]) l(set);
  };
  const channel = channelName && typeof BroadcastChannel !== "undefined" ? new BroadcastChannel(channelName) : null;
  if (channel) {
    channel.onmessage = (e: MessageEvent) => {
      const names = (e.data as { collections?: unknown })?.collections;
      if (Array.isArray(names) && names.every((n) => typeof n === "string")) deliver(names);
    };
  }
  return {
    report(collections) {
      if (!collections.length) return;
      deliver(collections);
      channel?.postMessage({ collections: [...collections] });
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    close() {
      listeners.clear();
      channel?.close();
    },
  };
}
