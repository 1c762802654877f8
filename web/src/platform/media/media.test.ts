import { describe, expect, it, vi } from "vitest";
import { answerMediaRequest, parseByteRange, type VideoSource } from "./range";
import { chooseMediaProvider, downloadProvider, mediaToken, nativeMediaBase, nativeRangeProvider, VIDEO_TOO_LARGE } from "./providers";
import type { VoiceShell } from "../voice/shell";

const MIB2 = 2_097_152;

function source(size: number, short = false): VideoSource {
  return {
    mediaId: "media:1", size, mimeType: "video/webm",
    read: vi.fn(async (s: number, e: number) => {
      const b = new Uint8Array(short ? Math.max(0, e - s - 1) : e - s);
      for (let i = 0; i < b.length; i++) b[i] = (s + i) & 0xff;
      return b;
    }),
    prefetch: () => {}, prefetchTail: () => {}, release: () => {},
  };
}

describe("parseByteRange", () => {
  it.each([
    [null, 100, { kind: "full" }],
    ["", 100, { kind: "full" }],
    ["items=0-5", 100, { kind: "full" }],
    ["bytes=0-9", 100, { kind: "range", start: 0, end: 10 }],
    ["BYTES = 90-", 100, { kind: "range", start: 90, end: 100 }],
    ["bytes=-30", 100, { kind: "range", start: 70, end: 100 }],
    ["bytes=-300", 100, { kind: "range", start: 0, end: 100 }],
    ["bytes=10-5000", 100, { kind: "range", start: 10, end: 100 }],
    ["bytes=1-2, 5-9", 100, { kind: "range", start: 1, end: 3 }],
    ["bytes=9-5", 100, { kind: "unsatisfiable" }],
    ["bytes=a-b", 100, { kind: "unsatisfiable" }],
    ["bytes=-0", 100, { kind: "unsatisfiable" }],
    ["bytes=100-", 100, { kind: "unsatisfiable" }],
    ["bytes=-", 100, { kind: "unsatisfiable" }],
    ["bytes=0-", 0, { kind: "unsatisfiable" }],
    ["bytes=99999999999999999999-", 100, { kind: "unsatisfiable" }],
  ])("%j of %i bytes", (h, size, want) => {
    expect(parseByteRange(h, size)).toEqual(want);
  });
});

describe("answerMediaRequest", () => {
  it("caps a rangeless answer of a large file at 2 MiB as a partial answer", async () => {
    const a = await answerMediaRequest(source(5_000_000), "GET", null);
    expect(a.status).toBe(206);
    expect(a.headers).toEqual({
      "accept-ranges": "bytes", "content-type": "video/webm", "cache-control": "no-store",
      "content-length": String(MIB2), "content-range": `bytes 0-${MIB2 - 1}/5000000`,
    });
    expect((a.body as Uint8Array).length).toBe(MIB2);
  });

  it.each([
    ["GET", null, 1000, 200, undefined, 1000],
    ["GET", null, 0, 200, undefined, 0],
    ["GET", "bytes=-500", 1000, 206, "bytes 500-999/1000", 500],
    ["HEAD", "bytes=0-9", 1000, 206, "bytes 0-9/1000", null],
    ["get", "bytes=0-0", 1000, 206, "bytes 0-0/1000", 1],
  ])("%s %s of %i: %i %s", async (method, range, size, status, contentRange, bodyLength) => {
    const a = await answerMediaRequest(source(size), method, range);
    expect(a.status).toBe(status);
    expect(a.headers["content-range"]).toBe(contentRange);
    expect(a.body === null ? null : (a.body as Uint8Array).length).toBe(bodyLength);
  });

  it.each([
    [null, "GET", null, 404, { "cache-control": "no-store" }],
    [source(10), "POST", null, 405, { allow: "GET, HEAD" }],
    [source(10), "GET", "bytes=20-", 416, { "accept-ranges": "bytes", "content-type": "video/webm", "cache-control": "no-store", "content-range": "bytes */10" }],
    [source(0), "GET", "bytes=0-", 416, { "accept-ranges": "bytes", "content-type": "video/webm", "cache-control": "no-store", "content-range": "bytes */0" }],
    [source(10, true), "GET", null, 500, { "cache-control": "no-store" }],
  ])("refusal %#: %i", async (src, method, range, status, headers) => {
    const a = await answerMediaRequest(src, method, range);
    expect([a.status, a.headers, a.body]).toEqual([status, headers, null]);
  });

  it("streams a whole large file in pieces only as it is pulled", async () => {
    const src = source(5_000_000);
    const a = await answerMediaRequest(src, "GET", null, { rangeless: "stream" });
    expect(a.status).toBe(200);
    expect(a.headers["content-length"]).toBe("5000000");
    expect(src.read).not.toHaveBeenCalled();
    const reader = (a.body as ReadableStream<Uint8Array>).getReader();
    let total = 0;
    for (;;) { const { done, value } = await reader.read(); if (done) break; total += value.length; }
    expect(total).toBe(5_000_000);
    expect(src.read).toHaveBeenCalledTimes(3);
  });
});

