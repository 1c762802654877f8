// The assistant engine as its importers see it: typed operations over the
// loaded module, the tool catalogue parsed once, the fixed texts for
// operations a module lacks, and `executeActionHosted`, which carries an
// action's steps out against the page's services.
//
// An action runs as a series of steps: the engine answers either "call this
// method of this service with these arguments" or "done", and this glue
// awaits the call and hands back what it answered. The engine keeps each
// action's state under its own handle, so actions may overlap and any other
// operation may be called while one waits.
import type { Arg } from "../glue/engine.js";

export const ORU_LABEL = "ferngrove-oru-wasm";
export const ORU_NOT_INITIALIZED = "Oru WASM engine not initialized — await initOruWasm() before use.";

export interface OruEngineCalls {
  call(op: string, ...args: Arg[]): unknown;
  // Without the stack's wipe, for operations on the page's public data.
  callPublic?(op: string, ...args: Arg[]): unknown;
  has(op: string): boolean;
}

export interface ToolDefinition {
  name: string;
  description: string;
  actionType: string;
  service: string;
  undoable: boolean;
  kernel: boolean;
  parameters: Record<string, unknown>;
}

export interface ToolCall {
  id?: string;
  name: string;
  arguments?: string | Record<string, unknown> | null;
}

export interface OruAction {
  type: string;
  tool: string;
  callId: string | null;
  input?: Record<string, unknown>;
  error?: string;
}

export interface OruActionResult {
  type: string;
  ok: boolean;
  content: string;
  context: {
    itemCount?: number;
    itemId?: string;
    error?: string;
    preview?: string;
    webEvidence?: { url: string; redirects: number };
    [field: string]: unknown;
  };
}

// A fetched page as the model is given it.
export type WebPage =
  | { ok: true; url: string; status: number; contentType: string; title: string; text: string; truncated: boolean }
  | { ok: false; error: string };

export type WebSearchProjection =
  | { ok: true; count: number; results: { title: string; url: string; snippet: string }[]; text: string }
  | { ok: false; error: string };

// One of Oru's notes to self.
export interface OruMemory {
  id: string;
  text: string;
  kind?: "fact" | "preference" | "instruction";
  createdAt: string;
  lastUsedAt?: string | null;
  pinned?: boolean;
}

// The service's managed skills as this page holds them.
export interface ManagedSkill {
  id: string;
  name: string;
  description: string;
  sha256: string;
  size: number;
}
export interface SkillsState {
  sequence?: number;
  issuedAt?: string;
  checkedAt?: string;
  retryAfter?: string;
  installedAt?: string;
  skills?: ManagedSkill[];
  // The sha256 of each body kept.
  held?: string[];
}

// What the title rules read of a conversation.
export interface TitleState {
  title?: string | null;
  messages: { role: string; text: string }[];
}

// A streamed frame of a turn another device runs, as it travels.
export type RelayFrame =
  | { type: "delta" | "reasoning"; seq: number; offset: number; text: string }
  | { type: "tool"; seq: number; callId: string; action: string; label: string; status: "started" | "succeeded" | "failed" | "cancelled" }
  | { type: "approval"; seq: number; approvalId: string; request: Record<string, unknown> }
  | { type: "error"; seq: number; code: string; message: string }
  | { type: "done"; seq: number; lastEventId: string }
  | { type: "approval.response"; approvalId: string; decision: "approved" | "denied" | "cancelled" }
  | { type: "cancel" };

export interface TurnRequestInput {
  requestId: string;
  conversationId: string;
  baseEventId: string | null;
  userEventId: string;
  userEvent: Record<string, unknown>;
  provider: string;
  model: string;
  options?: Record<string, unknown>;
  catalogVersion?: number;
}
export type TurnRequestCheck =
  | { ok: true; request: TurnRequestInput & { v: number; visibleWorkspace: null } }
  | { ok: false; code: string; message: string };

export interface TurnFrame {
  stream: string;
  seq: number;
  offset: number;
  text: string;
}

// A model of the catalogue.
export interface OruModel {
  id: string;
  provider: string;
  label: string;
  kind: "chat" | "image";
  selectable: boolean;
  contextTokens?: number;
  maxTurns?: number;
  usdPerMTok?: { input: number; output: number; cacheRead: number; cacheWrite: number };
  usdPerImage?: number;
  sizes?: string[];
}

export interface PromptContext {
  persona?: string | null;
  today?: string;
  time?: string;
  timezone?: string;
  userName?: string;
  fern?: { name: string; role: string } | null;
  notesToSelf?: string | null;
  wakeGuidance?: string | null;
  tools?: string[];
  wake?: boolean;
  // What the user has open (set through observeContext).
  observed?: Observation | null;
}

