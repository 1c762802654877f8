// Accounts for the messaging tests that run over the service double: each
// signed in by its e-mail code, with a messaging runtime on the real crypto
// and record store engines over a store in memory, and people connected
// by link the way the Connect screen does it.
import type { StoreModule } from "@ferngrove/store-wasm";
import type { RunningDouble } from "../../../../../tests/service-double/spawn.mjs";
import { crypto } from "../../engines/crypto";
import { loadWasm } from "../../engines/loadWasm";
import type { CredentialStore } from "../../credentials";
import { loadIdentity } from "../../store/identity";
import { memoryRecordStore } from "../../store/testing/memoryStore";
import { readScan } from "../links";
import { messagingRuntime, type MessagingDeps, type MessagingRuntime } from "../runtime";
import { messagingService, type Requester, type Uploader } from "../service";
import { createRequire } from "node:module";
import type { SignalSocketLike } from "../signals";
import { signalSocketUrl } from "../../session/sockets";

// Node 20 has no WebSocket client; the double's own package stands in.
const NodeWebSocket = createRequire(import.meta.url)("ws") as new (url: string) => SignalSocketLike;

export const ORIGIN = "https://app.ferngrove.test";
export const LINK_SETTINGS = { uses: 5, lifetimeSeconds: 3600, includeName: true };

export function memoryCredentials(): CredentialStore {
  const m = new Map<string, string>();
  return {
    get: async (k) => m.get(k) ?? null,
    set: async (k, v) => void m.set(k, v),
    remove: async (k) => void m.delete(k),
    readPrefix: async (p) => Object.fromEntries([...m].filter(([k]) => k.startsWith(p))),
  };
}

let n = 0;

export function doubleAccounts(d: () => RunningDouble, engine: () => StoreModule) {
  // `socket`: the runtime hears news over the signal socket instead of
  // only polling; `extra`: deps the test sets itself.
  async function account(first: string, last: string, options: { socket?: boolean; pollMs?: number; extra?: Partial<MessagingDeps> } = {}) {
    const email = `p${++n}@x.test`;
    const post = (path: string, body: unknown) => fetch(d().url + path, {
      method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify(body),
    });
    await post("/api/v2/auth/magic-link", { email, platform: "desktop" });
    const code = (await d().control("GET", `outbox?to=${encodeURIComponent(email)}`)).messages.at(-1).code;
    const device = { deviceName: "ferngrove Desktop (Linux)", platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode: "native" };
    const session = await (await post("/api/v1/auth/verify", { token: code, device })).json();
    // What this account asked the service, as "METHOD path".
    const asked: string[] = [];
    const request: Requester = (path, init) => (asked.push(`${init.method} ${path.split("?")[0]}`), fetch(d().url + path, {
      method: init.method, body: init.body,
      headers: {
        authorization: `Bearer ${session.accessToken}`,
        ...(init.body !== undefined ? { "content-type": "application/json" } : {}),
        ...(init.method !== "GET" ? { "x-ferngrove-csrf": "1" } : {}),
      },
    }));
    const identity = await loadIdentity(loadWasm(async () => engine(), "@ferngrove/store-wasm-test"));
    const store = await memoryRecordStore();
    const credentials = memoryCredentials();
    const upload: Uploader = (url, init) => fetch(url, { method: init.method, headers: init.headers, body: init.body as BodyInit });
    const runtime = messagingRuntime({
      crypto, identity, store, credentials, service: messagingService(request, upload),
      accountId: session.accountId, deviceId: session.deviceId, origin: ORIGIN, pollMs: options.pollMs,
      ...(options.socket ? {
        socketUrl: async () => signalSocketUrl(session.accessToken, d().url),
        socket: { makeSocket: (url: string) => new NodeWebSocket(url) },
      } : {}),
      ...options.extra,
    });
    await runtime.ready();
    await runtime.setProfile(first, last);
    return { runtime, request, store, credentials, asked, fingerprint: runtime.fingerprint()! };
  }

  // B opens A's link and asks; A accepts.
  async function connect(a: MessagingRuntime, b: MessagingRuntime) {
    const link = await a.createConnectLink(LINK_SETTINGS);
    const scan = readScan(link.address, b.fingerprint());
    if (scan.kind !== "link") throw new Error(`not a link: ${JSON.stringify(scan)}`);
    const opened = await b.openConnectLink(scan.linkId, scan.fragment);
    await b.sendConnectRequest(opened, { anonymous: false });
    const [request] = await a.incomingRequests();
    await a.acceptRequest(request.requestId);
    return { link, opened, request };
  }

  return { account, connect };
}
