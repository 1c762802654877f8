// Payload transfer against the double's object storage: reserve, upload
// through a kept or fresh grant, confirm with its resends, download and
// range reads with one fresh grant after a refusal, batching and its
// switch, grant prefetch, and grant expiry on the service's clock.
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { RunningDouble } from "../../../../../tests/service-double/spawn.mjs";
import { apiFetch } from "../../api/client";
import { ITEM_STATUS } from "./errors";
import { isSealedSize, sha256Hex } from "./payloads";
import { syncDoubleSuite, type TestDevice } from "./testkit";
import type { ExchangeClientApi, ObjectFetch, PayloadDeclaration, PayloadReference } from "./types";

// Each test talks to the service double (or seals and opens many facts): on a
// loaded machine that takes longer than the runner's default.
vi.setConfig({ testTimeout: 30_000 });

const suite = syncDoubleSuite("pay@x.test");
let d: RunningDouble;
let dev: TestDevice;
beforeEach(() => { ({ d, dev } = suite); });

const codeOf = async (p: Promise<unknown>) => p.then(() => "resolved", (e: { code?: string }) => e.code);
const count = async (method: string, prefix: string) =>
  (await d.control("GET", "requests")).requests.filter((r: { method: string; path: string }) => r.method === method && r.path.startsWith(prefix)).length;
const fault = (path: string, plan: Record<string, unknown>) => d.control("POST", "faults", { path: `/api/v2/sync/${path}`, ...plan });

// Sealed-looking bytes of a plain size: one piece, 40 bytes longer.
async function payload(id: string, plain = 100): Promise<{ reference: PayloadReference; declaration: PayloadDeclaration; bytes: Uint8Array }> {
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(plain + 40));
  const reference = { id, byteLength: plain, mediaType: "text/markdown" };
  return { reference, bytes, declaration: { reference, ciphertextBytes: bytes.length, ciphertextSha256: await sha256Hex(bytes) } };
}

async function client(options: Parameters<TestDevice["client"]>[1] = {}): Promise<ExchangeClientApi> {
  const c = dev.client("files", options);
  await c.registerReplica();
  return c;
}

async function stored(c: ExchangeClientApi, id: string, plain = 100) {
  const p = await payload(id, plain);
  await c.reserve("f1", p.declaration);
  await c.upload("f1", p.declaration, p.bytes);
  await c.confirm("f1", p.reference);
  return p;
}

test("sealed sizes: one piece is plain + 40; a chunked layout must be valid for the length", () => {
  const cases: [number, number, boolean][] = [
    [100, 140, true], [100, 141, false], [0, 40, true], [0, 37 + 16, true], [0, 37 + 32, false],
    [1000, 37 + 1000 + 16 * 4, true], [3, 37 + 3 + 16 * 4, false], [32 << 20, 37 + (32 << 20) + 16, false], [32 << 20, 37 + (32 << 20) + 32, true],
  ];
  for (const [plain, sealed, ok] of cases) expect(isSealedSize(plain, sealed), `${plain}/${sealed}`).toBe(ok);
});

