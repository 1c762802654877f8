// The exchange client's public face: what the sync runtime hands it and
// what it answers. One client serves one scope (account, generation, device,
// writer, collection) of one runtime generation; every failure is an
// ExchangeError with a code, the HTTP status when there was one, and the
// restart flag for bootstrap proofs that went stale (ExchangeError,
// errors.ts).
import type { SealedValue } from "../../engines/crypto";
import type { ApiFetchOptions, AuthSession } from "../../api/client";

export type { SealedValue };

// --- scope ------------------------------------------------------------------

export interface SyncScope {
  accountId: string;
  generation: string;
  deviceId: string;
  writerId: string;
  // The record collection this client serves.
  model: string;
}

// A scope without its collection: what the workspace-wide exchange names.
export type ExchangeScope = Omit<SyncScope, "model">;

export interface ScopeKey {
  keyId: number;
  key: Uint8Array;
}

// A shared scope (a group several accounts share): its account id begins
// with "gs_" and equals scopeId.
export interface SharedScopeKeys {
  scopeId: string;
  generation: string;
  current: ScopeKey;
  keysById: ReadonlyMap<number, Uint8Array> | Record<number, Uint8Array>;
}

export interface MigrationStage {
  // Read fresh for every request.
  token: () => string | Promise<string>;
  generation: string;
}

// The account's catalog key, of one account and generation.
export interface CatalogKey {
  accountId: string;
  generation: string;
  key: Uint8Array;
}

// --- changes and facts ------------------------------------------------------

// Writer id → how many changes that writer has made to the record.
export type Version = Record<string, number>;

export interface PayloadReference {
  id: string;
  byteLength: number;
  mediaType: string;
}

export type ChangeKind = "put" | "delete";

// What the store hands over.
export interface AuthoredChange {
  collection: string;
  id: string;
  kind: ChangeKind;
  version: Version;
  // Required for "put"; its id equals the change's id.
  record?: Record<string, unknown>;
}

// A change as a pull or a bootstrap page delivers it: the authored change,
// the fact's position in the collection's log, its version hash and the
// payloads it carries.
export interface DecodedChange extends AuthoredChange {
  seq: number;
  versionHash: string;
  payloadRef?: PayloadReference;
  auxiliaryPayloadRefs?: PayloadReference[];
}

// One change on the wire.
export interface WireFact {
  collection: string;
  recordId: string;
  version: Version;
  action: "upsert";
  sealedCatalog: SealedValue;
  payloadRef?: PayloadReference;
  auxiliaryPayloadRefs?: PayloadReference[];
  // Shared scopes only.
  keyId?: number;
  // Set by the service.
  seq?: number;
  versionHash?: string;
  factId?: string;
}

// --- push and pull ------------------------------------------------------------

export interface PushResult {
  // The seqs the service gave the first acceptedSeqs.length facts, in order.
  acceptedSeqs: number[];
  // The facts the service did not take (a short answer): push them again.
  rest: WireFact[];
}

export interface PullResult {
  changes: DecodedChange[];
  nextCursor: number;
  observedHead: number;
  acknowledgedCursor: number;
  complete: boolean;
}

// --- bootstrap ----------------------------------------------------------------
// The requests the runtime builds (bootstrapBase gives the common part); the
// client checks each against its scope before sending and each answer as a
// proof of the same fence.

export interface BootstrapBase {
  deviceId: string;
  model: string;
  scope: SyncScope;
}

export interface BootstrapStartRequest extends BootstrapBase {
  protocolVersions: number[];
}

export interface BootstrapFence {
  fenceSeq: number;
  policyToken: string;
}

export interface BootstrapPageRequest extends BootstrapBase, BootstrapFence {
  protocolVersion: 2;
  // Absent on the first page.
  afterId?: string;
  limit?: number;
}

