// The conversation service: which conversations there are, the one shown,
// and a request to the model running in it. A request is an agent loop: the
// model streams an answer, the tool calls in it run as the assistant
// engine's actions against the workspace, their results go back to the
// model, until it answers without a tool call or the step limit is reached.
// Every message is written to the conversation's log as it is complete, so
// a reload or another device sees what was said so far.
//
// The composer of each conversation (its draft, the Files staged to go
// with it and the queued flag) lives here
// too, so a message typed while Oru works is sent once the answer ends, and
// a message that could not be sent comes back into the box.
import type { ChatRequest, ChatTool, Fetch, ModelEvent, Provider } from "../../core/oru/providers";
import { streamChat } from "../../core/oru/providers";
import type { ConversationStore, ConversationSummary, ConversationView, MessageEvent, Part } from "../../core/data/oru/records";
import type { HostServices, OruAction, ToolDefinition } from "@ferngrove/oru-wasm/module";
import type { ApprovalAnswer, ApprovalPrompt, HostedHooks, HostedOutcome, RemoteRequester, RemoteView, Route } from "./remote";
import { parseRemoteKey, REMOTE_PREFIX, REMOTE_TEXTS, type RemoteChoice } from "./remoteTexts";

export const TEXTS = {
  busyElsewhere: "Oru is still working in another conversation. Stop that request before selecting a different history.",
  busyHere: "Oru is still working in this conversation. Stop that request before starting a new one.",
  openFailed: "Could not open Oru conversation.",
  nameNeeded: "Enter a name for this conversation.",
  deleteFailed: "This conversation could not be deleted. Try again.",
  switchNeedsConversation: "Start or open a conversation before switching its model.",
  switchWhileRunning: "Wait for Oru to finish, then switch the model.",
  noProvider: "Configure a provider to start talking to Oru.",
  persistence: (reason: string) =>
    `Conversation changes could not be saved: ${reason}. The current transcript is retained; further requests are paused.`,
  turnLimit: (n: number) => `Oru stopped after ${n} steps, the limit for one request.`,
  budget: (usd: number) => `Oru stopped at the $${usd.toFixed(2)} spending limit for one request.`,
  unfinished: "Oru stopped before finishing its answer.",
  keepGoing: "Keep going",
  attachmentsMoved: "Conversation changed while preparing attachments.",
} as const;

// Steps (model turns) one request may take before Oru stops and asks.
export const MAX_TURNS = 8;
// Past this much text (about 12,000 tokens) the earlier messages are
// condensed into a summary; the newest few always go as they are.
export const CONDENSE_AT_CHARS = 48_000;
const KEEP_AFTER_CONDENSING = 4;
const CONDENSE_RULE = "Summarise the conversation so far for your own later use: what the user wants, what was decided, what was done with which tools, and what is still open. Keep names, dates and numbers. Answer with the summary only.";
const CONDENSED_LEAD = "[Earlier in this conversation, condensed]";

export interface OruSetup {
  provider: Provider;
  model: string;
}

// What the loop needs of the assistant engine.
export interface OruActions {
  offeredTools(services: HostServices): ToolDefinition[];
  toolCallToAction(call: { id?: string; name: string; arguments?: string | Record<string, unknown> | null }): OruAction | undefined;
  executeActionHosted(action: OruAction, storage: HostServices, now: string): Promise<string>;
  // What a model's answer cost (nothing when nobody prices the model), and
  // how many steps one request may take with it.
  oruEstimateCostUsd?(model: string, input: number, output: number): number | undefined;
  oruDefaultMaxTurns?(model?: string | null): number;
}

// What an answer used, as its message records it.
export interface Usage {
  model: string;
  inputTokens: number;
  outputTokens: number;
  costUsd?: number;
}

// Providers that run on the user's own machine cost nothing per answer.
const LOCAL_PROVIDERS = new Set(["ollama"]);

