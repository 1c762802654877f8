// One change at a time per key: a second change started while one is
// pending fails instead of racing the first.
export const ALREADY_PENDING = "This change is already pending";

export class PendingChanges {
  private keys = new Set<string>();

  has(key: string): boolean {
    return this.keys.has(key);
  }

  async run<T>(key: string, work: () => Promise<T>): Promise<T> {
    if (this.keys.has(key)) throw new Error(ALREADY_PENDING);
    this.keys.add(key);
    try {
      return await work();
    } finally {
      this.keys.delete(key);
    }
  }
}

// Reloads of one section overlap when changes come quickly, and an older
// read may answer last: only the newest read may show what it found.
export function newestRead(): () => () => boolean {
  let latest = 0;
  return () => {
    const mine = ++latest;
    return () => mine === latest;
  };
}

// Whether a failed read is the section's to show: not when a newer read
// took over or the screen moved to another profile or day.
export const failureShown = (e: unknown, current: () => boolean) =>
  current() && !(e instanceof Error && e.message === "Today selection changed");
