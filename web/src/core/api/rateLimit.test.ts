import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  isRateLimited, noteRateLimited, noteRateLimitedByCode, parseRetryAfter, rateLimitRetryAfterMs,
  rateLimitScopeForCode, setRateLimitClockForTesting,
} from "./rateLimit";

const NOW = Date.UTC(2026, 0, 1, 12, 0, 0);

describe("Retry-After", () => {
  it.each([
    ["0", 0],
    ["-3", 5000],
    ["3600", 60000],
    ["2.5", 2500],
    [undefined, 5000],
    ["", 5000],
    ["soon", 5000],
    [new Date(NOW - 60_000).toUTCString(), 0],
    [new Date(NOW + 12_000).toUTCString(), 12000],
    [new Date(NOW + 3_600_000).toUTCString(), 60000],
    [7, 7000],
  ])("%s gives %d ms", (value, ms) => {
    expect(parseRetryAfter(value, { now: () => NOW })).toBe(ms);
  });

  it("takes its own default and maximum", () => {
    expect(parseRetryAfter(undefined, { defaultMs: 100 })).toBe(100);
    expect(parseRetryAfter("30", { maxMs: 1000 })).toBe(1000);
  });
});

describe("cooldown scopes", () => {
  let now = NOW;
  beforeEach(() => { now = NOW; setRateLimitClockForTesting(() => now); });
  afterEach(() => setRateLimitClockForTesting(null));

  it.each([
    ["v2_sync_rate_limited", "v2-sync"],
    ["v2_egress_exceeded", null],
    ["anything_else", "api"],
    [null, "api"],
  ])("code %s cools %s", (code, scope) => {
    expect(rateLimitScopeForCode(code)).toBe(scope);
  });

  it("v2-sync cooling lets api through; api cooling refuses both", () => {
    noteRateLimited("10", "v2-sync");
    expect(isRateLimited("api")).toBe(false);
    expect(isRateLimited("v2-sync")).toBe(true);
    setRateLimitClockForTesting(() => now);
    noteRateLimited("10", "api");
    expect(isRateLimited("api")).toBe(true);
    expect(isRateLimited("v2-sync")).toBe(true);
    now += 10_001;
    expect(isRateLimited("api")).toBe(false);
  });

  it("a cooldown only moves later", () => {
    noteRateLimited("30", "api");
    noteRateLimited("1", "api");
    expect(rateLimitRetryAfterMs("api")).toBe(30_000);
  });

  it("a code outside the pattern counts as none; egress cools nothing", () => {
    noteRateLimitedByCode("v2_egress_exceeded", "20");
    expect(isRateLimited("api")).toBe(false);
    noteRateLimitedByCode("Bad-Code", null, 4);
    expect(rateLimitRetryAfterMs("api")).toBe(4000);
    noteRateLimitedByCode("v2_sync_rate_limited", "9", 50);
    expect(rateLimitRetryAfterMs("v2-sync")).toBe(9000);
  });
});