export interface ConversationServiceDeps {
  conversations: ConversationStore;
  actions: OruActions;
  host: HostServices;
  // The provider and model to use; null when none is set up.
  setup: () => Promise<OruSetup | null>;
  fetch: Fetch;
  newId: () => string;
  now: () => string;
  maxTurns?: number;
  condenseAtChars?: number;
  // The system prompt of a request in this conversation, with the tools it
  // offers; a scheduled wake's request names the slot it woke for.
  system?: (conversationId: string, tools: string[], wake?: { slot: string }) => Promise<string | null> | string | null;
  // The most one request may spend, in US dollars; null for no limit.
  budgetUsd?: () => number | null;
  // A File staged in the composer as the part the message carries: its
  // title and the text the model reads of it.
  prepareAttachment?: (a: Attachment) => Promise<AttachmentPart>;
  // Names an untitled conversation after an answer, in the background.
  title?: (id: string, setup: OruSetup) => Promise<string | null>;
  // Turns run on another of the account's devices, for conversations whose
  // model is one that device lends.
  remote?: RemoteRequester;
  // The models the account's other devices lend this one.
  remoteChoices?: () => Promise<RemoteChoice[]>;
}

// A File of the workspace staged to go with the next message.
export interface Attachment {
  fileId: string;
  title: string;
  format?: string;
}
export type AttachmentPart = Extract<Part, { type: "attachment" }>;

export interface Composer {
  draft: string;
  attachments: Attachment[];
  queued: boolean;
}

export interface OruSnapshot {
  loaded: boolean;
  loadError: string | null;
  setup: OruSetup | null;
  list: ConversationSummary[];
  selectedId: string | null;
  view: ConversationView | null;
  // The conversation a request runs in.
  runningId: string | null;
  // The answer as it streams, before it is written to the log.
  streaming: { text: string; reasoning: string } | null;
  error: string | null;
  persistenceError: string | null;
  composers: Record<string, Composer>;
  // A turn on another device: running, or the last one that ended.
  remote: RemoteView | null;
  // That device asks to run a tool that changes the workspace.
  approval: ApprovalPrompt | null;
  remoteChoices: RemoteChoice[];
}

// The composer of a conversation not made yet.
export const NEW_KEY = "";

const textOf = (parts: Part[]) => parts.filter((p) => p.type === "text").map((p) => (p as { text: string }).text).join("");

// What the model reads of a conversation: after a condensation, its
// summary in place of the messages it covers.
export function requestMessages(view: ConversationView): ChatRequest["messages"] {
  const c = view.condensed;
  if (!c) return chatMessages(view.messages);
  const after = view.messages.slice(c.count);
  return [...(c.summary ? [{ role: "user" as const, content: `${CONDENSED_LEAD}\n${c.summary}` }] : []), ...chatMessages(after)];
}

const sizeOf = (messages: ChatRequest["messages"]) => messages.reduce((n, m) => n + m.content.length, 0);

// The log as the model reads it: the assistant's tool calls and their
// results written out as text, which every provider's format carries.
export function chatMessages(messages: MessageEvent[]): ChatRequest["messages"] {
  const out: ChatRequest["messages"] = [];
  for (const m of messages) {
    const lines: string[] = [];
    for (const p of m.parts) {
      if (p.type === "text" && p.text) lines.push(p.text);
      else if (p.type === "toolCall") lines.push(`[called ${p.name} ${JSON.stringify(p.arguments)}]`);
      else if (p.type === "toolResult") lines.push(`[${p.name} ${p.isError ? "failed" : "answered"}] ${typeof p.result === "string" ? p.result : JSON.stringify(p.result)}`);
      else if (p.type === "attachment") lines.push(p.text ? `[attached ${p.title}]\n${p.text}` : `[attached ${p.title}]`);
    }
    if (lines.length) out.push({ role: m.role, content: lines.join("\n") });
  }
  return out;
}

// The notice a response that ended leaves: its stop record, or a request
// that ended on tool results without an answer.
export function stopNotice(view: ConversationView | null): { text: string; keepGoing: boolean } | null {
  if (!view) return null;
  if (view.stop?.reason === "turnLimit") return { text: TEXTS.turnLimit(view.stop.turns), keepGoing: true };
  if (view.stop?.reason === "budget") return { text: TEXTS.budget(view.stop.budgetUsd), keepGoing: true };
  const last = view.messages.at(-1);
  if (last?.role === "user" && last.parts.some((p) => p.type === "toolResult")) return { text: TEXTS.unfinished, keepGoing: false };
  return null;
}

const reasonOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isAbort = (e: unknown) => e instanceof DOMException && e.name === "AbortError";

