// The device channel: sealed messages between the devices of one account,
// relayed by the service (`/api/v1/devices/…`, tests/service-double/
// CONTRACT.md). Envelopes carry a kind and a JSON body; frames carry a
// subject and a text, for what streams (an assistant turn's reply).
//
// Every message is sealed to the recipient's channel key with the sender's
// and opened with the sender's published key, both device ids and the
// message id bound into the seal: a message that does not open under the
// key of the device the service names as sender is dropped, so neither the
// service nor another account can speak for a device. A frame's subject is
// sealed with it (the one outside only routes).
import type { DeviceMessageIds } from "@ferngrove/crypto";

// What an envelope says: its kind and a JSON body (the store engine's
// device envelope codec writes and reads its text).
export interface DeviceEnvelope {
  kind: string;
  body: Record<string, unknown>;
}

export const CHANNEL_NOT_READY = "Device messages aren’t ready on this device yet.";
export const CHANNEL_SECRET_NAME = "device:channel-secret";
const BUS_WAIT_MS = 20_000;
const RETRY_MS = 3_000;
const REMEMBERED = 1024;

export interface ChannelMessage {
  id: string;
  kind: "envelope" | "frame";
  subject?: string;
  sealed: unknown;
}
export interface ChannelPage {
  messages: { id: string; from: string; message: ChannelMessage; receivedAt: string }[];
  cursor: string | null;
  more: boolean;
}

export type Requester = (path: string, init: { method: string; body?: string; signal?: AbortSignal }) => Promise<Response>;

export class DeviceChannelError extends Error {
  constructor(readonly code: string, message: string, readonly status?: number) {
    super(message);
    this.name = "DeviceChannelError";
  }
}

async function answer<T>(response: Response): Promise<T> {
  if (response.ok) return (await response.json()) as T;
  let o: Record<string, unknown> = {};
  try { o = (await response.json()) as Record<string, unknown>; } catch { /* read as none */ }
  const code = typeof o.code === "string" ? o.code : `service_request_failed_${response.status}`;
  throw new DeviceChannelError(code, typeof o.error === "string" ? o.error : code, response.status);
}

// The service's routes of the channel.
export function channelApi(request: Requester) {
  const json = <T>(method: string, path: string, body?: unknown, signal?: AbortSignal) =>
    request(path, { method, ...(body === undefined ? {} : { body: JSON.stringify(body) }), signal }).then((r) => answer<T>(r));
  const query = (after: string | null, extra = "") => `?limit=100${after ? `&after=${encodeURIComponent(after)}` : ""}${extra}`;
  return {
    send: (to: string, message: ChannelMessage) => json<{ id: string | null; duplicate: boolean }>("POST", "/api/v1/devices/messages", { to, message }),
    page: (after: string | null) => json<ChannelPage>("GET", `/api/v1/devices/messages${query(after)}`),
    poll: (after: string | null, waitMs: number, signal?: AbortSignal) =>
      json<ChannelPage>("GET", `/api/v1/devices/bus${query(after, `&wait=${waitMs}`)}`, undefined, signal),
    ack: (ids: string[]) => json<{ acked: number }>("POST", "/api/v1/devices/messages/ack", { ids }),
  };
}
export type ChannelApi = ReturnType<typeof channelApi>;

export interface ChannelCrypto {
  sealDeviceMessage(plaintext: string, senderSecretKey: Uint8Array, recipientPublicKey: Uint8Array, ids: DeviceMessageIds): unknown;
  openDeviceMessage(sealed: unknown, secretKey: Uint8Array, senderPublicKey: Uint8Array, ids: DeviceMessageIds): string;
}

export interface Peer {
  deviceId: string;
  name: string;
  publicKey: Uint8Array;
}

export interface DeviceChannelDeps {
  deviceId: string;
  secretKey: Uint8Array;
  crypto: ChannelCrypto;
  api: ChannelApi;
  // The account's other devices that publish a channel key.
  peers: () => Promise<Peer[]>;
  envelopes: { encode(e: DeviceEnvelope): string; decode(text: string): DeviceEnvelope };
  newId: () => string;
  warn?: (message: string) => void;
  wait?: (ms: number) => Promise<void>;
}

type EnvelopeHandler = (from: Peer, body: Record<string, unknown>) => void;
type FrameHandler = (from: Peer, subject: string, text: string) => void;

export const fromBase64 = (text: string) => Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
export const toBase64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));

