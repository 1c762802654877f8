// The messaging signal socket: the service tells an identity's open pages
// at once of a signal to it (typing), an envelope delivered to its mailbox
// and a connect request filed or answered. A notice only says that
// something waits: the mailbox and the requests are still read and checked
// as before, and a signal is still checked under its sender's key. While
// the socket is down the runtime polls instead; the socket comes back after
// min(30 s, 2^k s), or when the device is back online.
import { reconnectDelayMs, type SocketLike } from "../model/socket";
import type { Json } from "./service";

export const signalReconnectDelayMs = reconnectDelayMs;

// The part of a WebSocket the channel uses: text frames.
export type SignalSocketLike = SocketLike<string>;

export interface SignalChannelDeps {
  url: () => Promise<string>;
  makeSocket?: (url: string) => SignalSocketLike;
  online?: () => boolean;
  whenOnline?: (listener: () => void) => () => void;
  schedule?: (run: () => void, ms: number) => unknown;
  cancel?: (handle: unknown) => void;
  // The socket is open (true) or lost (false).
  changed(up: boolean): void;
  signal(from: string, signal: Json): void;
  // The mailbox or the requests have news.
  news(kind: "mailbox" | "requests"): void;
}

const OPEN = 1;

export function signalChannel(deps: SignalChannelDeps) {
  const makeSocket = deps.makeSocket ?? ((url: string) => new WebSocket(url) as unknown as SignalSocketLike);
  const online = deps.online ?? (() => globalThis.navigator?.onLine !== false);
  const whenOnline = deps.whenOnline ?? ((l: () => void) => {
    globalThis.addEventListener?.("online", l);
    return () => globalThis.removeEventListener?.("online", l);
  });
  const schedule = deps.schedule ?? ((run, ms) => setTimeout(run, ms));
  const cancel = deps.cancel ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));

  let socket: SignalSocketLike | null = null;
  let up = false;
  let stopped = true;
  let attempt = 0;
  let retry: unknown = null;
  let offOnline: (() => void) | null = null;

  const setUp = (v: boolean) => {
    if (up === v) return;
    up = v;
    deps.changed(v);
  };

  function later() {
    if (stopped || retry !== null || offOnline) return;
    if (!online()) {
      offOnline = whenOnline(() => {
        offOnline?.();
        offOnline = null;
        attempt = 0;
        void open();
      });
      return;
    }
    const delay = signalReconnectDelayMs(attempt++);
    retry = schedule(() => {
      retry = null;
      void open();
    }, delay);
  }

  function onMessage(data: unknown) {
    let m: Record<string, unknown>;
    try {
      m = JSON.parse(String(data)) as Record<string, unknown>;
    } catch {
      return;
    }
    if (!m || m.v !== 1) return;
    if (m.type === "ready") {
      // Open and heard: the next loss starts its backoff from 1 s again.
      attempt = 0;
      setUp(true);
      return;
    }
    if (m.type === "signal" && typeof m.from === "string" && m.signal && typeof m.signal === "object") deps.signal(m.from, m.signal as Json);
    else if (m.type === "mailbox" || m.type === "requests") deps.news(m.type);
    else if (m.type === "error") console.warn("[messaging] signal socket refused", m.code);
  }

  async function open() {
    if (stopped || socket) return;
    let url: string;
    try {
      url = await deps.url();
    } catch {
      return later();
    }
    if (stopped || socket) return;
    let s: SignalSocketLike;
    try {
      s = makeSocket(url);
    } catch {
      return later();
    }
    socket = s;
    s.onmessage = (ev) => { if (socket === s) onMessage(ev.data); };
    s.onerror = () => undefined;
    s.onclose = () => {
      if (socket !== s) return;
      socket = null;
      setUp(false);
      later();
    };
  }

  return {
    start() {
      if (!stopped) return;
      stopped = false;
      attempt = 0;
      void open();
    },
    stop() {
      stopped = true;
      if (retry !== null) cancel(retry);
      retry = null;
      offOnline?.();
      offOnline = null;
      const s = socket;
      socket = null;
      if (s) {
        s.onclose = null;
        s.onmessage = null;
        try { s.close(1000); } catch { /* already gone */ }
      }
      setUp(false);
    },
    up: () => up,
    // Sent on the socket when it is open; answers false otherwise, and the
    // caller posts it instead.
    send(to: string, signal: Json): boolean {
      if (!up || !socket || socket.readyState !== OPEN) return false;
      try {
        socket.send(JSON.stringify({ v: 1, type: "signal", to, signal }));
        return true;
      } catch {
        return false;
      }
    },
  };
}
export type SignalChannel = ReturnType<typeof signalChannel>;
