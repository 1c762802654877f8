// The platform's fetch on the desktop: the shell's HTTP plug-in, wrapped for
// cancellation, with the webview's own fetch when the plug-in cannot load.
import { log } from "../log";
import { keepResponseIdentity } from "../responses";

type PluginFetch = (input: string | URL | Request, init?: RequestInit & { onRequestId?: (rid: number) => void }) => Promise<Response>;
interface HttpModule { fetch: PluginFetch; cancel(rid: number): Promise<void> }

let loading: Promise<HttpModule | null> | undefined;

function loadPlugin(): Promise<HttpModule | null> {
  loading ??= import("../shell/http").then(
    (m) => m as HttpModule,
    (e) => {
      log.warn("[ferngrove] The HTTP fetch plug-in failed to load; using the webview's fetch instead", e);
      return null;
    },
  );
  return loading;
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException("The operation was aborted.", "AbortError");
}

// The plug-in takes no signal: an abort rejects the pending call, cancels the
// native request, and errors a body still being read.
export function withCancellation(module: HttpModule): typeof fetch {
  return async (input, init) => {
    const signal = init?.signal ?? undefined;
    if (!signal) return module.fetch(input as string, init);
    if (signal.aborted) throw abortReason(signal);
    let rid: number | undefined;
    const { signal: _drop, ...rest } = init!;
    void _drop;
    const response = await new Promise<Response>((resolve, reject) => {
      const onAbort = () => {
        if (rid !== undefined) module.cancel(rid).catch(() => undefined);
        reject(abortReason(signal));
      };
      signal.addEventListener("abort", onAbort, { once: true });
      // An abort before the id arrived cancels the request as soon as it has one.
      const onRequestId = (id: number) => {
        rid = id;
        if (signal.aborted) module.cancel(id).catch(() => undefined);
      };
      module.fetch(input as string, { ...rest, onRequestId }).then(
        (r) => {
          signal.removeEventListener("abort", onAbort);
          if (signal.aborted) { r.body?.cancel().catch(() => undefined); reject(abortReason(signal)); } else resolve(r);
        },
        (e) => { signal.removeEventListener("abort", onAbort); reject(e); },
      );
    });
    if (!response.body || response.status < 200 || response.status > 599) return response;
    return wrapBody(response, signal);
  };
}

function wrapBody(response: Response, signal: AbortSignal): Response {
  const reader = response.body!.getReader();
  const stream = new ReadableStream<Uint8Array>({
    start(controller) {
      signal.addEventListener("abort", () => {
        controller.error(abortReason(signal));
        reader.cancel().catch(() => undefined);
      }, { once: true });
    },
    async pull(controller) {
      try {
        const { done, value } = await reader.read();
        if (done) controller.close(); else controller.enqueue(value);
      } catch (e) { controller.error(e); }
    },
    cancel(reason) { return reader.cancel(reason); },
  });
  const wrapped = new Response(stream, { status: response.status, statusText: response.statusText, headers: response.headers });
  keepResponseIdentity(wrapped, response.url, response.redirected);
  return wrapped;
}

export const desktopFetch: typeof fetch = async (input, init) => {
  const module = await loadPlugin();
  if (!module) return fetch(input, init);
  return withCancellation(module)(input, init);
};
