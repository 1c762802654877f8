// The sign-in session manager, one per page. Cookie mode (the browser): the
// session lives in the service's cookies; this page keeps the identity,
// the access expiry and a refresh generation in local storage, and tabs
// serialise sign-in, refresh and sign-out with one Web Lock per device.
// Token mode (the shells): the access token lives in memory and the refresh
// credential in the platform's secret store; windows take the same lock,
// so two windows never spend one refresh token.
import type { StorageLike } from "../../platform/storage";
import { readFrom, removeFrom, writeTo } from "../../platform/storage";
import type { SecureSessionStore } from "../../platform/sessionSecret";
import { serviceNow } from "../api/clock";
import {
  AUTH_SESSION_SECRET_NAME, SESSION_ACCESS_EXPIRES_AT_KEY, SESSION_ACCOUNT_ID_KEY, SESSION_REFRESH_GENERATION_KEY,
  SESSION_REFRESH_SUPERSEDED_GENERATION_KEY, SYNC_DEVICE_ID_KEY,
} from "../storage/keys";
import { deviceAdmission, type DeviceLimitResolver } from "./admission";
import type { DeviceDescriptor } from "./device";
import { AuthSessionError, DeviceLimitError, T } from "./errors";
import { answerCode, isDeviceLimit, deviceLimitError, postJson, refusal, text, type Answer, type Json } from "./transport";

export type SessionMode = "cookie" | "token";

export interface SessionIdentity {
  accountId: string;
  deviceId: string;
}

export type SessionEndedListener = (identity: SessionIdentity, info: { status?: number; code?: string }) => void;

export interface HandoffResult {
  code: string;
  expiresIn: number;
  email?: string;
}

// The lock interface of the page (navigator.locks), or what a test gives.
export interface LockManagerLike {
  request<T>(name: string, callback: () => Promise<T>): Promise<T>;
  // Runs the callback at once, told whether the lock was free (and is now
  // held); a taken lock is not waited for.
  requestIfAvailable?<T>(name: string, callback: (acquired: boolean) => Promise<T>): Promise<T>;
}

export interface SessionManagerDeps {
  mode: SessionMode;
  device: () => DeviceDescriptor;
  // Token mode: the platform's secret store (none: sign-in is refused).
  store?: SecureSessionStore;
  // Cookie mode: local storage (none: sign-in is refused).
  local?: StorageLike;
  locks?: LockManagerLike;
  newGeneration?: () => string;
  // Waits (at most `ms`) for another tab's write of the key to reach this
  // page. A browser's local storage reaches other tabs a little later than
  // the lock does, so a tab that waited for the lock may still read the
  // generation from before the other tab's refresh.
  settle?: (key: string, ms: number) => Promise<void>;
}

export const SESSION_LOCK_PREFIX = "ferngrove-auth-session:";
export const REFRESH_MARGIN_MS = 60_000;
export const STORAGE_SETTLE_MS = 250;
const REFRESH_PATH = "/api/v1/auth/refresh";
const LOGOUT_PATH = "/api/v1/auth/logout";
const ADMISSION_COMPLETE_PATH = "/api/v1/auth/admission/complete";

// Only a refusal that says the session is gone ends it: a network failure, a
// 5xx or a rate limit leaves it in place (ending it would forget offline
// copies that may hold unsynced changes).
const ENDING_STATUSES = new Set([400, 401, 403, 426]);
export const endsSession = (e: unknown): e is AuthSessionError =>
  e instanceof AuthSessionError && (e.permanent || (e.status !== undefined && ENDING_STATUSES.has(e.status)));

interface StoredEntry {
  accountId: string;
  deviceId: string;
  refreshToken: string;
}

export function parseSessionEntry(raw: string | null): StoredEntry | null {
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as Record<string, unknown>;
    if (v && text(v.accountId) && text(v.deviceId) && text(v.refreshToken)) {
      return { accountId: v.accountId as string, deviceId: v.deviceId as string, refreshToken: v.refreshToken as string };
    }
  } catch { /* not JSON: not a record */ }
  return null;
}

interface SessionAnswer {
  deviceId: string;
  accountId?: string;
  expiresAt: number;
  accessToken?: string;
  refreshToken?: string;
}

