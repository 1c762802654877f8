// Which collections a write changed: every service reports its writes here
// and views reload what they show ("files", "historySnapshots", ...). Other
// tabs of the same store hear of them through a broadcast channel, so a
// note open in two tabs learns that the other one saved.

// Where a change was made: in this window, or elsewhere (another tab, or
// another device through sync).
export type ChangeOrigin = "here" | "elsewhere";
export type ChangeListener = (collections: ReadonlySet<string>, origin?: ChangeOrigin) => void;

export interface StoreChanges {
  report(collections: readonly string[], origin?: ChangeOrigin): void;
  subscribe(listener: ChangeListener): () => void;
  close(): void;
}

export function storeChanges(channelName?: string): StoreChanges {
  const listeners = new Set<ChangeListener>();
  const deliver = (names: readonly string[], origin: ChangeOrigin) => {
    const set = new Set(names);
    for (const l of [...listeners]) l(set, origin);
  };
  const channel = channelName && typeof BroadcastChannel !== "undefined" ? new BroadcastChannel(channelName) : null;
  if (channel) {
    channel.onmessage = (e: MessageEvent) => {
      const names = (e.data as { collections?: unknown })?.collections;
      if (Array.isArray(names) && names.every((n) => typeof n === "string")) deliver(names, "elsewhere");
    };
  }
  return {
    report(collections, origin = "here") {
      if (!collections.length) return;
      deliver(collections, origin);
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
