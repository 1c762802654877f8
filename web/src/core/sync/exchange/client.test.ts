// The exchange client against the service double over loopback: register,
// push and pull with the double's idempotence, the checks that refuse a
// wrong answer whole, the bootstrap's fence, the poster's limits and error
// codes, the scope check around every step, and heads.
import { beforeEach, describe, expect, test, vi } from "vitest";
import type { RunningDouble } from "../../../../../tests/service-double/spawn.mjs";
import { apiFetch, installAuthSession, setServiceFetch } from "../../api/client";
import { fetchHeads } from "./heads";
import { createWorkspaceExchange } from "./workspace";
import { signInTestDevice, syncDoubleSuite, type TestDevice } from "./testkit";
import type { AuthoredChange, ExchangeClientApi } from "./types";

// Each test talks to the service double (or seals and opens many facts): on a
// loaded machine that takes longer than the runner's default.
vi.setConfig({ testTimeout: 30_000 });

const suite = syncDoubleSuite("sync@x.test");
let d: RunningDouble;
let dev: TestDevice;
beforeEach(() => { ({ d, dev } = suite); });

const change = (id: string, n = 1, title = `task ${id}`): AuthoredChange =>
  ({ collection: "tasks", id, kind: "put", version: { "writer-1": n }, record: { id, title } });
const codeOf = async (p: Promise<unknown>) => p.then(() => "resolved", (e: { code?: string }) => e.code);
const errorOf = async (p: Promise<unknown>) => p.then(() => ({}) as { code?: string; status?: number; message?: string; restartBootstrap?: boolean }, (e) => e);
const requests = async (path: string) => (await d.control("GET", `requests?path=${encodeURIComponent(path)}`)).requests.length;
const fault = (path: string, plan: Record<string, unknown>) => d.control("POST", "faults", { path: `/api/v2/sync/${path}`, ...plan });
const logOf = async (collection = "tasks") => (await d.control("GET", `sync/log?email=sync@x.test&collection=${collection}`)).facts as { recordId: string; seq: number }[];

async function ready(): Promise<{ c: ExchangeClientApi; policy: string }> {
  const c = dev.client("tasks");
  await c.registerReplica();
  const start = await c.start({ ...c.bootstrapBase(), protocolVersions: [2] });
  return { c, policy: start.policyToken };
}

