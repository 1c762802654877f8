// Background downloads: the retry classes and their waits, the display
// text of a failure, the pause rules and the six-at-once limit.
import { describe, expect, it } from "vitest";
import { HydrationQueue, failureText, pauseReason, retryClassOf, retryDelay, type NetworkInfo } from "./hydration";
import { effectivePolicy } from "./policy";
import { fakeClock } from "./testkit";

const net = (over: Partial<{ online: boolean; hidden: boolean; metered: boolean; usage: number }> = {}): NetworkInfo => ({
  online: () => over.online ?? true,
  hiddenInBrowser: () => over.hidden ?? false,
  metered: () => over.metered ?? false,
  storage: async () => ({ usage: over.usage ?? 0, quota: 100 }),
});

describe("retries", () => {
  it.each([
    ["v2_payload_get_failed", "transient", 1, 5_000],
    ["v2_payload_get_failed", "transient", 8, null],
    ["v2_payload_get_failed", "transient", 7, 320_000],
    ["v2_payload_ciphertext_mismatch", "integrity", 1, 300_000],
    ["v2_payload_length_mismatch:part 2", "integrity", 3, 1_200_000],
    ["v2_payload_ciphertext_mismatch", "integrity", 4, null],
    ["v2_payload_requires_newer_app", "unsupported", 1, null],
  ])("%s is %s; the wait after attempt %i is %s", (code, cls, attempt, wait) => {
    expect(retryClassOf(code)).toBe(cls);
    expect(retryDelay(code, attempt, () => 0.5)).toBe(wait);
  });

  it("caps the transient wait and spreads it by 0.8 to 1.2", () => {
    expect(retryDelay("x", 7, () => 0)).toBe(256_000);
    expect(retryDelay("x", 7, () => 0.999999)).toBe(384_000);
  });
});

describe("failure text", () => {
  it.each([
    [{ code: "v2_payload_get_failed", status: 503 }, "v2_payload_get_failed (HTTP 503)"],
    [new Error("GET https://objects.example/a?sig=1 failed"), "GET <url> failed"],
    [{}, "unknown error"],
    [{ message: "x".repeat(200) }, "x".repeat(160)],
  ])("%j shows as %s", (e, text) => expect(failureText(e)).toBe(text));
});

describe("pausing", () => {
  const unmetered = effectivePolicy({ revision: 1, strategy: "working_set" });
  const any = effectivePolicy({ revision: 1, strategy: "on_demand" });
  it.each([
    [any, net({ online: false }), "offline"],
    [any, net({ hidden: true }), "hidden"],
    [unmetered, net({ metered: true }), "metered"],
    [any, net({ metered: true }), null],
    [any, net({ usage: 91 }), "storage"],
    [any, net({ usage: 90 }), null],
  ])("%#", async (policy, n, reason) => expect(await pauseReason(policy, n)).toBe(reason));

  it("runs at most six at once and retries a failure after its wait", async () => {
    const clock = fakeClock(0, () => 0.5);
    let running = 0;
    let peak = 0;
    const release: (() => void)[] = [];
    let failOnce = true;
    const q = new HydrationQueue({ clock, policy: () => effectivePolicy({ revision: 1, strategy: "offline_replica" }), net: net(), onProgress: () => undefined });
    q.add(Array.from({ length: 10 }, (_, i) => ({
      key: `p${i}`, bytes: 10,
      download: () => new Promise<void>((resolve, reject) => {
        running++;
        peak = Math.max(peak, running);
        if (i === 0 && failOnce) { failOnce = false; running--; reject(Object.assign(new Error("x"), { code: "v2_payload_get_failed" })); return; }
        release.push(() => { running--; resolve(); });
      }),
    })));
    await clock.advance(0);
    while (release.length) { release.shift()?.(); await clock.advance(0); }
    expect(peak).toBe(6);
    expect(q.progress.completedBytes).toBe(90);
    await clock.advance(5_000);
    while (release.length) { release.shift()?.(); await clock.advance(0); }
    expect(q.progress.completedBytes).toBe(100);
  });
});