export interface PromptProfile {
  sections: { name: string; chars: number }[];
  chars: number;
  estimatedTokens: number;
  truncated: string[];
}

export interface UsageSummary {
  requests: number;
  inputTokens: number;
  outputTokens: number;
  cacheReadTokens: number;
  cacheWriteTokens: number;
  costUsd: number;
  unpriced: number;
  byModel: { model: string; requests: number; inputTokens: number; outputTokens: number; costUsd: number }[];
}

export interface ExportOptions {
  includeTools?: boolean;
  includeReasoning?: boolean;
  names?: { user?: string; assistant?: string };
}

// The forms one export asks of a conversation: each form named is built,
// with its own options where it takes them.
export interface ExportRequest {
  session?: boolean;
  usage?: boolean;
  jsonl?: boolean | ExportOptions;
  markdownParts?: boolean | ExportOptions;
}
export interface ExportForms {
  session?: Record<string, unknown>;
  usage?: UsageSummary;
  jsonl?: string;
  markdownParts?: { title: string; parts: { id: string; role: string; markdown: string }[] };
}

export interface TaskTrailer {
  verb: "complete" | "reference";
  reference: string;
}

// What happened in a conversation beside its messages, each kind with the
// fields its append operation takes (an id is drawn when none is given).
export interface ActivityFields {
  turnStarted: { id?: string; turnId: string; provider?: string; model?: string; trigger?: "user" | "wake" | "remote" | "keepGoing" };
  turnCompleted: { id?: string; turnId: string; steps: number; stopReason?: "answered" | "turnLimit" | "budget" };
  turnCancelled: { id?: string; turnId: string; reason: "user" | "error" | "remote" | "closed"; message?: string };
  usageRecorded: {
    id?: string; model: string; inputTokens: number; outputTokens: number; cacheReadTokens?: number; cacheWriteTokens?: number;
    costUsd?: number; purpose?: "answer" | "title" | "condense" | "memory"; turnId?: string;
  };
  grantRequested: { id?: string; grantId: string; scope: string; reason?: string; turnId?: string };
  grantResolved: { id?: string; grantId: string; decision: "granted" | "denied"; expiresAt?: string };
  actionUndone: { id?: string; callId: string; tool: string };
}
export type ActivityEvent = { [K in keyof ActivityFields]: Omit<ActivityFields[K], "id"> & { id: string; kind: K; at: string } }[keyof ActivityFields];
// A conversation as the engine reads it: the store's view, plus its activity.
export type OruConversation = Record<string, unknown> & { id: string; messages: unknown[]; activity?: ActivityEvent[] };

export interface GrantState {
  grantId: string;
  scope: string;
  state: "pending" | "granted" | "denied" | "expired";
  requestedAt: string;
  resolvedAt?: string;
  expiresAt?: string;
}

export interface IdentityInput {
  profileId?: string;
  userName?: string;
  deviceName?: string;
  platform?: string;
  fern?: { name: string; role?: string } | null;
}
export interface IdentityContext {
  assistant: string;
  fern: boolean;
  userName: string | null;
  profileId: string;
  device: { name: string; platform: string | null } | null;
}
export interface Observation {
  screen: string;
  title?: string;
  fileId?: string;
  selection?: string;
}
export interface WakeReading {
  wake: true;
  slot: string;
  notesToSelf?: string;
  wakeGuidance?: string;
  truncated: ("notesToSelf" | "wakeGuidance")[];
}
export type ConnectionAbility = "corsFree" | "webdavMethods" | "nativeMail" | "deviceCalendars";
export interface ConnectionDescriptor {
  kind: string;
  label: string;
  category: "calendar" | "forge" | "mail" | "files";
  needs: ConnectionAbility[];
}

// The page's services an action may call: service name → object whose
// methods answer (or resolve to) JSON values. `profileId` is the profile
// the assistant works for ("human" when absent).
export type HostServices = Record<string, unknown> & { profileId?: string };

interface Step {
  handle: number;
  call?: { service: string; method: string; args: unknown[] };
  done?: OruActionResult;
}

const CONNECTION_OPS = ["connectionDescriptors", "connectionSurfaceAbilities", "connectionAvailability"] as const;
const CATALOGUE_OPS = ["oruImageModelCatalogJson", "installOruCatalog", "conversationGrantStates"] as const;
const SYSTEM_OPS = ["oruEnvironmentResult", "oruIntrospectResult"] as const;

export const missingConnectionOp = (op: string) => `oru-wasm is missing ${op}; rebuild ferngrove-oru-wasm (D291 P3)`;
export const missingCatalogueOp = (op: string) => `oru-wasm is missing ${op}; rebuild ferngrove-oru-wasm (D290)`;
export const missingSystemOp = (op: string) => `System information unavailable: this build of Oru lacks ${op}`;

