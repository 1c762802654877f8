// What the exchange tests (and the runtime's) run on: a device signed in to
// the service double in token mode, installed as the page's session, with
// its scope, a catalog key and a client of one collection.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { startDouble, type RunningDouble } from "../../../../../tests/service-double/spawn.mjs";
import { installAuthSession } from "../../api/client";
import { resetServiceClock } from "../../api/clock";
import { setRateLimitClockForTesting } from "../../api/rateLimit";
import { MemoryStorage } from "../../session/testkit";
import { SYNC_URL_KEY } from "../../storage/keys";
import { SignInSession } from "../../session/manager";
import { MemorySecrets, testDevice } from "../../session/testkit";
import { createExchangeClient } from "./client";
import type { CatalogKey, ExchangeClientApi, ExchangeClientOptions, SyncScope } from "./types";

export interface TestDevice {
  session: SignInSession;
  accountId: string;
  deviceId: string;
  generation: string;
  key: CatalogKey;
  scope(model: string, writerId?: string): SyncScope;
  client(model: string, options?: Partial<ExchangeClientOptions>): ExchangeClientApi;
  // Installs this device's session as the page's (one page, one session).
  install(): () => void;
}

// The same key for every device of one account in one test run: the vault
// would hand each device the same catalog key.
const keys = new Map<string, Uint8Array>();

export async function signInTestDevice(d: RunningDouble, email: string, n = 1): Promise<TestDevice> {
  await d.control("POST", "accounts", { email });
  const session = new SignInSession({ mode: "token", store: new MemorySecrets(), device: () => testDevice(n, "native") });
  const uninstall = installAuthSession(session);
  try {
    await fetch(`${d.url}/api/v2/auth/magic-link`, {
      method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify({ email, platform: "desktop" }),
    });
    const { messages } = await d.control("GET", `outbox?to=${encodeURIComponent(email)}`);
    await session.verifyMagicLink(messages.at(-1).code);
  } finally {
    uninstall();
  }
  const id = session.getIdentity()!;
  const { generation } = await d.control("GET", `accounts?email=${encodeURIComponent(email)}`);
  let key = keys.get(id.accountId);
  if (!key) { key = globalThis.crypto.getRandomValues(new Uint8Array(32)); keys.set(id.accountId, key); }
  const catalogKey: CatalogKey = { accountId: id.accountId, generation, key };
  const scope = (model: string, writerId = `writer-${n}`): SyncScope => ({ accountId: id.accountId, generation, deviceId: id.deviceId, writerId, model });
  return {
    session, accountId: id.accountId, deviceId: id.deviceId, generation, key: catalogKey, scope,
    client: (model, options = {}) => createExchangeClient({ scope: scope(model), session, catalogKey: () => catalogKey, baseUrl: d.url, ...options }),
    install: () => installAuthSession(session),
  };
}

// A fresh page against a reset double: its local storage names the
// double's address, no cooldown and no clock offset carry over.
export async function freshSyncPage(d: RunningDouble): Promise<void> {
  const page = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = page;
  page.setItem(SYNC_URL_KEY, d.url);
  await d.control("POST", "reset");
  setRateLimitClockForTesting(null);
  resetServiceClock();
}

export interface SyncDoubleSuite {
  d: RunningDouble;
  // Signed in afresh before each test, its session installed.
  dev: TestDevice;
  // Uninstalls the session installed last (a test that installs another
  // session puts its own uninstall here).
  uninstall: () => void;
}

// One strict double for a test file; before each test a fresh page and a
// fresh device of the account signed in.
export function syncDoubleSuite(email: string): SyncDoubleSuite {
  const s = { uninstall: () => {} } as SyncDoubleSuite;
  beforeAll(async () => { s.d = await startDouble(["--strict", "--control"]); });
  afterAll(() => s.d.stop());
  beforeEach(async () => {
    s.uninstall();
    await freshSyncPage(s.d);
    s.dev = await signInTestDevice(s.d, email);
    s.uninstall = s.dev.install();
  });
  return s;
}