// The required fields of a session answer; null when one is missing.
function sessionAnswer(j: Json | null): SessionAnswer | null {
  if (!j) return null;
  const expiresAt = typeof j.expiresAt === "string" ? Date.parse(j.expiresAt) : NaN;
  if (!text(j.deviceId) || !Number.isFinite(expiresAt) || !text(j.refreshExpiresAt)) return null;
  if (typeof j.tokenType !== "string" || j.tokenType.toLowerCase() !== "bearer") return null;
  return {
    deviceId: j.deviceId as string, accountId: text(j.accountId), expiresAt,
    accessToken: text(j.accessToken), refreshToken: text(j.refreshToken),
  };
}

function randomGeneration(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

export class SignInSession {
  readonly mode: SessionMode;
  private token: string | null = null;
  private expiresAt: number | null = null;
  private identity: SessionIdentity | null = null;
  private revision = 0;
  private refreshing: Promise<string | null> | null = null;
  private clearing: Promise<void> | null = null;
  private readonly ops = new Set<Promise<unknown>>();
  private superseded = false;
  private browserStale = false;
  private resolver: DeviceLimitResolver | null = null;
  private readonly ended = new Set<SessionEndedListener>();
  private readonly changed = new Set<() => void>();
  // The refresh token this page last stored or read (token mode).
  private knownRefresh: string | null = null;

  constructor(private readonly deps: SessionManagerDeps) {
    this.mode = deps.mode;
  }

  // --- reading -------------------------------------------------------------

  async getAccessToken(): Promise<string | null> {
    return this.token;
  }

  getIdentity(): SessionIdentity | null {
    return this.identity ? { ...this.identity } : null;
  }

  isBrowserIdentityStale(): boolean {
    return this.browserStale;
  }

  onSessionEnded(listener: SessionEndedListener): () => void {
    this.ended.add(listener);
    return () => { this.ended.delete(listener); };
  }

  // Told whenever the identity is set or dropped (screens follow it).
  onIdentityChanged(listener: () => void): () => void {
    this.changed.add(listener);
    return () => { this.changed.delete(listener); };
  }

  private identityChanged(): void {
    for (const l of [...this.changed]) { try { l(); } catch (e) { console.error(e); } }
  }

  setDeviceLimitResolver(resolver: DeviceLimitResolver): () => void {
    this.resolver = resolver;
    return () => { if (this.resolver === resolver) this.resolver = null; };
  }

  async getAccessTokenForRequest(): Promise<string | null> {
    if (this.clearing) throw new AuthSessionError(T.teardown);
    if (this.mode === "cookie") {
      const local = this.deps.local;
      const acc = readFrom(local, SESSION_ACCOUNT_ID_KEY);
      const dev = readFrom(local, SYNC_DEVICE_ID_KEY);
      if (!acc || !dev) { await this.refresh(); return null; }
      if (this.identity && (acc !== this.identity.accountId || dev !== this.identity.deviceId)) {
        this.identity = null;
        this.browserStale = true;
        throw new AuthSessionError(T.changedInTab, { status: 409 });
      }
      // The generation is read with the expiry it belongs to: a tab that
      // refreshes after this read moves it, and this page then sends nothing.
      const generation = readFrom(local, SESSION_REFRESH_GENERATION_KEY);
      const exp = Date.parse(readFrom(local, SESSION_ACCESS_EXPIRES_AT_KEY) ?? "");
      if (!(Number.isFinite(exp) && exp - serviceNow() > REFRESH_MARGIN_MS)) await this.refresh(generation);
      return null;
    }
    if (this.token && this.expiresAt !== null && this.expiresAt - serviceNow() > REFRESH_MARGIN_MS) return this.token;
    const token = await this.refresh();
    if (!token) throw new AuthSessionError(T.noToken);
    return token;
  }

  // Before a code is sent: a native session that could not be kept would
  // spend the code and then fail, so the store is asked first.
  async checkSecureStore(): Promise<void> {
    if (this.mode !== "token") return;
    const store = this.deps.store;
    if (!store) throw new AuthSessionError(T.nativeNeedsStore, { code: "secret_store_unavailable" });
    try { await store.check?.(); } catch {
      throw new AuthSessionError(T.secretStoreUnavailable, { code: "secret_store_unavailable" });
    }
  }

  // --- start ---------------------------------------------------------------

  async restore(): Promise<void> {
    if (this.mode === "token") {
      const store = this.deps.store;
      if (!store) return;
      let raw: string | null = null;
      try { raw = await store.get(AUTH_SESSION_SECRET_NAME); } catch { return; }
      const entry = parseSessionEntry(raw);
      if (entry) {
        this.identity = { accountId: entry.accountId, deviceId: entry.deviceId };
        this.knownRefresh = entry.refreshToken;
        this.identityChanged();
      } else if (raw !== null) {
        await store.remove(AUTH_SESSION_SECRET_NAME).catch(() => undefined);
      }
      return;
    }
    const local = this.deps.local;
    const acc = readFrom(local, SESSION_ACCOUNT_ID_KEY);
    const dev = readFrom(local, SYNC_DEVICE_ID_KEY);
    if (acc && dev) { this.identity = { accountId: acc, deviceId: dev }; this.identityChanged(); }
    else if (acc || dev) this.clearBrowserMetadata();
  }

  // --- sign-in -------------------------------------------------------------

  verifyMagicLink(token: string): Promise<Json> {
    return this.establish("/api/v1/auth/verify", { token });
  }

  establish(path: string, body: Json): Promise<Json> {
    return this.track(this.runEstablish(path, body));
  }

  private async runEstablish(path: string, body: Json): Promise<Json> {
    this.requireStorage();
    const rev = this.revision;
    const device = this.deps.device();
    const generation = this.mode === "cookie" ? readFrom(this.deps.local, SESSION_REFRESH_GENERATION_KEY) : null;
    const send = (p: string, b: Json) => this.underLock(async () => {
      if (this.mode === "cookie" && readFrom(this.deps.local, SESSION_REFRESH_GENERATION_KEY) !== generation) {
        throw new AuthSessionError(T.changedBeforeProof, { status: 409 });
      }
      const a = await postJson(p, { ...b, device }, "include");
      this.checkRevision(rev);
      // A refusal for a full device list is settled outside the lock: the
      // user may take minutes to choose.
      if (isDeviceLimit(a)) return { a };
      return { a, session: await this.persist(a, rev) };
    });

    let { a, session } = await send(path, body);
    if (isDeviceLimit(a)) {
      const limit = deviceLimitError(a);
      const resolver = this.resolver;
      if (!resolver || !limit.refusal.admissionTicket) throw limit;
      await resolver(deviceAdmission(limit.refusal, device.fingerprint));
      this.checkRevision(rev);
      ({ a, session } = await send(ADMISSION_COMPLETE_PATH, { ticket: limit.refusal.admissionTicket }));
      if (a.status === 401) throw new AuthSessionError(T.ticketExpired, { status: 401, code: "admission_ticket_invalid" });
      if (isDeviceLimit(a)) throw deviceLimitError(a);
    }
    if (!session) throw new AuthSessionError(T.lifecycleChanged);
    return session;
  }

  // Checks a sign-in answer and keeps its session; whatever a refused answer
  // issued is revoked at once.
  private async persist(a: Answer, rev: number): Promise<Json | undefined> {
    const j = a.json ?? {};
    if (!a.ok) throw refusal(a);
    if (j.valid === false || j.activated === false) {
      throw new AuthSessionError(text(j.error) ?? T.refused, { status: a.status, code: answerCode(a) ?? "sign_in_refused" });
    }
    const s = sessionAnswer(j);
    if (!s) { await this.revoke(text(j.deviceId), text(j.refreshToken)); throw new AuthSessionError(T.incomplete); }
    if (!s.accountId) { await this.revoke(s.deviceId, s.refreshToken); throw new AuthSessionError(T.noAccount); }
    const identity = { accountId: s.accountId, deviceId: s.deviceId };
    if (this.mode === "token") {
      if (!s.accessToken || !s.refreshToken) { await this.revoke(s.deviceId, s.refreshToken); throw new AuthSessionError(T.nativeCredentials); }
      try {
        await this.deps.store!.set(AUTH_SESSION_SECRET_NAME, JSON.stringify({ ...identity, refreshToken: s.refreshToken }));
      } catch {
        await this.revoke(s.deviceId, s.refreshToken);
        this.dropMemory();
        throw new AuthSessionError(T.persistFailed, { code: "session_persist_failed" });
      }
      this.knownRefresh = s.refreshToken;
      this.token = s.accessToken;
    } else {
      if (s.accessToken || s.refreshToken) { await this.revoke(s.deviceId, s.refreshToken); throw new AuthSessionError(T.browserTokens); }
      const l = this.deps.local;
      const written = writeTo(l, SESSION_ACCOUNT_ID_KEY, identity.accountId) && writeTo(l, SYNC_DEVICE_ID_KEY, identity.deviceId)
        && writeTo(l, SESSION_ACCESS_EXPIRES_AT_KEY, new Date(s.expiresAt).toISOString())
        && writeTo(l, SESSION_REFRESH_GENERATION_KEY, this.newGeneration());
      if (!written) {
        await this.revoke(s.deviceId);
        this.clearBrowserMetadata();
        this.dropMemory();
        throw new AuthSessionError(T.persistFailed, { code: "session_persist_failed" });
      }
      removeFrom(l, SESSION_REFRESH_SUPERSEDED_GENERATION_KEY);
    }
    if (this.revision !== rev) {
      // A sign-out overtook this sign-in: what it stored must not outlive it.
      await this.revoke(s.deviceId, s.refreshToken);
      await this.forgetStored();
      throw new AuthSessionError(T.lifecycleChanged);
    }
    this.revision++;
    this.identity = identity;
    this.expiresAt = s.expiresAt;
    this.superseded = false;
    this.browserStale = false;
    this.identityChanged();
    return j;
  }

  async requestHandoff(path: string, body: Json, handoff: Json): Promise<HandoffResult> {
    const a = await postJson(path, { ...body, handoff }, "omit");
    if (!a.ok) throw refusal(a);
    const h = a.json?.handoff as Json | undefined;
    const code = text(h?.code);
    if (!code) throw new AuthSessionError(T.handoffCode);
    const expiresIn = typeof h?.expiresIn === "number" && h.expiresIn > 0 ? h.expiresIn : 300;
    const email = text(a.json?.email);
    return email ? { code, expiresIn, email } : { code, expiresIn };
  }

  // --- refresh -------------------------------------------------------------

  // `seenGeneration` (cookie mode): the refresh generation the caller saw
  // with the expiry that made it refresh; by default the one stored now.
  refresh(seenGeneration?: string | null): Promise<string | null> {
    if (this.refreshing) return this.refreshing;
    const p = this.runRefresh(seenGeneration).finally(() => { if (this.refreshing === p) this.refreshing = null; });
    this.refreshing = p;
    return p;
  }

  private async runRefresh(seenGeneration?: string | null): Promise<string | null> {
    const rev = this.revision;
    const identity = this.identity;
    try {
      if (!identity) throw new AuthSessionError(T.notSignedIn, { permanent: true });
      return await (this.mode === "token" ? this.refreshToken(rev, identity) : this.refreshCookie(rev, identity, seenGeneration));
    } catch (e) {
      if (identity && endsSession(e) && this.revision === rev) await this.endSession(identity, e);
      throw e;
    }
  }

  private async refreshToken(rev: number, identity: SessionIdentity): Promise<string | null> {
    return this.underLock(async () => {
      const store = this.deps.store;
      const read = async () => parseSessionEntry(store ? await store.get(AUTH_SESSION_SECRET_NAME).catch(() => null) : null);
      let entry = await read();
      if (!entry) throw new AuthSessionError(T.refreshUnavailable, { permanent: true });
      if (entry.accountId !== identity.accountId || entry.deviceId !== identity.deviceId) {
        throw new AuthSessionError(T.changedAccount, { permanent: true });
      }
      // After a superseded refresh only a credential that another window
      // rotated since can go on.
      if (this.superseded && entry.refreshToken === this.knownRefresh) throw this.supersededError();
      this.superseded = false;
      const send = (e: StoredEntry) => postJson(REFRESH_PATH, { deviceId: e.deviceId, refreshToken: e.refreshToken }, "include");
      let a = await send(entry);
      if (a.status === 409 && answerCode(a) === "refresh_superseded") {
        const again = await read();
        if (again && again.refreshToken !== entry.refreshToken && again.deviceId === entry.deviceId) {
          entry = again;
          a = await send(entry);
        }
        if (a.status === 409 && answerCode(a) === "refresh_superseded") {
          this.knownRefresh = entry.refreshToken;
          this.superseded = true;
          throw this.supersededError();
        }
      }
      const s = this.refreshAnswer(a, rev, identity);
      if (!s.accessToken || !s.refreshToken) throw new AuthSessionError(T.nativeCredentials);
      try {
        await store!.set(AUTH_SESSION_SECRET_NAME, JSON.stringify({ ...identity, refreshToken: s.refreshToken }));
      } catch {
        await this.revoke(s.deviceId, s.refreshToken);
        this.dropMemory();
        throw new AuthSessionError(T.persistRotatedFailed, { permanent: true });
      }
      this.knownRefresh = s.refreshToken;
      this.checkRevision(rev);
      this.token = s.accessToken;
      this.expiresAt = s.expiresAt;
      return s.accessToken;
    });
  }

  private async refreshCookie(rev: number, identity: SessionIdentity, seenGeneration?: string | null): Promise<string | null> {
    const locks = this.deps.locks;
    if (!locks) throw new AuthSessionError(T.needsLocks);
    const l = this.deps.local;
    const generationAtCall = seenGeneration !== undefined ? seenGeneration : readFrom(l, SESSION_REFRESH_GENERATION_KEY);
    const body = async (waited: boolean): Promise<string | null> => {
      if (waited && this.deps.settle && readFrom(l, SESSION_REFRESH_GENERATION_KEY) === generationAtCall) {
        await this.deps.settle(SESSION_REFRESH_GENERATION_KEY, STORAGE_SETTLE_MS);
      }
      const acc = readFrom(l, SESSION_ACCOUNT_ID_KEY);
      const dev = readFrom(l, SYNC_DEVICE_ID_KEY);
      if (!acc || !dev) throw new AuthSessionError(T.endedInTab, { permanent: true });
      if (acc !== identity.accountId || dev !== identity.deviceId) {
        this.identity = null;
        this.browserStale = true;
        throw new AuthSessionError(T.changedInTab, { status: 409 });
      }
      const generation = readFrom(l, SESSION_REFRESH_GENERATION_KEY);
      const supersededGen = readFrom(l, SESSION_REFRESH_SUPERSEDED_GENERATION_KEY);
      if (supersededGen !== null) {
        if (supersededGen === generation) throw this.supersededError();
        removeFrom(l, SESSION_REFRESH_SUPERSEDED_GENERATION_KEY);
        return null;
      }
      // Another tab refreshed while this one waited for the lock.
      if (generation !== generationAtCall) return null;
      const a = await postJson(REFRESH_PATH, { deviceId: identity.deviceId }, "include");
      if (a.status === 409 && answerCode(a) === "refresh_superseded") {
        const now = readFrom(l, SESSION_REFRESH_GENERATION_KEY);
        if (now === generation && now !== null) writeTo(l, SESSION_REFRESH_SUPERSEDED_GENERATION_KEY, now);
        throw this.supersededError();
      }
      const s = this.refreshAnswer(a, rev, identity);
      if (s.accessToken || s.refreshToken) throw new AuthSessionError(T.browserTokens, { permanent: true });
      writeTo(l, SESSION_ACCESS_EXPIRES_AT_KEY, new Date(s.expiresAt).toISOString());
      writeTo(l, SESSION_REFRESH_GENERATION_KEY, this.newGeneration());
      this.expiresAt = s.expiresAt;
      return null;
    };
    const name = this.lockName();
    if (!locks.requestIfAvailable) return locks.request(name, () => body(false));
    return locks.requestIfAvailable(name, (acquired) => (acquired ? body(false) : locks.request(name, () => body(true))));
  }

  // A refresh answer, still current, for the same device and account.
  private refreshAnswer(a: Answer, rev: number, identity: SessionIdentity): SessionAnswer {
    this.checkRevision(rev);
    if (!a.ok) throw refusal(a);
    const s = sessionAnswer(a.json);
    if (!s) throw new AuthSessionError(T.incomplete);
    if (s.deviceId !== identity.deviceId) throw new AuthSessionError(T.changedDevice, { permanent: true });
    if (s.accountId && s.accountId !== identity.accountId) throw new AuthSessionError(T.changedAccount, { permanent: true });
    return s;
  }

  private supersededError(): AuthSessionError {
    return new AuthSessionError(T.superseded, { status: 409, code: "refresh_superseded" });
  }

  private async endSession(identity: SessionIdentity, e: AuthSessionError): Promise<void> {
    this.revision++;
    this.dropMemory();
    await this.forgetStored();
    this.identityChanged();
    for (const listener of [...this.ended]) {
      try { listener(identity, { status: e.status, code: e.code }); } catch (err) { console.error(err); }
    }
  }

  // --- sign-out ------------------------------------------------------------

  clear(): Promise<void> {
    if (this.clearing) return this.clearing;
    const p = this.runClear().finally(() => { if (this.clearing === p) this.clearing = null; });
    this.clearing = p;
    return p;
  }

  private async runClear(): Promise<void> {
    this.revision++;
    const identity = this.identity;
    this.dropMemory();
    if (identity) this.identityChanged();
    await Promise.allSettled([...this.ops]);
    if (this.mode === "cookie") {
      const run = async () => {
        if (identity) await postJson(LOGOUT_PATH, { deviceId: identity.deviceId }, "include").catch(() => undefined);
        this.clearBrowserMetadata();
        // Other tabs see the new generation and stop using the old session.
        writeTo(this.deps.local, SESSION_REFRESH_GENERATION_KEY, this.newGeneration());
      };
      if (this.deps.locks) await this.deps.locks.request(this.lockName(), run).catch(() => run());
      else await run();
      return;
    }
    const store = this.deps.store;
    if (!store) return;
    const entry = parseSessionEntry(await store.get(AUTH_SESSION_SECRET_NAME).catch(() => null));
    if (entry) await postJson(LOGOUT_PATH, { deviceId: entry.deviceId, refreshToken: entry.refreshToken }, "include").catch(() => undefined);
    await this.forgetStored();
  }

  // --- helpers -------------------------------------------------------------

  private requireStorage(): void {
    if (this.mode === "token" && !this.deps.store) throw new AuthSessionError(T.nativeNeedsStore);
    if (this.mode === "cookie" && !this.deps.local) throw new AuthSessionError(T.browserNeedsStorage);
  }

  private checkRevision(rev: number): void {
    if (this.revision !== rev) throw new AuthSessionError(T.lifecycleChanged);
  }

  private lockName(): string {
    return SESSION_LOCK_PREFIX + this.deps.device().fingerprint;
  }

  // The lock where the page has one; token mode goes on without it.
  private underLock<R>(fn: () => Promise<R>): Promise<R> {
    return this.deps.locks ? this.deps.locks.request(this.lockName(), fn) : fn();
  }

  private track<R>(p: Promise<R>): Promise<R> {
    this.ops.add(p);
    const done = () => { this.ops.delete(p); };
    p.then(done, done);
    return p;
  }

  private newGeneration(): string {
    return (this.deps.newGeneration ?? randomGeneration)();
  }

  private dropMemory(): void {
    this.token = null;
    this.expiresAt = null;
    this.identity = null;
  }

  private clearBrowserMetadata(): void {
    const l = this.deps.local;
    for (const k of [SESSION_ACCOUNT_ID_KEY, SYNC_DEVICE_ID_KEY, SESSION_ACCESS_EXPIRES_AT_KEY, SESSION_REFRESH_SUPERSEDED_GENERATION_KEY]) removeFrom(l, k);
  }

  private async forgetStored(): Promise<void> {
    if (this.mode === "cookie") { this.clearBrowserMetadata(); return; }
    const store = this.deps.store;
    if (!store) return;
    this.knownRefresh = null;
    try { await store.remove(AUTH_SESSION_SECRET_NAME); } catch {
      await store.set(AUTH_SESSION_SECRET_NAME, "{}").catch(() => undefined);
    }
  }

  // Ends at the service whatever an answer issued; failures are ignored.
  private async revoke(deviceId: string | undefined, refreshToken?: string): Promise<void> {
    if (!deviceId) return;
    const body: Json = this.mode === "token" ? { deviceId, ...(refreshToken ? { refreshToken } : {}) } : { deviceId };
    if (this.mode === "token" && !refreshToken) return;
    await postJson(LOGOUT_PATH, body, "include").catch(() => undefined);
  }
}

export { DeviceLimitError };
