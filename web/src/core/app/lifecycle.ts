// The workspace lifecycle controller: one per page. It admits the signed-in
// account, opens its vault and, once the vault is unlocked, the workspace
// generation; it reports every state change to the workspace host.
// Operations run one at a time in a queue; start, lock, sign-out, erase and
// close overtake whatever was queued or running before them.
import {
  WORKSPACE_ADMISSION_FAILED, WORKSPACE_CLEANUP_FAILED, WORKSPACE_CLOSED, WORKSPACE_LOCAL_ERASE_FAILED,
  WORKSPACE_LOCAL_ERASE_NOT_AVAILABLE, WORKSPACE_NOT_ADMITTED, WORKSPACE_NOT_OPEN, WORKSPACE_OPERATION_SUPERSEDED,
  WORKSPACE_RECOVERY_BACKUP_CHANGED, WORKSPACE_RECOVERY_BACKUP_FAILED, WORKSPACE_RECOVERY_BACKUP_UNAVAILABLE,
  WORKSPACE_SESSION_CHANGED, WORKSPACE_SETUP_NOT_AVAILABLE, WORKSPACE_SETUP_NOT_READY, WORKSPACE_SIGNOUT_FAILED,
  WORKSPACE_UNLOCK_NOT_AVAILABLE, WORKSPACE_VAULT_LOCKED, WorkspaceError, errorCode, errorMessage,
} from "../model/errors";
import type {
  AdmittedAccount, LifecycleRequest, SignedOutReason, VaultSetupResult, VaultState, WorkspaceAdmission, WorkspaceGeneration,
  WorkspaceState, WorkspaceVault,
} from "../generation/contract";
import { generationTransitionFailure } from "../store/failure";

export interface LifecycleDeps {
  // The page's path with query and fragment, and replacing it without a
  // reload.
  currentAddress(): string;
  replaceAddress(path: string): void;
  setTimeout(cb: () => void, ms: number): unknown;
  warn(...args: unknown[]): void;
}

export const SERVER_SIGN_OUT_LIMIT_MS = 15_000;
export const RECOVERY_WORDS_CREDENTIAL = "vault:recovery-words";
export const RECOVERY_WORDS_LABEL = "Vault Recovery Key";
export const RECOVERY_WORDS_SERVICE = "vault";

class Superseded extends WorkspaceError {
  constructor() { super(WORKSPACE_OPERATION_SUPERSEDED); }
}

function signedOutReason(status: number | undefined): SignedOutReason {
  if (status === 426) return "client_upgrade_required";
  if (status === 401 || status === 403) return "session_ended";
  return "session_lost";
}

export class WorkspaceLifecycle {
  private current: WorkspaceState = { kind: "checking", waitingForServer: false };
  private listeners = new Set<(s: WorkspaceState) => void>();
  private queue: Promise<unknown> = Promise.resolve();
  private epoch = 0;
  private closed = false;
  private failed = false;
  private account: AdmittedAccount | null = null;
  private vault: WorkspaceVault | null = null;
  private vaultState: VaultState | null = null;
  private generation: WorkspaceGeneration | null = null;
  private pending: LifecycleRequest | null = null;
  private sealedRecovery: unknown = undefined;
  private wasAdmitted = false;
  private readonly stopSessionEnded: () => void;

  constructor(private readonly admission: WorkspaceAdmission, private readonly deps: LifecycleDeps) {
    this.stopSessionEnded = admission.onSessionEnded((identity, info) => {
      const a = this.account;
      if (!a || a.accountId !== identity.accountId || a.deviceId !== identity.deviceId) return;
      // A device the account removed: its copy stays while it holds
      // changes never sent, and the person is told how many.
      const reason = info.code === "device_revoked" ? "device_removed" : signedOutReason(info.status);
      this.sessionEnded(reason).catch(() => undefined);
    });
  }

  state(): WorkspaceState { return this.current; }
  accountId(): string | null { return this.account?.accountId ?? null; }
  lifecyclePending(): LifecycleRequest | null { return this.pending; }
  canEraseLocalData(): boolean { return !!this.admission.eraseLocalData && !!this.account; }

