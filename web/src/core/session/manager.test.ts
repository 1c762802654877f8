// The session manager against the real service double (strict mode, over
// loopback HTTP): sign-in, refresh timing on the service's clock, the two
// modes across tabs and windows, device admission, which failures end a
// session, and how bad answers are revoked.
import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { resetServiceClock } from "../api/clock";
import { setRateLimitClockForTesting } from "../api/rateLimit";
import { AUTH_SESSION_SECRET_NAME, SESSION_ACCESS_EXPIRES_AT_KEY, SYNC_URL_KEY } from "../storage/keys";
import { AuthSessionError, DeviceLimitError } from "./errors";
import { SignInSession, type SessionMode } from "./manager";
import { MemoryLocks, MemorySecrets, MemoryStorage, installCookieJar, testDevice } from "./testkit";

let d: RunningDouble;
let page: MemoryStorage;
let n = 0;

beforeAll(async () => { d = await startDouble(["--strict", "--control"]); });
afterAll(() => d.stop());
beforeEach(async () => {
  page = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = page;
  page.setItem(SYNC_URL_KEY, d.url);
  await d.control("POST", "reset");
  await d.control("POST", "clock", { offsetMs: 0 });
  resetServiceClock();
  setRateLimitClockForTesting(null);
  installCookieJar();
});

const emailOf = () => `u${++n}@x.test`;
const refreshes = async () => (await d.control("GET", "requests?path=/api/v1/auth/refresh")).requests.length;
const logouts = async () => (await d.control("GET", "requests?path=/api/v1/auth/logout")).requests.length;

async function codeFor(email: string, platform = "desktop"): Promise<string> {
  await fetch(`${d.url}/api/v2/auth/magic-link`, {
    method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify({ email, platform }),
  });
  return (await d.control("GET", `outbox?to=${encodeURIComponent(email)}`)).messages.at(-1).code;
}

function manager(mode: SessionMode, opts: { store?: MemorySecrets; locks?: MemoryLocks; device?: number; local?: MemoryStorage } = {}) {
  const device = testDevice(opts.device ?? 1, mode === "cookie" ? "web" : "native");
  return new SignInSession({
    mode, device: () => device, store: mode === "token" ? opts.store ?? new MemorySecrets() : undefined,
    local: opts.local ?? page, locks: opts.locks,
  });
}

async function signIn(m: SignInSession, email = emailOf()) {
  return m.verifyMagicLink(await codeFor(email));
}

