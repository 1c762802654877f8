import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  ApiError, AuthSessionUnavailableError, SESSION_CSRF_HEADER, apiFetch, installAccountDeletedHandler,
  installAuthSession, setServiceFetch,
} from "./client";
import { setRateLimitClockForTesting, isRateLimited } from "./rateLimit";

interface Sent { url: string; init: RequestInit; headers: Headers }
let sent: Sent[] = [];
let answers: Response[] = [];

beforeEach(() => {
  sent = [];
  answers = [];
  setRateLimitClockForTesting(() => 1_000_000);
  setServiceFetch(async (url, init = {}) => {
    sent.push({ url, init, headers: new Headers(init.headers) });
    return answers.shift() ?? new Response("{}", { status: 200 });
  });
});
afterEach(() => setRateLimitClockForTesting(null));

const BASE = "https://svc.example";

describe("apiFetch headers", () => {
  it.each([
    ["GET", false], ["HEAD", false], ["OPTIONS", false], ["POST", true], ["PUT", true], ["DELETE", true], ["patch", true],
  ])("%s carries the CSRF header: %s", async (method, carries) => {
    await apiFetch("/v1/x", { baseUrl: BASE, method, headers: { [SESSION_CSRF_HEADER]: "1" } });
    expect(sent[0].headers.get(SESSION_CSRF_HEADER)).toBe(carries ? "1" : null);
    expect(sent[0].init.credentials).toBe("include");
  });

  it("joins origin and path, and leaves absolute URLs alone", async () => {
    await apiFetch("/v1/a", { baseUrl: BASE + "//" });
    await apiFetch("HTTPS://other.example/b", { baseUrl: BASE });
    expect(sent.map((s) => s.url)).toEqual([BASE + "/v1/a", "HTTPS://other.example/b"]);
  });

  it("sets JSON content type only for a body without one", async () => {
    await apiFetch("/a", { baseUrl: BASE, method: "POST", body: "{}" });
    await apiFetch("/a", { baseUrl: BASE, method: "POST", body: "x", headers: { "content-type": "text/plain" } });
    await apiFetch("/a", { baseUrl: BASE, method: "POST", body: new FormData() });
    await apiFetch("/a", { baseUrl: BASE });
    expect(sent.map((s) => s.headers.get("content-type"))).toEqual(["application/json", "text/plain", null, null]);
  });

  it("sends the token only to the service origin", async () => {
    await apiFetch("/a", { baseUrl: BASE, token: "t1" });
    await apiFetch(BASE + "/b", { baseUrl: BASE, token: "t1" });
    await apiFetch("https://evil.example/c", { baseUrl: BASE, token: "t1" });
    expect(sent.map((s) => s.headers.get("authorization"))).toEqual(["Bearer t1", "Bearer t1", null]);
  });
});

describe("apiFetch answers", () => {
  it("refreshes once after a 401 and resends with the new token", async () => {
    answers = [new Response("", { status: 401 }), new Response("{}", { status: 200 })];
    let calls = 0;
    const r = await apiFetch("/a", { baseUrl: BASE, token: "old", onRefreshNeeded: async () => { calls++; return "new"; } });
    expect(r.status).toBe(200);
    expect(calls).toBe(1);
    expect(sent.map((s) => s.headers.get("authorization"))).toEqual(["Bearer old", "Bearer new"]);
  });

  it("a failed refresh keeps the 401", async () => {
    answers = [new Response("", { status: 401, statusText: "Unauthorized" })];
    await expect(apiFetch("/a", { baseUrl: BASE, token: "old", onRefreshNeeded: async () => null })).rejects.toThrow("API error: 401 Unauthorized");
    expect(sent).toHaveLength(1);
  });

  it("a 429 cools the scope and later requests fail without sending", async () => {
    answers = [new Response(JSON.stringify({ code: "rate_limited" }), { status: 429, statusText: "Too Many Requests", headers: { "retry-after": "20" } })];
    await expect(apiFetch("/a", { baseUrl: BASE })).rejects.toBeInstanceOf(ApiError);
    expect(isRateLimited("api")).toBe(true);
    const e = await apiFetch("/b", { baseUrl: BASE }).catch((x) => x);
    expect(e.message).toBe("API error: 429 Too Many Requests (client cooldown)");
    expect(sent).toHaveLength(1);
  });

  it("throwOnError false returns the response", async () => {
    answers = [new Response("", { status: 500 })];
    expect((await apiFetch("/a", { baseUrl: BASE, throwOnError: false })).status).toBe(500);
  });

  it("410 account_deleted notifies the handler", async () => {
    let got: unknown;
    const off = installAccountDeletedHandler((at) => { got = at; });
    answers = [new Response(JSON.stringify({ code: "account_deleted", deletedAt: "2026-01-01" }), { status: 410 })];
    await apiFetch("/a", { baseUrl: BASE, throwOnError: false });
    off();
    expect(got).toBe("2026-01-01");
  });

  it("session auth needs a session and refuses token or refresher beside it", async () => {
    await expect(apiFetch("/a", { baseUrl: BASE, auth: "session" })).rejects.toBeInstanceOf(AuthSessionUnavailableError);
    await expect(apiFetch("/a", { baseUrl: BASE, auth: "session", token: "x" })).rejects.toThrow(
      "apiFetch auth: 'session' cannot be combined with token or onRefreshNeeded");
    const off = installAuthSession({ mode: "token", getAccessToken: async () => null });
    await expect(apiFetch("/a", { baseUrl: BASE, auth: "session" })).rejects.toThrow("The native authenticated session has no access token");
    off();
    const off2 = installAuthSession({ mode: "token", getAccessToken: async () => "s1" });
    await apiFetch("/a", { baseUrl: BASE, auth: "session" });
    off2();
    expect(sent[0].headers.get("authorization")).toBe("Bearer s1");
  });
});
