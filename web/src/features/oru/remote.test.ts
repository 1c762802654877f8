// Turns one device runs for another, over the real engines and the service
// double: two (or three) devices of one account with their own stores and
// sync, the device channel sealed under their published keys, the scripted
// model answering the serving device, and a clock the test moves.
import { afterEach, describe, expect, test } from "vitest";
import { load as loadOru } from "@ferngrove/oru-wasm";
import { load as loadCrypto } from "@ferngrove/crypto";
import { getSessionAccessTokenForRequest, installAuthSession } from "../../core/api/client";
import { useServiceDouble } from "../../core/workspace/testkit";
import { closeDevices, devicesOf, type Device } from "../../core/sync/devices.testkit";
import { recordStoreOver } from "../../core/store/records";
import { openWorkspaceServices } from "../../core/workspace/services";
import { oruHostServices } from "../../core/workspace/oruHost";
import { conversationStore, loadOruRecords, type ConversationStore } from "../../core/data/oru/records";
import { deviceDirectory, loadDeviceRecords, type DeviceDirectory } from "../../core/data/devices/records";
import { channelApi, deviceChannel, fromBase64, toBase64, type DeviceChannel } from "../../core/messaging/devices";
import { conversationService, type ConversationService } from "./conversation";
import { KIND, remoteRequester, remoteServer, type ApprovalAnswer, type Clock, type RemoteView, type RemoteServer } from "./remote";
import { REMOTE_TEXTS, SERVING_TEXTS, TIMING, ageLabel, rejectionText, remoteChoices, servedList, servingPreference, waitingText } from "./remoteTexts";

const oru = await loadOru();
const crypto = await loadCrypto();

const double = useServiceDouble();
const T0 = Date.UTC(2027, 0, 10, 12);

function manualClock(): Clock & { advance(ms: number): void } {
  let t = T0;
  const timers: { at: number; run: () => void }[] = [];
  return {
    now: () => t,
    after(ms, run) {
      const e = { at: t + ms, run };
      timers.push(e);
      return () => { const i = timers.indexOf(e); if (i >= 0) timers.splice(i, 1); };
    },
    advance(ms) {
      const end = t + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > end) break;
        const next = timers.shift()!;
        t = next.at;
        next.run();
      }
      t = end;
    },
  };
}

interface Side {
  d: Device;
  id: string;
  conversations: ConversationStore;
  directory: DeviceDirectory;
  channel: DeviceChannel;
}

// Sync takes the page's one session, so the devices take turns.
let turn: Promise<unknown> = Promise.resolve();
const syncOf = (d: Device, collections = ["files", "devices", "tasks"]) => {
  const run = turn.then(async () => {
    installAuthSession(d.session);
    await d.sync.runtime.requestSync({ collections, retryBlocked: false });
  });
  turn = run.catch(() => undefined);
  return run;
};

let open: Device[] = [];
afterEach(async () => { await closeDevices(open); open = []; });

async function account(count: number, served = [{ provider: "ollama", models: ["fern-small", "fern-large"] }]) {
  const { devices } = await devicesOf(double.d, count, ["files", "devices", "tasks", "tags", "taskLists", "userSettings"]);
  open = devices;
  const [records, oruRecords] = await Promise.all([loadDeviceRecords(), loadOruRecords()]);
  let n = 0;
  const clock = manualClock();
  const now = () => new Date(clock.now() + ++n).toISOString();
  const sides: Side[] = [];
  for (const d of devices) {
    const id = d.session.getIdentity()!.deviceId;
    const store = recordStoreOver(d.sync.journal.adapter);
    const keys = crypto.generateDeviceChannelKeyPair();
    const directory = deviceDirectory({ store, engine: records, deviceId: id, now });
    await directory.publish({
      name: `Device ${d.name}`, platform: "linux", channelPublicKey: toBase64(keys.publicKey),
      capabilities: d.name === "B" ? [{ kind: "oruInference", providers: served }] : [],
    });
    const request = async (path: string, init: { method: string; body?: string }) => fetch(double.d.url + path, {
      method: init.method, body: init.body,
      headers: { authorization: `Bearer ${await getSessionAccessTokenForRequest(d.session)}`, "content-type": "application/json", "x-ferngrove-csrf": "1" },
    });
    const channel = deviceChannel({
      deviceId: id, secretKey: keys.secretKey, crypto, api: channelApi(request),
      peers: async () => (await directory.peers()).filter((p) => p.channelPublicKey)
        .map((p) => ({ deviceId: p.deviceId, name: p.name, publicKey: fromBase64(p.channelPublicKey!) })),
      envelopes: { encode: records.encodeEnvelope, decode: records.decodeEnvelope }, newId: () => `m${d.name}${++n}`, warn: () => undefined,
    });
    sides.push({ d, id, conversations: conversationStore({ store, engine: oruRecords, deviceId: id, newId: () => `${d.name}e${++n}`, now }), directory, channel });
  }
  for (const s of sides) await syncOf(s.d);
  for (const s of sides) await syncOf(s.d);
  return { sides, clock, now, newId: () => `x${++n}` };
}