export interface BootstrapCatchUpRequest extends BootstrapBase, BootstrapFence {
  protocolVersion: 2;
  afterSeq: number;
  handoffSeq?: number;
  limit?: number;
}

export interface BootstrapHandoffRequest extends BootstrapBase, BootstrapFence {
  protocolVersion: 2;
  handoffSeq: number;
}

export interface BootstrapProof extends BootstrapFence {
  protocolVersion: 2;
  model: string;
  scope: SyncScope;
}

export interface BootstrapStartAnswer extends BootstrapProof {
  // The collection's head when the fence was set.
  headSeq: number;
}

export interface BootstrapPageAnswer extends BootstrapProof {
  afterId: string;
  entityType: string;
  changes: DecodedChange[];
  // The id to ask the next page after; null on the last page.
  nextAfterId: string | null;
  complete: boolean;
}

export interface BootstrapCatchUpAnswer extends BootstrapProof {
  afterSeq: number;
  handoffSeq?: number;
  changes: DecodedChange[];
  // The seq to ask the next catch-up after.
  nextSeq: number;
  complete: boolean;
}

export interface BootstrapHandoffAnswer {
  model: string;
  scope: SyncScope;
  handoffSeq: number;
  // The cursor the replica pulls from after the hand-off.
  pullCursor: number;
}

export interface ReplicaAnswer {
  accountId: string;
  generation: string;
  deviceId: string;
  writerId: string;
}

// --- the workspace-wide exchange ---------------------------------------------

export type ExchangeEndpoint = "bootstrap/start" | "bootstrap/page" | "bootstrap/catchup" | "bootstrap/handoff" | "pull";

export interface ExchangeOperation {
  id: string;
  model: string;
  endpoint: ExchangeEndpoint;
  body: Record<string, unknown>;
}

export type ExchangeOutcome =
  | { id: string; ok: true; body: unknown }
  | { id: string; ok: false; code: string; status: number; error?: string };

export interface ExchangeAnswer {
  results: ExchangeOutcome[];
}

// Carries the bootstrap and pull endpoints of every collection's client in
// shared "exchange" requests. A failure of one operation rejects with an
// error carrying its code and status.
export interface WorkspaceExchange {
  send(model: string, endpoint: ExchangeEndpoint, body: Record<string, unknown>): Promise<unknown>;
}

// --- payloads ---------------------------------------------------------------

export interface PayloadDeclaration {
  reference: PayloadReference;
  ciphertextBytes: number;
  ciphertextSha256: string;
}

export type PayloadState = "pending" | "ready" | "failed";

export interface PayloadReceipt {
  accountId: string;
  generation: string;
  reference: PayloadReference;
  ciphertextBytes: number;
  ciphertextSha256: string;
  state: PayloadState;
  verifiedAt?: string;
}

export interface RangeResult {
  bytes: Uint8Array;
  // The sealed object's whole size.
  objectBytes: number;
}

export interface PrefetchItem {
  recordId: string;
  reference: PayloadReference;
  // The sealed size, when known (counts towards the 256 MiB batch cap).
  ciphertextBytes?: number;
}

export type PrefetchOutcome =
  | { recordId: string; payloadId: string; state: "granted" }
  | { recordId: string; payloadId: string; state: "failed"; code: string; status?: number }
  | { recordId: string; payloadId: string; state: "skipped" };

export interface PrefetchResult {
  // How many batch requests were sent.
  requests: number;
  outcomes: PrefetchOutcome[];
}

// --- construction -------------------------------------------------------------

// The sign-in session the client was built with: it must stay the installed
// one and keep the scope's account and device.
export interface ExchangeSession extends AuthSession {
  getIdentity(): { accountId: string; deviceId: string } | null;
}

export type ApiFetchLike = (path: string, options?: ApiFetchOptions) => Promise<Response>;
export type ObjectFetch = (url: string, init?: RequestInit) => Promise<Response>;