describe("token mode", () => {
  test("signs in, keeps {accountId, deviceId, refreshToken} in the secret store, and a new page restores the identity", async () => {
    const store = new MemorySecrets();
    const m = manager("token", { store });
    const answer = await signIn(m);
    const entry = JSON.parse(store.m.get(AUTH_SESSION_SECRET_NAME)!);
    expect(Object.keys(entry).sort()).toEqual(["accountId", "deviceId", "refreshToken"]);
    expect(m.getIdentity()).toEqual({ accountId: answer.accountId, deviceId: answer.deviceId });
    expect(await m.getAccessToken()).toMatch(/^fgat_/);

    const next = manager("token", { store });
    await next.restore();
    expect(next.getIdentity()).toEqual(m.getIdentity());
    expect(await next.getAccessToken()).toBeNull();
    const token = await next.getAccessTokenForRequest();
    expect(token).toMatch(/^fgat_/);
    expect(JSON.parse(store.m.get(AUTH_SESSION_SECRET_NAME)!).refreshToken).not.toBe(entry.refreshToken);
  });

  test.each([[59, 1], [61, 0]])("a token that expires in %is is refreshed %i times before use", async (ttl, expected) => {
    await d.control("POST", "config", { accessTtlSeconds: ttl });
    const m = manager("token");
    await signIn(m);
    await m.getAccessTokenForRequest();
    expect(await refreshes()).toBe(expected);
  });

  test("expiry is judged on the service's clock, not a skewed local one", async () => {
    // The service runs 10 minutes behind this machine: a 15-minute token
    // still has 15 minutes, though the local clock says 5.
    await d.control("POST", "clock", { offsetMs: -10 * 60_000 });
    await d.control("POST", "config", { accessTtlSeconds: 900 });
    const m = manager("token");
    await signIn(m);
    for (let i = 0; i < 3; i++) await m.getAccessTokenForRequest();
    expect(await refreshes()).toBe(0);
    // 20 minutes ahead instead: expired by the service's clock.
    await d.control("POST", "clock", { offsetMs: 20 * 60_000 });
    const ahead = manager("token", { device: 2 });
    await signIn(ahead);
    await d.control("POST", "clock", { offsetMs: 20 * 60_000 + 850_000 });
    await fetchAccount(await ahead.getAccessToken()); // the page sees a later Date
    await ahead.getAccessTokenForRequest();
    expect(await refreshes()).toBe(1);
  });

  test("two windows share one stored credential: under the lock neither spends a superseded token", async () => {
    const store = new MemorySecrets();
    const locks = new MemoryLocks();
    const a = manager("token", { store, locks });
    await signIn(a);
    const b = manager("token", { store, locks });
    await b.restore();
    const [ta, tb] = await Promise.all([a.refresh(), b.refresh()]);
    expect(ta).toMatch(/^fgat_/);
    expect(tb).toMatch(/^fgat_/);
    await expect(a.refresh()).resolves.toMatch(/^fgat_/);
    await expect(b.refresh()).resolves.toMatch(/^fgat_/);
  });

  test("a refresh answered refresh_superseded re-reads the stored entry and retries once when another window rotated it", async () => {
    const store = new MemorySecrets();
    const a = manager("token", { store });
    await signIn(a);
    const stale = store.m.get(AUTH_SESSION_SECRET_NAME)!;
    // Window B read the entry before window A rotated it.
    let first = true;
    const bStore = new MemorySecrets();
    bStore.get = async (k) => { if (first) { first = false; return stale; } return store.m.get(k) ?? null; };
    bStore.set = async (k, v) => { store.m.set(k, v); };
    const b = manager("token", { store: bStore });
    await b.restore();
    first = true;
    await a.refresh();
    await expect(b.refresh()).resolves.toMatch(/^fgat_/);
    expect(await refreshes()).toBe(3);

    // With nothing newer stored the superseded state sticks, without another request.
    const c = manager("token", { store: new MemorySecrets() });
    (c as unknown as { deps: { store: MemorySecrets } }).deps.store.m.set(AUTH_SESSION_SECRET_NAME, stale);
    await c.restore();
    await expect(c.refresh()).rejects.toMatchObject({ status: 409, code: "refresh_superseded" });
    const before = await refreshes();
    await expect(c.refresh()).rejects.toMatchObject({ code: "refresh_superseded" });
    expect(await refreshes()).toBe(before);
  });

  test.each([
    ["401", { status: 401, code: "invalid_refresh_token" }, true],
    ["403", { status: 403, code: "forbidden" }, true],
    ["400", { status: 400, code: "bad" }, true],
    ["426", { status: 426, code: "client_upgrade_required" }, true],
    ["500", { status: 500, code: "oops" }, false],
    ["429", { status: 429, code: "rate_limited", retryAfter: 0 }, false],
    ["a dropped connection", { drop: "before" }, false],
  ])("a refresh failing with %s ends the session: %s", async (_name, fault, ends) => {
    const store = new MemorySecrets();
    const m = manager("token", { store });
    const { accountId, deviceId } = await signIn(m);
    const ended: unknown[] = [];
    m.onSessionEnded((identity, info) => ended.push({ identity, info }));
    await d.control("POST", "faults", { path: "/api/v1/auth/refresh", ...fault });
    await expect(m.refresh()).rejects.toBeInstanceOf(AuthSessionError);
    if (ends) {
      expect(ended).toEqual([{ identity: { accountId, deviceId }, info: { status: (fault as { status: number }).status, code: (fault as { code: string }).code } }]);
      expect(store.m.has(AUTH_SESSION_SECRET_NAME)).toBe(false);
      expect(m.getIdentity()).toBeNull();
    } else {
      expect(ended).toEqual([]);
      expect(m.getIdentity()).toEqual({ accountId, deviceId });
      await expect(m.refresh()).resolves.toMatch(/^fgat_/);
    }
  });

  test("a store that refuses the credential: the issued session is revoked and sign-in fails", async () => {
    const store = new MemorySecrets();
    store.failSet = true;
    const m = manager("token", { store });
    await expect(signIn(m)).rejects.toMatchObject({ message: "Failed to persist the authenticated session", code: "session_persist_failed" });
    expect(await logouts()).toBe(1);
    expect((await d.control("GET", "requests?path=/api/v1/auth/logout")).requests[0].status).toBe(200);
    expect(m.getIdentity()).toBeNull();
    const noStore = new SignInSession({ mode: "token", device: () => testDevice(1, "native") });
    await expect(signIn(noStore)).rejects.toThrow("Native sessions require secure refresh-token storage");
  });

  test("sign-out logs out with the stored refresh token and removes the entry, or blanks it when removal fails", async () => {
    const store = new MemorySecrets();
    const m = manager("token", { store });
    const { deviceId } = await signIn(m);
    await m.clear();
    expect(store.m.has(AUTH_SESSION_SECRET_NAME)).toBe(false);
    expect((await d.control("GET", "requests?path=/api/v1/auth/logout")).requests.map((r: { status: number }) => r.status)).toEqual([200]);
    expect((await d.control("GET", `accounts?email=u${n}@x.test`)).devices.map((x: { deviceId: string }) => x.deviceId)).not.toContain(deviceId);

    const stuck = new MemorySecrets();
    const m2 = manager("token", { store: stuck });
    await signIn(m2);
    stuck.failRemove = true;
    await m2.clear();
    expect(stuck.m.get(AUTH_SESSION_SECRET_NAME)).toBe("{}");
    const later = manager("token", { store: stuck });
    await later.restore();
    expect(later.getIdentity()).toBeNull();
  });

  test("an entry that is not a record is removed at start", async () => {
    for (const raw of ["not json", "{}", JSON.stringify({ accountId: "a", deviceId: "", refreshToken: "r" })]) {
      const store = new MemorySecrets();
      store.m.set(AUTH_SESSION_SECRET_NAME, raw);
      const m = manager("token", { store });
      await m.restore();
      expect(m.getIdentity()).toBeNull();
      expect(store.m.has(AUTH_SESSION_SECRET_NAME)).toBe(false);
    }
  });
});

