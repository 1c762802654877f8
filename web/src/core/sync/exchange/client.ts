// The exchange client of one scope: it registers the device's writer, runs
// the bootstrap of a fresh replica, pushes and pulls sealed catalog facts,
// and moves payloads. Before and after every asynchronous step it checks
// that it is still current (not closed, the same sign-in session installed,
// the same account and device), so an answer that arrives after a sign-out
// or a switch of account is never handed on.
import { apiFetch, getAuthSession, outsideFetch } from "../../api/client";
import { serviceNow as serviceClockNow } from "../../api/clock";
import {
  checkBootstrapRequest, checkProof, checkPullAnswer, checkPullRequest, checkPullWindow, checkPushReceipt, isCount, isObject,
  scopeCopy, type BootstrapStep,
} from "./answers";
import { requireAuthor } from "./changes";
import { CatalogCodec } from "./codec";
import { ExchangeError, SESSION_SCOPE_CHANGED } from "./errors";
import { PayloadTransfer } from "./payloads";
import { postEndpoint, type PosterContext } from "./poster";
import { checkVersion, versionHash } from "./version";
import type {
  AuthoredChange, BootstrapBase, BootstrapCatchUpAnswer, BootstrapCatchUpRequest, BootstrapHandoffAnswer, BootstrapHandoffRequest,
  BootstrapPageAnswer, BootstrapPageRequest, BootstrapStartAnswer, BootstrapStartRequest, DecodedChange, ExchangeAnswer,
  ExchangeClientApi, ExchangeClientOptions, ExchangeOperation, ExchangeOutcome, PayloadDeclaration, PayloadReference, PrefetchItem,
  PullResult, PushResult, ReplicaAnswer, SyncScope, WireFact, WorkspaceExchange,
} from "./types";

export const PULL_PAGE_DEFAULT = 128;
const SHARED_PREFIX = "gs_";

function checkScope(options: ExchangeClientOptions): SyncScope {
  const s = options.scope as Partial<SyncScope> | undefined;
  const text = (v: unknown) => typeof v === "string" && v !== "";
  if (!s || !text(s.accountId) || !text(s.generation) || !text(s.deviceId) || !text(s.writerId) || !text(s.model)) {
    throw new ExchangeError("v2_invalid_scope");
  }
  const scope = Object.freeze(scopeCopy(s as SyncScope));
  const shared = options.sharedScope;
  if (scope.accountId.startsWith(SHARED_PREFIX)) {
    if (!shared) throw new ExchangeError("v2_scope_keys_required");
    if (options.migration) throw new ExchangeError("v2_invalid_scope");
    if (shared.scopeId !== scope.accountId || shared.generation !== scope.generation) throw new ExchangeError("v2_invalid_scope");
  } else if (shared) {
    throw new ExchangeError("v2_invalid_scope");
  }
  return scope;
}

export class ExchangeClient implements ExchangeClientApi {
  readonly scope: Readonly<SyncScope>;
  private readonly controller = new AbortController();
  private isClosed = false;
  private workspaceExchange: WorkspaceExchange | null = null;
  private readonly codec: CatalogCodec;
  private readonly payloads: PayloadTransfer;
  private readonly poster: PosterContext;

  constructor(private readonly options: ExchangeClientOptions) {
    this.scope = checkScope(options);
    const { sharedScope: shared, migration } = options;
    this.codec = new CatalogCodec(this.scope, options.catalogKey, shared);
    this.poster = {
      model: this.scope.model, baseUrl: options.baseUrl, fetch: options.fetch ?? apiFetch, shared, migration,
      signal: this.controller.signal, exchange: () => this.workspaceExchange, guard: () => this.guard(), closed: () => this.isClosed,
    };
    this.payloads = new PayloadTransfer({
      scope: this.scope,
      post: (endpoint, body) => this.post(endpoint, body),
      objectFetch: options.objectFetch ?? outsideFetch,
      objectStallMs: options.objectStallMs,
      serviceNow: options.serviceNow ?? serviceClockNow,
      guard: () => this.guard(),
      closed: () => this.isClosed,
      signal: this.controller.signal,
      batching: !migration,
    });
  }

  get closed(): boolean { return this.isClosed; }

  private current(): void {
    if (this.isClosed || getAuthSession() !== this.options.session) throw new ExchangeError(SESSION_SCOPE_CHANGED);
    const id = this.options.session.getIdentity();
    if (!id || id.deviceId !== this.scope.deviceId || (!this.options.sharedScope && id.accountId !== this.scope.accountId)) {
      throw new ExchangeError(SESSION_SCOPE_CHANGED);
    }
  }

