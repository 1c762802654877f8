// The collaboration runtime of an open generation, wired to its record
// store, the account keychain, the messaging runtime, the crypto engine and
// the service's collab socket. Made on first need.
import { getAuthSession, getSessionAccessTokenForRequest } from "../api/client";
import { crypto } from "../engines/crypto";
import { storeWasm } from "../engines/store";
import { collabSocketUrl } from "../session/sockets";
import { keychainCredentials } from "../store/credentials";
import { loadFiles } from "../store/files";
import { loadComments } from "../store/comments";
import { loadKeychain } from "../store/keychain";
import type { RecordStore } from "../store/records";
import type { CredentialStore } from "../credentials";
import type { MessagingHandle } from "../messaging/open";
import { collabRuntime, NOT_INSTALLED, CollabFailure, type CollabRuntime } from "./runtime";
import { collabService } from "./service";

export interface CollabHandleDeps {
  store: RecordStore;
  vaultKey: () => Uint8Array;
  deviceId: string;
  messaging: () => MessagingHandle | undefined;
  changed: (collections: string[]) => void;
}

export function collabHandle(deps: CollabHandleDeps): CollabRuntime {
  let credentials: Promise<CredentialStore> | null = null;
  const now = () => new Date().toISOString();
  const files = loadFiles();
  let comments: ReturnType<typeof loadComments> | null = null;
  files.catch(() => undefined);
  const messaging = async () => {
    const handle = deps.messaging();
    if (!handle) throw new CollabFailure(NOT_INSTALLED, "Sharing needs Connect, which needs the service.");
    return handle.open();
  };
  return collabRuntime({
    credentials: () => (credentials ??= loadKeychain(storeWasm()).then((keychain) =>
      keychainCredentials({ keychain, store: deps.store, newId: () => globalThis.crypto.randomUUID(), now }, deps.vaultKey))),
    messaging,
    service: collabService(),
    cipher: crypto,
    comments: () => (comments ??= loadComments()),
    sign: (message, secretKey) => crypto.sign(message, secretKey),
    store: deps.store,
    acceptInvite: async (request) => (await files).acceptCollabInvite(request),
    changed: deps.changed,
    async socketUrl(docId, since) {
      // The browser's session travels in its cookie; a shell's as the token.
      const session = getAuthSession();
      const token = session ? await getSessionAccessTokenForRequest(session) : undefined;
      return collabSocketUrl({ doc: docId, since, token: token ?? null, deviceId: deps.deviceId });
    },
  });
}
