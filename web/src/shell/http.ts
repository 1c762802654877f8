// The HTTP fetch plug-in: requests sent by the native side, free of the
// page's cross-origin rules. The request body crosses as raw bytes (an
// ArrayBuffer); a Blob, FormData or URLSearchParams body is turned into bytes
// first, with the content type it implies. The request line and headers
// travel in the "x-fg-http-request" header of the call as JSON.
import { requirePlugin } from "./global";
import { invoke, pluginCommand } from "./core";

requirePlugin("http");

interface NativeResponse {
  status: number;
  statusText?: string;
  url: string;
  headers: [string, string][];
  body?: string; // base64
}

let nextRequest = 1;

export interface BodyBytes {
  bytes: ArrayBuffer;
  contentType?: string;
}

// Turns any fetch body into bytes and the content type that body implies.
export async function bodyToBytes(body: BodyInit | null | undefined): Promise<BodyBytes> {
  if (body === null || body === undefined) return { bytes: new ArrayBuffer(0) };
  if (typeof body === "string") return { bytes: copy(new TextEncoder().encode(body)), contentType: "text/plain;charset=UTF-8" };
  if (body instanceof ArrayBuffer) return { bytes: body.slice(0) };
  if (ArrayBuffer.isView(body)) return { bytes: copy(new Uint8Array(body.buffer, body.byteOffset, body.byteLength)) };
  // Blob, FormData, URLSearchParams, streams: let a Response serialise it,
  // which also yields the multipart boundary of FormData.
  const r = new Response(body as BodyInit);
  const contentType = r.headers.get("content-type") ?? undefined;
  return { bytes: await r.arrayBuffer(), contentType };
}

function copy(view: Uint8Array): ArrayBuffer {
  const out = new ArrayBuffer(view.byteLength);
  new Uint8Array(out).set(view);
  return out;
}

function decodeBase64(text: string): Uint8Array<ArrayBuffer> {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export async function cancel(rid: number): Promise<void> {
  await invoke(pluginCommand("http", "fetch_cancel"), { rid });
}

// The plug-in's fetch. It takes no abort signal itself: cancellation is the
// wrapper's job (bridge/fetch.ts), which calls cancel() with the request id
// given to onRequestId.
export async function fetch(input: RequestInfo | URL, init?: RequestInit & { onRequestId?: (rid: number) => void }): Promise<Response> {
  const request = new Request(input, init);
  const method = request.method.toUpperCase();
  const headers = new Headers(init?.headers ?? request.headers);
  const { bytes, contentType } = method === "GET" || method === "HEAD" ? { bytes: new ArrayBuffer(0), contentType: undefined } : await bodyToBytes(init?.body ?? null);
  if (contentType && !headers.has("content-type")) headers.set("content-type", contentType);
  const rid = nextRequest++;
  init?.onRequestId?.(rid);
  const list: [string, string][] = [];
  headers.forEach((value, name) => list.push([name, value]));
  const meta = JSON.stringify({ rid, method, url: request.url, headers: list });
  const answer = await invoke<NativeResponse>(pluginCommand("http", "fetch"), bytes, {
    headers: { "x-fg-http-request": meta },
  });
  const nullBody = answer.status === 204 || answer.status === 205 || answer.status === 304 || method === "HEAD";
  const response = new Response(nullBody ? null : decodeBase64(answer.body ?? ""), {
    status: answer.status,
    statusText: answer.statusText ?? "",
    headers: answer.headers,
  });
  Object.defineProperty(response, "url", { value: answer.url });
  return response;
}