async function fetchAccount(token: string | null) {
  const { apiFetch } = await import("../api/client");
  return apiFetch("/api/v1/account", { token: token ?? undefined, throwOnError: false });
}

test("before a code is sent, a native session asks its secret store; a store that cannot keep one is named", async () => {
  const missing = Object.assign(new MemorySecrets(), { check: async () => { throw new Error("biometric authentication not available"); } });
  const present = Object.assign(new MemorySecrets(), { check: async () => {} });
  const cases: [SessionMode, MemorySecrets | undefined, string | null][] = [
    ["token", missing, "secret_store_unavailable"], ["token", undefined, "secret_store_unavailable"],
    ["token", present, null], ["token", new MemorySecrets(), null], ["cookie", undefined, null],
  ];
  for (const [mode, store, code] of cases) {
    const m = new SignInSession({ mode, store, local: new MemoryStorage(), device: () => testDevice(1, mode === "token" ? "native" : "web") });
    const got = await m.checkSecureStore().then(() => null, (e: AuthSessionError) => e.code);
    expect([mode, !!store, got]).toEqual([mode, !!store, code]);
  }
});

describe("answers that cannot be kept are revoked", () => {
  test.each([
    ["cookie", { extend: { accessToken: "fgat_x", refreshToken: "fgrt_y" } }, "Browser session response must not carry tokens"],
    ["token", { omit: ["expiresAt"] }, "Session response is incomplete"],
    ["token", { omit: ["accountId"] }, "Session response does not name the account"],
    ["token", { omit: ["accessToken"] }, "Native session response is missing credentials"],
  ] as const)("%s mode, answer changed by %j: %s", async (mode, fault, message) => {
    const m = manager(mode);
    const code = await codeFor(emailOf());
    await d.control("POST", "faults", { path: "/api/v1/auth/verify", ...fault });
    await expect(m.verifyMagicLink(code)).rejects.toThrow(message);
    expect((await d.control("GET", "requests?path=/api/v1/auth/logout")).requests.map((r: { status: number }) => r.status)).toEqual([200]);
    expect(m.getIdentity()).toBeNull();
  });

  test("a refusal carries the body's sentence, else the status", async () => {
    const m = manager("token");
    await expect(m.verifyMagicLink("nope")).rejects.toMatchObject({ message: "This sign-in link or code is invalid or has expired.", status: 401, code: "invalid_token" });
    await d.control("POST", "faults", { path: "/api/v1/auth/verify", status: 503 });
    await d.control("POST", "faults", { path: "/api/v1/auth/verify", body: "truncated" });
    const code = await codeFor(emailOf());
    await expect(m.verifyMagicLink(code)).rejects.toMatchObject({ status: 503 });
    await expect(m.verifyMagicLink(code)).rejects.toThrow("Session response is incomplete");
  });
});

