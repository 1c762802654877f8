// Reading an answer's body with a byte cap while it streams: a service or
// object store that sends more than the caller will hold is cut off at the
// cap instead of being buffered whole first.
export type CappedBody = { over: false; bytes: Uint8Array } | { over: true; bytes?: undefined };

// `progress` hears of every chunk as it arrives (a caller's stall timer).
export async function readBodyCapped(response: Response, cap: number, progress?: () => void): Promise<CappedBody> {
  const declared = Number(response.headers.get("content-length"));
  // Cancelling is not awaited: the cancellation of one branch of a cloned
  // answer settles only once the other branch is cancelled too.
  if (Number.isFinite(declared) && declared > cap) {
    response.body?.cancel().catch(() => undefined);
    return { over: true };
  }
  if (!response.body) return { over: false, bytes: new Uint8Array(0) };
  const reader = response.body.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    progress?.();
    size += value.length;
    if (size > cap) {
      reader.cancel().catch(() => undefined);
      return { over: true };
    }
    chunks.push(value);
  }
  if (chunks.length === 1) return { over: false, bytes: chunks[0] };
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) { bytes.set(c, at); at += c.length; }
  return { over: false, bytes };
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const lenientUtf8 = new TextDecoder("utf-8", { ignoreBOM: true });

// Strict UTF-8 (a malformed sequence is an error, never a replacement
// character), or null. The lenient decoder is the fast one on some engines
// (the strict one goes through a slower converter there); a text it gives
// without any replacement character came from valid UTF-8, and only a text
// with one is decoded again strictly to tell a malformed sequence from a
// replacement character the sender meant.
export function strictText(bytes: Uint8Array): string | null {
  const text = lenientUtf8.decode(bytes);
  if (!text.includes("\uFFFD")) return text;
  try { return strictUtf8.decode(bytes); } catch { return null; }
}

// Error answers carry a short JSON body; what the service client reads of
// one for itself (a code, a retry time) is at most this much.
export const ERROR_BODY_CAP = 65_536;

// The JSON of a copy of the answer, read under the cap (the answer itself
// stays unread for the caller), or undefined.
export async function peekJson(response: Response, cap = ERROR_BODY_CAP): Promise<unknown> {
  let body: CappedBody;
  try { body = await readBodyCapped(response.clone(), cap); } catch { return undefined; }
  if (body.over) return undefined;
  const text = strictText(body.bytes);
  if (text === null) return undefined;
  try { return JSON.parse(text) as unknown; } catch { return undefined; }
}