  private async guard(): Promise<void> {
    this.current();
    if (this.options.assertAuthority) {
      await this.options.assertAuthority();
      this.current();
    }
  }

  private async post(endpoint: string, body: Record<string, unknown>): Promise<unknown> {
    await this.guard();
    return postEndpoint(this.poster, endpoint, body);
  }

  bootstrapBase(): BootstrapBase {
    return { deviceId: this.scope.deviceId, model: this.scope.model, scope: scopeCopy(this.scope) };
  }

  async registerReplica(): Promise<ReplicaAnswer> {
    const a = await this.post("replica", { writerId: this.scope.writerId });
    const s = this.scope;
    if (!isObject(a) || a.accountId !== s.accountId || a.generation !== s.generation || a.deviceId !== s.deviceId || a.writerId !== s.writerId
      || (a.model !== undefined && a.model !== s.model)) {
      throw new ExchangeError("v2_replica_scope_mismatch");
    }
    return { accountId: s.accountId, generation: s.generation, deviceId: s.deviceId, writerId: s.writerId };
  }

  private async bootstrapStep(step: BootstrapStep, request: unknown): Promise<{ req: Record<string, unknown>; answer: Record<string, unknown> }> {
    await this.guard();
    const req = checkBootstrapRequest(step, request, this.scope);
    const answer = checkProof(step, await this.post(step, req), req, this.scope);
    return { req, answer };
  }

  private async decodeAll(list: unknown[]): Promise<DecodedChange[]> {
    const out: DecodedChange[] = [];
    for (const f of list) out.push(await this.codec.decode(f));
    await this.guard();
    return out;
  }

  private proof(answer: Record<string, unknown>) {
    return { protocolVersion: 2 as const, model: this.scope.model, scope: scopeCopy(this.scope), fenceSeq: answer.fenceSeq as number, policyToken: answer.policyToken as string };
  }

  async start(request: BootstrapStartRequest): Promise<BootstrapStartAnswer> {
    const { answer } = await this.bootstrapStep("bootstrap/start", request);
    const head = isCount(answer.headSeq) && answer.headSeq >= (answer.fenceSeq as number) ? answer.headSeq : (answer.fenceSeq as number);
    return { ...this.proof(answer), headSeq: head };
  }

  async page(request: BootstrapPageRequest): Promise<BootstrapPageAnswer> {
    const { req, answer } = await this.bootstrapStep("bootstrap/page", request);
    const afterId = req.afterId === undefined || req.afterId === null ? "" : req.afterId;
    const next = answer.nextAfterId;
    if (answer.afterId !== afterId || answer.entityType !== this.scope.model || !Array.isArray(answer.changes)
      || (next !== null && next !== undefined && typeof next !== "string") || (answer.complete !== undefined && typeof answer.complete !== "boolean")) {
      throw new ExchangeError("v2_bootstrap_page_mismatch");
    }
    const changes = await this.decodeAll(answer.changes);
    const complete = answer.complete === true || next === null || next === undefined;
    return { ...this.proof(answer), afterId: afterId as string, entityType: this.scope.model, changes, nextAfterId: complete ? null : (next as string), complete };
  }

  async catchUp(request: BootstrapCatchUpRequest): Promise<BootstrapCatchUpAnswer> {
    const { req, answer } = await this.bootstrapStep("bootstrap/catchup", request);
    const fail = () => new ExchangeError("v2_bootstrap_catchup_mismatch");
    if (!isCount(req.afterSeq) || answer.afterSeq !== req.afterSeq || !Array.isArray(answer.changes)) throw fail();
    if (req.handoffSeq !== undefined && answer.handoffSeq !== req.handoffSeq) throw fail();
    const changes = await this.decodeAll(answer.changes);
    const ceiling = isCount(answer.handoffSeq) ? answer.handoffSeq : Number.MAX_SAFE_INTEGER;
    let last = req.afterSeq;
    for (const c of changes) {
      if (c.seq <= last || c.seq > ceiling) throw fail();
      last = c.seq;
    }
    const nextSeq = isCount(answer.nextSeq) ? answer.nextSeq : last;
    if (nextSeq < last) throw fail();
    const out: BootstrapCatchUpAnswer = {
      ...this.proof(answer), afterSeq: req.afterSeq, changes, nextSeq, complete: answer.complete === true,
    };
    if (isCount(answer.handoffSeq)) out.handoffSeq = answer.handoffSeq;
    return out;
  }

