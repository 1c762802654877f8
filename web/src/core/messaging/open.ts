// The messaging runtime of an open generation, made on first need: the
// record store engine's identity area and the account keychain load only
// when a view of Connect asks, and every view shares the one runtime.
import { getAuthSession, getSessionAccessTokenForRequest } from "../api/client";
import { crypto } from "../engines/crypto";
import { signalSocketUrl } from "../session/sockets";
import { storeWasm } from "../engines/store";
import { keychainCredentials } from "../store/credentials";
import { loadIdentity } from "../store/identity";
import { loadKeychain } from "../store/keychain";
import type { RecordStore } from "../store/records";
import { messagingRuntime, type MessagingRuntime } from "./runtime";
import { messagingService, sessionRequester } from "./service";

export interface MessagingHandle {
  open(): Promise<MessagingRuntime>;
  current(): MessagingRuntime | null;
  close(): void;
}

export interface MessagingHandleDeps {
  store: RecordStore;
  // The vault key, which seals the keychain's entries.
  vaultKey: () => Uint8Array;
  accountId: string;
  deviceId: string;
  origin: string;
  changed?: (collections: string[]) => void;
  received?: (from: string, type: string, content: string) => Promise<void>;
  vaultUnlocked?: () => boolean;
}

export function messagingHandle(deps: MessagingHandleDeps): MessagingHandle {
  let opening: Promise<MessagingRuntime> | null = null;
  let runtime: MessagingRuntime | null = null;
  let closed = false;
  async function make(): Promise<MessagingRuntime> {
    const engine = storeWasm();
    const [identity, keychain] = await Promise.all([loadIdentity(engine), loadKeychain(engine)]);
    const newId = () => globalThis.crypto.randomUUID();
    const now = () => new Date().toISOString();
    const credentials = keychainCredentials({ keychain, store: deps.store, newId, now }, deps.vaultKey);
    const made = messagingRuntime({
      crypto, identity, store: deps.store, credentials, service: messagingService(sessionRequester),
      accountId: deps.accountId, deviceId: deps.deviceId, origin: deps.origin, changed: deps.changed, received: deps.received,
      // The browser's session travels in its cookie; a shell's as the token.
      socketUrl: async () => {
        const session = getAuthSession();
        const token = session ? await getSessionAccessTokenForRequest(session) : undefined;
        return signalSocketUrl(token ?? null);
      },
      vaultUnlocked: deps.vaultUnlocked,
    });
    if (!closed) made.start();
    runtime = made;
    return made;
  }
  return {
    open: () => (opening ??= make().catch((e: unknown) => { opening = null; throw e; })),
    current: () => runtime,
    close() {
      closed = true;
      runtime?.stop();
    },
  };
}
