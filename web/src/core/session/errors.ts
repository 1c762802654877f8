// Failures of the sign-in session manager. `permanent` marks a failure that
// no retry can mend (the stored credential is gone, the service answered
// for another device): such a refresh ends the session like a refusal.
export interface AuthSessionErrorInfo {
  status?: number;
  code?: string;
  retryAfterMs?: number;
  permanent?: boolean;
}

export class AuthSessionError extends Error {
  readonly status?: number;
  readonly code?: string;
  readonly retryAfterMs?: number;
  readonly permanent: boolean;
  constructor(message: string, info: AuthSessionErrorInfo = {}) {
    super(message);
    this.name = "AuthSessionError";
    this.status = info.status;
    this.code = info.code;
    this.retryAfterMs = info.retryAfterMs;
    this.permanent = !!info.permanent;
  }
}

export const DEVICE_LIMIT_REACHED = "Device limit reached";

export interface DeviceLimitRefusal {
  admissionTicket: string;
  expiresIn: number;
  max: number;
  current: number;
}

export class DeviceLimitError extends AuthSessionError {
  readonly refusal: DeviceLimitRefusal;
  constructor(refusal: DeviceLimitRefusal) {
    super(DEVICE_LIMIT_REACHED, { status: 409, code: "device_limit" });
    this.name = "DeviceLimitError";
    this.refusal = refusal;
  }
}

export const T = {
  browserNeedsStorage: "Browser sessions require local metadata storage",
  nativeNeedsStore: "Native sessions require secure refresh-token storage",
  teardown: "Session teardown is in progress",
  changedInTab: "Browser session changed in another tab",
  endedInTab: "Browser session ended in another tab",
  changedBeforeProof: "Browser session changed before proof exchange",
  ticketExpired: "Admission ticket expired",
  requestFailed: (status: number) => `Session request failed (${status})`,
  incomplete: "Session response is incomplete",
  noAccount: "Session response does not name the account",
  browserTokens: "Browser session response must not carry tokens",
  nativeCredentials: "Native session response is missing credentials",
  persistFailed: "Failed to persist the authenticated session",
  secretStoreUnavailable: "The platform's secret store is unavailable",
  persistRotatedFailed: "Failed to persist rotated native session",
  lifecycleChanged: "Session lifecycle changed during operation",
  refreshUnavailable: "Native refresh credential is unavailable",
  superseded: "refresh_superseded",
  changedDevice: "Refresh response changed the bound device",
  changedAccount: "Refresh response changed the bound account",
  needsLocks: "Browser session refresh requires the Web Locks API",
  noToken: "The native authenticated session has no access token",
  handoffCode: "Sign-in response is missing the device code",
  vaultChallenge: "Vault challenge response is incomplete",
  admissionFailed: (status: number) => `Request failed (${status})`,
  notSignedIn: "No signed-in session",
  refused: "Sign-in was not accepted",
  unreachable: "The service could not be reached",
} as const;