  async acknowledgeHandoff(request: BootstrapHandoffRequest): Promise<BootstrapHandoffAnswer> {
    const { req, answer } = await this.bootstrapStep("bootstrap/handoff", request);
    if (!isCount(req.handoffSeq) || answer.handoffSeq !== req.handoffSeq || !isCount(answer.pullCursor) || answer.pullCursor < req.handoffSeq) {
      throw new ExchangeError("v2_handoff_mismatch");
    }
    return { model: this.scope.model, scope: scopeCopy(this.scope), handoffSeq: req.handoffSeq, pullCursor: answer.pullCursor };
  }

  async pushPrepared(facts: WireFact[]): Promise<PushResult> {
    await this.guard();
    if (!Array.isArray(facts)) throw new ExchangeError("v2_invalid_wire_fact");
    if (facts.length === 0) return { acceptedSeqs: [], rest: [] };
    const changes: WireFact[] = [];
    for (const f of facts) {
      if (!isObject(f)) throw new ExchangeError("v2_invalid_wire_fact");
      const { seq: _seq, versionHash: _hash, factId: _id, ...sent } = f;
      // The same checks a pull will make, before the service stores it.
      await this.codec.decode({ ...sent, seq: 1, versionHash: versionHash(checkVersion(sent.version)) });
      requireAuthor(sent.version, this.scope.writerId);
      changes.push(sent as WireFact);
    }
    const answer = await this.post("push", { writerId: this.scope.writerId, changes });
    const acceptedSeqs = checkPushReceipt(answer, changes.length);
    return { acceptedSeqs, rest: facts.slice(acceptedSeqs.length) };
  }

  async pullPage(cursor: number, policyToken: string, limit: number = PULL_PAGE_DEFAULT): Promise<PullResult> {
    await this.guard();
    checkPullRequest(cursor, policyToken, limit);
    const answer = await this.post("pull", { writerId: this.scope.writerId, collection: this.scope.model, cursor, policyToken, limit });
    const w = checkPullAnswer(answer, cursor, policyToken, limit);
    const changes = await this.decodeAll(w.changes);
    checkPullWindow(changes.map((c) => c.seq), w, cursor);
    return { changes, nextCursor: w.nextCursor, observedHead: w.serverSeq, acknowledgedCursor: w.acknowledged, complete: w.complete };
  }

  async exchange(operations: ExchangeOperation[]): Promise<ExchangeAnswer> {
    await this.guard();
    const { model: _model, ...scope } = scopeCopy(this.scope);
    const answer = await this.post("exchange", { protocolVersion: 2, scope, operations });
    const results = isObject(answer) && Array.isArray(answer.results) ? answer.results : null;
    if (!results || results.length !== operations.length || !results.every((r, i) => isObject(r) && r.id === operations[i].id && typeof r.ok === "boolean")) {
      throw new ExchangeError("v2_invalid_exchange_response");
    }
    return { results: results as ExchangeOutcome[] };
  }

  async prepare(change: AuthoredChange, payloadRef?: PayloadReference | null, auxiliaryRefs?: PayloadReference[] | null): Promise<WireFact> {
    this.current();
    const fact = await this.codec.prepare(change, payloadRef, auxiliaryRefs);
    requireAuthor(fact.version, this.scope.writerId);
    this.current();
    return fact;
  }

  async decodePrepared(fact: WireFact): Promise<DecodedChange> {
    this.current();
    const out = this.codec.decode(fact);
    if (!(out instanceof Promise)) return out;
    const decoded = await out;
    this.current();
    return decoded;
  }

  useWorkspaceExchange(exchange: WorkspaceExchange | null): void {
    this.workspaceExchange = exchange;
  }

  reserve(recordId: string, declaration: PayloadDeclaration) { return this.payloads.reserve(recordId, declaration); }
  upload(recordId: string, declaration: PayloadDeclaration, bytes: Uint8Array) { return this.payloads.upload(recordId, declaration, bytes); }
  confirm(recordId: string, reference: PayloadReference) { return this.payloads.confirm(recordId, reference); }
  download(recordId: string, reference: PayloadReference) { return this.payloads.download(recordId, reference); }
  fetchRange(recordId: string, reference: PayloadReference, range: { start: number; end: number }) { return this.payloads.fetchRange(recordId, reference, range); }
  prefetchGrants(items: PrefetchItem[]) { return this.payloads.prefetchGrants(items); }
  holdBatches() { return this.payloads.holdBatches(); }
  flushBatches() { return this.payloads.flushBatches(); }

  close(): void {
    if (this.isClosed) return;
    this.isClosed = true;
    this.payloads.close();
    this.controller.abort(new ExchangeError(SESSION_SCOPE_CHANGED));
  }
}

export function createExchangeClient(options: ExchangeClientOptions): ExchangeClientApi {
  return new ExchangeClient(options);
}