export interface ExchangeClientOptions {
  scope: SyncScope;
  // The service origin; the service client's own when absent.
  baseUrl?: string;
  session: ExchangeSession;
  // The service client (apiFetch) unless a test gives another.
  fetch?: ApiFetchLike;
  catalogKey: () => CatalogKey | null | undefined | Promise<CatalogKey | null | undefined>;
  sharedScope?: SharedScopeKeys;
  migration?: MigrationStage;
  // The caller's own check, run with the client's before and after every
  // asynchronous step; it throws to stop the step.
  assertAuthority?: () => void | Promise<void>;
  // PUT and GET of granted object URLs (the service fetch the platform
  // installed, by default).
  objectFetch?: ObjectFetch;
  // How long an object GET or its body may send nothing before it fails
  // (30 s by default).
  objectStallMs?: number;
  // Time on the service's clock (the service client's offset by default):
  // grant expiries are the service's times.
  serviceNow?: () => number;
}

export interface HeadsOptions {
  session: ExchangeSession | AuthSession;
  writerId: string;
  // Collection → the cursor this device holds.
  cursors: Record<string, number> | ReadonlyMap<string, number>;
  path?: string;
  baseUrl?: string;
  fetch?: ApiFetchLike;
  signal?: AbortSignal;
}

// --- the client ---------------------------------------------------------------

export interface ExchangeClientApi {
  readonly scope: Readonly<SyncScope>;
  // The common part of every bootstrap request of this scope.
  bootstrapBase(): BootstrapBase;
  registerReplica(): Promise<ReplicaAnswer>;
  start(request: BootstrapStartRequest): Promise<BootstrapStartAnswer>;
  page(request: BootstrapPageRequest): Promise<BootstrapPageAnswer>;
  catchUp(request: BootstrapCatchUpRequest): Promise<BootstrapCatchUpAnswer>;
  acknowledgeHandoff(request: BootstrapHandoffRequest): Promise<BootstrapHandoffAnswer>;
  pushPrepared(facts: WireFact[]): Promise<PushResult>;
  pullPage(cursor: number, policyToken: string, limit?: number): Promise<PullResult>;
  exchange(operations: ExchangeOperation[]): Promise<ExchangeAnswer>;
  prepare(change: AuthoredChange, payloadRef?: PayloadReference | null, auxiliaryRefs?: PayloadReference[] | null): Promise<WireFact>;
  decodePrepared(fact: WireFact): Promise<DecodedChange>;
  useWorkspaceExchange(exchange: WorkspaceExchange | null): void;

  reserve(recordId: string, declaration: PayloadDeclaration): Promise<PayloadReceipt>;
  upload(recordId: string, declaration: PayloadDeclaration, bytes: Uint8Array): Promise<void>;
  confirm(recordId: string, reference: PayloadReference): Promise<PayloadReceipt>;
  download(recordId: string, reference: PayloadReference): Promise<Uint8Array>;
  fetchRange(recordId: string, reference: PayloadReference, range: { start: number; end: number }): Promise<RangeResult>;
  prefetchGrants(items: PrefetchItem[]): Promise<PrefetchResult>;
  // While held, the batch queues wait for 64 items or the release instead
  // of their timers. Answers the release.
  holdBatches(): () => void;
  // Sends both batch queues now.
  flushBatches(): Promise<void>;

  // Aborts every request in flight; later calls fail with
  // "v2_session_scope_changed".
  close(): void;
  readonly closed: boolean;
}

// The module's entry points (index.ts):
//   createExchangeClient(options: ExchangeClientOptions): ExchangeClientApi
//   fetchHeads(options: HeadsOptions): Promise<Set<string>>
//   versionHash(version: Version): string
//   ExchangeError (errors.ts): code, status?, restartBootstrap
export type CreateExchangeClient = (options: ExchangeClientOptions) => ExchangeClientApi;
export type FetchHeads = (options: HeadsOptions) => Promise<Set<string>>;
