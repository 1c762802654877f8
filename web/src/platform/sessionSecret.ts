// The desktop shell's session-secret commands: a short text kept in the
// operating system's secret store under a key. Every rejection becomes an
// Error whose message is the rejection's text.
import { loadInvoke, type Invoke } from "./shell/lazyInvoke";

export interface SecureSessionStore {
  get(key: string): Promise<string | null>;
  set(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
  // Whether the store can keep a secret now: resolves when it can, rejects
  // with the store's own reason when it cannot. Stores that are always
  // there leave it out.
  check?(): Promise<void>;
}

// Removing a key nothing is stored under reaches the keyring and changes
// nothing; without one the shell refuses.
export const SECRET_STORE_PROBE_KEY = "ferngrove.secret-store-check";


function rejectionError(e: unknown): Error {
  if (e instanceof Error) return e;
  return new Error(typeof e === "string" ? e : String((e as { message?: unknown })?.message ?? e));
}

export function nativeSessionSecretClient(invoke: () => Promise<Invoke> = loadInvoke): SecureSessionStore {
  const call = async <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
    const run = await invoke();
    try { return await run<T>(cmd, args); } catch (e) { throw rejectionError(e); }
  };
  return {
    get: async (key) => (await call<string | null>("session_secret_get", { key })) ?? null,
    set: async (key, value) => { await call("session_secret_set", { key, value }); },
    remove: async (key) => { await call("session_secret_remove", { key }); },
    check: async () => { await call("session_secret_remove", { key: SECRET_STORE_PROBE_KEY }); },
  };
}
