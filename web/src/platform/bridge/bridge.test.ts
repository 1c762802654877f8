import { describe, expect, it, vi } from "vitest";
import { withCancellation } from "./fetch";
import { desktopNotifications } from "./notifications";
import { isExternalUrlAllowed } from "./external";
import { isChunkLoadError } from "../chunkReload";

// The http module refuses to load outside the shell; give it a shell object.
(globalThis as Record<string, unknown>).window = { __FERNGROVE__: { core: { invoke: async () => null }, event: {}, http: { plugin: "http" } } };
const { bodyToBytes } = await import("../shell/http");

const text = (b: ArrayBuffer) => new TextDecoder().decode(b);

describe("request bodies become bytes", () => {
  it("strings, buffers, typed arrays and blobs", async () => {
    expect(text((await bodyToBytes("héllo")).bytes)).toBe("héllo");
    expect((await bodyToBytes(new Uint8Array([1, 2, 3]).subarray(1))).bytes.byteLength).toBe(2);
    const blob = await bodyToBytes(new Blob(["abc"], { type: "text/csv" }));
    expect([text(blob.bytes), blob.contentType]).toEqual(["abc", "text/csv"]);
    expect((await bodyToBytes(null)).bytes.byteLength).toBe(0);
  });

  it("form data keeps its multipart boundary", async () => {
    const fd = new FormData();
    fd.set("name", "fern");
    fd.set("file", new Blob(["\u0000\u00ff"]), "a.bin");
    const { bytes, contentType } = await bodyToBytes(fd);
    const boundary = /boundary=(.+)$/.exec(contentType ?? "")?.[1];
    expect(boundary).toBeTruthy();
    expect(text(bytes)).toContain(`--${boundary}`);
    expect(text(bytes)).toContain('name="file"; filename="a.bin"');
  });
});

describe("fetch cancellation", () => {
  it("an already aborted signal fails at once without sending", async () => {
    const fetch = vi.fn();
    const c = new AbortController();
    c.abort();
    await expect(withCancellation({ fetch, cancel: vi.fn() })("https://x", { signal: c.signal })).rejects.toMatchObject({ name: "AbortError" });
    expect(fetch).not.toHaveBeenCalled();
  });

  it("an abort before the answer rejects and cancels the native request", async () => {
    const cancel = vi.fn(async () => {});
    let answer!: (r: Response) => void;
    const fetch = vi.fn((_u, init) => { init.onRequestId(7); return new Promise<Response>((r) => { answer = r; }); });
    const c = new AbortController();
    const p = withCancellation({ fetch, cancel })("https://x", { signal: c.signal });
    await Promise.resolve();
    c.abort();
    await expect(p).rejects.toMatchObject({ name: "AbortError" });
    expect(cancel).toHaveBeenCalledWith(7);
    expect(fetch.mock.calls[0][1].signal).toBeUndefined();
    answer(new Response("late"));
  });

  it("an abort while reading the body errors the stream; the URL survives clones", async () => {
    const source = new Response(new ReadableStream({ pull() { /* never ends */ } }));
    Object.defineProperty(source, "url", { value: "https://x/final" });
    const c = new AbortController();
    const r = await withCancellation({ fetch: async () => source, cancel: async () => {} })("https://x", { signal: c.signal });
    expect(r.url).toBe("https://x/final");
    expect(r.clone().url).toBe("https://x/final");
    const reading = r.text();
    c.abort();
    await expect(reading).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("desktop notifications", () => {
  it("without the plug-in every answer is unavailable and schedule does nothing", async () => {
    const n = desktopNotifications(() => Promise.reject(new Error("missing")));
    expect(await n.checkPermission()).toBe("unavailable");
    expect(await n.requestPermission()).toBe("unavailable");
    await expect(n.schedule({ id: 1, title: "t" })).resolves.toBeUndefined();
  });

  it("sends title, body, sound and group", async () => {
    const sent: unknown[] = [];
    const n = desktopNotifications(async () => ({
      isPermissionGranted: async () => false,
      requestPermission: async () => "default",
      sendNotification: async (o) => { sent.push(o); },
    }));
    expect(await n.checkPermission()).toBe("prompt");
    expect(await n.requestPermission()).toBe("prompt");
    await n.schedule({ id: 1, title: "t", body: "b", group: "g" });
    await n.schedule({ id: 2, title: "u", sound: false });
    expect(sent).toEqual([{ title: "t", body: "b", sound: "default", group: "g" }, { title: "u", body: undefined, sound: undefined, group: undefined }]);
  });
});

describe("guards", () => {
  it.each([["https://a.example", true], ["http://a", true], ["mailto:x@y", true], ["file:///etc/passwd", false], ["javascript:alert(1)", false], ["smb://h/s", false], ["nope", false]])(
    "external %s allowed: %s", (u, ok) => expect(isExternalUrlAllowed(u)).toBe(ok));
  it.each([["Failed to fetch dynamically imported module: /a.js", true], ["Importing a module script failed.", true], ["error loading dynamically imported module", true], ["TypeError: x", false]])(
    "%s is a chunk failure: %s", (m, ok) => expect(isChunkLoadError(m)).toBe(ok));
});

describe("chunk reloads", () => {
  it("are bounded per browsing session", async () => {
    const m = new Map<string, string>();
    (globalThis as Record<string, unknown>).sessionStorage = {
      getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => { m.set(k, v); }, removeItem: (k: string) => { m.delete(k); },
      key: () => null, length: 0,
    };
    const { takeChunkReload, MAX_CHUNK_RELOADS } = await import("../chunkReload");
    const taken = Array.from({ length: MAX_CHUNK_RELOADS + 2 }, () => takeChunkReload());
    expect(taken.filter(Boolean)).toHaveLength(MAX_CHUNK_RELOADS);
    expect(taken.at(-1)).toBe(false);
  });
});
