// Turns one device runs for another. The requesting device records the
// user's message, sends the turn request over the device channel and shows
// the reply as it streams back in frames; the serving device applies the
// message to its own copy of the conversation, runs the turn on its model
// and tools, relays tool approvals, and lets sync carry the finished
// conversation back, so both devices keep every event.
import type { RelayFrame, TurnRequestCheck, TurnRequestInput, TurnFrame } from "@ferngrove/oru-wasm/module";
import type { ConversationStore, ConversationView, MessageEvent, Part } from "../../core/data/oru/records";
import type { DeviceChannel, Peer } from "../../core/messaging/devices";
import { CHANNEL_NOT_READY } from "../../core/messaging/devices";
import type { Provider } from "../../core/oru/providers";
import { REJECTION_CODES, REMOTE_TEXTS, SERVING_TEXTS, TIMING, rejectionText, waitingText, type RejectionCode } from "./remoteTexts";

export const KIND = {
  request: "oru.turn.request",
  accepted: "oru.turn.accepted",
  rejected: "oru.turn.rejected",
  cancel: "oru.turn.cancel",
} as const;
export const CATALOG_VERSION = 1;

// The provider and model a hosted turn runs on.
export interface OruSetup {
  provider: Provider;
  model: string;
}

// Time as both sides read it: the page's clock, or a test's.
export interface Clock {
  now(): number;
  after(ms: number, run: () => void): () => void;
}
export const realClock: Clock = {
  now: () => Date.now(),
  after: (ms, run) => { const t = setTimeout(run, ms); return () => clearTimeout(t); },
};
const sleep = (clock: Clock, ms: number) => new Promise<void>((r) => clock.after(ms, r));

export interface TurnCodec {
  oruTurnBuildRequest(input: TurnRequestInput): string;
  oruTurnValidateRequest(body: string, served: { providers: { provider: string; models: string[] }[] }, catalogVersion: number): TurnRequestCheck;
  oruTurnSubject(requestId: string, stream: string): string;
  oruTurnParseSubject(subject: string): { requestId: string; stream: string } | null;
  oruTurnSplitText(stream: string, seq: number, offset: number, text: string): TurnFrame[];
  oruTurnEncodeFrame(frame: RelayFrame): string;
  oruTurnDecodeFrame(text: string): RelayFrame;
  oruTurnFrameStream(type: RelayFrame["type"]): string;
  oruTurnDecodeControl(kind: string, body: unknown):
    | { ok: true; kind: string; v: number; requestId: string; code?: string; message?: string }
    | { ok: false; error: string };
}