describe("device admission", () => {
  test("the resolver frees a slot and the sign-in completes; the removed device's next refresh ends its session", async () => {
    const email = emailOf();
    const first = manager("token", { device: 1 });
    const firstIdentity = await signIn(first, email);
    await d.control("POST", "accounts", { email, deviceLimit: 1 });
    const ended: unknown[] = [];
    first.onSessionEnded((_id, info) => ended.push(info));

    const second = manager("token", { device: 2 });
    const seen: unknown[] = [];
    second.setDeviceLimitResolver(async (admission) => {
      const devices = await admission.listDevices();
      seen.push({ max: admission.max, current: admission.current, ids: devices.map((x) => x.deviceId), inTime: admission.expiresAt > Date.now() });
      await admission.removeDevice(devices[0].deviceId);
    });
    const answer = await signIn(second, email);
    expect(seen).toEqual([{ max: 1, current: 1, ids: [firstIdentity.deviceId], inTime: true }]);
    expect(answer.accountId).toBe(firstIdentity.accountId);
    await expect(first.refresh()).rejects.toMatchObject({ status: 401, code: "device_revoked" });
    expect(ended).toEqual([{ status: 401, code: "device_revoked" }]);
  });

  test("without a resolver the refusal fails the sign-in; a resolver that gives up fails it with its error; an expired ticket says so", async () => {
    const email = emailOf();
    await signIn(manager("token", { device: 1 }), email);
    await d.control("POST", "accounts", { email, deviceLimit: 1 });
    const m = manager("token", { device: 2 });
    const refused = await signIn(m, email).catch((e) => e);
    expect(refused).toBeInstanceOf(DeviceLimitError);
    expect(refused).toMatchObject({ message: "Device limit reached", status: 409, refusal: { max: 1, current: 1, expiresIn: 600 } });

    m.setDeviceLimitResolver(async () => { throw new Error("cancelled"); });
    await expect(signIn(m, email)).rejects.toThrow("cancelled");

    m.setDeviceLimitResolver(async () => { await d.control("POST", "clock", { offsetMs: 601_000 }); });
    await expect(signIn(m, email)).rejects.toMatchObject({ message: "Admission ticket expired", code: "admission_ticket_invalid" });
  });

  test("admission refusals carry the code and a Retry-After in milliseconds", async () => {
    const email = emailOf();
    await signIn(manager("token", { device: 1 }), email);
    await d.control("POST", "accounts", { email, deviceLimit: 1 });
    const m = manager("token", { device: 2 });
    await d.control("POST", "faults", { path: "/api/v1/auth/admission/devices", status: 429, code: "rate_limited", retryAfter: 7 });
    m.setDeviceLimitResolver(async (admission) => { await admission.listDevices(); });
    await expect(signIn(m, email)).rejects.toMatchObject({ message: "rate_limited", status: 429, retryAfterMs: 7000 });
  });
});