describe("push and pull", () => {
  test("pushed changes come back decoded, in order, with their seqs", async () => {
    const { c, policy } = await ready();
    const facts = await Promise.all([change("a"), change("b"), change("a", 2, "renamed")].map((x) => c.prepare(x)));
    expect(await c.pushPrepared(facts)).toEqual({ acceptedSeqs: [1, 2, 3], rest: [] });
    const page = await c.pullPage(0, policy, 2);
    expect(page).toMatchObject({ nextCursor: 2, observedHead: 3, acknowledgedCursor: 0, complete: false });
    expect(page.changes.map((x) => [x.id, x.seq, x.record?.title])).toEqual([["a", 1, "task a"], ["b", 2, "task b"]]);
    const rest = await c.pullPage(2, policy);
    expect([rest.changes.map((x) => x.record?.title), rest.complete, rest.nextCursor]).toEqual([["renamed"], true, 3]);
    expect(await c.pushPrepared([])).toEqual({ acceptedSeqs: [], rest: [] });
  });

  test("a push answer lost after the double stored it: the re-push appends nothing", async () => {
    const { c } = await ready();
    const facts = await Promise.all([change("a"), change("b")].map((x) => c.prepare(x)));
    await fault("push", { drop: "after-commit" });
    expect(await codeOf(c.pushPrepared(facts))).toBe("v2_network_failed");
    expect(await c.pushPrepared(facts)).toEqual({ acceptedSeqs: [1, 2], rest: [] });
    expect((await logOf()).map((f) => f.recordId)).toEqual(["a", "b"]);
  });

  test("a short accepted list answers the rest, and pushing the rest completes it", async () => {
    const { c } = await ready();
    await d.control("POST", "sync/config", { maxAcceptPerPush: 2 });
    const facts = await Promise.all(["a", "b", "c", "d", "e"].map((id) => c.prepare(change(id))));
    let pending = facts;
    const seqs: number[] = [];
    while (pending.length) {
      const r = await c.pushPrepared(pending);
      expect(r.acceptedSeqs.length).toBeGreaterThan(0);
      seqs.push(...r.acceptedSeqs);
      pending = r.rest;
    }
    expect(seqs).toEqual([1, 2, 3, 4, 5]);
    expect((await logOf()).map((f) => f.recordId)).toEqual(["a", "b", "c", "d", "e"]);
  });

  test("a push is checked before it is sent: a fact of another writer or a tampered one never leaves", async () => {
    const { c } = await ready();
    const theirs = await c.prepare(change("a")).then((f) => ({ ...f, version: { "writer-2": 1 } }));
    expect(await codeOf(c.pushPrepared([theirs]))).toBe("v2_catalog_binding_mismatch");
    const other = dev.client("tasks", { scope: dev.scope("tasks", "writer-2") });
    const foreign = await codeOf(other.prepare({ ...change("a"), version: { "writer-1": 1 } }));
    expect(foreign).toBe("v2_missing_author_writer");
    expect(await requests("/api/v2/sync/push")).toBe(0);
  });

  // Each answer is the double's real one with the named fields changed.
  const pullCases: [string, Record<string, unknown>, string][] = [
    ["complete while below the head", { complete: true }, "v2_invalid_pull_response"],
    ["a cursor behind the request's", { cursor: 0 }, "v2_invalid_pull_response"],
    ["more scanned than the limit", { scanned: 3 }, "v2_invalid_pull_scan"],
    ["another policy token", { policyToken: "pol_0000000000000000" }, "v2_pull_projection_mismatch"],
    ["every scanned fact delivered, a window beyond the last", { nextCursor: 4, scannedThrough: 4 }, "v2_undelivered_pull_tail"],
    ["a scan through another seq", { scannedThrough: 2 }, "v2_invalid_pull_scan"],
    ["an answer that does not move", { changes: [], scanned: 0, nextCursor: 1, scannedThrough: 1, complete: false }, "v2_pull_not_advancing"],
  ];
  test.each(pullCases)("a pull answer with %s is refused", async (_name, extend, code) => {
    const { c, policy } = await ready();
    await c.pushPrepared(await Promise.all(["a", "b", "c", "d", "e"].map((id) => c.prepare(change(id)))));
    await fault("pull", { extend });
    expect(await codeOf(c.pullPage(1, policy, 2))).toBe(code);
  });

  test("a pull answer whose facts go back in the log is refused", async () => {
    const { c: first, policy } = await ready();
    await first.pushPrepared(await Promise.all(["a", "b"].map((id) => first.prepare(change(id)))));
    const c = dev.client("tasks", {
      fetch: async (p, init) => {
        const res = await apiFetch(p, init);
        if (!p.endsWith("/pull")) return res;
        const j = await res.json();
        return new Response(JSON.stringify({ ...j, changes: [...j.changes].reverse() }), { status: 200 });
      },
    });
    expect(await codeOf(c.pullPage(0, policy))).toBe("v2_pull_window_mismatch");
  });

  test("pull arguments and push receipts", async () => {
    const { c, policy } = await ready();
    for (const [cursor, token, limit] of [[-1, policy, 1], [0, " ", 1], [0, policy, 0], [1.5, policy, 1]] as const) {
      expect(await codeOf(c.pullPage(cursor, token, limit))).toBe("v2_invalid_pull_request");
    }
    const facts = await Promise.all([change("a"), change("b")].map((x) => c.prepare(x)));
    await fault("push", { extend: { acceptedSeqs: [5, 5] } });
    expect(await codeOf(c.pushPrepared(facts))).toBe("v2_invalid_push_receipt");
    await fault("push", { extend: { acceptedSeqs: [1, 2, 3] } });
    expect(await codeOf(c.pushPrepared(facts))).toBe("v2_invalid_push_receipt");
  });
});