// A control envelope's body as the engine reads it for its kind; nothing
// for one that is malformed (no version, an id that is no request id, a
// refusal without a code), which is dropped as if it never came.
function controlOf(codec: TurnCodec, kind: string, body: unknown, warn: (m: string) => void) {
  let c: ReturnType<TurnCodec["oruTurnDecodeControl"]>;
  try {
    c = codec.oruTurnDecodeControl(kind, body);
  } catch (e) {
    c = { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
  if (c.ok) return c;
  warn(`oru relay: a ${kind} envelope was refused: ${c.error}`);
  return null;
}

type Channel = Pick<DeviceChannel, "onEnvelope" | "onFrames" | "sendEnvelope" | "sendFrame">;

// Ids remembered up to a bound, the oldest forgotten first.
function recent(limit: number) {
  const set = new Set<string>();
  return {
    has: (id: string) => set.has(id),
    add(id: string) {
      set.delete(id);
      set.add(id);
      if (set.size > limit) set.delete(set.values().next().value as string);
    },
  };
}

const textOf = (m: MessageEvent, type: "text" | "reasoning") =>
  m.parts.filter((p) => p.type === type).map((p) => (p as { text: string }).text).join("");

// The reply so far: the assistant's messages after the user's, their texts
// joined by blank lines, and what streams now after them.
export function replyOf(view: ConversationView | null, userEventId: string, streaming: { text: string; reasoning: string } | null) {
  const at = view ? view.messages.findIndex((m) => m.id === userEventId) : -1;
  const after = at >= 0 && view ? view.messages.slice(at + 1).filter((m) => m.role === "assistant") : [];
  const texts = after.map((m) => textOf(m, "text")).filter(Boolean);
  const reasons = after.map((m) => textOf(m, "reasoning")).filter(Boolean);
  if (streaming?.text) texts.push(streaming.text);
  if (streaming?.reasoning) reasons.push(streaming.reasoning);
  return { text: texts.join("\n\n"), reasoning: reasons.join("\n\n") };
}

// ---------------------------------------------------------------------------
// The serving side.

export interface HostedHooks {
  signal: AbortSignal;
  progress(view: ConversationView | null, streaming: { text: string; reasoning: string } | null): void;
  tool(callId: string, name: string, status: "started" | "succeeded" | "failed" | "cancelled"): void;
  // Whether a call that changes the workspace may run.
  approve(call: { id: string; name: string; arguments: Record<string, unknown> }): Promise<boolean>;
}
export interface HostedOutcome {
  ok: boolean;
  cancelled: boolean;
  error?: string;
}

export interface ServerDeps {
  channel: Channel;
  codec: TurnCodec;
  deviceName: string;
  served(): Promise<{ providers: { provider: string; models: string[] }[] }>;
  conversations: Pick<ConversationStore, "remoteUserEvent" | "get">;
  // Whether this device runs a request now (a local one or a hosted one).
  busy(): boolean;
  host(conversationId: string, setup: OruSetup, hooks: HostedHooks): Promise<HostedOutcome>;
  setupFor(provider: string, model: string): Promise<OruSetup | null>;
  sync(): Promise<unknown>;
  // Waits (at most the given time) until sync has pushed the conversation.
  pushed(conversationId: string, ms: number): Promise<unknown>;
  sha256Hex(text: string): Promise<string>;
  profileId?: string;
  newId: () => string;
  clock?: Clock;
  warn?: (message: string) => void;
}

interface Hosted {
  from: Peer;
  abort: AbortController;
  approvals: Map<string, (decision: string) => void>;
}

export function remoteServer(deps: ServerDeps) {
  const clock = deps.clock ?? realClock;
  const warn = deps.warn ?? ((m: string) => console.warn(m));
  const answered = recent(TIMING.remembered);
  const cancelledEarly = recent(TIMING.remembered);
  const running = new Map<string, Hosted>();
  const settling = new Set<Promise<void>>();
  let stopping = false;

  const reject = (to: Peer, requestId: string, code: string, message: string) => {
    answered.add(requestId);
    return deps.channel.sendEnvelope(to.deviceId, KIND.rejected, { v: 1, requestId, code, message }).catch((e) => warn(`oru relay: ${String(e)}`));
  };
  const known = (code: string): code is RejectionCode => (REJECTION_CODES as readonly string[]).includes(code);

  // The user's message in this device's copy, once sync has brought what it
  // was written after: the message's id, or the refusal's code.
  async function applyUserEvent(from: Peer, r: TurnRequestInput): Promise<{ messageId: string } | { code: RejectionCode }> {
    const until = clock.now() + TIMING.staleWaitMs;
    for (;;) {
      try {
        const out = await deps.conversations.remoteUserEvent(r.conversationId, {
          senderDeviceId: from.deviceId, baseEventId: r.baseEventId, userEventId: r.userEventId, userEvent: r.userEvent as unknown as MessageEvent,
        });
        if (out.outcome === "applied" || out.outcome === "unchanged") {
          const view = await deps.conversations.get(r.conversationId);
          return view?.messages.some((m) => m.id === out.messageId) ? { messageId: out.messageId } : { code: "invalid_request" };
        }
        const code = (out as { code: string }).code;
        if (code !== "stale_conversation" && code !== "conversation_not_found") return { code: known(code) ? code : "invalid_request" };
      } catch (e) {
        const text = e instanceof Error ? e.message : String(e);
        // Not there yet is waited for; a record too new for this engine is not.
        if (!/v2_oru_conversation_not_found/.test(text)) return { code: /update|newer version/i.test(text) ? "requires_update" : "invalid_request" };
      }
      if (clock.now() >= until) return { code: "stale_conversation" };
      await deps.sync().catch(() => undefined);
      await sleep(clock, TIMING.retryMs);
    }
  }

  async function serve(from: Peer, body: Record<string, unknown>) {
    if (stopping) return;
    const check = deps.codec.oruTurnValidateRequest(JSON.stringify(body), await deps.served().catch(() => ({ providers: [] })), CATALOG_VERSION);
    const requestId = typeof body.requestId === "string" ? body.requestId : "";
    if (!check.ok) {
      if (requestId && !answered.has(requestId)) await reject(from, requestId, check.code, check.message);
      return;
    }
    const r = check.request;
    if (answered.has(r.requestId) || running.has(r.requestId) || cancelledEarly.has(r.requestId)) return;
    if (deps.busy() || [...running.values()].length) {
      await reject(from, r.requestId, "busy", SERVING_TEXTS.busy);
      return;
    }
    const hosted: Hosted = { from, abort: new AbortController(), approvals: new Map() };
    running.set(r.requestId, hosted);
    answered.add(r.requestId);
    try {
      const applied = await applyUserEvent(from, r);
      if ("code" in applied) { await reject(from, r.requestId, applied.code, SERVING_TEXTS[applied.code]); return; }
      let setup: OruSetup | null = null;
      try {
        setup = await deps.setupFor(r.provider, r.model);
      } catch (e) {
        const text = e instanceof Error ? e.message : String(e);
        await reject(from, r.requestId, /model/i.test(text) ? "model_unavailable" : "invalid_request", /model/i.test(text) ? SERVING_TEXTS.model_unavailable : SERVING_TEXTS.invalid_request);
        return;
      }
      if (!setup) { await reject(from, r.requestId, "model_unavailable", SERVING_TEXTS.model_unavailable); return; }
      if (hosted.abort.signal.aborted) return;
      await deps.channel.sendEnvelope(from.deviceId, KIND.accepted, { v: 1, requestId: r.requestId });
      await run(hosted, r, applied.messageId, setup);
    } catch (e) {
      warn(`oru relay: the turn ${r.requestId} failed: ${String(e)}`);
    } finally {
      running.delete(r.requestId);
    }
  }

  async function run(hosted: Hosted, r: TurnRequestInput, userEventId: string, setup: OruSetup) {
    const to = hosted.from.deviceId;
    let seq = 0;
    let sent = { text: 0, reasoning: 0 };
    let chain = Promise.resolve();
    let latest: { view: ConversationView | null; streaming: { text: string; reasoning: string } | null } = { view: null, streaming: null };
    let scheduled: (() => void) | null = null;

    const out = (frame: RelayFrame) => {
      let text: string;
      try {
        text = deps.codec.oruTurnEncodeFrame(frame);
      } catch (e) {
        warn(`oru relay: a ${frame.type} frame was dropped: ${String(e)}`);
        return;
      }
      const subject = deps.codec.oruTurnSubject(r.requestId, deps.codec.oruTurnFrameStream(frame.type));
      chain = chain.then(() => deps.channel.sendFrame(to, subject, text)).catch((e) => warn(`oru relay: ${String(e)}`));
    };
    // Only what was appended since the last pass goes out; a reply that
    // changed under what was sent is left to sync.
    const pass = () => {
      scheduled = null;
      const now = replyOf(latest.view, userEventId, latest.streaming);
      for (const stream of ["reasoning", "text"] as const) {
        const full = now[stream];
        const had = sent[stream];
        if (full.length <= had) continue;
        const wire = stream === "text" ? "delta" : "reasoning";
        for (const f of deps.codec.oruTurnSplitText(wire, seq, had, full.slice(had))) {
          out({ type: wire, seq: f.seq, offset: f.offset, text: f.text });
          seq = f.seq + 1;
        }
        sent = { ...sent, [stream]: full.length };
      }
    };
    const schedule = () => { scheduled ??= clock.after(TIMING.coalesceMs, pass); };
    const flush = () => { scheduled?.(); pass(); return chain; };

    const hooks: HostedHooks = {
      signal: hosted.abort.signal,
      progress(view, streaming) {
        latest = { view: view ?? latest.view, streaming };
        schedule();
      },
      tool(callId, name, status) {
        pass();
        out({ type: "tool", seq: seq++, callId, action: name, label: name.replace(/_/g, " "), status: hosted.abort.signal.aborted ? "cancelled" : status });
      },
      async approve(call) {
        const approvalId = deps.newId();
        const request = {
          id: approvalId, operationId: call.name, parametersDigest: await deps.sha256Hex(JSON.stringify(call.arguments ?? {})),
          target: { profileId: deps.profileId ?? "human", entityType: null, entityId: typeof call.arguments?.id === "string" ? call.arguments.id : null, projectFileId: null },
          policyVersions: [], expiresAt: new Date(clock.now() + TIMING.approvalMs).toISOString(), oneUse: true,
        };
        pass();
        const decision = await new Promise<string>((resolve) => {
          const cancel = clock.after(TIMING.approvalMs, () => resolve("withdrawn"));
          hosted.approvals.set(approvalId, (d) => { cancel(); resolve(d); });
          out({ type: "approval", seq: seq++, approvalId, request });
        });
        hosted.approvals.delete(approvalId);
        return decision === "approved";
      },
    };
    const outcome = await deps.host(r.conversationId, setup, hooks);
    await flush();
    if (outcome.cancelled || hosted.abort.signal.aborted) {
      out({ type: "error", seq: seq++, code: "cancelled", message: REMOTE_TEXTS.cancelled });
      return chain;
    }
    const view = await deps.conversations.get(r.conversationId).catch(() => null);
    if (!outcome.ok || !view?.lastEventId) {
      const status = /\b(\d{3})\b/.exec(outcome.error ?? "")?.[1];
      out({ type: "error", seq: seq++, code: "turn_failed", message: status ? REMOTE_TEXTS.providerError(status) : REMOTE_TEXTS.couldNotFinish(deps.deviceName) });
      return chain;
    }
    await deps.pushed(r.conversationId, TIMING.syncPushMs).catch(() => undefined);
    out({ type: "done", seq: seq++, lastEventId: view.lastEventId });
    return chain;
  }

  function cancel(from: Peer, requestId: string) {
    const h = running.get(requestId);
    if (!h) {
      if (!answered.has(requestId)) cancelledEarly.add(requestId);
      return;
    }
    if (h.from.deviceId !== from.deviceId) return;
    h.abort.abort();
    for (const resolve of h.approvals.values()) resolve("cancelled");
  }

  const offs = [
    deps.channel.onEnvelope(KIND.request, (from, body) => {
      const p = serve(from, body).catch((e) => warn(`oru relay: ${String(e)}`));
      settling.add(p);
      void p.finally(() => settling.delete(p));
    }),
    deps.channel.onEnvelope(KIND.cancel, (from, body) => {
      const c = controlOf(deps.codec, KIND.cancel, body, warn);
      if (c) cancel(from, c.requestId);
    }),
    // Frames from the requester: answers to approvals, and cancel. Only the
    // device a turn serves is heard for it.
    deps.channel.onFrames("oru.turn.", (from, subject, text) => {
      const s = deps.codec.oruTurnParseSubject(subject);
      if (!s || (s.stream !== "approval.response" && s.stream !== "cancel")) return;
      const h = running.get(s.requestId);
      if (!h || h.from.deviceId !== from.deviceId) return;
      let frame: RelayFrame;
      try { frame = deps.codec.oruTurnDecodeFrame(text); } catch { return; }
      if (frame.type === "cancel") cancel(from, s.requestId);
      else if (frame.type === "approval.response") h.approvals.get(frame.approvalId)?.(frame.decision);
    }),
  ];

  return {
    running: () => running.size,
    // Cancels every hosted turn and waits for them to settle.
    async stop() {
      stopping = true;
      for (const h of running.values()) { h.abort.abort(); for (const resolve of h.approvals.values()) resolve("cancelled"); }
      await Promise.allSettled([...settling]);
      for (const off of offs) off();
    },
  };
}
export type RemoteServer = ReturnType<typeof remoteServer>;

// ---------------------------------------------------------------------------
// The requesting side.

export type Phase = "sending" | "waiting" | "working" | "catching_up" | "done" | "failed" | "rejected" | "unreachable" | "cancelled";
export const ENDED: readonly Phase[] = ["done", "failed", "rejected", "unreachable", "cancelled"];

export interface RemoteTool {
  callId: string;
  action: string;
  label: string;
  status: string;
}
export interface RemoteView {
  requestId: string;
  conversationId: string;
  deviceId: string;
  deviceName: string;
  phase: Phase;
  text: string;
  reasoning: string;
  tools: RemoteTool[];
  message: string | null;
  lastSeenAt: string | null;
  stalled: boolean;
}

export type ApprovalAnswer = "allow" | "always" | "deny" | "dismiss";
export interface ApprovalPrompt {
  tool: string;
  targetId: string | null;
  targetTitle: string | null;
  profileId: string;
  summary: string;
}

export interface RequesterDeps {
  channel: Channel;
  codec: TurnCodec;
  conversations: Pick<ConversationStore, "append" | "get">;
  peer(deviceId: string): Promise<{ deviceId: string; name: string; lastSeenAt: string | null } | null>;
  ready(): boolean;
  closing(): boolean;
  // Syncs conversations; false when the conversation could not be refreshed.
  sync(conversationId: string): Promise<boolean>;
  approve(prompt: ApprovalPrompt): Promise<ApprovalAnswer>;
  newId: () => string;
  now: () => string;
  clock?: Clock;
  warn?: (message: string) => void;
}

export interface Route {
  deviceId: string;
  provider: string;
  model: string;
}

export class RemoteRequestError extends Error {}

export function remoteRequester(deps: RequesterDeps) {
  const clock = deps.clock ?? realClock;
  const warn = deps.warn ?? ((m: string) => console.warn(m));
  let active: { view: RemoteView; stop(): void } | null = null;
  let last: RemoteView | null = null;
  const listeners = new Set<(v: RemoteView | null) => void>();
  const emit = (v: RemoteView) => { last = v; for (const l of listeners) l(v); };

  async function request(conversationId: string, route: Route, parts: Part[]): Promise<RemoteView> {
    if (deps.closing()) throw new RemoteRequestError(REMOTE_TEXTS.closing);
    if (active) throw new RemoteRequestError(REMOTE_TEXTS.alreadyWorking);
    if (!deps.ready()) throw new RemoteRequestError(CHANNEL_NOT_READY);
    if (route.provider === "service") throw new RemoteRequestError(REMOTE_TEXTS.serviceProvider);
    const peer = await deps.peer(route.deviceId);
    const device = peer?.name ?? "That device";
    const requestId = `rq_${deps.newId().replace(/[^A-Za-z0-9_-]/g, "")}`;
    let view: RemoteView = {
      requestId, conversationId, deviceId: route.deviceId, deviceName: device, phase: "sending", text: "", reasoning: "",
      tools: [], message: null, lastSeenAt: peer?.lastSeenAt ?? null, stalled: false,
    };
    const set = (patch: Partial<RemoteView>) => { view = { ...view, ...patch }; emit(view); };
    let lastSeq = -1;
    let settle!: (v: RemoteView) => void;
    const ended = new Promise<RemoteView>((r) => { settle = r; });
    const timers: (() => void)[] = [];
    let stallTimer: (() => void) | null = null;
    let finishing = false;

    const cleanup = () => {
      for (const t of timers) t();
      stallTimer?.();
      for (const off of offs) off();
    };
    const end = (phase: Phase, message: string | null, extra: Partial<RemoteView> = {}) => {
      if (ENDED.includes(view.phase) || finishing) return;
      cleanup();
      if (active?.view.requestId === requestId) active = null;
      set({ phase, message, stalled: false, ...extra });
      settle(view);
    };
    const sendCancel = () => {
      void deps.channel.sendFrame(route.deviceId, deps.codec.oruTurnSubject(requestId, "cancel"), deps.codec.oruTurnEncodeFrame({ type: "cancel" })).catch(() => undefined);
      void deps.channel.sendEnvelope(route.deviceId, KIND.cancel, { v: 1, requestId }).catch(() => undefined);
    };
    const stall = () => {
      stallTimer?.();
      stallTimer = clock.after(TIMING.stallMs, () => {
        if (ENDED.includes(view.phase)) return;
        set({ stalled: true, message: REMOTE_TEXTS.stalled(device) });
        void deps.sync(conversationId).catch(() => false);
      });
    };
    const working = () => {
      if (view.phase === "sending" || view.phase === "waiting") set({ phase: "working", message: null });
    };

    // The turn ended there: wait until sync has brought its last event here.
    async function finish(lastEventId: string) {
      finishing = true;
      cleanup();
      set({ phase: "catching_up", stalled: false, message: view.message && view.phase === "catching_up" ? view.message : null });
      let refreshed = true;
      for (let i = 0; i < TIMING.catchUpAttempts; i++) {
        refreshed = await deps.sync(conversationId).catch(() => false);
        const local = await deps.conversations.get(conversationId).catch(() => null);
        if (local?.messages.some((m) => m.id === lastEventId) || local?.lastEventId === lastEventId) {
          finishing = false;
          end("done", refreshed ? null : REMOTE_TEXTS.reopen);
          return;
        }
        await sleep(clock, TIMING.catchUpMs);
      }
      finishing = false;
      end("done", [REMOTE_TEXTS.notSynced(device), refreshed ? null : REMOTE_TEXTS.reopen].filter(Boolean).join(" "));
    }

    const catchUp = () => {
      if (view.phase === "catching_up") return;
      set({ phase: "catching_up", text: "", reasoning: "", message: REMOTE_TEXTS.catchingUp(device) });
      void deps.sync(conversationId).catch(() => false);
    };

    async function approval(frame: Extract<RelayFrame, { type: "approval" }>) {
      const target = (frame.request.target ?? {}) as { entityId?: string | null; profileId?: string };
      const tool = String(frame.request.operationId ?? "a tool");
      let answer: ApprovalAnswer;
      try {
        answer = await deps.approve({ tool, targetId: target.entityId ?? null, targetTitle: null, profileId: target.profileId ?? "human", summary: REMOTE_TEXTS.approvalSummary(device, tool) });
      } catch {
        answer = "deny";
      }
      const decision = answer === "allow" || answer === "always" ? "approved" : answer === "deny" ? "denied" : "cancelled";
      await deps.channel.sendFrame(route.deviceId, deps.codec.oruTurnSubject(requestId, "approval.response"),
        deps.codec.oruTurnEncodeFrame({ type: "approval.response", approvalId: frame.approvalId, decision })).catch(() => undefined);
    }

    function onFrame(from: Peer, subject: string, text: string) {
      if (from.deviceId !== route.deviceId || ENDED.includes(view.phase) || finishing) return;
      const s = deps.codec.oruTurnParseSubject(subject);
      if (!s || s.requestId !== requestId) return;
      let frame: RelayFrame;
      try { frame = deps.codec.oruTurnDecodeFrame(text); } catch { return; }
      if (!("seq" in frame)) return;
      if (frame.seq <= lastSeq) return;
      const gap = frame.seq !== lastSeq + 1;
      lastSeq = frame.seq;
      working();
      stall();
      if (view.stalled) set({ stalled: false, message: view.phase === "catching_up" ? view.message : null });
      if (frame.type === "approval") { void approval(frame); return; }
      if (frame.type === "done") { void finish(frame.lastEventId); return; }
      if (frame.type === "error") { end("failed", frame.message || REMOTE_TEXTS.stoppedWithError(device, frame.code)); return; }
      if (view.phase === "catching_up") return;
      if (gap) { catchUp(); return; }
      if (frame.type === "delta" || frame.type === "reasoning") {
        const field = frame.type === "delta" ? "text" : "reasoning";
        if (frame.offset !== view[field].length) { catchUp(); return; }
        set({ [field]: view[field] + frame.text } as Partial<RemoteView>);
      } else if (frame.type === "tool") {
        const entry = { callId: frame.callId, action: frame.action, label: frame.label, status: frame.status };
        const at = view.tools.findIndex((t) => t.callId === frame.callId);
        set({ tools: at < 0 ? [...view.tools, entry] : view.tools.map((t, i) => (i === at ? entry : t)) });
      }
    }

    const offs = [
      // Only the routed device answers for this request, and only in a
      // form the engine reads.
      deps.channel.onEnvelope(KIND.accepted, (from, body) => {
        if (from.deviceId !== route.deviceId) return;
        const c = controlOf(deps.codec, KIND.accepted, body, warn);
        if (c?.requestId === requestId) { working(); stall(); }
      }),
      deps.channel.onEnvelope(KIND.rejected, (from, body) => {
        if (from.deviceId !== route.deviceId) return;
        const c = controlOf(deps.codec, KIND.rejected, body, warn);
        if (c?.requestId !== requestId) return;
        end("rejected", rejectionText(c.code ?? "", device));
      }),
      deps.channel.onFrames(`oru.turn.${requestId}.`, onFrame),
    ];
    active = {
      get view() { return view; },
      stop() {
        if (ENDED.includes(view.phase)) return;
        sendCancel();
        finishing = false;
        end("cancelled", null);
      },
    };
    emit(view);

    try {
      const before = await deps.conversations.get(conversationId);
      if (!before) throw new Error("Could not open Oru conversation.");
      const userEvent: MessageEvent = { id: deps.newId(), kind: "message", role: "user", parts, at: deps.now() };
      const recorded = await deps.conversations.append(conversationId, [userEvent]);
      const mine = recorded.messages.find((m) => m.id === userEvent.id) ?? userEvent;
      const body = deps.codec.oruTurnBuildRequest({
        requestId, conversationId, baseEventId: before.lastEventId, userEventId: userEvent.id, userEvent: mine as unknown as Record<string, unknown>,
        provider: route.provider, model: route.model, options: {}, catalogVersion: CATALOG_VERSION,
      });
      await deps.channel.sendEnvelope(route.deviceId, KIND.request, JSON.parse(body) as Record<string, unknown>);
    } catch (e) {
      end("failed", REMOTE_TEXTS.sendFailed(device, e instanceof Error ? e.message : String(e)));
      return ended;
    }
    if (view.phase === "sending") set({ phase: "waiting" });
    timers.push(clock.after(TIMING.acceptNoticeMs, () => {
      if (view.phase !== "waiting") return;
      const seen = view.lastSeenAt ? clock.now() - Date.parse(view.lastSeenAt) : null;
      set({ message: waitingText(device, seen !== null && Number.isFinite(seen) ? Math.max(0, seen) : null) });
    }));
    timers.push(clock.after(TIMING.giveUpMs, () => {
      if (view.phase !== "waiting") return;
      sendCancel();
      end("unreachable", REMOTE_TEXTS.unreachable(device));
    }));
    return ended;
  }

  return {
    request,
    stop: () => active?.stop(),
    running: () => active?.view ?? null,
    last: () => last,
    clear: () => { last = null; },
    subscribe(l: (v: RemoteView | null) => void) {
      listeners.add(l);
      return () => { listeners.delete(l); };
    },
  };
}
export type RemoteRequester = ReturnType<typeof remoteRequester>;