const shape = (op: string): Error => new Error(`WASM boundary: ${op} returned an unexpected shape`);
const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const json = (v: unknown): string => (typeof v === "string" ? v : JSON.stringify(v));

// What the usage summary reads of a conversation held as an object: its
// model, each message's usage and the activity, with the messages' texts
// left out, so the pane's usage line does not write and read them all.
// Anything else is handed over as it is, for the engine to refuse.
function usageReading(c: unknown): unknown {
  if (typeof c !== "object" || c === null || Array.isArray(c)) return c;
  const { model, messages, activity } = c as { model?: unknown; messages?: unknown; activity?: unknown };
  if (!Array.isArray(messages)) return c;
  const usage = (m: unknown) => (typeof m === "object" && m !== null && !Array.isArray(m) ? { usage: (m as { usage?: unknown }).usage } : m);
  return { model, messages: messages.map(usage), activity };
}

export function createOru(engine: OruEngineCalls) {
  const call = (op: string, ...args: Arg[]) => engine.call(op, ...args);
  const text = (op: string, ...args: Arg[]): string => {
    const r = call(op, ...args);
    if (typeof r !== "string") throw shape(op);
    return r;
  };
  const parsed = <T>(op: string, ...args: Arg[]): T => JSON.parse(text(op, ...args)) as T;
  // Operations a later engine adds: looked up by name before use.
  const guarded = (op: string, missing: (op: string) => string) => (...args: Arg[]) => {
    if (!engine.has(op)) throw new Error(missing(op));
    return call(op, ...args);
  };

  const appended = (op: string, conversation: unknown, fields: unknown, now: string) => parsed<OruConversation>(op, json(conversation), JSON.stringify(fields), now);

  let tools: ToolDefinition[] | undefined;
  let kernelTools: ToolDefinition[] | undefined;
  const callPublic: (op: string, ...args: Arg[]) => unknown = engine.callPublic ? engine.callPublic.bind(engine) : call;
  // A tool call's text as the page reads JSON, or nothing when it is not JSON.
  const readCall = (text: string): ToolCall | undefined => {
    try {
      return JSON.parse(text) as ToolCall;
    } catch {
      return undefined;
    }
  };
  let hasCheck: boolean | undefined;
  const checkCall = () => (hasCheck ??= engine.has("toolCallCheck"));
  let actionTypes: Map<string, string> | undefined;
  const actionTypeOf = (name: string) => (actionTypes ??= new Map(oru.oruTools().map((t) => [t.name, t.actionType]))).get(name);

  async function runStep(services: HostServices, step: Step): Promise<unknown> {
    const { service, method, args } = step.call!;
    const target = services[service] as Record<string, unknown> | undefined;
    const fn = target?.[method];
    if (typeof fn !== "function") throw new Error(`${service}.${method} is not available here`);
    const value = await (fn as (...a: unknown[]) => unknown).apply(target, args);
    return value === undefined ? null : value;
  }

  // Runs a started run to its end. A service call that fails is told to the
  // run, which turns it into its result; an engine failure rejects, and the
  // run is dropped from the engine.
  async function runSteps(services: HostServices, first: Step): Promise<OruActionResult> {
    let step = first;
    const handle = step.handle;
    try {
      while (!step.done) {
        let outcome: { ok: true; value: unknown } | { ok: false; error: string };
        try {
          outcome = { ok: true, value: await runStep(services, step) };
        } catch (e) {
          outcome = { ok: false, error: messageOf(e) };
        }
        step = parsed<Step>("oruActionResume", handle, JSON.stringify(outcome));
      }
    } catch (e) {
      call("oruActionCancel", handle);
      throw e;
    }
    return step.done;
  }

  const oru = {
    version: () => text("version"),
    oruTools(): ToolDefinition[] {
      tools ??= parsed<ToolDefinition[]>("oruTools");
      return tools;
    },
    oruKernelTools(): ToolDefinition[] {
      kernelTools ??= parsed<ToolDefinition[]>("oruKernelTools");
      return kernelTools;
    },
    // The tools this page can carry out: those whose service it hands in.
    // A tool whose service is missing is not offered to the model at all.
    offeredTools(services: HostServices, kernelOnly = false): ToolDefinition[] {
      return (kernelOnly ? oru.oruKernelTools() : oru.oruTools()).filter((t) => typeof services[t.service] === "object" && services[t.service] !== null);
    },
    oruToolUndoable: (name: string): boolean => call("oruToolUndoable", name) === true,
    toolNameToActionType(name: string): string | undefined {
      const r = call("toolNameToActionType", name);
      if (r !== undefined && typeof r !== "string") throw shape("toolNameToActionType");
      return r as string | undefined;
    },
    oruActionTypes: (): [string, string][] => parsed("oruActionTypes"),
    toolCallToAction(toolCall: ToolCall | string): OruAction | undefined {
      // A call goes in as its name and its arguments' text alone (a call
      // given as text is read here first): the engine answers only the
      // verdict, and the action is made here from the parts already held,
      // so neither the call nor the action crosses as JSON. A text that is
      // no call, or a module without the check, takes the whole way, where
      // the engine says what is wrong with it.
      const held = typeof toolCall === "string" && checkCall() ? readCall(toolCall) : toolCall;
      if (typeof held === "object" && held !== null && typeof held.name === "string" && checkCall()) {
        const raw = held.arguments;
        const args = typeof raw === "string" ? raw : raw === null || raw === undefined ? "" : JSON.stringify(raw);
        const r = callPublic("toolCallCheck", held.name, args);
        if (r === undefined) return undefined;
        const type = actionTypeOf(held.name);
        if (type === undefined || (r !== true && typeof r !== "string")) throw shape("toolCallCheck");
        const action: OruAction = { type, tool: held.name, callId: typeof held.id === "string" ? held.id : null };
        if (r === true) action.input = args === "" ? {} : (JSON.parse(args) as Record<string, unknown>);
        else action.error = r;
        return action;
      }
      const r = call("toolCallToAction", json(toolCall));
      if (r === undefined) return undefined;
      if (typeof r !== "string") throw shape("toolCallToAction");
      return JSON.parse(r) as OruAction;
    },

    // Runs one action to its end. The arguments after `now` are the page's
    // further hosts, which the kernel actions do not use yet.
    async executeActionHosted(action: OruAction | string, storage: HostServices, now: string, ..._hosts: unknown[]): Promise<string> {
      const options = JSON.stringify({ profileId: typeof storage.profileId === "string" ? storage.profileId : "human" });
      return JSON.stringify(await runSteps(storage, parsed<Step>("oruActionStart", json(action), now, options)));
    },

    // How far the assistant may go with a file ("none", "read" or "edit"),
    // read through the page's files service like an action.
    async computeEffectiveLevel(fileId: string, profileId: string, storage: HostServices): Promise<"none" | "read" | "edit"> {
      const r = (await runSteps(storage, parsed<Step>("oruLevelStart", fileId, profileId))) as unknown as { level?: string; error?: string };
      if (r.error) throw new Error(r.error);
      return r.level as "none" | "read" | "edit";
    },

    validateWebRequest: (request: unknown): { ok: boolean; url?: string; error?: string } =>
      parsed("validateWebRequest", json(request)),
    authorizeWebRequest: (request: unknown, policy: unknown = {}, context: unknown = {}):
      { allowed: boolean; url?: string; reason?: string } =>
      parsed("authorizeWebRequest", json(request), json(policy), json(context)),

    // What the model is given of a fetched page; the body as the bytes that came.
    projectWebResponse: (request: unknown, policy: unknown, response: unknown, body: Uint8Array | string): WebPage =>
      parsed("projectWebResponse", json(request), json(policy), json(response), body),
    validateWebSearchRequest: (request: unknown): { ok: boolean; query?: string; count?: number; error?: string } =>
      parsed("validateWebSearchRequest", json(request)),
    authorizeWebSearchRequest: (request: unknown, policy: unknown = {}):
      { allowed: boolean; query?: string; count?: number; body?: { query: string; count: number }; reason?: string } =>
      parsed("authorizeWebSearchRequest", json(request), json(policy)),
    projectWebSearchResponse: (request: unknown, policy: unknown, response: unknown): WebSearchProjection =>
      parsed("projectWebSearchResponse", json(request), json(policy), json(response)),
    // The provider's request with the user's key; throws for a bad query, an
    // empty key or an unknown provider.
    buildByokWebSearchRequest: (provider: string, request: unknown, key: string):
      { url: string; method: "GET" | "POST"; headers: Record<string, string>; body?: string } =>
      parsed("buildByokWebSearchRequest", provider, json(request), key),
    parseByokWebSearchResponse: (provider: string, body: string, request: unknown, contentType = "", at = ""): WebSearchProjection =>
      parsed("parseByokWebSearchResponse", provider, body, json(request), contentType, at),
    classifyByokWebSearchStatus: (provider: string, status: number):
      { ok: boolean; kind: "ok" | "key" | "quota" | "rate_limited" | "unavailable" | "failed"; retry: boolean; message?: string } =>
      parsed("classifyByokWebSearchStatus", provider, status),
    authorizeForgeRequest: (request: unknown, policy: unknown = {}):
      { allowed: boolean; url?: string; method?: "GET"; headers?: Record<string, string>; reason?: string } =>
      parsed("authorizeForgeRequest", json(request), json(policy)),
    projectForgeResponse: (request: unknown, policy: unknown, response: unknown, body: string):
      { ok: boolean; text?: string; itemCount?: number; truncated?: boolean; error?: string } =>
      parsed("projectForgeResponse", json(request), json(policy), json(response), body),
    forgeErrorResult: (request: unknown, status: string, body: string): OruActionResult =>
      parsed("forgeErrorResult", json(request), status, body),

    oruTurnSubject: (requestId: string, stream: string) => text("oruTurnSubject", requestId, stream),
    oruTurnParseSubject(subject: string): { requestId: string; stream: string } | null {
      const r = call("oruTurnParseSubject", subject);
      return r === null ? null : (JSON.parse(r as string) as { requestId: string; stream: string });
    },
    oruTurnSplitText: (stream: string, seq: number, offset: number, textIn: string): TurnFrame[] =>
      parsed("oruTurnSplitText", stream, seq, offset, textIn),

    oruTurnBuildRequest: (input: TurnRequestInput) => text("oruTurnBuildRequest", JSON.stringify(input)),
    oruTurnValidateRequest: (body: string, served: { providers: { provider: string; models: string[] }[] }, catalogVersion: number): TurnRequestCheck =>
      parsed("oruTurnValidateRequest", body, JSON.stringify(served), catalogVersion),
    oruTurnEncodeFrame: (frame: RelayFrame) => text("oruTurnEncodeFrame", JSON.stringify(frame)),
    oruTurnDecodeFrame: (textIn: string): RelayFrame => parsed("oruTurnDecodeFrame", textIn),
    oruTurnFrameStream: (type: RelayFrame["type"]) => text("oruTurnFrameStream", type),

    createSessionId: () => text("createSessionId"),
    createMessageId: () => text("createMessageId"),
    createSession: (title?: string | null) => parsed<{ id: string; title: string | null; messages: unknown[] }>("createSession", title ?? null),
    createMessage: (role: string, body: string) => parsed<{ id: string; role: string; parts: { type: "text"; text: string }[] }>("createMessage", role, body),

    titleStep: (state: TitleState): "ask" | "wait" | "done" => text("titleStep", JSON.stringify(state)) as "ask" | "wait" | "done",
    titlePrompt: (state: TitleState) => text("titlePrompt", JSON.stringify(state)),
    parseTitle: (reply: string) => text("parseTitle", reply),

    parseTaskTrailers: (message: string): TaskTrailer[] => parsed("parseTaskTrailers", message),
    resolveTaskReference(reference: string, taskIds: readonly string[]): string | null {
      const r = call("resolveTaskReference", reference, JSON.stringify(taskIds));
      return typeof r === "string" ? r : null;
    },

    buildSystemPrompt: (context: PromptContext) => text("buildSystemPrompt", JSON.stringify(context)),
    systemPromptProfile: (context: PromptContext): PromptProfile => parsed("systemPromptProfile", JSON.stringify(context)),
    oruPersonaDefault: () => text("oruPersonaDefault"),

    oruModelCatalog: (): { version: number; defaultMaxTurns: number; models: OruModel[] } => parsed("oru_model_catalog_json"),
    oruSelectableModels: (): OruModel[] => parsed("oru_selectable_models_json"),
    oruLookupModel(model: string): OruModel | null {
      const r = call("oru_lookup_model", model);
      return r === null ? null : (JSON.parse(r as string) as OruModel);
    },
    resetOruCatalog: () => void call("resetOruCatalog"),
    // Nothing when the model or its price is unknown.
    oruEstimateCostUsd(model: string, input: number, output: number, cacheRead = 0, cacheWrite = 0): number | undefined {
      const r = call("oruEstimateCostUsd", model, input, output, cacheRead, cacheWrite);
      if (r !== undefined && typeof r !== "number") throw shape("oruEstimateCostUsd");
      return r as number | undefined;
    },
    oruDefaultMaxTurns: (model?: string | null) => call("oruDefaultMaxTurns", model ?? null) as number,
    oruClampMaxTurns: (n: number) => call("oruClampMaxTurns", n) as number,

    conversationToSession: (conversation: unknown) => parsed<Record<string, unknown>>("conversationToSession", json(conversation), null),
    conversationUsageSummary: (conversation: unknown): UsageSummary => parsed("conversationUsageSummary", json(usageReading(conversation)), null),
    conversationToJsonl: (conversation: unknown, options: ExportOptions = {}) => text("conversationToJsonl", json(conversation), JSON.stringify(options)),
    // Several forms of one conversation from a single reading of it: the
    // engine holds what it read until the last form is made. A module
    // without the held reading makes each form from the text again.
    conversationExports(conversation: unknown, request: ExportRequest): ExportForms {
      const options = (o: boolean | ExportOptions | undefined) => JSON.stringify(typeof o === "object" && o !== null ? o : {});
      const forms = (["session", "usage", "jsonl", "markdownParts"] as const).filter((f) => request[f]);
      const out: ExportForms = {};
      const textIn = json(conversation);
      if (!engine.has("conversationHold")) {
        for (const f of forms) {
          const op = { session: "conversationToSession", usage: "conversationUsageSummary", jsonl: "conversationToJsonl", markdownParts: "conversationToMarkdownParts" }[f];
          const r = text(op, textIn, f === "session" || f === "usage" ? null : options(request[f]));
          (out as Record<string, unknown>)[f] = f === "jsonl" ? r : JSON.parse(r);
        }
        return out;
      }
      const handle = call("conversationHold", textIn) as number;
      try {
        for (const f of forms) {
          const r = text("conversationHeldExport", handle, f, options(request[f]));
          (out as Record<string, unknown>)[f] = f === "jsonl" ? r : JSON.parse(r);
        }
      } finally {
        call("conversationRelease", handle);
      }
      return out;
    },
    conversationToMarkdownParts: (conversation: unknown, options: ExportOptions = {}):
      { title: string; parts: { id: string; role: string; markdown: string }[] } =>
      parsed("conversationToMarkdownParts", json(conversation), JSON.stringify(options)),

    conversationAppendTurnStarted: (c: OruConversation, fields: ActivityFields["turnStarted"], now: string) => appended("conversationAppendTurnStarted", c, fields, now),
    conversationAppendTurnCompleted: (c: OruConversation, fields: ActivityFields["turnCompleted"], now: string) => appended("conversationAppendTurnCompleted", c, fields, now),
    conversationAppendTurnCancelled: (c: OruConversation, fields: ActivityFields["turnCancelled"], now: string) => appended("conversationAppendTurnCancelled", c, fields, now),
    conversationAppendUsageRecorded: (c: OruConversation, fields: ActivityFields["usageRecorded"], now: string) => appended("conversationAppendUsageRecorded", c, fields, now),
    conversationAppendGrantRequested: (c: OruConversation, fields: ActivityFields["grantRequested"], now: string) => appended("conversationAppendGrantRequested", c, fields, now),
    conversationAppendGrantResolved: (c: OruConversation, fields: ActivityFields["grantResolved"], now: string) => appended("conversationAppendGrantResolved", c, fields, now),
    conversationAppendActionUndone: (c: OruConversation, fields: ActivityFields["actionUndone"], now: string) => appended("conversationAppendActionUndone", c, fields, now),
    // A conversation from a session, and a session's new messages applied to one.
    conversationFromSession: (session: unknown) => parsed<OruConversation>("conversationFromSession", json(session)),
    conversationApplySession: (conversation: unknown, session: unknown) =>
      parsed<{ conversation: OruConversation; outcome: "applied" | "unchanged"; applied: string[] }>("conversationApplySession", json(conversation), json(session)),
    // A user message another device sent, applied to this copy of its conversation.
    oruTurnApplyUserEvent: (conversation: unknown, request: { conversationId: string; senderDeviceId: string; baseEventId: string | null; userEventId: string; userEvent: unknown }):
      | { outcome: "applied" | "unchanged"; messageId: string; conversation: OruConversation }
      | { outcome: "rejected"; code: string } => parsed("oruTurnApplyUserEvent", json(conversation), JSON.stringify(request)),

    // Who Oru is and works for, as the prompt tells it and a person checks it.
    buildIdentityContext: (input: IdentityInput): IdentityContext => parsed("buildIdentityContext", JSON.stringify(input)),
    buildIdentityAwarenessSection: (identity?: IdentityContext | IdentityInput | string | null) =>
      text("buildIdentityAwarenessSection", identity == null ? null : json(identity)),
    formatIdentityForVerification: (identity: { fingerprint: string; displayName?: string }) => text("formatIdentityForVerification", JSON.stringify(identity)),
    identifyCreator: (record: unknown, context: { userName?: string; ferns?: { profileId: string; name: string }[]; devices?: { deviceId: string; name: string }[] } = {}):
      { creator: "you" | "oru" | "fern" | "unknown"; name: string; device?: string } => parsed("identifyCreator", json(record), JSON.stringify(context)),
    resolveRelationship: (person: { relationship?: string }): { relationship: "family" | "friends" | "colleagues" | "other"; label: string } =>
      parsed("resolveRelationship", JSON.stringify(person)),
    // The prompt context with what the user has open (null: nothing).
    observeContext: (context: PromptContext, observation: Observation | null): PromptContext =>
      parsed("observeContext", JSON.stringify(context), JSON.stringify(observation)),
    // A Fern's wake for a slot: the prompt context's wake fields.
    wakeReading: (state: { slot: string; lastWokenAt?: string | null }, options: { maxNotes?: number; maxGuidance?: number } = {},
      notes: string | null = null, guidance: string | null = null): WakeReading =>
      parsed("wakeReading", JSON.stringify(state), JSON.stringify(options), notes, guidance),
    turnBriefingRequest: (requestId: string, briefing: string) => text("turnBriefingRequest", requestId, briefing),
    applyTurnBriefing: (body: string): { ok: true; requestId: string; briefing: string } | { ok: false; error: string } => parsed("applyTurnBriefing", body),

    getToolDefinition(name: string): ToolDefinition | undefined {
      const r = call("getToolDefinition", name);
      return r === undefined ? undefined : (JSON.parse(r as string) as ToolDefinition);
    },
    // An action with no page services: one that needs a service ends with its refusal.
    executeAction: (action: OruAction | string, now: string): OruActionResult => parsed("executeAction", json(action), now),
    estimateTokens: (textIn: string) => call("estimateTokens", textIn) as number,
    oruAssessContextPressure: (usage: { model?: string; inputTokens?: number; outputTokens?: number; contextTokens?: number }):
      { level: "ok" | "high" | "critical" | "unknown"; ratio?: number; contextTokens?: number; condense: boolean } =>
      parsed("oruAssessContextPressure", JSON.stringify(usage)),
    oruTurnLimitChoices: (model?: string | null): { choices: number[]; default: number } => parsed("oruTurnLimitChoices", model ?? null),
    oruTurnDecodeControl: (kind: string, body: unknown):
      | { ok: true; kind: string; v: number; requestId: string; code?: string; message?: string }
      | { ok: false; error: string } => parsed("oruTurnDecodeControl", kind, json(body)),
    oruIsRetiredPersonaDefault: (textIn: string) => call("oruIsRetiredPersonaDefault", textIn) === true,
    titledSession: <S extends object>(session: S, title: string, source: "model" | "user", at = ""): S & { title: string; titleSource: string } =>
      parsed("titledSession", JSON.stringify(session), title, source, at),
    titleStillFits: (state: TitleState & { titleSource?: string; titledAtMessages?: number }) => call("titleStillFits", JSON.stringify(state)) === true,
    titleReviewRequest: (state: TitleState, current: string) => text("titleReviewRequest", JSON.stringify(state), current),
    titleReviewFits: (reply: string) => call("titleReviewFits", reply) === true,
    conversationToMarkdown: (conversation: unknown, options: ExportOptions = {}) => text("conversationToMarkdown", json(conversation), JSON.stringify(options)),
    conversationIsEmptyPlaceholder: (conversation: unknown) => call("conversationIsEmptyPlaceholder", json(conversation)) === true,
    validateSession: (session: unknown): { ok: boolean; errors: string[] } => parsed("validateSession", json(session)),
    createMemoryId: () => text("createMemoryId"),
    validateMemory: (memory: unknown): { ok: true; memory: OruMemory } | { ok: false; error: string } => parsed("validateMemory", json(memory)),
    sortMemoriesByRelevance: (memories: readonly OruMemory[], query: string): OruMemory[] =>
      parsed("sortMemoriesByRelevance", JSON.stringify(memories), query),
    selectMemoriesWithinTokenBudget: (memories: readonly OruMemory[], budget: number): OruMemory[] =>
      parsed("selectMemoriesWithinTokenBudget", JSON.stringify(memories), budget),
    identifyStaleMemories: (memories: readonly OruMemory[], now: string): string[] => parsed("identifyStaleMemories", JSON.stringify(memories), now),
    shouldExtract: (exchange: TitleState) => call("shouldExtract", JSON.stringify(exchange)) === true,
    buildExtractionPrompt: (exchange: TitleState, known: readonly OruMemory[] = []) =>
      text("buildExtractionPrompt", JSON.stringify(exchange), JSON.stringify(known)),
    parseExtractionResponse: (reply: string, known: readonly OruMemory[] = []): { text: string; kind: OruMemory["kind"] }[] =>
      parsed("parseExtractionResponse", reply, JSON.stringify(known)),

    // Managed skills: `keys` are the service keys this page trusts ({keyId: base64}).
    verifyOruSkillsEnvelope: (envelope: Uint8Array | string, keys: Record<string, string>):
      { ok: true; keyId: string; payload: Record<string, unknown> } | { ok: false; error: string } =>
      parsed("verifyOruSkillsEnvelope", envelope, JSON.stringify(keys)),
    oruSkillsSequenceAccepted: (state: SkillsState, sequence: number) => call("oruSkillsSequenceAccepted", JSON.stringify(state), sequence) === true,
    oruSkillsRefreshDue: (state: SkillsState, now: string) => call("oruSkillsRefreshDue", JSON.stringify(state), now) === true,
    acceptOruSkillsEnvelope: (envelope: Uint8Array | string, keys: Record<string, string>, state: SkillsState, now: string):
      { accepted: true; state: SkillsState; fetch: string[] } | { accepted: false; reason: string; state: SkillsState } =>
      parsed("acceptOruSkillsEnvelope", envelope, JSON.stringify(keys), JSON.stringify(state), now),
    checkOruSkillBody: (body: Uint8Array | string, skill: ManagedSkill): { ok: boolean; error?: string } =>
      parsed("checkOruSkillBody", body, JSON.stringify(skill)),
    installManagedSkills: (body: Uint8Array | string, state: SkillsState, sha256: string, now: string): SkillsState =>
      parsed("installManagedSkills", body, JSON.stringify(state), sha256, now),
    chooseOruSkill: (state: SkillsState, request: string): ManagedSkill | null => parsed("chooseOruSkill", JSON.stringify(state), request),

    // A script's decision request checked as the service checks it, before it is sent.
    validateDecisionRequest: (body: unknown): { ok: boolean; error?: string } => parsed("validateDecisionRequest", json(body)),

    // Hints degrade to none on an engine without them.
    shownHintKeys(profileId: string, stored?: string | null): string {
      if (!engine.has("shownHintKeys")) return "[]";
      return text("shownHintKeys", profileId, stored ?? null);
    },
    ...Object.fromEntries(CONNECTION_OPS.map((op) => [op, guarded(op, missingConnectionOp)])),
    ...Object.fromEntries(CATALOGUE_OPS.map((op) => [op, guarded(op, missingCatalogueOp)])),
    ...Object.fromEntries(SYSTEM_OPS.map((op) => [op, guarded(op, missingSystemOp)])),
  } as const;
  const catalogueOps = {
    installOruCatalog: (catalog: unknown): { installed: number } =>
      JSON.parse(guarded("installOruCatalog", missingCatalogueOp)(json(catalog)) as string),
    oruImageModelCatalogJson: (): OruModel[] => JSON.parse(guarded("oruImageModelCatalogJson", missingCatalogueOp)() as string),
    // The grants asked for in a conversation as they stand at `now`; `only`
    // names grant ids or scopes (none: all).
    conversationGrantStates: (conversation: unknown, now: string, only: readonly string[] | string = []): GrantState[] =>
      JSON.parse(guarded("conversationGrantStates", missingCatalogueOp)(json(conversation), now, typeof only === "string" ? only : JSON.stringify(only)) as string),
    connectionDescriptors: (): ConnectionDescriptor[] => JSON.parse(guarded("connectionDescriptors", missingConnectionOp)() as string),
    connectionSurfaceAbilities: (surface: "desktop" | "browser" | "ios" | "android"): { surface: string } & Record<ConnectionAbility, boolean> =>
      JSON.parse(guarded("connectionSurfaceAbilities", missingConnectionOp)(surface) as string),
    connectionAvailability: (kind: string, surface: string): { kind: string; surface: string; available: boolean; missing: ConnectionAbility[]; reason?: string } =>
      JSON.parse(guarded("connectionAvailability", missingConnectionOp)(kind, surface) as string),
    // The environment and introspect tools' results.
    oruEnvironmentResult: (request: unknown, environment: unknown, now: string): OruActionResult =>
      JSON.parse(guarded("oruEnvironmentResult", missingSystemOp)(json(request), json(environment), now) as string),
    oruIntrospectResult: (request: unknown, state: unknown, persona: string | null, version: string, now: string): OruActionResult =>
      JSON.parse(guarded("oruIntrospectResult", missingSystemOp)(json(request), json(state), persona, version, now) as string),
  };
  Object.assign(oru, catalogueOps);
  return oru as Omit<typeof oru, keyof typeof catalogueOps> & typeof catalogueOps &
    Record<Exclude<(typeof CONNECTION_OPS | typeof CATALOGUE_OPS | typeof SYSTEM_OPS)[number], keyof typeof catalogueOps>, (...args: Arg[]) => unknown>;
}

export type OruEngine = ReturnType<typeof createOru>;