  subscribe(listener: (s: WorkspaceState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  start(): Promise<void> {
    return this.run(true, async (epoch) => {
      if (this.failed) throw new WorkspaceError(WORKSPACE_CLOSED);
      await this.closeAll(epoch);
      this.set({ kind: "checking", waitingForServer: false });
      try {
        const account = await this.admission.admit({
          onWaiting: (waiting) => {
            if (epoch === this.epoch && this.current.kind === "checking") this.set({ kind: "checking", waitingForServer: waiting });
          },
        });
        this.check(epoch);
        if (!account) { this.account = null; this.set({ kind: "signed-out" }); return; }
        this.account = Object.freeze({ accountId: account.accountId, deviceId: account.deviceId });
        const vault = await this.admission.createVault(this.account);
        this.vault = vault;
        this.check(epoch);
        const vaultState = await vault.state();
        this.check(epoch);
        this.vaultState = vaultState;
        this.pending = await this.admission.pendingLifecycleRequest(this.account).catch(() => null);
        this.check(epoch);
        if (vaultState === "ready") await this.openGeneration(epoch);
        else if (this.pending) this.set({ kind: "lifecycle-pending", request: this.pending, vault: vaultState });
        else this.set({ kind: "vault", vault: vaultState });
      } catch (e) {
        throw this.block(e, WORKSPACE_ADMISSION_FAILED);
      }
    });
  }

  readmit(): Promise<void> {
    return this.run(false, async (epoch) => {
      if (this.current.kind !== "generation" || !this.vault?.isUnlocked() || !this.account) throw new WorkspaceError(WORKSPACE_NOT_OPEN);
      const before = this.account;
      this.set({ kind: "closing" });
      await this.cleanup(() => this.closeGeneration());
      try {
        this.check(epoch);
        this.set({ kind: "checking", waitingForServer: false });
        const again = await this.admission.admit({ onWaiting: () => undefined });
        this.check(epoch);
        if (!again || again.accountId !== before.accountId || again.deviceId !== before.deviceId) throw new WorkspaceError(WORKSPACE_SESSION_CHANGED);
        await this.openGeneration(epoch);
      } catch (e) {
        throw this.block(e, WORKSPACE_ADMISSION_FAILED);
      }
    });
  }

  setup(options: unknown): Promise<VaultSetupResult> {
    return this.run(false, async (epoch) => {
      const vault = this.vault;
      if (this.current.kind !== "vault" || this.current.vault !== "setup_required" || !vault) throw new WorkspaceError(WORKSPACE_SETUP_NOT_AVAILABLE);
      const result = await vault.setup(options);
      this.check(epoch);
      this.sealedRecovery = await vault.seal(result.recoveryWords);
      this.check(epoch);
      this.vaultState = "ready";
      this.set({ kind: "vault", vault: "ready" });
      return result;
    });
  }

  completeSetup(): Promise<void> {
    return this.run(false, async (epoch) => {
      if (this.current.kind !== "vault" || this.current.vault !== "ready") throw new WorkspaceError(WORKSPACE_SETUP_NOT_READY);
      await this.openGeneration(epoch);
    });
  }

  changePassphrase(value: string): Promise<unknown> {
    return this.run(false, async () => this.unlockedVault().changePassphrase(value));
  }

  // The local store's copy of the words follows the new ones: a kept copy of
  // words that no longer open the vault would mislead whoever reads it.
  regenerateRecoveryWords(): Promise<unknown> {
    return this.run(false, async () => {
      const result = await this.unlockedVault().regenerateRecoveryWords();
      const words = (result as { recoveryWords?: unknown } | null)?.recoveryWords;
      const credentials = this.generation?.store.credentials;
      if (credentials && typeof words === "string") {
        await credentials.putSecret(RECOVERY_WORDS_CREDENTIAL, words, { label: RECOVERY_WORDS_LABEL, service: RECOVERY_WORDS_SERVICE })
          .catch((e) => this.deps.warn("[workspace] Could not keep the new recovery words on this device", e));
      }
      return result;
    });
  }

  unlock(passphrase: string): Promise<void> { return this.unlockWith((v) => v.unlock(passphrase)); }
  unlockWithRecovery(words: string): Promise<void> { return this.unlockWith((v) => v.unlockWithRecovery(words)); }
  unlockWithKey(key: unknown): Promise<void> { return this.unlockWith((v) => v.unlockWithKey(key)); }

  vaultKey(): Promise<unknown> {
    return this.run(false, async () => this.unlockedVault().key());
  }

  refreshLifecycle(): Promise<void> {
    return this.run(false, async (epoch) => {
      const account = this.account;
      if (!account) return;
      // A request that cannot be read leaves the screen as it is: a network
      // blip must not hide a pending deletion.
      let request: LifecycleRequest | null;
      try { request = await this.admission.pendingLifecycleRequest(account); } catch { return; }
      this.check(epoch);
      this.pending = request;
      const s = this.current;
      if (s.kind === "vault" && s.vault !== "ready" && request) this.set({ kind: "lifecycle-pending", request, vault: s.vault });
      else if (s.kind === "lifecycle-pending" && !request) this.set({ kind: "vault", vault: s.vault });
      else if (s.kind === "lifecycle-pending" && request) this.set({ kind: "lifecycle-pending", request, vault: s.vault });
    });
  }

  lock(): Promise<void> {
    return this.run(true, async (epoch) => {
      const vault = this.vault;
      if (!vault) throw new WorkspaceError(WORKSPACE_NOT_OPEN);
      this.set({ kind: "closing" });
      await this.cleanup(() => this.closeGeneration());
      await this.cleanup(() => vault.lock());
      this.check(epoch);
      this.vaultState = "unlock_required";
      this.set({ kind: "vault", vault: "unlock_required" });
    });
  }

  signOut(): Promise<void> {
    return this.run(true, async (epoch) => {
      await this.closeAll(epoch);
      await this.endSession(epoch);
    });
  }

  // The last step of signing out, with or without erasing: the session
  // goes, and a failure to remove it blocks rather than pretending.
  private async endSession(epoch: number): Promise<void> {
    let kept: number;
    try {
      kept = await this.clearSession();
    } catch (e) {
      throw this.block(e, WORKSPACE_SIGNOUT_FAILED);
    }
    this.check(epoch);
    this.set(kept > 0 ? { kind: "signed-out", kept } : { kind: "signed-out" });
  }

  eraseLocalData(options: unknown): Promise<void> {
    return this.run(true, async (epoch) => {
      const erase = this.admission.eraseLocalData;
      if (!erase) throw new WorkspaceError(WORKSPACE_LOCAL_ERASE_NOT_AVAILABLE);
      const account = this.account;
      if (!account) throw new WorkspaceError(WORKSPACE_NOT_ADMITTED);
      await this.closeAll(epoch);
      try {
        await erase.call(this.admission, account, options);
      } catch (e) {
        this.failed = true;
        this.set({ kind: "blocked", code: WORKSPACE_LOCAL_ERASE_FAILED });
        throw new WorkspaceError(WORKSPACE_LOCAL_ERASE_FAILED, WORKSPACE_LOCAL_ERASE_FAILED, { cause: e });
      }
      await this.endSession(epoch);
    });
  }

  close(): Promise<void> {
    const p = this.run(true, async () => {
      this.set({ kind: "closing" });
      try {
        await this.cleanup(() => this.closeGeneration());
        await this.cleanup(() => this.closeVault());
      } finally {
        this.stopSessionEnded();
        this.set({ kind: "closed" });
      }
    });
    this.closed = true;
    return p;
  }

  private sessionEnded(reason: SignedOutReason): Promise<void> {
    return this.run(true, async (epoch) => {
      const account = this.account;
      // Closed first: a copy is forgotten only once nothing holds it open.
      await this.closeAll(epoch);
      const kept = account
        ? await this.admission.forgetOfflineCopies(account).catch((e) => { this.deps.warn("[workspace] Could not forget offline copies", e); return 0; })
        : 0;
      this.account = null;
      this.check(epoch);
      this.set(kept > 0 ? { kind: "signed-out", reason, kept } : { kind: "signed-out", reason });
    });
  }

  // Queues an operation. Overtaking operations move the epoch when they are
  // called, so everything queued or running before them fails as
  // superseded at its next step.
  private run<T>(overtakes: boolean, op: (epoch: number) => Promise<T>): Promise<T> {
    if (this.closed) return Promise.reject(new WorkspaceError(WORKSPACE_CLOSED));
    const epoch = overtakes ? ++this.epoch : this.epoch;
    const next = this.queue.then(() => {
      this.check(epoch);
      return op(epoch);
    });
    this.queue = next.catch(() => undefined);
    return next;
  }

  private check(epoch: number): void {
    if (epoch !== this.epoch) throw new Superseded();
  }

  private unlockWith(unlock: (vault: WorkspaceVault) => Promise<void>): Promise<void> {
    return this.run(false, async (epoch) => {
      const s = this.current;
      const unlockable = (s.kind === "vault" || s.kind === "lifecycle-pending") && s.vault === "unlock_required";
      if (!unlockable || !this.vault) throw new WorkspaceError(WORKSPACE_UNLOCK_NOT_AVAILABLE);
      await unlock(this.vault);
      this.check(epoch);
      this.vaultState = "ready";
      await this.openGeneration(epoch);
    });
  }

  private unlockedVault(): WorkspaceVault {
    if (!this.vault || !this.vault.isUnlocked()) throw new WorkspaceError(WORKSPACE_VAULT_LOCKED);
    return this.vault;
  }

  private async openGeneration(epoch: number): Promise<void> {
    const vault = this.unlockedVault();
    const account = this.account;
    if (!account) throw new WorkspaceError(WORKSPACE_NOT_ADMITTED);
    let generation: WorkspaceGeneration;
    try {
      generation = await this.admission.openGeneration(account, vault);
    } catch (e) {
      // A failure without a code of ours is the native side's text (a
      // database that would not open): the user sees the transition failed
      // and what the database said.
      if (errorCode(e) === undefined && !(e instanceof Superseded) && this.current.kind !== "blocked") {
        const { code, detail } = generationTransitionFailure(e);
        this.set({ kind: "blocked", code, detail });
        throw e;
      }
      throw this.block(e, WORKSPACE_ADMISSION_FAILED);
    }
    try {
      this.check(epoch);
      if (this.sealedRecovery !== undefined) {
        await this.backUpRecoveryWords(account, vault, generation);
        this.sealedRecovery = undefined;
      }
      this.check(epoch);
    } catch (e) {
      await generation.close().catch(() => undefined);
      if (e instanceof Superseded) throw e;
      throw this.block(e, WORKSPACE_ADMISSION_FAILED);
    }
    this.generation = generation;
    this.set({ kind: "generation", account, runtime: generation.runtime });
  }

  // The words of a fresh setup are kept once, as a secret of the local
  // store, on the first opening of the generation.
  private async backUpRecoveryWords(account: AdmittedAccount, vault: WorkspaceVault, generation: WorkspaceGeneration): Promise<void> {
    const store = generation.store;
    const matches = store.accountId === account.accountId && store.deviceId === account.deviceId
      && (generation.expectedGeneration === undefined || generation.expectedGeneration === store.generation);
    if (!matches || !store.credentials) throw new WorkspaceError(WORKSPACE_RECOVERY_BACKUP_UNAVAILABLE);
    const words = await vault.unseal(this.sealedRecovery);
    const stored = await store.credentials.get(RECOVERY_WORDS_CREDENTIAL);
    if (stored !== null && stored !== undefined) {
      if (stored !== words) throw new WorkspaceError(WORKSPACE_RECOVERY_BACKUP_CHANGED);
      return;
    }
    try {
      await store.credentials.putSecret(RECOVERY_WORDS_CREDENTIAL, words, { label: RECOVERY_WORDS_LABEL, service: RECOVERY_WORDS_SERVICE });
    } catch (e) {
      throw new WorkspaceError(WORKSPACE_RECOVERY_BACKUP_FAILED, WORKSPACE_RECOVERY_BACKUP_FAILED, { cause: e });
    }
  }

  private async closeAll(epoch: number): Promise<void> {
    this.set({ kind: "closing" });
    await this.cleanup(() => this.closeGeneration());
    await this.cleanup(() => this.closeVault());
    this.check(epoch);
  }

  private async closeGeneration(): Promise<void> {
    const g = this.generation;
    this.generation = null;
    if (g) await g.close();
  }

  private async closeVault(): Promise<void> {
    const v = this.vault;
    this.vault = null;
    this.vaultState = null;
    if (v) await v.close();
  }

  // A generation or vault that cannot be closed leaves the page in an
  // unknown state: block and refuse every later start.
  private async cleanup(step: () => Promise<void>): Promise<void> {
    try {
      await step();
    } catch (e) {
      this.failed = true;
      this.set({ kind: "blocked", code: WORKSPACE_CLEANUP_FAILED });
      throw new WorkspaceError(WORKSPACE_CLEANUP_FAILED, WORKSPACE_CLEANUP_FAILED, { cause: e });
    }
  }

  // Answers how many records with unsynced changes stayed on this device.
  private async clearSession(): Promise<number> {
    const account = this.account;
    if (account) {
      await this.admission.removePushSubscription(account).catch((e) => this.deps.warn("[workspace] Could not remove the push subscription", e));
      await this.withinLimit(this.admission.signOutOnServer(account), SERVER_SIGN_OUT_LIMIT_MS)
        .catch((e) => this.deps.warn("[workspace] Server sign-out failed", e));
    }
    await this.admission.clearSession();
    const kept = account ? await this.admission.forgetOfflineCopies(account) : 0;
    this.account = null;
    this.pending = null;
    return kept;
  }

  private withinLimit(p: Promise<void>, ms: number): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      this.deps.setTimeout(() => reject(new Error("server sign-out timed out")), ms);
      p.then(resolve, reject);
    });
  }

  // Turns a failure into the blocked state (superseded operations leave the
  // state to the operation that overtook them).
  private block(e: unknown, fallback: string): unknown {
    if (e instanceof Superseded || errorCode(e) === WORKSPACE_OPERATION_SUPERSEDED) return e;
    // Already blocked by the step that failed (a clean-up, the generation).
    if (this.current.kind === "blocked") return e;
    this.set({ kind: "blocked", code: errorMessage(e) ?? fallback });
    return e;
  }

  private set(next: WorkspaceState): void {
    const prev = this.current;
    this.current = next;
    if (next.kind === "vault" || next.kind === "lifecycle-pending" || next.kind === "generation") this.wasAdmitted = true;
    if (next.kind === "signed-out" && this.wasAdmitted) {
      this.wasAdmitted = false;
      if (this.deps.currentAddress() !== "/") this.deps.replaceAddress("/");
    }
    if (prev === next) return;
    for (const l of [...this.listeners]) l(next);
  }
}