async function serving(b: Side, clock: Clock, newId: () => string, over: { served?: () => Promise<{ providers: { provider: string; models: string[] }[] }>; busy?: () => boolean } = {}) {
  const services = await openWorkspaceServices(recordStoreOver(b.d.sync.journal.adapter));
  const service = conversationService({
    conversations: b.conversations, actions: oru, host: oruHostServices(services), setup: async () => null,
    fetch: (url, init) => fetch(url, init), newId, now: () => new Date(clock.now()).toISOString(),
  });
  const server = remoteServer({
    channel: b.channel, codec: oru, deviceName: "Device B",
    served: over.served ?? (async () => servedList({}, [{ provider: "ollama", models: ["fern-small", "fern-large"] }])),
    conversations: b.conversations, busy: over.busy ?? (() => service.busy()), host: (id, setup, hooks) => service.host(id, setup, hooks),
    setupFor: async (provider, model) => (provider === "ollama" ? { provider: { kind: "ollama", baseUrl: `${double.d.url}/ollama` }, model } : null),
    sync: () => syncOf(b.d), pushed: () => syncOf(b.d),
    sha256Hex: async (t) => [...new Uint8Array(await globalThis.crypto.subtle.digest("SHA-256", new TextEncoder().encode(t)))].map((x) => x.toString(16).padStart(2, "0")).join(""),
    newId, clock, warn: () => undefined,
  });
  return { service, server, services };
}

function requesting(a: Side, clock: Clock, newId: () => string, answers: (ApprovalAnswer | "never")[] = []) {
  const asked: string[] = [];
  const views: RemoteView[] = [];
  const requester = remoteRequester({
    channel: a.channel, codec: oru, conversations: a.conversations,
    peer: async (deviceId) => ({ deviceId, name: "Device B", lastSeenAt: new Date(T0 - 90 * 60_000).toISOString() }),
    ready: () => true, closing: () => false,
    sync: async () => { await syncOf(a.d); return true; },
    approve: (p) => { asked.push(p.summary); const x = answers.shift() ?? "dismiss"; return x === "never" ? new Promise(() => undefined) : Promise.resolve(x); },
    newId, now: () => new Date(clock.now()).toISOString(), clock, warn: () => undefined,
  });
  requester.subscribe((v) => { if (v) views.push(v); });
  return { requester, asked, views };
}

const script = (...turns: unknown[]) => double.d.control("POST", "model/turns", { turns });
const modelRequests = async () => (await double.d.control("GET", "model/requests")).requests.length as number;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Moves both the messages and the clock until the condition holds.
async function until(sides: Side[], clock: ReturnType<typeof manualClock>, what: () => boolean, step = 20) {
  for (let i = 0; i < 1500 && !what(); i++) {
    for (const s of sides) await s.channel.drain();
    clock.advance(step);
    await sleep(2);
  }
  expect(what()).toBe(true);
}
const texts = async (c: ConversationStore, id: string) =>
  (await c.get(id))?.messages.map((m) => `${m.role}:${m.parts.map((p) => (p.type === "text" ? p.text : p.type)).join("+")}`);

