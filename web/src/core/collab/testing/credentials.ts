// An account keychain in memory for the collaboration runtime's tests:
// what it keeps is readable in `map`.
import type { CredentialStore } from "../../credentials";

export function memoryCredentials(): CredentialStore & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return {
    map,
    readPrefix: async (p) => Object.fromEntries([...map].filter(([k]) => k.startsWith(p))),
    get: async (k) => map.get(k) ?? null,
    set: async (k, v) => { map.set(k, v); },
    remove: async (k) => { map.delete(k); },
  };
}