describe("bootstrap", () => {
  test("start, pages, catch-up and hand-off; every answer proves the same fence", async () => {
    const seeder = dev.client("tasks");
    await seeder.registerReplica();
    await seeder.pushPrepared(await Promise.all(["a", "b", "c"].map((id) => seeder.prepare(change(id)))));
    const second = await signInTestDevice(d, "sync@x.test", 2);
    suite.uninstall(); suite.uninstall = second.install();
    const c = second.client("tasks");
    expect(await c.registerReplica()).toMatchObject({ writerId: "writer-2", deviceId: second.deviceId });
    const base = c.bootstrapBase();
    const start = await c.start({ ...base, protocolVersions: [2] });
    expect([start.fenceSeq, start.headSeq]).toEqual([3, 3]);
    const fence = { ...base, protocolVersion: 2 as const, fenceSeq: start.fenceSeq, policyToken: start.policyToken };
    const seen: string[] = [];
    let afterId: string | undefined;
    for (;;) {
      const p = await c.page({ ...fence, afterId, limit: 2 });
      seen.push(...p.changes.map((x) => x.id));
      if (p.complete) break;
      afterId = p.nextAfterId!;
    }
    expect(seen).toEqual(["a", "b", "c"]);
    const up = await c.catchUp({ ...fence, afterSeq: start.fenceSeq });
    expect([up.changes.length, up.complete]).toEqual([0, true]);
    expect(await c.acknowledgeHandoff({ ...fence, handoffSeq: 3 })).toMatchObject({ model: "tasks", handoffSeq: 3, pullCursor: 3 });

    expect(await codeOf(c.page({ ...fence, deviceId: dev.deviceId }))).toBe("v2_bootstrap_request_mismatch");
    expect(await codeOf(c.catchUp({ ...fence, protocolVersion: undefined as never, protocolVersions: [2], afterSeq: 0 } as never))).toBe("v2_bootstrap_request_mismatch");
    await fault("bootstrap/page", { extend: { fenceSeq: 2 } });
    expect(await codeOf(c.page(fence))).toBe("v2_bootstrap_proof_mismatch");
    await fault("bootstrap/page", { extend: { afterId: "b" } });
    expect(await codeOf(c.page(fence))).toBe("v2_bootstrap_page_mismatch");
    await fault("bootstrap/catchup", { extend: { afterSeq: 1 } });
    expect(await codeOf(c.catchUp({ ...fence, afterSeq: 0 }))).toBe("v2_bootstrap_catchup_mismatch");
    await fault("bootstrap/handoff", { extend: { pullCursor: 2 } });
    expect(await codeOf(c.acknowledgeHandoff({ ...fence, handoffSeq: 3 }))).toBe("v2_handoff_mismatch");
    const stale = await errorOf(c.page({ ...fence, policyToken: "pol_0123456789abcdef" }));
    expect([stale.code, stale.status, stale.message, stale.restartBootstrap]).toEqual(["invalid_v2_bootstrap_proof", 409, "The bootstrap proof is obsolete; restart with a fresh fence", true]);
  });

  test("through a workspace exchange: its coded error keeps its status, a stale proof asks for a restart", async () => {
    const { c, policy } = await ready();
    const sent: string[] = [];
    c.useWorkspaceExchange({
      async send(model, endpoint, body) {
        sent.push(`${model} ${endpoint}`);
        const r = await c.exchange([{ id: "1", model, endpoint, body }]);
        const out = r.results[0];
        if (out.ok) return out.body;
        throw Object.assign(new Error(out.code), { code: out.code, status: out.status });
      },
    });
    expect((await c.pullPage(0, policy)).complete).toBe(true);
    expect(await errorOf(c.pullPage(0, "pol_0123456789abcdef"))).toMatchObject({ code: "v2_policy_token_stale", status: 409 });
    const fence = { ...c.bootstrapBase(), protocolVersion: 2 as const, fenceSeq: 0, policyToken: "pol_0123456789abcdef" };
    expect(await errorOf(c.page(fence))).toMatchObject({ code: "invalid_v2_bootstrap_proof", restartBootstrap: true });
    expect(sent).toEqual(["tasks pull", "tasks pull", "tasks bootstrap/page"]);
    expect(await requests("/api/v2/sync/pull")).toBe(0);
  });
});

