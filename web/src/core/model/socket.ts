// What the live sessions and the messaging signals need of a WebSocket, so
// that tests hand them Node's `ws` or a fake, and the one way both come
// back after a drop: min(30 s, 2^k s), k counted from 0 and held at 5.
export interface SocketLike<Data> {
  readyState: number;
  onopen: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code: number }) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  send(data: Data): void;
  close(code?: number, reason?: string): void;
}

export const RECONNECT_MAX_MS = 30_000;
export const MAX_BACKOFF_EXPONENT = 5;
export const reconnectDelayMs = (k: number) => Math.min(RECONNECT_MAX_MS, 1000 * 2 ** Math.min(Math.max(k, 0), MAX_BACKOFF_EXPONENT));