describe("a turn on another device", () => {
  test("streams the reply in frames with non-ASCII at every split, and both devices keep every event", async () => {
    const { sides: [a, b], clock, newId } = await account(2);
    await double.d.control("POST", "model/reset");
    const { server } = await serving(b, clock, newId);
    // A surrogate pair straddles each 512-unit cut; accents and an emoji at the seams of the deltas too.
    const reply = `a${"🌿".repeat(600)} naïve café`;
    await script({ deltas: [reply.slice(0, 301), reply.slice(301, 777), reply.slice(777)] });
    const made = await a.conversations.create({ title: "Plans", provider: `device:${b.id}:ollama`, model: "fern-small" });
    await syncOf(a.d);
    const { requester, views } = requesting(a, clock, newId);
    const ended = requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "Write ferns" }]);
    let last: RemoteView | null = null;
    void ended.then((v) => { last = v; });
    await until([a, b], clock, () => last !== null);
    expect([last!.phase, last!.message]).toEqual(["done", null]);
    expect(views.map((v) => v.phase)).toEqual(expect.arrayContaining(["sending", "waiting", "working", "catching_up", "done"]));
    const streamed = views.filter((v) => v.phase === "working").map((v) => v.text.length);
    expect(Math.max(...streamed)).toBe(reply.length);
    expect(new Set(streamed).size).toBeGreaterThan(2);
    expect(views.every((v) => !v.text || reply.startsWith(v.text))).toBe(true);
    for (const side of [a, b]) expect(await texts(side.conversations, made.id)).toEqual(["user:Write ferns", `assistant:${reply}`]);
    expect(await modelRequests()).toBe(1);
    await server.stop();
  }, 60_000);

  test("the refusals, with the serving device's and the requesting device's texts", async () => {
    const { sides: [a, b], clock, newId } = await account(2);
    let busy = false;
    let served = servedList({}, [{ provider: "ollama", models: ["fern-small"] }]);
    const { server } = await serving(b, clock, newId, { served: async () => served, busy: () => busy });
    const serverTexts: string[] = [];
    a.channel.onEnvelope(KIND.rejected, (_from, body) => serverTexts.push(String(body.code) + " " + String(body.message)));
    const ask = async (over: { provider?: string; model?: string; synced?: boolean }) => {
      const made = await a.conversations.create({ title: "R" });
      if (over.synced !== false) await syncOf(a.d);
      const { requester } = requesting(a, clock, newId);
      let last: RemoteView | null = null;
      void requester.request(made.id, { deviceId: b.id, provider: over.provider ?? "ollama", model: over.model ?? "fern-small" }, [{ type: "text", text: "Hi" }])
        .then((v) => { last = v; });
      await until([a, b], clock, () => last !== null, 50);
      return last!;
    };
    const cases: [string, () => void, Parameters<typeof ask>[0], string][] = [
      ["not_serving", () => { served = { providers: [] }; }, {}, "not_serving"],
      ["unauthorized", () => { served = servedList({}, [{ provider: "ollama", models: ["fern-small"] }]); }, { provider: "openai" }, "unauthorized"],
      ["model_unavailable", () => undefined, { model: "fern-huge" }, "model_unavailable"],
      ["busy", () => { busy = true; }, {}, "busy"],
      ["stale_conversation", () => { busy = false; }, { synced: false }, "stale_conversation"],
    ];
    for (const [name, arrange, over, code] of cases) {
      arrange();
      const v = await ask(over);
      expect([name, v.phase, v.message]).toEqual([name, "rejected", rejectionText(code, "Device B")]);
      expect(serverTexts.at(-1)).toBe(`${code} ${SERVING_TEXTS[code as keyof typeof SERVING_TEXTS]}`);
    }
    // A newer relay and an unreadable request, straight onto the channel.
    const made = await a.conversations.create({ title: "R" });
    await syncOf(a.d);
    const body = JSON.parse(oru.oruTurnBuildRequest({ requestId: "rq_new", conversationId: made.id, baseEventId: null, userEventId: "u1",
      userEvent: { id: "u1", kind: "message", role: "user", parts: [], at: new Date(T0).toISOString() }, provider: "ollama", model: "fern-small" }));
    await a.channel.sendEnvelope(b.id, KIND.request, { ...body, v: 2 });
    await a.channel.sendEnvelope(b.id, KIND.request, { ...body, requestId: "rq_bad", userEvent: "not a message" });
    await until([a, b], clock, () => serverTexts.length === cases.length + 2);
    expect(serverTexts.slice(-2)).toEqual([`requires_update ${SERVING_TEXTS.requires_update}`, `invalid_request ${SERVING_TEXTS.invalid_request}`]);
    expect(["requires_update", "invalid_request", "teapot"].map((c) => rejectionText(c, "Device B"))).toEqual([
      "Device B needs a Ferngrove update to open this conversation.",
      "Device B couldn’t read the request. Updating Ferngrove on both devices should fix it.",
      "Device B couldn’t run this turn.",
    ]);
    await server.stop();
  }, 120_000);

  test("controls that are malformed, or forged by another device, are refused on both sides", async () => {
    const { sides: [a, b, c], clock, newId } = await account(3);
    const made = await a.conversations.create({ title: "C" });
    await syncOf(a.d);

    // The serving side: a cancel it cannot read does not cancel the request after it.
    await double.d.control("POST", "model/reset");
    const { server } = await serving(b, clock, newId);
    const accepted: string[] = [];
    const offAccepted = a.channel.onEnvelope(KIND.accepted, (_f, body) => accepted.push(String(body.requestId)));
    const event = { id: "u9", kind: "message", role: "user", parts: [{ type: "text", text: "Still on" }], at: new Date(T0).toISOString() };
    const body = JSON.parse(oru.oruTurnBuildRequest({ requestId: "rq_kept", conversationId: made.id, baseEventId: null, userEventId: "u9", userEvent: event, provider: "ollama", model: "fern-small" }));
    await script({ deltas: ["Kept."] });
    await a.channel.sendEnvelope(b.id, KIND.cancel, { requestId: "rq_kept" });
    await a.channel.sendEnvelope(b.id, KIND.cancel, { v: 1, requestId: "rq kept" });
    await a.channel.sendEnvelope(b.id, KIND.request, body);
    await until([a, b], clock, () => accepted.length > 0 && server.running() === 0, 50);
    expect(accepted).toEqual(["rq_kept"]);
    await server.stop();
    offAccepted();

    // The requesting side, with nobody serving: only the routed device's
    // controls in the engine's form move the turn on.
    const { requester, views } = requesting(a, clock, newId);
    let last: RemoteView | null = null;
    void requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "?" }]).then((v) => { last = v; });
    await until([a, b, c], clock, () => views.some((v) => v.phase === "waiting"));
    const requestId = views[0].requestId;
    const refused: [string, Side, string, Record<string, unknown>][] = [
      ["a refusal from a device the turn was not sent to", c, KIND.rejected, { v: 1, requestId, code: "busy", message: "" }],
      ["an acceptance from a device the turn was not sent to", c, KIND.accepted, { v: 1, requestId }],
      ["a refusal without a version", b, KIND.rejected, { requestId, code: "busy" }],
      ["a refusal whose code is no code", b, KIND.rejected, { v: 1, requestId, code: "Busy <b>now</b>" }],
      ["a refusal with a message that is not text", b, KIND.rejected, { v: 1, requestId, code: "busy", message: { html: "x" } }],
      ["a refusal with an overlong message", b, KIND.rejected, { v: 1, requestId, code: "busy", message: "x".repeat(1001) }],
      ["an acceptance whose id is no request id", b, KIND.accepted, { v: 1, requestId: `${requestId}.delta` }],
      ["an acceptance of version 0", b, KIND.accepted, { v: 0, requestId }],
    ];
    for (const [name, from, kind, control] of refused) {
      await from.channel.sendEnvelope(a.id, kind, control);
      for (let i = 0; i < 5; i++) { await a.channel.drain(); await sleep(2); }
      expect([name, views.at(-1)!.phase]).toEqual([name, "waiting"]);
    }
    await b.channel.sendEnvelope(a.id, KIND.accepted, { v: 1, requestId });
    await until([a, b], clock, () => views.at(-1)!.phase === "working");
    await b.channel.sendEnvelope(a.id, KIND.rejected, { v: 1, requestId, code: "busy", message: "Busy." });
    await until([a, b], clock, () => last !== null);
    expect([last!.phase, last!.message]).toEqual(["rejected", rejectionText("busy", "Device B")]);
  }, 60_000);

  test("a request that arrives twice is served once; a cancel sent before its request is honoured", async () => {
    const { sides: [a, b], clock, newId } = await account(2);
    await double.d.control("POST", "model/reset");
    const { server } = await serving(b, clock, newId);
    const accepted: string[] = [];
    a.channel.onEnvelope(KIND.accepted, (_f, body) => accepted.push(String(body.requestId)));
    const made = await a.conversations.create({ title: "D" });
    await syncOf(a.d);
    const event = { id: "u1", kind: "message", role: "user", parts: [{ type: "text", text: "Once" }], at: new Date(T0).toISOString() };
    const body = JSON.parse(oru.oruTurnBuildRequest({ requestId: "rq_twice", conversationId: made.id, baseEventId: null, userEventId: "u1", userEvent: event, provider: "ollama", model: "fern-small" }));
    await script({ deltas: ["Only once."] });
    await a.channel.sendEnvelope(b.id, KIND.request, body);
    await a.channel.sendEnvelope(b.id, KIND.request, body);
    await a.channel.sendEnvelope(b.id, KIND.cancel, { v: 1, requestId: "rq_early" });
    await a.channel.sendEnvelope(b.id, KIND.request, { ...body, requestId: "rq_early", userEventId: "u2", userEvent: { ...event, id: "u2" } });
    await until([a, b], clock, () => accepted.length > 0 && server.running() === 0, 50);
    for (let i = 0; i < 20; i++) { await b.channel.drain(); clock.advance(100); }
    expect(accepted).toEqual(["rq_twice"]);
    expect(await modelRequests()).toBe(1);
    expect(await texts(b.conversations, made.id)).toEqual(["user:Once", "assistant:Only once."]);
    await server.stop();
  }, 60_000);

  test("frames: only the routed device's, old ones ignored, a gap or an offset that differs catches up", async () => {
    const { sides: [a, b, c], clock, newId } = await account(3);
    const made = await a.conversations.create({ title: "F" });
    const subject = (id: string, stream: string) => oru.oruTurnSubject(id, stream);
    const frame = (from: Side, id: string, f: Parameters<typeof oru.oruTurnEncodeFrame>[0]) =>
      from.channel.sendFrame(a.id, subject(id, oru.oruTurnFrameStream(f.type)), oru.oruTurnEncodeFrame(f));
    const run = async (frames: (id: string) => Promise<void>) => {
      const { requester, views } = requesting(a, clock, newId);
      void requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "?" }]);
      await until([a, b, c], clock, () => views.some((v) => v.phase === "waiting"));
      const id = views[0].requestId;
      await frames(id);
      for (let i = 0; i < 5; i++) { await a.channel.drain(); await sleep(2); }
      const v = views.at(-1)!;
      requester.stop();
      return v;
    };
    const kept = await run(async (id) => {
      await frame(b, id, { type: "delta", seq: 0, offset: 0, text: "naïve 🌿" });
      await frame(c, id, { type: "delta", seq: 1, offset: 8, text: "from C" });
      await frame(b, id, { type: "delta", seq: 0, offset: 0, text: "again" });
      await frame(b, id, { type: "delta", seq: 1, offset: 8, text: " café" });
      await frame(b, id, { type: "tool", seq: 2, callId: "t1", action: "list_tasks", label: "list tasks", status: "started" });
      await frame(b, id, { type: "tool", seq: 3, callId: "t1", action: "list_tasks", label: "list tasks", status: "succeeded" });
    });
    expect([kept.phase, kept.text, kept.tools.map((t) => t.status)]).toEqual(["working", "naïve 🌿 café", ["succeeded"]]);
    for (const [name, second] of [["a gap", { type: "delta", seq: 5, offset: 8, text: "x" }], ["an offset", { type: "delta", seq: 1, offset: 4, text: "x" }]] as const) {
      const v = await run(async (id) => {
        await frame(b, id, { type: "delta", seq: 0, offset: 0, text: "naïve 🌿" });
        await frame(b, id, second);
      });
      expect([name, v.phase, v.text, v.message]).toEqual([name, "catching_up", "", REMOTE_TEXTS.catchingUp("Device B")]);
    }
  }, 60_000);

  test.each([
    ["allowed", ["allow"], 1, "succeeded"],
    ["denied", ["deny"], 0, "failed"],
    ["not answered in 5 minutes", ["never"], 0, "failed"],
  ] as const)("a tool call that changes the workspace asks the requesting device: %s", async (_name, answers, tasks, status) => {
    const { sides: [a, b], clock, newId } = await account(2);
    await double.d.control("POST", "model/reset");
    const { server, services } = await serving(b, clock, newId);
    await script({ toolCalls: [{ name: "create_task", arguments: { title: "Repot the fern" } }] }, { deltas: ["Done."] });
    const made = await a.conversations.create({ title: "T" });
    await syncOf(a.d);
    const { requester, asked, views } = requesting(a, clock, newId, [...answers]);
    let last: RemoteView | null = null;
    void requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "Remind me" }]).then((v) => { last = v; });
    await until([a, b], clock, () => asked.length === 1);
    expect(asked).toEqual(["Oru on Device B asks to run create_task."]);
    if (answers[0] === "never") clock.advance(TIMING.approvalMs);
    await until([a, b], clock, () => last !== null);
    expect(last!.phase).toBe("done");
    expect(views.flatMap((v) => v.tools).filter((t) => t.callId).map((t) => t.status)).toEqual(expect.arrayContaining(["started", status]));
    expect((await services.tasks.list()).length).toBe(tasks);
    await server.stop();
  }, 60_000);

  test("stopping on the requesting device stops the turn there; stopping the serving device cancels what it hosts", async () => {
    const { sides: [a, b], clock, newId } = await account(2);
    await double.d.control("POST", "model/reset");
    const { server, service } = await serving(b, clock, newId);
    await script({ deltas: ["one ", "two ", "three ", "four ", "five"], delayMs: 400 }, { deltas: ["six ", "seven ", "eight"], delayMs: 400 });
    const made = await a.conversations.create({ title: "C" });
    await syncOf(a.d);
    const first = requesting(a, clock, newId);
    let last: RemoteView | null = null;
    void first.requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "Count" }]).then((v) => { last = v; });
    await until([a, b], clock, () => first.views.some((v) => v.text.length > 0));
    first.requester.stop();
    expect(last).toBeNull();
    await until([a, b], clock, () => last !== null && !service.busy());
    expect(last!.phase).toBe("cancelled");
    expect((await b.conversations.get(made.id))!.messages.at(-1)!.parts).not.toContainEqual({ type: "text", text: "one two three four five" });

    await syncOf(b.d);
    await syncOf(a.d);
    const second = requesting(a, clock, newId);
    let other: RemoteView | null = null;
    void second.requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "Again" }]).then((v) => { other = v; });
    await until([a, b], clock, () => second.views.some((v) => v.text.length > 0));
    const stopped = server.stop();
    await until([a, b], clock, () => other !== null);
    await stopped;
    expect([other!.phase, other!.message]).toEqual(["failed", REMOTE_TEXTS.cancelled]);
  }, 60_000);

  test("a device that does not answer: the waiting text after 30 s with its age, unreachable after 5 minutes", async () => {
    const { sides: [a, b], clock, newId } = await account(2);
    const made = await a.conversations.create({ title: "W" });
    const { requester, views } = requesting(a, clock, newId);
    let last: RemoteView | null = null;
    void requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "Hello?" }]).then((v) => { last = v; });
    await until([a, b], clock, () => views.some((v) => v.phase === "waiting"));
    clock.advance(TIMING.acceptNoticeMs);
    // Last seen 90 minutes before the start, and half a minute more now.
    expect(views.at(-1)!.message).toBe("Device B hasn’t picked this up yet (last seen 2 hours ago). It may be asleep or offline.");
    clock.advance(TIMING.giveUpMs);
    await until([a], clock, () => last !== null);
    expect([last!.phase, last!.message]).toEqual(["unreachable", REMOTE_TEXTS.unreachable("Device B")]);
    // The user's message stays in the conversation.
    expect(await texts(a.conversations, made.id)).toEqual(["user:Hello?"]);
  }, 60_000);

  test("a conversation the serving device has not received yet is served once sync brings it", async () => {
    const { sides: [a, b], clock, newId } = await account(2);
    await double.d.control("POST", "model/reset");
    const { server } = await serving(b, clock, newId);
    await script({ deltas: ["Caught up."] });
    const made = await a.conversations.create({ title: "L" });
    const { requester, views } = requesting(a, clock, newId);
    let last: RemoteView | null = null;
    void requester.request(made.id, { deviceId: b.id, provider: "ollama", model: "fern-small" }, [{ type: "text", text: "Late" }]).then((v) => { last = v; });
    await until([a, b], clock, () => views.some((v) => v.phase === "waiting"));
    for (let i = 0; i < 5; i++) { await b.channel.drain(); clock.advance(TIMING.retryMs); await sleep(5); }
    await syncOf(a.d);
    await until([a, b], clock, () => last !== null);
    expect(last!.phase).toBe("done");
    expect(await texts(a.conversations, made.id)).toEqual(["user:Late", "assistant:Caught up."]);
    await server.stop();
  }, 60_000);
});

