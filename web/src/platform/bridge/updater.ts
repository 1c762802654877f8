// Self-update on the native desktop: check, download and install, relaunch.
import { log } from "../log";

export type UpdateStatus = "idle" | "checking" | "available" | "downloading" | "ready" | "restart-required" | "error";

export interface UpdateState {
  status: UpdateStatus;
  version: string;
  progress: number;
  dismissed: boolean;
  errorMessage: string;
  active: boolean;
  // What the "error" status is about: a check that could not reach the
  // release host (nothing was installed), or an install that failed.
  failed: "check" | "install" | null;
  // The failed check was one the user asked for.
  asked: boolean;
}

type DownloadEvent = { event: "Started"; data?: { contentLength?: number } } | { event: "Progress"; data?: { chunkLength?: number } } | { event: "Finished" };
interface PendingUpdate { version: string; downloadAndInstall(cb: (e: DownloadEvent) => void): Promise<void> }

export interface UpdaterDeps {
  check(): Promise<PendingUpdate | null>;
  relaunch(): Promise<void>;
  setTimeout(cb: () => void, ms: number): unknown;
}

export const ERROR_RESET_MS = 5_000;
export const RELAUNCH_GRACE_MS = 3_000;
export const FIRST_CHECK_MS = 3_000;
export const CHECK_INTERVAL_MS = 14_400_000;

export class Updater {
  state: UpdateState;
  private pending: PendingUpdate | null = null;
  private downloaded = 0;
  private total = 0;
  private listeners = new Set<(s: UpdateState) => void>();

  constructor(private readonly deps: UpdaterDeps, active: boolean) {
    this.state = { status: "idle", version: "", progress: 0, dismissed: false, errorMessage: "", active, failed: null, asked: false };
  }

  subscribe(f: (s: UpdateState) => void): () => void {
    this.listeners.add(f);
    return () => this.listeners.delete(f);
  }

  private set(patch: Partial<UpdateState>): void {
    this.state = { ...this.state, ...patch };
    this.listeners.forEach((f) => f(this.state));
  }

  // `asked`: the user asked (from the settings); only then does a check that
  // failed say so.
  async checkNow(options: { asked?: boolean } = {}): Promise<void> {
    if (!this.state.active || this.state.status === "checking" || this.state.status === "downloading") return;
    this.set({ status: "checking", asked: options.asked === true });
    try {
      const update = await this.deps.check();
      if (update) {
        this.pending = update;
        this.set({ status: "available", version: update.version, dismissed: false });
        log.info("[ferngrove] Update available: " + update.version);
      } else {
        this.pending = null;
        this.set({ status: "idle" });
      }
    } catch {
      this.set({ status: "error", failed: "check" });
      this.deps.setTimeout(() => { if (this.state.status === "error") this.set({ status: "idle" }); }, ERROR_RESET_MS);
    }
  }

  async installUpdate(): Promise<void> {
    const update = this.pending;
    if (!update) return;
    this.downloaded = 0;
    this.total = 0;
    this.set({ status: "downloading", progress: 0 });
    try {
      await update.downloadAndInstall((e) => {
        if (e.event === "Started") this.total = e.data?.contentLength ?? 0;
        else if (e.event === "Progress") {
          this.downloaded += e.data?.chunkLength ?? 0;
          if (this.total > 0) this.set({ progress: Math.round((this.downloaded / this.total) * 100) });
        } else if (e.event === "Finished") this.set({ progress: 100 });
      });
      log.info("[ferngrove] Update downloaded and installed, relaunching...");
      this.set({ status: "ready" });
      await this.deps.relaunch();
      this.deps.setTimeout(() => {
        log.warn("[ferngrove] relaunch() did not exit — prompting user");
        this.set({ status: "restart-required" });
      }, RELAUNCH_GRACE_MS);
    } catch (e) {
      const err = e as { stack?: string; message?: string };
      const errorMessage = err?.stack || err?.message || String(e);
      log.error("[ferngrove] Update failed:", e);
      this.set({ status: "error", errorMessage, failed: "install" });
    }
  }

  dismiss(): void {
    this.set({ dismissed: true });
  }

  // The first check 3 s after first use, then every 4 hours.
  schedule(): () => void {
    if (!this.state.active) return () => {};
    const first = setTimeout(() => void this.checkNow(), FIRST_CHECK_MS);
    const every = setInterval(() => void this.checkNow(), CHECK_INTERVAL_MS);
    return () => { clearTimeout(first); clearInterval(every); };
  }
}

export function pillText(s: UpdateState): string | null {
  if (!s.active || s.dismissed) return null;
  switch (s.status) {
    case "downloading": return `Downloading the update… ${s.progress}%`;
    case "ready": return "Installing the update…";
    case "restart-required": return "Update installed. Quit and reopen Ferngrove to finish.";
    case "error":
      if (s.failed === "install") return "The update didn't install. Try again later.";
      return s.asked ? "Couldn't check for updates." : null;
    case "available": return `Version ${s.version} is ready`;
    default: return null;
  }
}

export function desktopUpdaterDeps(): UpdaterDeps {
  return {
    check: async () => (await import("../shell/updater")).check(),
    relaunch: async () => (await import("../shell/process")).relaunch(),
    setTimeout: (cb, ms) => setTimeout(cb, ms),
  };
}