test("the workspace exchange carries the steps of several collections asked in one turn in one request", async () => {
  const { c: tasks, policy } = await ready();
  await tasks.pushPrepared([await tasks.prepare(change("a"))]);
  const notes = dev.client("notes");
  const notesStart = await notes.start({ ...notes.bootstrapBase(), protocolVersions: [2] });
  const exchange = createWorkspaceExchange(tasks);
  tasks.useWorkspaceExchange(exchange);
  notes.useWorkspaceExchange(exchange);
  const [t, n, stale] = await Promise.allSettled([tasks.pullPage(0, policy), notes.pullPage(0, notesStart.policyToken), notes.pullPage(0, "pol_0123456789abcdef")]);
  expect(t).toMatchObject({ status: "fulfilled", value: { nextCursor: 1, complete: true } });
  expect(n).toMatchObject({ status: "fulfilled", value: { nextCursor: 0, complete: true } });
  expect(stale).toMatchObject({ status: "rejected", reason: { code: "v2_policy_token_stale", status: 409 } });
  expect([exchange.requests, await requests("/api/v2/sync/exchange"), await requests("/api/v2/sync/pull")]).toEqual([1, 1, 0]);
});

test("a shared scope: members of two accounts exchange sealed changes under the scope's path, others are refused", async () => {
  const ann = await signInTestDevice(d, "ann@x.test", 5);
  const bob = await signInTestDevice(d, "bob@x.test", 6);
  const { generation } = await d.control("POST", "sync/scope", { scopeId: "gs_garden", members: ["ann@x.test", "bob@x.test"], keyId: 2 });
  const key = new Uint8Array(32).fill(9);
  const sharedScope = { scopeId: "gs_garden", generation, current: { keyId: 2, key }, keysById: new Map([[2, key]]) };
  const member = (device: TestDevice, writerId: string) => device.client("tasks", {
    scope: { accountId: "gs_garden", generation, deviceId: device.deviceId, writerId, model: "tasks" }, sharedScope,
  });
  suite.uninstall(); suite.uninstall = ann.install();
  const a = member(ann, "ann-w");
  await a.registerReplica();
  const start = await a.start({ ...a.bootstrapBase(), protocolVersions: [2] });
  const sharedChange = { collection: "tasks", id: "t1", kind: "put" as const, version: { "ann-w": 1 }, record: { id: "t1", title: "Water the ferns" } };
  expect((await a.pushPrepared([await a.prepare(sharedChange)])).acceptedSeqs).toEqual([1]);
  suite.uninstall(); suite.uninstall = bob.install();
  const b = member(bob, "bob-w");
  await b.registerReplica();
  const page = await b.pullPage(0, start.policyToken);
  expect(page.changes.map((x) => [x.id, x.record?.title])).toEqual([["t1", "Water the ferns"]]);
  expect(await requests("/api/v2/scopes/gs_garden/pull")).toBe(1);
  suite.uninstall(); suite.uninstall = dev.install();
  const outsider = member(dev, "out-w");
  expect(await errorOf(outsider.registerReplica())).toMatchObject({ code: "v2_scope_forbidden", status: 403 });
});