describe("what devices lend and how the requester words it", () => {
  test("the served list and the choices built from it", () => {
    expect(servingPreference({ ollama: false, openai: true, fireworks: true, gemini: "yes" })).toEqual({ ollama: false, openai: true });
    const long = "m".repeat(121);
    const many = Array.from({ length: 70 }, (_, i) => `m${i}`);
    expect(servedList({}, [
      { provider: "ollama", models: ["  fern  ", "", "fern", long, "x:8b"] },
      { provider: "openai", models: ["gpt"] },
    ])).toEqual({ providers: [{ provider: "ollama", models: ["fern", "x:8b"] }] });
    expect(servedList({ ollama: false, anthropic: true }, [{ provider: "ollama", models: ["a"] }, { provider: "anthropic", models: many }, { provider: "gemini", models: [] }]))
      .toEqual({ providers: [{ provider: "anthropic", models: many.slice(0, 64) }] });
    const peer = (deviceId: string, name: string, key: string | null, providers: { provider: string; models: string[] }[]) =>
      ({ deviceId, name, platform: "linux", channelPublicKey: key, capabilities: [{ kind: "oruInference", providers }], appVersion: "", lastSeenAt: null, updatedAt: "" });
    const choices = remoteChoices([
      peer("d2", "Study", "k", [{ provider: "ollama", models: ["zeta", "alpha:7b"] }, { provider: "service", models: ["cloud"] }]),
      peer("d1", "Attic", "k", [{ provider: "openai", models: ["gpt"] }]),
      peer("d3", "Keyless", null, [{ provider: "ollama", models: ["m"] }]),
    ]);
    expect(choices.map((c) => [c.key, c.label])).toEqual([
      ["device:d1:openai:gpt", "gpt via Attic"], ["device:d2:ollama:alpha:7b", "alpha:7b via Study"], ["device:d2:ollama:zeta", "zeta via Study"],
    ]);
  });

  test.each([
    [59_000, "just now"], [61_000, "1 minute ago"], [59.6 * 60_000, "1 hour ago"], [90 * 60_000, "2 hours ago"],
    [47.6 * 3_600_000, "2 days ago"], [48 * 3_600_000, "2 days ago"], [5 * 60_000, "5 minutes ago"],
  ])("an age of %d ms reads %s", (ms, label) => {
    expect(ageLabel(ms)).toBe(label);
  });

  test("the waiting text with and without a last update", () => {
    expect(waitingText("Study", null)).toBe("Study hasn’t picked this up yet. It may be asleep or offline.");
    expect(waitingText("Study", 61_000)).toBe("Study hasn’t picked this up yet (last seen 1 minute ago). It may be asleep or offline.");
  });
});
