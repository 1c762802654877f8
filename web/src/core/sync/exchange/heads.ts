// Which collections are ahead on the service: one request for every
// collection a window holds, answered as the set whose head is above the
// cursor this device has.
import { apiFetch, getAuthSession } from "../../api/client";
import { readBodyCapped, strictText } from "../../api/body";
import { isCount, isObject } from "./answers";
import { ExchangeError, SESSION_SCOPE_CHANGED, serviceCode } from "./errors";
import { requestFailure } from "./poster";
import type { HeadsOptions } from "./types";

export const HEADS_PATH = "/api/v2/sync/heads";
export const HEADS_RESPONSE_LIMIT = 65_536;
// A UTF-16 code unit takes at most 3 bytes of UTF-8: more bytes than this
// is certainly more characters than the limit.
const HEADS_BYTE_CAP = HEADS_RESPONSE_LIMIT * 3;

export async function fetchHeads(options: HeadsOptions): Promise<Set<string>> {
  const entries = options.cursors instanceof Map ? [...options.cursors] : Object.entries(options.cursors ?? {});
  for (const [, cursor] of entries) if (!isCount(cursor)) throw new ExchangeError("v2_heads_cursor_invalid");
  if (entries.length === 0) return new Set();
  if (getAuthSession() !== options.session) throw new ExchangeError(SESSION_SCOPE_CHANGED);
  const cursors = Object.fromEntries(entries);
  let response: Response;
  try {
    response = await (options.fetch ?? apiFetch)(options.path ?? HEADS_PATH, {
      method: "POST", auth: "session", rateLimitScope: "v2-sync", throwOnError: false, baseUrl: options.baseUrl,
      headers: { "Content-Type": "application/json" }, body: JSON.stringify({ writerId: options.writerId, cursors }), signal: options.signal,
    });
  } catch (e) {
    throw requestFailure(e, options.signal?.aborted ?? false);
  }
  const body = await readBodyCapped(response, HEADS_BYTE_CAP).catch((e: unknown) => { throw requestFailure(e, options.signal?.aborted ?? false); });
  const text = body.over ? null : strictText(body.bytes);
  const tooLarge = body.over || (text !== null && text.length > HEADS_RESPONSE_LIMIT);
  let json: unknown = null;
  if (!tooLarge && text !== null) { try { json = JSON.parse(text); } catch { json = null; } }
  if (!response.ok) {
    const code = isObject(json) ? serviceCode(json.code) : null;
    throw new ExchangeError(code ?? `v2_heads_http_${response.status}`, { status: response.status });
  }
  if (tooLarge) throw new ExchangeError("v2_heads_response_too_large");
  if (!isObject(json)) throw new ExchangeError("v2_heads_response_invalid");
  const ahead = json.ahead;
  const out = new Set<string>();
  if (ahead === undefined || ahead === null) return out;
  if (!isObject(ahead)) throw new ExchangeError("v2_heads_response_invalid");
  for (const [collection, cursor] of entries) {
    if (!Object.prototype.hasOwnProperty.call(ahead, collection)) continue;
    const head = ahead[collection];
    if (!isCount(head)) throw new ExchangeError("v2_heads_response_invalid");
    if (head > cursor) out.add(collection);
  }
  return out;
}