describe("the poster", () => {
  test("a body over 4 MiB (or 256 KiB for the exchange) is refused before any request", async () => {
    const { c } = await ready();
    const big = await c.prepare({ ...change("a"), record: { id: "a", text: "x".repeat(4_194_304) } });
    expect(await codeOf(c.pushPrepared([big]))).toBe("v2_request_too_large");
    expect(await codeOf(c.exchange([{ id: "1", model: "tasks", endpoint: "pull", body: { pad: "x".repeat(262_144) } }]))).toBe("v2_request_too_large");
    expect(await requests("/api/v2/sync/push") + await requests("/api/v2/sync/exchange")).toBe(0);
  }, 30_000);

  test("service failures keep the service's code and the status; a 429 starts the client's cooldown", async () => {
    const { c, policy } = await ready();
    const cases: [Record<string, unknown>, string, number][] = [
      [{ status: 503, code: "v2_payload_storage_unavailable" }, "v2_payload_storage_unavailable", 503],
      [{ status: 500, code: "Not A Code" }, "v2_http_request_failed", 500],
      [{ body: "invalid-json" }, "v2_invalid_json_response", 200],
      [{ body: "truncated" }, "v2_invalid_json_response", 200],
      [{ status: 429, code: "Slow Down", retryAfter: 30 }, "v2_sync_rate_limited", 429],
    ];
    for (const [plan, code, status] of cases) {
      await fault("pull", plan);
      expect(await errorOf(c.pullPage(0, policy)), code).toMatchObject({ code, status });
    }
    expect(await errorOf(c.pullPage(0, policy))).toMatchObject({ code: "v2_client_cooldown", status: 429 });
  });

  test("an answer is read with its cap while it streams: an endless body stops at 16 MiB", async () => {
    let pulled = 0;
    const endless = () => new Response(new ReadableStream<Uint8Array>({
      pull(controller) { pulled += 1 << 20; controller.enqueue(new Uint8Array(1 << 20).fill(32)); },
    }), { status: 200, headers: { "content-type": "application/json" } });
    const c = dev.client("tasks", { fetch: async () => endless() });
    expect(await codeOf(c.registerReplica())).toBe("v2_response_too_large");
    expect(pulled).toBeLessThanOrEqual(18 << 20);
    const declared = dev.client("tasks", { fetch: async () => new Response("{}", { headers: { "content-length": String(17 << 20) } }) });
    expect(await codeOf(declared.registerReplica())).toBe("v2_response_too_large");
    // The service client's own look at a 429 (its code and retry time) is
    // capped too: an endless refusal still ends, and starts the cooldown.
    setServiceFetch(async () => new Response(endless().body, { status: 429 }));
    try {
      expect(await errorOf(dev.client("tasks").registerReplica())).toMatchObject({ code: "v2_response_too_large", status: 429 });
      expect(await codeOf(dev.client("tasks").registerReplica())).toBe("v2_client_cooldown");
    } finally {
      setServiceFetch((input, init) => fetch(input, init));
    }
  });

  test("a replica answer of another scope is refused", async () => {
    await fault("replica", { extend: { deviceId: "dev_other" } });
    expect(await codeOf(dev.client("tasks").registerReplica())).toBe("v2_replica_scope_mismatch");
  });
});

