// The sign-in session as the rest of the front end sees it: the manager's
// face, the device admission handed to the device-limit dialog, and the
// manager this runtime gets (cookie mode in the browser, token mode in the
// shells, whose refresh credential lives in the platform's secret store).
import type { PlatformInfo } from "../../platform/info";
import { localArea } from "../../platform/storage";
import { nativeSessionSecretClient, type SecureSessionStore } from "../../platform/sessionSecret";
import { deviceDescriptor } from "./device";
import { SignInSession, type LockManagerLike, type SessionMode } from "./manager";

export type { SessionMode, SessionIdentity, SessionEndedListener, HandoffResult } from "./manager";
export type { AdmissionDevice, DeviceAdmission, DeviceLimitResolver, VaultChallenge, VaultProof } from "./admission";
export { AuthSessionError, DeviceLimitError, DEVICE_LIMIT_REACHED } from "./errors";

export type DeviceRecord = import("./admission").AdmissionDevice;
export type SignInSessionManager = Pick<SignInSession,
  "mode" | "getAccessToken" | "getAccessTokenForRequest" | "getIdentity" | "onSessionEnded" | "restore" | "establish"
  | "requestHandoff" | "verifyMagicLink" | "refresh" | "clear" | "setDeviceLimitResolver" | "onIdentityChanged" | "checkSecureStore">;

export function sessionModeFor(info: Pick<PlatformInfo, "runtime">): SessionMode {
  return info.runtime === "browser" ? "cookie" : "token";
}

interface SessionSecretBridge {
  sessionSecret?: SecureSessionStore;
}

// The secure session store of a native runtime; the browser has none (its
// session lives in cookies).
export function chooseSecureSessionStore(
  info: Pick<PlatformInfo, "runtime">,
  scope: { __ELECTRON__?: unknown; __FERNGROVE__?: unknown } = typeof window === "undefined" ? {} : (window as never),
): SecureSessionStore | undefined {
  if (info.runtime === "browser") return undefined;
  const bridge = (scope.__ELECTRON__ as SessionSecretBridge | undefined)?.sessionSecret;
  if (bridge && typeof bridge.get === "function") return bridge;
  if (info.runtime === "desktop" && scope.__FERNGROVE__ !== undefined) return nativeSessionSecretClient();
  throw new Error(`secure session storage is unavailable for native runtime ${info.runtime}`);
}

function pageLocks(): LockManagerLike | undefined {
  const locks = typeof navigator === "undefined" ? undefined : (navigator as { locks?: LockManager }).locks;
  if (!locks) return undefined;
  return {
    request: (name, cb) => locks.request(name, cb) as Promise<never>,
    requestIfAvailable: (name, cb) => locks.request(name, { ifAvailable: true }, (lock) => cb(lock !== null)) as Promise<never>,
  };
}

// Resolves on the next storage event for the key from another tab, or after
// `ms`.
function settleStorage(key: string, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const done = () => { clearTimeout(timer); window.removeEventListener("storage", on); resolve(); };
    const on = (e: StorageEvent) => { if (e.key === key) done(); };
    const timer = setTimeout(done, ms);
    window.addEventListener("storage", on);
  });
}

export function createSessionManager(info: Pick<PlatformInfo, "runtime" | "os">): SignInSession {
  const mode = sessionModeFor(info);
  let store: SecureSessionStore | undefined;
  if (mode === "token") {
    // Without a store the manager still runs, signed out; a sign-in then
    // fails with the manager's own text.
    try { store = chooseSecureSessionStore(info); } catch (e) { console.error(e); }
  }
  const device = deviceDescriptor(info);
  return new SignInSession({
    mode, store, local: localArea(), locks: pageLocks(), device: () => device,
    settle: typeof window === "undefined" ? undefined : settleStorage,
  });
}
