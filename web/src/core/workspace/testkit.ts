// What the workspace tests share: the service double in strict mode for the
// whole file, a fresh page (local storage pointed at the double, a cookie
// jar, the service clock reset) before each test, and signing a session in
// with a mailed code.
import { afterAll, beforeAll, beforeEach } from "vitest";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { resetServiceClock } from "../api/clock";
import type { SignInSession } from "../session/manager";
import { MemoryStorage, installCookieJar } from "../session/testkit";
import { SYNC_URL_KEY } from "../storage/keys";

export interface DoublePage {
  readonly d: RunningDouble;
  readonly page: MemoryStorage;
}

export function useServiceDouble(): DoublePage {
  const state = {} as { d: RunningDouble; page: MemoryStorage };
  beforeAll(async () => { state.d = await startDouble(["--strict", "--control"]); }, 30_000);
  afterAll(() => state.d.stop());
  beforeEach(async () => {
    state.page = new MemoryStorage();
    (globalThis as { localStorage?: unknown }).localStorage = state.page;
    state.page.setItem(SYNC_URL_KEY, state.d.url);
    await state.d.control("POST", "reset");
    resetServiceClock();
    installCookieJar();
  });
  return state;
}

let n = 0;

// Answers the e-mail address the session signed in with.
export async function signInByCode(d: RunningDouble, session: SignInSession, email = `w${++n}@x.test`): Promise<string> {
  await fetch(`${d.url}/api/v2/auth/magic-link`, {
    method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify({ email, platform: "desktop" }),
  });
  await session.verifyMagicLink((await d.control("GET", `outbox?to=${encodeURIComponent(email)}`)).messages.at(-1).code);
  return email;
}