describe("upload and confirm", () => {
  test("a batched reserve hands its grant to the upload: no upload request, one PUT", async () => {
    const c = await client();
    const p = await payload("p1");
    expect((await c.reserve("f1", p.declaration)).state).toBe("pending");
    await c.upload("f1", p.declaration, p.bytes);
    expect([await count("POST", "/api/v2/sync/payload/upload"), await count("PUT", "/objects/")]).toEqual([0, 1]);
    const receipt = await c.confirm("f1", p.reference);
    expect(receipt).toMatchObject({ state: "ready", ciphertextBytes: 140, ciphertextSha256: p.declaration.ciphertextSha256 });
    expect((await d.control("GET", "sync/objects?email=pay@x.test")).objects).toMatchObject([{ payloadId: "p1", state: "ready", storedBytes: 140 }]);
  });

  test("with the device clock 10 minutes ahead of the service the kept grant is still used", async () => {
    await d.control("POST", "clock", { offsetMs: -600_000 });
    const c = await client();
    const p = await payload("p1");
    await c.reserve("f1", p.declaration);
    await c.upload("f1", p.declaration, p.bytes);
    expect([await count("POST", "/api/v2/sync/payload/upload"), await count("PUT", "/objects/")]).toEqual([0, 1]);
    // A fresh grant's expiry, on the service's clock, is in the future too.
    const q = await payload("p2");
    await c.upload("f1", q.declaration, q.bytes);
    expect(await count("PUT", "/objects/")).toBe(2);
  });

  test("a kept grant the store refuses falls through to one fresh grant", async () => {
    const c = await client();
    const p = await payload("p1");
    await c.reserve("f1", p.declaration);
    await d.control("POST", "faults", { method: "PUT", path: "/objects/*", status: 403, code: "grant_expired" });
    await c.upload("f1", p.declaration, p.bytes);
    expect([await count("POST", "/api/v2/sync/payload/upload"), await count("PUT", "/objects/")]).toEqual([1, 2]);
    await d.control("POST", "faults", { method: "PUT", path: "/objects/*", status: 500 });
    const q = await payload("p2");
    expect(await codeOf(c.upload("f1", q.declaration, q.bytes))).toBe("v2_payload_put_failed");
  });

  test("bytes that are not the declared ones, and grants the client cannot trust, are refused", async () => {
    const c = await client();
    const p = await payload("p1");
    const other = new Uint8Array(p.bytes);
    other[0] ^= 1;
    expect(await codeOf(c.upload("f1", p.declaration, other))).toBe("v2_payload_ciphertext_mismatch");
    expect(await codeOf(c.upload("f1", p.declaration, p.bytes.subarray(1)))).toBe("v2_payload_ciphertext_mismatch");
    const far = new Date(Date.now() + 3_600_000).toISOString();
    const grants: [unknown, string][] = [
      [{ upload: { url: `${d.url}/objects/x`, headers: { "content-type": "application/octet-stream", "x-other": "1" } }, expiresAt: far }, "v2_invalid_payload_upload_headers"],
      [{ upload: { url: `${d.url}/objects/x`, headers: { "x-amz-acl": "public-read" } }, expiresAt: far }, "v2_invalid_payload_upload_headers"],
      [{ upload: { url: `${d.url}/objects/x`, headers: {} }, expiresAt: new Date(Date.now() - 1000).toISOString() }, "v2_invalid_payload_upload_grant"],
      [{ upload: { url: "ftp://x/y", headers: {} }, expiresAt: far }, "v2_invalid_payload_upload_grant"],
    ];
    for (const [grant, code] of grants) {
      await fault("payload/upload", { extend: { grant } });
      expect(await codeOf(c.upload("f1", p.declaration, p.bytes)), JSON.stringify(grant)).toBe(code);
    }
    expect(await count("PUT", "/objects/")).toBe(0);
    const wrong = { ...p.declaration, ciphertextBytes: 141 };
    expect(await codeOf(c.reserve("f1", wrong))).toBe("invalid_v2_payload_declaration");
    expect(await codeOf(c.reserve("f1", { ...p.declaration, reference: { ...p.reference, byteLength: 262_144_000 - 39 }, ciphertextBytes: 262_144_001 }))).toBe("v2_invalid_payload_reference");
  });

  test("a receipt of another account or reference is refused", async () => {
    const c = await client({});
    const p = await payload("p1");
    for (const extend of [{ receipt: { accountId: "acc_other" } }, { receipt: { reference: { id: "p9", byteLength: 100, mediaType: "text/markdown" } } }]) {
      await fault("payload/reserve", { extend });
      await d.control("POST", "sync/config", { batching: false });
      const single = dev.client("files");
      expect(await codeOf(single.reserve("f1", p.declaration))).toBe("v2_invalid_payload_receipt");
    }
  });

  test("confirm resends after v2_payload_retry_required", async () => {
    const c = await client();
    const p = await payload("p1");
    await c.reserve("f1", p.declaration);
    await c.upload("f1", p.declaration, p.bytes);
    await fault("payload/confirm/batch", { status: 503, code: "v2_payload_retry_required" });
    const started = Date.now();
    expect((await c.confirm("f1", p.reference)).state).toBe("ready");
    expect(Date.now() - started).toBeGreaterThanOrEqual(950);
    expect(await count("POST", "/api/v2/sync/payload/confirm/batch")).toBe(2);
  }, 10_000);

  test("an unverified upload keeps its 409", async () => {
    const c = await client();
    const p = await payload("p1");
    await c.reserve("f1", p.declaration);
    const e = await c.confirm("f1", p.reference).catch((x: unknown) => x as { code: string; status: number });
    expect(e).toMatchObject({ code: "v2_payload_upload_unverified", status: 409 });
  });
});