export function deviceChannel(deps: DeviceChannelDeps) {
  const envelopeHandlers = new Map<string, Set<EnvelopeHandler>>();
  const frameHandlers = new Map<string, Set<FrameHandler>>();
  const seen = new Set<string>();
  let cursor: string | null = null;
  let running: AbortController | null = null;
  const warn = deps.warn ?? ((m: string) => console.warn(m));
  const wait = deps.wait ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));

  async function peer(deviceId: string): Promise<Peer | null> {
    return (await deps.peers()).find((p) => p.deviceId === deviceId) ?? null;
  }

  async function seal(to: string, id: string, plaintext: string): Promise<unknown> {
    const p = await peer(to);
    if (!p) throw new DeviceChannelError("device_unknown", "That device has not published its channel key yet.");
    return deps.crypto.sealDeviceMessage(plaintext, deps.secretKey, p.publicKey, { senderDeviceId: deps.deviceId, recipientDeviceId: to, messageId: id });
  }

  function remember(key: string): boolean {
    if (seen.has(key)) return false;
    seen.add(key);
    if (seen.size > REMEMBERED) seen.delete(seen.values().next().value as string);
    return true;
  }

  // One delivered message: opened under its sender's key or dropped.
  async function receive(entry: ChannelPage["messages"][number]) {
    if (!remember(`${entry.from} ${entry.message.id}`)) return;
    const from = await peer(entry.from);
    if (!from) { warn(`device channel: a message from unknown device ${entry.from} was dropped`); return; }
    let plain: string;
    try {
      plain = deps.crypto.openDeviceMessage(entry.message.sealed, deps.secretKey, from.publicKey,
        { senderDeviceId: entry.from, recipientDeviceId: deps.deviceId, messageId: entry.message.id });
    } catch {
      warn(`device channel: a message that did not open under ${from.name}'s key was dropped`);
      return;
    }
    try {
      if (entry.message.kind === "envelope") {
        const e = deps.envelopes.decode(plain);
        for (const h of envelopeHandlers.get(e.kind) ?? []) h(from, e.body);
      } else {
        const f = JSON.parse(plain) as { subject?: unknown; text?: unknown };
        if (typeof f.subject !== "string" || typeof f.text !== "string" || f.subject !== entry.message.subject) throw new Error("frame subject");
        for (const [prefix, set] of frameHandlers) if (f.subject.startsWith(prefix)) for (const h of set) h(from, f.subject, f.text);
      }
    } catch (e) {
      warn(`device channel: an unreadable message from ${from.name} was dropped (${e instanceof Error ? e.message : String(e)})`);
    }
  }

  async function take(page: ChannelPage) {
    for (const m of page.messages) await receive(m);
    if (page.messages.length) await deps.api.ack(page.messages.map((m) => m.id)).catch(() => undefined);
    cursor = page.cursor ?? cursor;
  }

  const on = <H>(map: Map<string, Set<H>>, key: string, h: H) => {
    const set = map.get(key) ?? new Set<H>();
    map.set(key, set);
    set.add(h);
    return () => { set.delete(h); };
  };

  return {
    deviceId: deps.deviceId,
    async sendEnvelope(to: string, kind: string, body: Record<string, unknown>) {
      const id = deps.newId();
      await deps.api.send(to, { id, kind: "envelope", sealed: await seal(to, id, deps.envelopes.encode({ kind, body })) });
    },
    async sendFrame(to: string, subject: string, text: string) {
      const id = deps.newId();
      await deps.api.send(to, { id, kind: "frame", subject, sealed: await seal(to, id, JSON.stringify({ subject, text })) });
    },
    onEnvelope: (kind: string, h: EnvelopeHandler) => on(envelopeHandlers, kind, h),
    onFrames: (prefix: string, h: FrameHandler) => on(frameHandlers, prefix, h),
    peer,
    // What is waiting now, handled once (a test's step, or a catch-up).
    async drain() {
      for (;;) {
        const page = await deps.api.page(cursor);
        await take(page);
        if (!page.more) return;
      }
    },
    // Listens until stopped: a long poll after another, a pause after a failure.
    start() {
      if (running) return;
      const controller = new AbortController();
      running = controller;
      void (async () => {
        while (!controller.signal.aborted) {
          try {
            await take(await deps.api.poll(cursor, BUS_WAIT_MS, controller.signal));
          } catch {
            if (controller.signal.aborted) return;
            await wait(RETRY_MS);
          }
        }
      })();
    },
    stop() {
      running?.abort();
      running = null;
    },
  };
}
export type DeviceChannel = ReturnType<typeof deviceChannel>;