export function conversationService(deps: ConversationServiceDeps) {
  const maxTurnsFor = (model: string) => deps.maxTurns ?? deps.actions.oruDefaultMaxTurns?.(model) ?? MAX_TURNS;
  const usageOf = (setup: OruSetup, e: { inputTokens: number; outputTokens: number }): Usage => {
    const cost = LOCAL_PROVIDERS.has(setup.provider.kind) ? 0
      : deps.actions.oruEstimateCostUsd?.(setup.model, Math.max(0, Math.round(e.inputTokens)), Math.max(0, Math.round(e.outputTokens)));
    return { model: setup.model, inputTokens: e.inputTokens, outputTokens: e.outputTokens, ...(cost === undefined ? {} : { costUsd: cost }) };
  };
  let state: OruSnapshot = {
    loaded: false, loadError: null, setup: null, list: [], selectedId: null, view: null, runningId: null,
    streaming: null, error: null, persistenceError: null, composers: {}, remote: null, approval: null, remoteChoices: [],
  };
  const listeners = new Set<(s: OruSnapshot) => void>();
  const set = (patch: Partial<OruSnapshot>) => {
    state = { ...state, ...patch };
    for (const l of listeners) l(state);
  };
  const composer = (key: string): Composer => state.composers[key] ?? { draft: "", attachments: [], queued: false };
  const setComposer = (key: string, patch: Partial<Composer>) =>
    set({ composers: { ...state.composers, [key]: { ...composer(key), ...patch } } });

  let selection = 0;
  let abort: AbortController | null = null;
  let answerApproval: ((a: ApprovalAnswer) => void) | null = null;

  const fail = (e: unknown) => set({ error: reasonOf(e) });
  // Without a reader, a File goes as its title alone.
  const prepare = (a: Attachment): Promise<AttachmentPart> =>
    deps.prepareAttachment ? deps.prepareAttachment(a) : Promise.resolve({ type: "attachment", fileId: a.fileId, title: a.title });
  // A write of the log that fails pauses requests: the transcript on the
  // screen stays, but nothing more is asked until the page is reloaded.
  const persist = async <T>(work: () => Promise<T>): Promise<T> => {
    try {
      return await work();
    } catch (e) {
      set({ persistenceError: TEXTS.persistence(reasonOf(e)) });
      throw e;
    }
  };
  const show = (view: ConversationView) => {
    if (state.selectedId === view.id) set({ view });
  };

  async function refreshList() {
    set({ list: await deps.conversations.list() });
  }

  const say = (role: MessageEvent["role"], parts: Part[]): MessageEvent =>
    ({ id: deps.newId(), kind: "message", role, parts, at: deps.now() });

  async function runTool(c: Extract<ModelEvent, { type: "tool_call" }>): Promise<Extract<Part, { type: "toolResult" }>> {
    const action = deps.actions.toolCallToAction({ id: c.id, name: c.name, arguments: c.arguments });
    if (!action) return { type: "toolResult", callId: c.id, name: c.name, result: `There is no tool named ${c.name}.`, isError: true };
    if (action.error) return { type: "toolResult", callId: c.id, name: c.name, result: action.error, isError: true };
    try {
      const r = JSON.parse(await deps.actions.executeActionHosted(action, deps.host, deps.now())) as { ok: boolean; content: string };
      return { type: "toolResult", callId: c.id, name: c.name, result: r.content, isError: !r.ok };
    } catch (e) {
      return { type: "toolResult", callId: c.id, name: c.name, result: reasonOf(e), isError: true };
    }
  }

  async function runTools(calls: Extract<ModelEvent, { type: "tool_call" }>[], hooks?: HostedHooks): Promise<Part[]> {
    const results: Part[] = [];
    // For another device's user, a call that changes the workspace runs only
    // once they allowed it there.
    const changes = new Set(hooks ? deps.actions.offeredTools(deps.host).filter((t) => t.undoable).map((t) => t.name) : []);
    for (const c of calls) {
      if (hooks?.signal.aborted) break;
      hooks?.tool(c.id, c.name, "started");
      const args = typeof c.arguments === "string" ? safeObject(c.arguments) : (c.arguments ?? {});
      const allowed = !hooks || !changes.has(c.name) || (await hooks.approve({ id: c.id, name: c.name, arguments: args }));
      const r = allowed ? await runTool(c) : { type: "toolResult" as const, callId: c.id, name: c.name, result: REMOTE_TEXTS.denied, isError: true };
      results.push(r);
      hooks?.tool(c.id, c.name, hooks.signal.aborted ? "cancelled" : r.isError ? "failed" : "succeeded");
    }
    return results;
  }

  // One request in one conversation, after its user message is in the log.
  const offered = (): ChatTool[] => deps.actions.offeredTools(deps.host)
    .map((t) => ({ name: t.name, description: t.description, parameters: t.parameters }));
  const systemFor = async (id: string, tools: ChatTool[], wake?: { slot: string }) =>
    (await deps.system?.(id, tools.map((t) => t.name), ...(wake ? [wake] : []))) ?? null;

  // `begun`: what a send already has in hand when the answer starts, the
  // conversation as its message was written and the prompt built meanwhile,
  // so the request goes out without reading either again.
  async function respond(id: string, setup: OruSetup, hooks?: HostedHooks, wake?: { slot: string },
    begun?: { view: ConversationView; tools: ChatTool[]; system: Promise<string | null> }): Promise<HostedOutcome> {
    const controller = new AbortController();
    abort = controller;
    hooks?.signal.addEventListener("abort", () => controller.abort(), { once: true });
    let latest: ConversationView | null = null;
    const progress = () => hooks?.progress(latest, state.streaming);
    const shown = (v: ConversationView) => { latest = v; show(v); progress(); };
    let outcome: HostedOutcome = { ok: true, cancelled: false };
    set({ runningId: id, error: null });
    const tools: ChatTool[] = begun?.tools ?? offered();
    let partial = { text: "", reasoning: "" };
    const maxTurns = maxTurnsFor(setup.model);
    const budget = deps.budgetUsd?.() ?? null;
    let spent = 0;
    try {
      const system = begun ? await begun.system : await systemFor(id, tools, wake);
      for (let turn = 1; ; turn++) {
        let view = turn === 1 && begun ? begun.view : await deps.conversations.get(id);
        if (!view) throw new Error(TEXTS.openFailed);
        view = await condenseIfLong(view, setup, controller.signal);
        latest = view;
        partial = { text: "", reasoning: "" };
        set({ streaming: { ...partial } });
        const calls: Extract<ModelEvent, { type: "tool_call" }>[] = [];
        const request: ChatRequest = { model: setup.model, messages: requestMessages(view), tools, ...(system ? { system } : {}) };
        let usage: Usage | null = null;
        for await (const e of streamChat(setup.provider, request, deps.fetch, controller.signal)) {
          if (e.type === "delta") partial.text += e.text;
          else if (e.type === "reasoning") partial.reasoning += e.text;
          else if (e.type === "tool_call") calls.push(e);
          else if (e.type === "usage") { usage = usageOf(setup, e); continue; }
          else continue;
          set({ streaming: { ...partial } });
          progress();
        }
        const parts: Part[] = [
          ...(partial.reasoning ? [{ type: "reasoning" as const, text: partial.reasoning }] : []),
          ...(partial.text ? [{ type: "text" as const, text: partial.text }] : []),
          ...calls.map((c) => ({
            type: "toolCall" as const, id: c.id, name: c.name,
            arguments: typeof c.arguments === "string" ? safeObject(c.arguments) : c.arguments,
          })),
        ];
        partial = { text: "", reasoning: "" };
        set({ streaming: null });
        if (parts.length) shown(await persist(() => deps.conversations.append(id, [{ ...say("assistant", parts), ...(usage ? { usage } : {}) }])));
        spent += usage?.costUsd ?? 0;
        if (!calls.length) return outcome;
        const results = await runTools(calls, hooks);
        shown(await persist(() => deps.conversations.append(id, [say("user", results)])));
        if (controller.signal.aborted) return (outcome = { ok: false, cancelled: true });
        if (turn >= maxTurns) {
          shown(await persist(() => deps.conversations.control(id, { control: "stop", reason: "turnLimit", turns: turn })));
          return outcome;
        }
        // Once the request has spent its limit, nothing more is asked.
        if (budget !== null && spent >= budget) {
          shown(await persist(() => deps.conversations.control(id, { control: "stop", reason: "budget", budgetUsd: budget })));
          return outcome;
        }
      }
    } catch (e) {
      // Stopped: what had streamed stays as the answer so far.
      if (controller.signal.aborted || isAbort(e)) {
        outcome = { ok: false, cancelled: true };
        if (partial.text) await persist(() => deps.conversations.append(id, [say("assistant", [{ type: "text", text: partial.text }])])).then(shown, () => undefined);
      } else {
        outcome = { ok: false, cancelled: false, error: reasonOf(e) };
        if (!state.persistenceError && !hooks) fail(e);
      }
      return outcome;
    } finally {
      if (abort === controller) abort = null;
      set({ runningId: null, streaming: null });
      const view = await deps.conversations.get(id).catch(() => null);
      if (view) show(view);
      await refreshList().catch(() => undefined);
      if (deps.title && !hooks) void deps.title(id, setup).then(async (named) => {
        if (!named) return;
        await refreshList().catch(() => undefined);
        const v = await deps.conversations.get(id).catch(() => null);
        if (v) show(v);
      });
      if (!hooks) await sendQueued(id);
    }
  }

  // A turn on another device: the user's message is recorded here, the
  // reply shows as it streams, and the conversation as sync brings it.
  async function respondRemote(id: string, route: Route, parts: Part[]) {
    const remote = deps.remote!;
    set({ runningId: id, error: null, remote: null });
    const off = remote.subscribe((v) => {
      if (v?.conversationId !== id) return;
      set({ remote: v, streaming: v.phase === "working" ? { text: v.text, reasoning: v.reasoning } : null });
    });
    try {
      await remote.request(id, route, parts);
    } catch (e) {
      fail(e);
    } finally {
      off();
      set({ runningId: null, streaming: null });
      const view = await deps.conversations.get(id).catch(() => null);
      if (view) show(view);
      await refreshList().catch(() => undefined);
      await sendQueued(id);
    }
  }
  const routeOf = (view: ConversationView | null): Route | null =>
    view && view.provider.startsWith(REMOTE_PREFIX) ? parseRemoteKey(`${view.provider}:${view.model}`) : null;

  // A long conversation is condensed before the model reads it: the model
  // summarises all but the newest messages (a summary already made goes
  // into the new one), and the log records where, so every device shows
  // the same separator and sends the same summary.
  async function condenseIfLong(view: ConversationView, setup: OruSetup, signal: AbortSignal): Promise<ConversationView> {
    if (sizeOf(requestMessages(view)) <= (deps.condenseAtChars ?? CONDENSE_AT_CHARS)) return view;
    const last = view.messages.length - KEEP_AFTER_CONDENSING;
    if (last <= (view.condensed?.count ?? 0)) return view;
    const covered = { ...view, messages: view.messages.slice(0, last) };
    let summary = "";
    for await (const e of streamChat(setup.provider, { model: setup.model, messages: [...requestMessages(covered), { role: "user", content: CONDENSE_RULE }] }, deps.fetch, signal)) {
      if (e.type === "delta") summary += e.text;
    }
    if (!summary.trim()) return view;
    const through = view.messages[last - 1].id;
    const next = await persist(() => deps.conversations.control(view.id, { control: "condense", through, summary: summary.trim() }));
    show(next);
    return next;
  }

  // A message queued while the answer ran goes out once, now; a flag left
  // without anything to send is cleared.
  async function sendQueued(id: string) {
    const c = composer(id);
    if (!c.queued) return;
    setComposer(id, { queued: false });
    if ((!c.draft.trim() && !c.attachments.length) || state.selectedId !== id) return;
    await service.send(c.draft);
  }

  const service = {
    snapshot: () => state,
    subscribe(listener: (s: OruSnapshot) => void) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    async refresh() {
      try {
        const setup = await deps.setup();
        const remoteChoices = (await deps.remoteChoices?.().catch(() => [])) ?? [];
        set({ setup, remoteChoices, loadError: null });
        await refreshList();
        set({ loaded: true });
      } catch (e) {
        set({ loadError: reasonOf(e), loaded: true });
      }
    },

    // Selections are taken one after another; only the latest one's outcome
    // is shown.
    async select(id: string | null) {
      if (state.runningId && state.runningId !== id) {
        set({ error: TEXTS.busyElsewhere });
        return false;
      }
      const mine = ++selection;
      if (id === null) {
        set({ selectedId: null, view: null, error: null });
        return true;
      }
      try {
        const view = await deps.conversations.get(id);
        if (mine !== selection) return false;
        if (!view) {
          set({ error: TEXTS.openFailed });
          return false;
        }
        set({ selectedId: id, view, error: null });
        return true;
      } catch {
        if (mine === selection) set({ error: TEXTS.openFailed });
        return false;
      }
    },

    async create(): Promise<string | null> {
      if (state.runningId) {
        set({ error: TEXTS.busyHere });
        return null;
      }
      // Without a provider here, the first model another device lends.
      const lent = state.remoteChoices[0];
      const model = state.setup ? { provider: state.setup.provider.kind, model: state.setup.model }
        : lent ? { provider: remoteProvider(lent), model: lent.model } : null;
      if (!model) {
        set({ error: TEXTS.noProvider });
        return null;
      }
      const view = await persist(() => deps.conversations.create(model));
      ++selection;
      set({ selectedId: view.id, view, error: null });
      await refreshList();
      return view.id;
    },

    // The composer for a conversation not made yet.
    startDraft() {
      if (state.runningId) {
        set({ error: TEXTS.busyHere });
        return false;
      }
      ++selection;
      set({ selectedId: null, view: null, error: null });
      return true;
    },

    composer: (id: string | null) => composer(id ?? NEW_KEY),
    setDraft: (id: string | null, draft: string) => setComposer(id ?? NEW_KEY, { draft }),
    // Staged once per File; taken off by its id.
    attach(id: string | null, a: Attachment) {
      const c = composer(id ?? NEW_KEY);
      if (!c.attachments.some((x) => x.fileId === a.fileId)) setComposer(id ?? NEW_KEY, { attachments: [...c.attachments, a] });
    },
    detach: (id: string | null, fileId: string) =>
      setComposer(id ?? NEW_KEY, { attachments: composer(id ?? NEW_KEY).attachments.filter((x) => x.fileId !== fileId) }),
    cancelQueued: (id: string) => setComposer(id, { queued: false }),

    // The composer's send: queued while this conversation's answer runs,
    // else the draft and its Files leave the box and are sent; if the
    // message did not land in the log they come back, unless something new
    // was typed or staged meanwhile.
    async send(text: string) {
      const key = state.selectedId ?? NEW_KEY;
      const staged = composer(key).attachments;
      if (!text.trim() && !staged.length) return;
      if (state.runningId && state.runningId === state.selectedId) {
        setComposer(key, { draft: text, queued: true });
        return;
      }
      if (state.runningId) {
        set({ error: TEXTS.busyElsewhere });
        return;
      }
      if (state.persistenceError) return;
      setComposer(key, { draft: "", attachments: [], queued: false });
      let id = state.selectedId;
      let before = new Set(state.view?.messages.map((m) => m.id) ?? []);
      const sameFiles = (parts: Part[]) => {
        const ids = parts.filter((p) => p.type === "attachment").map((p) => (p as AttachmentPart).fileId);
        return ids.length === staged.length && staged.every((a, i) => a.fileId === ids[i]);
      };
      const restore = () => {
        const target = id ?? NEW_KEY;
        const landed = state.selectedId === id && state.view?.messages.some((m) =>
          !before.has(m.id) && m.role === "user" && textOf(m.parts) === text && sameFiles(m.parts));
        const now = composer(target);
        if (!landed && now.draft === "" && !now.attachments.length) setComposer(target, { draft: text, attachments: staged });
      };
      try {
        if (!id) {
          id = await service.create();
          if (!id) { restore(); return; }
          setComposer(NEW_KEY, { draft: "", attachments: [] });
          before = new Set();
        }
        // The Files are read while this conversation stays the one shown;
        // a message prepared for one conversation never lands in another.
        const mine = selection;
        const messageParts = staged.length ? await Promise.all(staged.map((a) => prepare(a))) : [];
        if (mine !== selection || state.selectedId !== id) {
          set({ error: TEXTS.attachmentsMoved });
          restore();
          return;
        }
        await service.sendPrepared(id, text, { messageParts });
      } catch (e) {
        if (!state.persistenceError) fail(e);
      }
      restore();
    },

    async sendPrepared(id: string, text: string, options: { messageParts?: Part[] } = {}) {
      const parts: Part[] = [...(options.messageParts ?? []), ...(text ? [{ type: "text" as const, text }] : [])];
      const route = deps.remote ? routeOf(state.view?.id === id ? state.view : await deps.conversations.get(id)) : null;
      if (route) return respondRemote(id, route, parts);
      const setup = state.setup ?? (await deps.setup());
      if (!setup) {
        set({ error: TEXTS.noProvider });
        return;
      }
      // The prompt is built while the message is written; neither needs the other.
      const tools = offered();
      const system = systemFor(id, tools);
      system.catch(() => undefined);
      const view = await persist(() => deps.conversations.append(id, [say("user", parts)]));
      show(view);
      await respond(id, ownModel(view, setup), undefined, undefined, { view, tools, system });
    },

    // A scheduled wake: its message goes into the conversation under an id
    // of the slot's, so a slot is woken once however many devices see it
    // (the log keeps one event per id). Nothing happens while a request
    // runs or requests are paused; the caller tries again later.
    async wake(id: string, eventId: string, text: string, slot?: string): Promise<boolean> {
      if (state.runningId || state.persistenceError) return false;
      const setup = state.setup ?? (await deps.setup());
      if (!setup) return false;
      const view = await deps.conversations.get(id);
      if (!view) return false;
      if (view.messages.some((m) => m.id === eventId)) return true;
      const shown = await persist(() => deps.conversations.append(id, [{ ...say("user", [{ type: "text", text }]), id: eventId }]));
      show(shown);
      await respond(id, ownModel(view, setup), undefined, { slot: slot ?? shown.messages.find((m) => m.id === eventId)?.at ?? deps.now() });
      return true;
    },

    keepGoing() {
      const key = state.selectedId ?? NEW_KEY;
      const draft = composer(key).draft;
      return service.send(draft.trim() ? draft : TEXTS.keepGoing);
    },

    stop() {
      abort?.abort();
      deps.remote?.stop();
    },

    // A turn another device asked this one to run: refused while any
    // request runs here, since one device answers one request at a time.
    async host(id: string, setup: OruSetup, hooks: HostedHooks): Promise<HostedOutcome> {
      if (state.runningId) return { ok: false, cancelled: false, error: TEXTS.busyHere };
      return respond(id, setup, hooks);
    },
    busy: () => state.runningId !== null,

    // One question at a time: a new one dismisses the one before.
    askApproval(prompt: ApprovalPrompt): Promise<ApprovalAnswer> {
      answerApproval?.("dismiss");
      return new Promise<ApprovalAnswer>((resolve) => {
        answerApproval = (a) => { answerApproval = null; set({ approval: null }); resolve(a); };
        set({ approval: prompt });
      });
    },
    answerApproval: (a: ApprovalAnswer) => answerApproval?.(a),

    async rename(id: string, title: string) {
      if (!title.trim()) {
        set({ error: TEXTS.nameNeeded });
        return false;
      }
      try {
        show(await deps.conversations.append(id, [], { title }));
        await refreshList();
        return true;
      } catch (e) {
        fail(e);
        return false;
      }
    },

    async remove(id: string) {
      if (state.runningId === id) {
        set({ error: TEXTS.busyHere });
        return false;
      }
      try {
        await deps.conversations.trash(id);
      } catch {
        set({ error: TEXTS.deleteFailed });
        return false;
      }
      if (state.selectedId === id) set({ selectedId: null, view: null });
      await refreshList();
      return true;
    },

    async switchModel(provider: string, model: string) {
      if (!state.selectedId) {
        set({ error: TEXTS.switchNeedsConversation });
        return false;
      }
      if (state.runningId === state.selectedId) {
        set({ error: TEXTS.switchWhileRunning });
        return false;
      }
      show(await deps.conversations.append(state.selectedId, [], { provider, model }));
      return true;
    },

    dismissError: () => set({ error: null }),
  };
  return service;
}
export type ConversationService = ReturnType<typeof conversationService>;

// How a conversation names a model another device lends: the device and
// its provider, then the model as the model field.
export const remoteProvider = (c: Pick<RemoteChoice, "deviceId" | "provider">) => `${REMOTE_PREFIX}${c.deviceId}:${c.provider}`;

// The conversation's own model, when it was switched to one of this provider's.
const ownModel = (view: ConversationView, setup: OruSetup): OruSetup =>
  view.provider === setup.provider.kind && view.model ? { ...setup, model: view.model } : setup;

function safeObject(text: string): Record<string, unknown> {
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : { value: v };
  } catch {
    return { text };
  }
}