describe("batches", () => {
  test("64 reserves go as one request; a 404 turns batching off for the client's life", async () => {
    const c = await client();
    const ps = await Promise.all(Array.from({ length: 64 }, (_, i) => payload(`p${i}`)));
    const receipts = await Promise.all(ps.map((p) => c.reserve("f1", p.declaration)));
    expect(receipts.every((r) => r.state === "pending")).toBe(true);
    expect([await count("POST", "/api/v2/sync/payload/prepare/batch"), await count("POST", "/api/v2/sync/payload/reserve")]).toEqual([1, 0]);

    const other = await client();
    await fault("payload/prepare/batch", { status: 404, code: "not_found" });
    const more = await Promise.all(Array.from({ length: 3 }, (_, i) => payload(`q${i}`)));
    await Promise.all(more.map((p) => other.reserve("f1", p.declaration)));
    await other.reserve("f1", (await payload("q9")).declaration);
    expect([await count("POST", "/api/v2/sync/payload/prepare/batch"), await count("POST", "/api/v2/sync/payload/reserve")]).toEqual([2, 4]);
  });

  test("held batches wait for the release; an item's error rejects that item only", async () => {
    const c = await client();
    const release = c.holdBatches();
    const [one, two, clash] = [await payload("p1"), await payload("p2"), await payload("p3")];
    const pending = [c.reserve("f1", one.declaration), c.reserve("f1", two.declaration)];
    await new Promise((r) => setTimeout(r, 150));
    expect(await count("POST", "/api/v2/sync/payload/prepare/batch")).toBe(0);
    // The same payload id again sends what is queued first, so the second
    // reservation of p1, naming another reference, meets the first one's.
    pending.push(c.reserve("f1", { ...clash.declaration, reference: { ...clash.reference, id: "p1", mediaType: "text/plain" } }));
    await expect(pending[0]).resolves.toMatchObject({ state: "pending" });
    expect(await count("POST", "/api/v2/sync/payload/prepare/batch")).toBe(1);
    release();
    const [a, b, x] = await Promise.allSettled(pending);
    expect([a.status, b.status]).toEqual(["fulfilled", "fulfilled"]);
    expect(x).toMatchObject({ status: "rejected", reason: { code: "v2_payload_conflict", status: 409 } });
    expect(await count("POST", "/api/v2/sync/payload/prepare/batch")).toBe(2);
  });

  test("a batch answer out of step with the items is refused", async () => {
    const c = await client();
    const p = await payload("p1");
    await fault("payload/prepare/batch", { extend: { items: [] } });
    expect(await codeOf(c.reserve("f1", p.declaration))).toBe("v2_invalid_payload_upload_batch");
  });
});

