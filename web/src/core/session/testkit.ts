// What the session tests run on besides the real service double: page
// storage, a cookie jar for Node's fetch (a browser profile's), Web Locks
// and a secret store, each as small as the page's own.
import { setServiceFetch } from "../api/client";
export { MemoryStorage } from "../../platform/memoryStorage";
import type { SecureSessionStore } from "../../platform/sessionSecret";
import type { LockManagerLike } from "./manager";
import type { DeviceDescriptor } from "./device";

export class MemoryLocks implements LockManagerLike {
  private tails = new Map<string, Promise<unknown>>();
  request<T>(name: string, cb: () => Promise<T>): Promise<T> {
    const prev = this.tails.get(name) ?? Promise.resolve();
    const run = prev.then(cb, cb);
    this.tails.set(name, run.catch(() => undefined));
    return run;
  }
}

export class MemorySecrets implements SecureSessionStore {
  readonly m = new Map<string, string>();
  failSet = false;
  failRemove = false;
  async get(k: string) { return this.m.get(k) ?? null; }
  async set(k: string, v: string) { if (this.failSet) throw new Error("biometric authentication not available"); this.m.set(k, v); }
  async remove(k: string) { if (this.failRemove) throw new Error("keychain error: locked"); this.m.delete(k); }
}

// One browser profile's cookies for every request made through the service
// client (paths and expiry honoured; every test host is 127.0.0.1).
export function installCookieJar(): Map<string, { value: string; path: string }> {
  const jar = new Map<string, { value: string; path: string }>();
  setServiceFetch(async (input, init) => {
    const url = new URL(input);
    const headers = new Headers(init?.headers);
    if (init?.credentials !== "omit") {
      const sent = [...jar].filter(([, c]) => url.pathname.startsWith(c.path)).map(([n, c]) => `${n}=${c.value}`);
      if (sent.length) headers.set("cookie", sent.join("; "));
    }
    const res = await fetch(input, { ...init, headers });
    if (init?.credentials !== "omit") {
      for (const line of res.headers.getSetCookie()) {
        const [pair, ...attrs] = line.split(";").map((s) => s.trim());
        const [name, value] = [pair.slice(0, pair.indexOf("=")), decodeURIComponent(pair.slice(pair.indexOf("=") + 1))];
        const path = attrs.find((a) => a.startsWith("Path="))?.slice(5) ?? "/";
        if (attrs.some((a) => a === "Max-Age=0") || value === "") jar.delete(name);
        else jar.set(name, { value, path });
      }
    }
    return res;
  });
  return jar;
}

export function testDevice(n: number, clientMode: "web" | "native"): DeviceDescriptor {
  return {
    deviceName: clientMode === "web" ? "Chrome on Linux" : "ferngrove Desktop (Linux)",
    platform: clientMode === "web" ? "web" : "linux", fingerprint: `fp_${n.toString(16).padStart(16, "0")}`, clientMode,
  };
}
