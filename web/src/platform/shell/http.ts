// The HTTP fetch plug-in: requests sent by the native side, free of the
// page's cross-origin rules, with a cookie jar of their own.
//
// A request takes two calls and its body is pulled a chunk at a time:
//   plugin:http|fetch            bytes body (empty for none); the request line
//                                and headers in the "x-fg-http-request" header
//                                as JSON -> the request id
//   plugin:http|fetch_send       {rid} -> the response head and the body's
//                                first bytes
//   plugin:http|fetch_read_body  {rid} -> {base64, done}: the next chunk
//   plugin:http|fetch_cancel / fetch_cancel_body  {rid}
// Body bytes come as base64: the shell's answers are JSON text, and base64
// crosses it about twice as fast as one character per byte
// (bench/host/http). A Blob, FormData or URLSearchParams body is turned into
// bytes first, with the content type it implies.
import { requirePlugin } from "./global";
import { invoke, pluginCommand } from "./core";
import { base64ToBytes } from "../base64";
import { keepResponseIdentity } from "../responses";

requirePlugin("http");

export interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  redirected: boolean;
  headers: [string, string][];
  rid: number;
  base64: string;
  done: boolean;
}

interface BodyChunk {
  base64: string;
  done: boolean;
}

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

// Native failures reject as a browser's fetch does: with a TypeError.
function networkError(e: unknown): TypeError {
  return e instanceof TypeError ? e : new TypeError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
}

export async function cancel(rid: number): Promise<void> {
  await invoke(pluginCommand("http", "fetch_cancel"), { rid });
}

export async function cancelBody(rid: number): Promise<void> {
  await invoke(pluginCommand("http", "fetch_cancel_body"), { rid });
}

interface BodyState {
  rid: number;
  done: boolean;
}

// A body dropped unread still holds a connection on the native side; once
// the page lets go of it, it is cancelled.
const unread = typeof FinalizationRegistry === "function"
  ? new FinalizationRegistry<BodyState>((s) => { if (!s.done) { s.done = true; cancelBody(s.rid).catch(() => undefined); } })
  : undefined;
// A body being read is held here until it ends. What the page holds is the
// Response's body, and in the window that did not keep this stream alive:
// it was collected in a pause between chunks and the registry above
// cancelled a streamed answer half way (a model writing slowly was cut off).
const reading = new Set<ReadableStream<Uint8Array<ArrayBuffer>>>();

function bodyStream(head: ResponseHead): ReadableStream<Uint8Array<ArrayBuffer>> {
  const state: BodyState = { rid: head.rid, done: head.done };
  let first: string | null = head.base64 || null;
  const stream = new ReadableStream<Uint8Array<ArrayBuffer>>({
    async pull(controller) {
      if (!state.done) reading.add(stream);
      if (first !== null) {
        controller.enqueue(base64ToBytes(first));
        first = null;
        if (state.done) { reading.delete(stream); controller.close(); }
        return;
      }
      // Reads go one at a time; an empty chunk that is not the end is read past.
      while (!state.done) {
        let chunk: BodyChunk;
        try {
          chunk = await invoke<BodyChunk>(pluginCommand("http", "fetch_read_body"), { rid: state.rid });
        } catch (e) {
          state.done = true;
          reading.delete(stream);
          controller.error(networkError(e));
          return;
        }
        state.done = chunk.done;
        if (chunk.base64.length > 0) {
          controller.enqueue(base64ToBytes(chunk.base64));
          break;
        }
      }
      if (state.done) { reading.delete(stream); controller.close(); }
    },
    cancel() {
      reading.delete(stream);
      if (state.done) return;
      state.done = true;
      return cancelBody(state.rid).catch(() => undefined);
    },
  }, { highWaterMark: 0 });
  if (!state.done) unread?.register(stream, state);
  return stream;
}

const NULL_BODY_STATUS = new Set([204, 205, 304]);

// The plug-in's fetch. It takes no abort signal itself: cancellation is the
// wrapper's job (bridge/fetch.ts), which calls cancel() with the request id
// given to onRequestId.
export async function fetch(input: RequestInfo | URL, init?: RequestInit & { onRequestId?: (rid: number) => void }): Promise<Response> {
  const request = new Request(input, init);
  const method = request.method.toUpperCase();
  const headers = new Headers(init?.headers ?? request.headers);
  const { bytes, contentType } = method === "GET" || method === "HEAD" ? { bytes: new ArrayBuffer(0), contentType: undefined } : await bodyToBytes(init?.body ?? null);
  if (contentType && !headers.has("content-type")) headers.set("content-type", contentType);
  const list: [string, string][] = [];
  headers.forEach((value, name) => list.push([name, value]));
  const meta = JSON.stringify({ method, url: request.url, headers: list, redirect: request.redirect });
  let head: ResponseHead;
  try {
    const rid = await invoke<number>(pluginCommand("http", "fetch"), bytes, { headers: { "x-fg-http-request": meta } });
    init?.onRequestId?.(rid);
    head = await invoke<ResponseHead>(pluginCommand("http", "fetch_send"), { rid });
  } catch (e) {
    throw networkError(e);
  }
  const nullBody = NULL_BODY_STATUS.has(head.status) || method === "HEAD";
  if (nullBody && !head.done) cancelBody(head.rid).catch(() => undefined);
  const response = new Response(nullBody ? null : bodyStream(head), {
    status: head.status,
    statusText: head.statusText ?? "",
    headers: head.headers,
  });
  keepResponseIdentity(response, head.url, head.redirected);
  return response;
}