describe("download and ranges", () => {
  test("download checks length and digest; a 403 leads to exactly one fresh grant and one more GET", async () => {
    const c = await client();
    const p = await stored(c, "p1");
    expect(await c.download("f1", p.reference)).toEqual(p.bytes);
    await d.control("POST", "faults", { method: "GET", path: "/objects/*", status: 403, code: "grant_expired" });
    expect(await c.download("f1", p.reference)).toEqual(p.bytes);
    expect([await count("POST", "/api/v2/sync/payload/download"), await count("GET", "/objects/")]).toEqual([2, 3]);
    await d.control("POST", "faults", { method: "GET", path: "/objects/*", status: 403, times: 2 });
    expect(await codeOf(c.download("f1", p.reference))).toBe("v2_payload_get_failed");
    await fault("payload/download", { extend: { receipt: { ...(await c.confirm("f1", p.reference)), ciphertextSha256: "0".repeat(64) } } });
    const fresh = await client();
    expect(await codeOf(fresh.download("f1", p.reference))).toBe("v2_payload_ciphertext_mismatch");
    await fault("payload/download", { omit: ["url"] });
    expect(await codeOf((await client()).download("f1", p.reference))).toBe("v2_invalid_payload_download_grant");
  });

  test("a range is one 206 of exactly its bytes; a store without ranges or a wrong content-range is refused", async () => {
    const c = await client();
    const p = await stored(c, "p1");
    expect(await c.fetchRange("f1", p.reference, { start: 5, end: 42 })).toEqual({ bytes: p.bytes.subarray(5, 42), objectBytes: 140 });
    for (const range of [{ start: 5, end: 5 }, { start: 0, end: 141 }, { start: -1, end: 3 }]) {
      expect(await codeOf(c.fetchRange("f1", p.reference, range))).toBe("v2_payload_range_out_of_bounds");
    }
    const noRanges: ObjectFetch = (url, init) => { const h = new Headers(init?.headers); h.delete("range"); return fetch(url, { ...init, headers: h }); };
    expect(await codeOf((await client({ objectFetch: noRanges })).fetchRange("f1", p.reference, { start: 0, end: 4 }))).toBe("v2_payload_range_unsupported");
    const shifted: ObjectFetch = async (url, init) => {
      const r = await fetch(url, init);
      return new Response(r.body, { status: r.status, headers: { "content-range": "bytes 1-4/140" } });
    };
    expect(await codeOf((await client({ objectFetch: shifted })).fetchRange("f1", p.reference, { start: 0, end: 4 }))).toBe("v2_payload_range_mismatch");
  });

  // Storage that stops answering fails the download once nothing came for
  // the stall time; a body that keeps coming, however slowly, is read.
  test("a GET that never answers or a body that stops fails; a slow body that keeps coming is read", async () => {
    const c = await client();
    const p = await stored(c, "p1");
    const never: ObjectFetch = () => new Promise<Response>(() => undefined);
    const trickle = (gapMs: number, stopAfter: number): ObjectFetch => async (url, init) => {
      const bytes = new Uint8Array(await (await fetch(url, init)).arrayBuffer());
      let sent = 0;
      const body = new ReadableStream<Uint8Array>({
        async pull(ctl) {
          if (sent >= stopAfter) return new Promise<void>(() => undefined);
          await new Promise((r) => setTimeout(r, gapMs));
          ctl.enqueue(bytes.subarray(sent, sent + 20));
          sent += 20;
          if (sent >= bytes.length) ctl.close();
        },
      });
      return new Response(body, { status: 200 });
    };
    const cases: [string, ObjectFetch, string][] = [
      ["no answer", never, "v2_payload_get_failed"],
      ["a body that stops half-way", trickle(10, 60), "v2_payload_get_failed"],
      ["a slow body that keeps coming", trickle(120, Infinity), "resolved"],
    ];
    for (const [name, objectFetch, want] of cases) {
      const started = Date.now();
      expect(await codeOf((await client({ objectFetch, objectStallMs: 300 })).download("f1", p.reference)), name).toBe(want);
      if (want !== "resolved") expect(Date.now() - started, name).toBeLessThan(5_000);
    }
  });

  test("prefetched grants serve the downloads without another grant request", async () => {
    const c = await client();
    const ps = [await stored(c, "p1"), await stored(c, "p2")];
    const fresh = await client();
    const result = await fresh.prefetchGrants([...ps.map((p) => ({ recordId: "f1", reference: p.reference })), { recordId: "f1", reference: { id: "nope", byteLength: 1, mediaType: "x/y" } }]);
    expect(result.requests).toBe(1);
    expect(result.outcomes.map((o) => [o.payloadId, o.state, "code" in o ? o.code : undefined])).toEqual([
      ["p1", "granted", undefined], ["p2", "granted", undefined], ["nope", "failed", "v2_payload_not_found"],
    ]);
    const before = await count("POST", "/api/v2/sync/payload/download");
    for (const p of ps) expect(await fresh.download("f1", p.reference)).toEqual(p.bytes);
    expect(await count("POST", "/api/v2/sync/payload/download")).toBe(before);
    expect((await fresh.prefetchGrants(ps.map((p) => ({ recordId: "f1", reference: p.reference })))).requests).toBe(0);
    await d.control("POST", "sync/config", { downloadBatching: false });
    const off = await client();
    expect((await off.prefetchGrants(ps.map((p) => ({ recordId: "f1", reference: p.reference })))).outcomes.map((o) => o.state)).toEqual(["skipped", "skipped"]);
  });
});