describe("the scope check", () => {
  test("close aborts what is in flight and refuses every later call", async () => {
    const { c, policy } = await ready();
    await fault("pull", { delayMs: 2_000 });
    const inFlight = codeOf(c.pullPage(0, policy));
    await new Promise((r) => setTimeout(r, 100));
    c.close();
    expect(await inFlight).toBe("v2_session_scope_changed");
    expect(await codeOf(c.registerReplica())).toBe("v2_session_scope_changed");
    expect(await codeOf(c.prepare(change("a")))).toBe("v2_session_scope_changed");
  });

  test("another installed session, another account's identity or a failing authority check stop the client", async () => {
    const c = dev.client("tasks");
    const other = await signInTestDevice(d, "other@x.test", 3);
    const back = other.install();
    expect(await codeOf(c.registerReplica())).toBe("v2_session_scope_changed");
    back();
    suite.uninstall = dev.install();
    const refusing = dev.client("tasks", { assertAuthority: () => { throw Object.assign(new Error("gone"), { code: "v2_runtime_authority_changed" }); } });
    expect(await codeOf(refusing.registerReplica())).toBe("v2_runtime_authority_changed");
    expect(await requests("/api/v2/sync/replica")).toBe(0);
  });

  test("halting answers keep their codes", async () => {
    const { c, policy } = await ready();
    const other = dev.client("tasks", { scope: dev.scope("tasks", "writer-5") });
    await other.registerReplica();
    await d.control("POST", "sync/retire-writer", { writerId: "writer-1" });
    expect(await errorOf(c.pullPage(0, policy))).toMatchObject({ code: "v2_writer_retired", status: 409 });
    await d.control("POST", "sync/generation", { email: "sync@x.test" });
    expect(await errorOf(other.pullPage(0, policy))).toMatchObject({ code: "v2_generation_required", status: 409 });
  });
});

describe("heads", () => {
  test("answers the collections ahead of the given cursors; nothing to ask sends nothing", async () => {
    const { c } = await ready();
    await c.pushPrepared([await c.prepare(change("a"))]);
    const heads = (cursors: Record<string, number>) => fetchHeads({ session: dev.session, writerId: "writer-1", cursors });
    expect([...await heads({ tasks: 0, notes: 0 })]).toEqual(["tasks"]);
    expect([...await heads({ tasks: 1 })]).toEqual([]);
    expect([...await heads({})]).toEqual([]);
    expect(await requests("/api/v2/sync/heads")).toBe(2);
    expect(await codeOf(heads({ tasks: -1 }))).toBe("v2_heads_cursor_invalid");
    await fault("heads", { status: 502, code: "Bad Gateway" });
    expect(await errorOf(heads({ tasks: 0 }))).toMatchObject({ code: "v2_heads_http_502", status: 502 });
    await fault("heads", { status: 503, code: "v2_sync_unavailable" });
    expect(await codeOf(heads({ tasks: 0 }))).toBe("v2_sync_unavailable");
    await fault("heads", { extend: { ahead: { tasks: -1 } } });
    expect(await codeOf(heads({ tasks: 0 }))).toBe("v2_heads_response_invalid");
    await fault("heads", { extend: { ahead: null } });
    expect([...await heads({ tasks: 0 })]).toEqual([]);
    await fault("heads", { extend: { pad: "x".repeat(65_536) } });
    expect(await codeOf(heads({ tasks: 0 }))).toBe("v2_heads_response_too_large");
  });
});

test("while collections are under way, a step waits for theirs; one that ends lets the others go", async () => {
  const carried: number[] = [];
  const exchange = createWorkspaceExchange({
    async exchange(operations) {
      carried.push(operations.length);
      return { results: operations.map((op) => ({ id: op.id, ok: true as const, body: op.model })) };
    },
  });
  const [a, b, c] = [exchange.join(), exchange.join(), exchange.join()];
  const first = exchange.send("tasks", "pull", {});
  await new Promise((r) => setTimeout(r, 1));
  const second = exchange.send("events", "pull", {});
  // The third collection ends without a step: the two queued go together.
  c();
  expect(await Promise.all([first, second])).toEqual(["tasks", "events"]);
  expect(carried).toEqual([2]);
  // One under way alone goes at once; none waits past the window.
  b();
  await exchange.send("tags", "pull", {});
  const late = exchange.join();
  await exchange.send("links", "pull", {});
  expect(carried).toEqual([2, 1, 1]);
  a();
  late();
});