describe("cookie mode", () => {
  test("the session lives in cookies; local storage keeps identity, expiry and a generation", async () => {
    const locks = new MemoryLocks();
    const m = manager("cookie", { locks });
    const answer = await signIn(m);
    expect(answer.accessToken).toBeUndefined();
    expect(page.getItem("ferngrove_session_account_id")).toBe(answer.accountId);
    expect(page.getItem("ferngrove_sync_device_id")).toBe(answer.deviceId);
    expect(Date.parse(page.getItem(SESSION_ACCESS_EXPIRES_AT_KEY)!)).toBe(Date.parse(answer.expiresAt as string));
    expect(page.getItem("ferngrove_session_refresh_generation")).toBeTruthy();
    const client = await import("../api/client");
    const uninstall = client.installAuthSession(m);
    try {
      const res = await client.apiFetch("/api/v1/account", { auth: "session" });
      expect((await res.json()).email).toBe(answer.email);
    } finally {
      uninstall();
    }
  });

  test("two tabs whose token expires send one refresh between them", async () => {
    const locks = new MemoryLocks();
    const a = manager("cookie", { locks });
    await signIn(a);
    const b = manager("cookie", { locks });
    await b.restore();
    page.setItem(SESSION_ACCESS_EXPIRES_AT_KEY, new Date(Date.now() + 30_000).toISOString());
    await Promise.all([a.getAccessTokenForRequest(), b.getAccessTokenForRequest()]);
    expect(await refreshes()).toBe(1);
    expect(Date.parse(page.getItem(SESSION_ACCESS_EXPIRES_AT_KEY)!)).toBeGreaterThan(Date.now() + 600_000);
  });

  test("a tab notices another tab's sign-out and another account's sign-in", async () => {
    const locks = new MemoryLocks();
    const a = manager("cookie", { locks });
    await signIn(a);
    const b = manager("cookie", { locks });
    await b.restore();
    const ended: unknown[] = [];
    b.onSessionEnded((_i, info) => ended.push(info));
    await a.clear();
    await expect(b.getAccessTokenForRequest()).rejects.toThrow("Browser session ended in another tab");
    expect(ended.length).toBe(1);

    await signIn(a);
    const c = manager("cookie", { locks });
    await c.restore();
    await a.clear();
    await signIn(a);
    await expect(c.getAccessTokenForRequest()).rejects.toMatchObject({ message: "Browser session changed in another tab", status: 409 });
    expect(c.isBrowserIdentityStale()).toBe(true);
  });

  test("refresh needs Web Locks; a request during sign-out is refused", async () => {
    const m = manager("cookie");
    await signIn(m);
    await expect(m.refresh()).rejects.toThrow("Browser session refresh requires the Web Locks API");
    const clearing = m.clear();
    await expect(m.getAccessTokenForRequest()).rejects.toThrow("Session teardown is in progress");
    await clearing;
  });
});

describe("hand-off", () => {
  test("a browser signs in for the app: a single-use code, exchanged by the app for its own session", async () => {
    const browser = manager("cookie", { locks: new MemoryLocks() });
    const email = emailOf();
    const h = await browser.requestHandoff("/api/v1/auth/verify", { token: await codeFor(email, "web") }, { client: "desktop" });
    expect(h).toMatchObject({ expiresIn: 300, email });
    expect(browser.getIdentity()).toBeNull();
    const app = manager("token", { device: 9 });
    const s = await app.establish("/api/v1/auth/exchange", { code: h.code });
    expect(s.email).toBe(email);
    await expect(manager("token", { device: 10 }).establish("/api/v1/auth/exchange", { code: h.code }))
      .rejects.toThrow("Authorization code is invalid or has expired. Please try signing in again.");
    await d.control("POST", "faults", { path: "/api/v1/auth/verify", omit: ["handoff"] });
    await expect(browser.requestHandoff("/api/v1/auth/verify", { token: await codeFor(email, "web") }, {})).rejects.toThrow("Sign-in response is missing the device code");
  });
});