// The service's answer for one path, changed by the test on its way in.
const rewrite = (path: string, change: (json: Record<string, unknown>) => unknown) =>
  (async (p: string, init?: Parameters<typeof apiFetch>[1]) => {
    const res = await apiFetch(p, init);
    if (!p.endsWith(path) || !res.ok) return res;
    return new Response(JSON.stringify(change(await res.json())), { status: res.status, headers: { "content-type": "application/json" } });
  });

test("an item's service code gets its status; an unknown one is an HTTP failure; a rate-limited item starts the cooldown", async () => {
  let code = "";
  const c = await client({
    fetch: rewrite("payload/prepare/batch", (j) => ({ ...j, items: (j.items as Record<string, unknown>[]).map((i) => ({ ...i, receipt: undefined, error: { code, retry_after: 30 } })) })),
  });
  const p = await payload("p1");
  for (const [name, status] of [...Object.entries(ITEM_STATUS).filter(([n]) => n !== "v2_sync_rate_limited"), ["Bad Code", undefined], ["v2_sync_rate_limited", 429]] as const) {
    code = name;
    const e = (await c.reserve("f1", p.declaration).then(() => ({}), (x: unknown) => x)) as { code?: string; status?: number };
    expect([e.code, e.status], name).toEqual([name === "Bad Code" ? "v2_http_request_failed" : name, status]);
  }
  expect(await codeOf(c.reserve("f1", p.declaration))).toBe("v2_client_cooldown");
});

test("a download of other than the receipt's size, a prefetch answer out of step or without its grant", async () => {
  const c = await client();
  const p = await stored(c, "p1");
  // 37 + 100 + 16: a chunked size of the same plain length, not the object's.
  const other = await client({ fetch: rewrite("payload/download", (j) => ({ ...j, receipt: { ...(j.receipt as object), ciphertextBytes: 153 } })) });
  expect(await codeOf(other.download("f1", p.reference))).toBe("v2_payload_length_mismatch");
  const q = await stored(c, "p2");
  const items = [p, q].map((x) => ({ recordId: "f1", reference: x.reference }));
  const swapped = await client({ fetch: rewrite("payload/download/batch", (j) => ({ items: [...(j.items as unknown[])].reverse() })) });
  expect(await codeOf(swapped.prefetchGrants(items))).toBe("v2_invalid_payload_download_batch");
  const bare = await client({ fetch: rewrite("payload/download/batch", (j) => ({ items: (j.items as Record<string, unknown>[]).map(({ url: _u, ...i }) => i) })) });
  expect((await bare.prefetchGrants(items)).outcomes.map((o) => "code" in o && o.code)).toEqual(["v2_payload_grant_failed", "v2_payload_grant_failed"]);
});
