// A service request through the session manager (auth "session": the token
// comes from getAccessTokenForRequest) against the same request with the
// token handed in, over loopback to the service double, interleaved in one
// run. Target: at most 1.1x.
import { test } from "vitest";
import { startDouble } from "../../tests/service-double/spawn.mjs";
import { apiFetch, installAuthSession } from "../../web/src/core/api/client";
import { SignInSession } from "../../web/src/core/session/manager";
import { MemorySecrets, MemoryStorage, testDevice } from "../../web/src/core/session/testkit";
import { SYNC_URL_KEY } from "../../web/src/core/storage/keys";

const ROUNDS = 400;

test("getAccessTokenForRequest plus a request, against a bare request with a token", async () => {
  const d = await startDouble(["--control"]);
  try {
    const page = new MemoryStorage();
    (globalThis as { localStorage?: unknown }).localStorage = page;
    page.setItem(SYNC_URL_KEY, d.url);
    const m = new SignInSession({ mode: "token", store: new MemorySecrets(), device: () => testDevice(1, "native") });
    await fetch(`${d.url}/api/v2/auth/magic-link`, {
      method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" },
      body: JSON.stringify({ email: "bench@x.test", platform: "desktop" }),
    });
    const code = (await d.control("GET", "outbox?to=bench@x.test")).messages[0].code;
    await m.verifyMagicLink(code);
    installAuthSession(m);
    const token = (await m.getAccessToken())!;
    const session = async () => { await (await apiFetch("/api/v1/account", { auth: "session" })).arrayBuffer(); };
    const bare = async () => { await (await apiFetch("/api/v1/account", { token })).arrayBuffer(); };
    for (let i = 0; i < 50; i++) { await session(); await bare(); }
    const a: number[] = [];
    const b: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      const [first, second, fa, fb] = i % 2 ? [session, bare, a, b] : [bare, session, b, a];
      let t = performance.now(); await first(); fa.push(performance.now() - t);
      t = performance.now(); await second(); fb.push(performance.now() - t);
    }
    const median = (xs: number[]) => xs.sort((x, y) => x - y)[xs.length >> 1];
    const ratio = median(a) / median(b);
    console.log(`session request ${median(a).toFixed(3)} ms, bare request with token ${median(b).toFixed(3)} ms, ratio ${ratio.toFixed(3)}x (target <= 1.1x)`);
  } finally {
    await d.stop();
  }
}, 120_000);
