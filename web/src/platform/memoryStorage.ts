// A page storage held in a map, for tests of what reads and writes storage:
// each key given starts with the value "v".
import type { StorageLike } from "./storage";

export class MemoryStorage implements StorageLike {
  m = new Map<string, string>();
  constructor(keys: string[] = []) { keys.forEach((k) => this.m.set(k, "v")); }
  get length() { return this.m.size; }
  key(i: number) { return [...this.m.keys()][i] ?? null; }
  getItem(k: string) { return this.m.get(k) ?? null; }
  setItem(k: string, v: string) { this.m.set(k, v); }
  removeItem(k: string) { this.m.delete(k); }
}