describe("media providers", () => {
  it("the download provider reads in 4 MiB pieces, reports progress and honours abort", async () => {
    const created: Blob[] = [];
    vi.stubGlobal("URL", Object.assign(URL, { createObjectURL: (b: Blob) => { created.push(b); return "blob:x"; }, revokeObjectURL: vi.fn() }));
    const progress: number[] = [];
    const src = source(9 * 1024 * 1024);
    const h = await downloadProvider().open("media:1", src, { onProgress: (d) => progress.push(d) });
    expect(progress).toEqual([0, 4 << 20, 8 << 20, 9 << 20]);
    expect(created[0].size).toBe(9 << 20);
    h.close(); h.close();
    expect(URL.revokeObjectURL).toHaveBeenCalledOnce();
    const ctl = new AbortController();
    ctl.abort();
    await expect(downloadProvider().open("media:1", src, { signal: ctl.signal })).rejects.toMatchObject({ name: "AbortError" });
    await expect(downloadProvider().open("media:1", source(10, true))).rejects.toThrow("media_download_length_mismatch");
    await expect(downloadProvider(100).open("media:1", source(101))).rejects.toThrow(VIDEO_TOO_LARGE);
  });

  it("the native provider registers a token, answers requests with the answer's headers, and closes once", async () => {
    const calls: [string, unknown, unknown][] = [];
    let handler: ((e: { payload: unknown }) => void) | undefined;
    const shell = {
      invoke: async (cmd: string, args?: unknown, options?: unknown) => { calls.push([cmd, args, options]); return null; },
      listen: async (_e: string, h: (e: { payload: unknown }) => void) => { handler = h; return () => {}; },
    } as unknown as VoiceShell;
    const p = nativeRangeProvider(shell, "Mozilla/5.0 (X11; Linux x86_64)");
    const h = await p.open("media:1", source(1000));
    const token = h.url.split("/").pop()!;
    expect(h.url).toBe("fgmedia://localhost/" + token);
    expect(calls.map(([c]) => c)).toEqual(["media_range_reset", "media_range_open"]);
    handler!({ payload: { requestId: 7, token, method: "GET", range: "bytes=0-9" } });
    handler!({ payload: { requestId: 8, token: "f".repeat(32), method: "GET", range: null } });
    await new Promise((r) => setTimeout(r, 0));
    const id = (c: unknown) => (c as { headers: Record<string, string> }).headers["x-fg-request-id"];
    const answers = calls.filter(([c]) => c === "media_range_respond").sort((a, b) => id(a[2]).localeCompare(id(b[2])));
    expect(answers[0][2]).toMatchObject({ headers: { "x-fg-request-id": "7", "x-fg-status": "206" } });
    expect((answers[0][1] as Uint8Array).length).toBe(10);
    expect(answers[1][2]).toMatchObject({ headers: { "x-fg-request-id": "8", "x-fg-status": "404" } });
    h.close(); h.close();
    expect(calls.filter(([c]) => c === "media_range_close")).toHaveLength(1);
  });

  it.each([
    [{ base: "http://127.0.0.1:41234" }, "http://127.0.0.1:41234/"],
    // Only a loopback base is taken from the shell; anything else keeps the scheme.
    [{ base: "http://example.com:80" }, "fgmedia://localhost/"],
    [{ base: "http://127.0.0.1:1/x" }, "fgmedia://localhost/"],
    [{ base: 7 }, "fgmedia://localhost/"],
  ])("the shell's answer %j to the open gives URLs under %s", async (answer, prefix) => {
    const shell = {
      invoke: async (cmd: string) => (cmd === "media_range_open" ? answer : null),
      listen: async () => () => {},
    } as unknown as VoiceShell;
    const h = await nativeRangeProvider(shell, "Mozilla/5.0 (X11; Linux x86_64)").open("media:1", source(10));
    expect(h.url).toMatch(new RegExp("^" + prefix.replace(/[.]/g, "\\.") + "[0-9a-f]{32}$"));
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0)", "http://fgmedia.localhost"],
    ["Mozilla/5.0 (X11; Linux x86_64)", "fgmedia://localhost"],
  ])("base for %s", (ua, base) => expect(nativeMediaBase(ua)).toBe(base));

  it.each([
    ["desktop", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit", "native-range"],
    ["desktop", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit", "native-range"],
    ["phone", "Mozilla/5.0 (Linux; Android 14)", "download"],
  ] as const)("%s on %s plays through %s", async (runtime, userAgent, kind) => {
    const shell = { invoke: async () => null, listen: async () => () => {} } as unknown as VoiceShell;
    const p = await chooseMediaProvider({ runtime, userAgent, shell: async () => shell, container: undefined });
    expect(p.kind).toBe(kind);
  });

  it("tokens are 32 lower-case hex digits", () => {
    expect(mediaToken()).toMatch(/^[0-9a-f]{32}$/);
    expect(mediaToken(() => new Uint8Array(16).fill(0xab))).toBe("ab".repeat(16));
  });
});
