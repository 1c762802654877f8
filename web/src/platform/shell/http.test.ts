import { beforeEach, describe, expect, it } from "vitest";
import { withCancellation } from "../bridge/fetch";

// A fake of the native plug-in behind the shell's invoke: requests get ids,
// bodies are served as base64 chunks, and every call is recorded.
interface Call { cmd: string; args: unknown; headers?: Record<string, string> }
interface Served { status: number; headers?: [string, string][]; chunks: string[]; url?: string; redirected?: boolean; fail?: string }

let calls: Call[] = [];
let serve: (meta: { method: string; url: string; headers: [string, string][]; redirect: string }, body: Uint8Array) => Served | Promise<Served>;
let bodies = new Map<number, string[]>();
let nextRid = 1;

const b64 = (bytes: number[]) => btoa(String.fromCharCode(...bytes));
const text = (t: string) => b64([...new TextEncoder().encode(t)]);
const cmd = (name: string) => `plugin:http|${name}`;

async function invoke(name: string, args: unknown, options?: { headers?: Record<string, string> }): Promise<unknown> {
  calls.push({ cmd: name, args, headers: options?.headers });
  const a = args as { rid: number };
  switch (name) {
    case cmd("fetch"): {
      const meta = JSON.parse(options!.headers!["x-fg-http-request"]);
      if (!/^https?:/.test(meta.url)) throw `url not allowed on the configured scope: ${meta.url}`;
      const rid = nextRid++;
      const served = await serve(meta, new Uint8Array(args as ArrayBuffer));
      bodies.set(rid, served.fail ? ["FAIL:" + served.fail] : [...served.chunks]);
      (globalThis as Record<string, unknown>)[`head${rid}`] = served;
      return rid;
    }
    case cmd("fetch_send"): {
      const s = (globalThis as Record<string, unknown>)[`head${a.rid}`] as Served | undefined;
      if (!s) throw `unknown request id ${a.rid}`;
      const chunks = bodies.get(a.rid)!;
      // The first chunk comes with the head, as the plug-in sends what it has.
      const first = chunks[0]?.startsWith("FAIL:") ? "" : chunks.shift() ?? "";
      const done = chunks.length === 0;
      if (done) bodies.delete(a.rid);
      return { status: s.status, statusText: "St", url: s.url ?? "https://svc.example/final", redirected: !!s.redirected, headers: s.headers ?? [], rid: a.rid, base64: first, done };
    }
    case cmd("fetch_read_body"): {
      const chunks = bodies.get(a.rid);
      if (!chunks) throw `unknown request id ${a.rid}`;
      const next = chunks.shift() ?? "";
      if (next.startsWith("FAIL:")) { bodies.delete(a.rid); throw next.slice(5); }
      if (chunks.length === 0) bodies.delete(a.rid);
      return { base64: next, done: chunks.length === 0 };
    }
    case cmd("fetch_cancel"):
    case cmd("fetch_cancel_body"):
      bodies.delete(a.rid);
      return null;
  }
  throw `Command ${name} not found`;
}

(globalThis as Record<string, unknown>).window = { __FERNGROVE__: { core: { invoke }, event: {}, http: { plugin: "http" } } };
const http = await import("./http");

beforeEach(() => {
  calls = [];
  bodies = new Map();
  serve = () => ({ status: 200, chunks: [] });
});

const names = () => calls.map((c) => c.cmd.replace("plugin:http|", ""));

describe("requests through the plug-in", () => {
  it("sends method, URL, headers and the body as bytes, and streams the answer in chunks", async () => {
    let seen: { meta: unknown; body: number[] } | undefined;
    serve = (meta, body) => {
      seen = { meta, body: [...body] };
      return { status: 201, headers: [["content-type", "application/octet-stream"], ["x-a", "1"]], chunks: [b64([0, 1, 2]), b64([0x80, 0xff]), "", b64([0x41])], redirected: true };
    };
    const r = await http.fetch("https://svc.example/api/v1/x?q=1", { method: "post", headers: { "X-Token": "t" }, body: "é" });
    expect(seen).toEqual({
      meta: { method: "POST", url: "https://svc.example/api/v1/x?q=1", headers: [["content-type", "text/plain;charset=UTF-8"], ["x-token", "t"]], redirect: "follow" },
      body: [0xc3, 0xa9],
    });
    expect([r.status, r.statusText, r.url, r.redirected, r.headers.get("x-a")]).toEqual([201, "St", "https://svc.example/final", true, "1"]);
    expect(r.clone().url).toBe("https://svc.example/final");
    expect([...new Uint8Array(await r.arrayBuffer())]).toEqual([0, 1, 2, 0x80, 0xff, 0x41]);
    // One head, then a read per remaining chunk (the empty one read past).
    expect(names()).toEqual(["fetch", "fetch_send", "fetch_read_body", "fetch_read_body", "fetch_read_body"]);
  });

  it("a body that came whole with the head needs no read; null-body answers are released", async () => {
    serve = () => ({ status: 200, chunks: [text("{\"ok\":true}")] });
    expect(await (await http.fetch("https://svc.example/a")).json()).toEqual({ ok: true });
    expect(names()).toEqual(["fetch", "fetch_send"]);
    calls = [];
    serve = () => ({ status: 204, chunks: ["", ""] });
    const empty = await http.fetch("https://svc.example/b", { method: "DELETE" });
    expect([empty.status, empty.body]).toEqual([204, null]);
    expect(names()).toEqual(["fetch", "fetch_send", "fetch_cancel_body"]);
  });

  it("native failures reject as network errors with their text", async () => {
    await expect(http.fetch("ftp://svc.example/x")).rejects.toMatchObject({ name: "TypeError", message: "url not allowed on the configured scope: ftp://svc.example/x" });
    serve = () => ({ status: 200, chunks: [text("ab")], fail: "connection reset" });
    const r = await http.fetch("https://svc.example/reset");
    await expect(r.text()).rejects.toMatchObject({ name: "TypeError", message: "connection reset" });
  });

  it("cancelling the reader cancels the native body", async () => {
    serve = () => ({ status: 200, chunks: [text("a"), text("b"), text("c"), text("d")] });
    const r = await http.fetch("https://svc.example/long");
    const reader = r.body!.getReader();
    expect((await reader.read()).value).toEqual(new Uint8Array([0x61]));
    await reader.cancel();
    const rid = (calls[1].args as { rid: number }).rid;
    expect(calls.at(-1)).toMatchObject({ cmd: cmd("fetch_cancel_body"), args: { rid } });
  });
});

describe("aborts through the desktop wrapper", () => {
  const wrapped = () => withCancellation(http);

  it("an abort while the body streams errors it and cancels the native body", async () => {
    serve = () => ({ status: 200, chunks: [text("a"), text("b"), text("c")] });
    const c = new AbortController();
    const r = await wrapped()("https://svc.example/s", { signal: c.signal });
    const reader = r.body!.getReader();
    await reader.read();
    c.abort();
    await expect(reader.read()).rejects.toMatchObject({ name: "AbortError" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(names()).toContain("fetch_cancel_body");
  });

  it("an abort before the request id arrived still cancels the native request", async () => {
    let release!: () => void;
    serve = () => new Promise<Served>((resolve) => { release = () => resolve({ status: 200, chunks: [] }); });
    const c = new AbortController();
    const p = wrapped()("https://svc.example/slow", { signal: c.signal });
    await new Promise((resolve) => setTimeout(resolve, 0));
    c.abort();
    await expect(p).rejects.toMatchObject({ name: "AbortError" });
    release();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(names().slice(0, 2)).toEqual(["fetch", "fetch_cancel"]);
  });
});
