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
