// @vitest-environment node
// A Google Calendar connection against the service double, which plays the
// provider: the authorization's answer checked against the state this
// window kept, the code exchanged by the service (once), the provider's
// event read in, a write sent and one refused on a changed ETag, and an
// access token the provider no longer takes refreshed through the service.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installAuthSession } from "../../../core/api/client";
import { SignInSession } from "../../../core/session/manager";
import { MemorySecrets, testDevice } from "../../../core/session/testkit";
import { signInByCode, useServiceDouble } from "../../../core/workspace/testkit";
import { testWorkspace } from "../../../core/workspace/testing/workspace";
import type { CredentialStore } from "../../../core/credentials";
import { CalendarConnector, secretKey } from "./connector";
import { GOOGLE_CHANGED } from "./google";
import { OAUTH_STATE_KEY, OAUTH_VERIFIER_KEY } from "./keys";
import { STATE_MISMATCH, finishAuthorization, googleEndpoints, refreshGoogle } from "./oauth";

// Each case talks to the service double and loads the store engine: on a
// loaded machine that takes longer than the default.
vi.setConfig({ testTimeout: 30_000 });

const double = useServiceDouble();
const ws = testWorkspace();
let uninstall: (() => void) | undefined;
afterEach(() => uninstall?.());

class Session { m = new Map<string, string>(); getItem(k: string) { return this.m.get(k) ?? null; } setItem(k: string, v: string) { this.m.set(k, v); } removeItem(k: string) { this.m.delete(k); } }

async function signedIn() {
  const session = new SignInSession({ mode: "token", device: () => testDevice(1, "native"), store: new MemorySecrets(), local: double.page });
  uninstall = installAuthSession(session);
  await signInByCode(double.d, session);
  (globalThis as { sessionStorage?: unknown }).sessionStorage = new Session();
}

// What the provider answers the browser for an authorization this window started.
async function authorize(state: string, verifier: string, redirectUri = "https://account.example/oauth/callback") {
  const challenge = Buffer.from(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier))).toString("base64url");
  sessionStorage.setItem(OAUTH_VERIFIER_KEY, verifier);
  sessionStorage.setItem(OAUTH_STATE_KEY, JSON.stringify({ state, provider: "google", redirectUri, startedAt: "" }));
  const u = new URL(googleEndpoints(double.d.url).authorize);
  u.search = new URLSearchParams({ client_id: "c", redirect_uri: redirectUri, response_type: "code", state, code_challenge: challenge,
    code_challenge_method: "S256" }).toString();
  const res = await fetch(u, { redirect: "manual" });
  return new URL(res.headers.get("location")!).searchParams;
}

const memoryCredentials = (): CredentialStore & { entries: Map<string, string> } => {
  const entries = new Map<string, string>();
  return {
    entries, readPrefix: async (p) => Object.fromEntries([...entries].filter(([k]) => k.startsWith(p))), get: async (k) => entries.get(k) ?? null,
    set: async (k, v) => void entries.set(k, v), remove: async (k) => void entries.delete(k),
  };
};

describe("Google Calendar through the double", () => {
  const verifier = "v".repeat(43) + "-_.~";

  it("takes only the answer to the state it kept, and a code only once", async () => {
    await signedIn();
    const answer = await authorize("native.ferngrove.abcdefghijklmnop1234", verifier);
    const forged = new URLSearchParams(answer);
    forged.set("state", "native.ferngrove.someone-elses-state-0000");
    await expect(finishAuthorization(forged)).rejects.toThrow(STATE_MISMATCH);
    // The kept state went with the refused answer: the right one is refused too now.
    await expect(finishAuthorization(answer)).rejects.toThrow(STATE_MISMATCH);
    const again = await authorize("native.ferngrove.abcdefghijklmnop5678", verifier);
    const tokens = await finishAuthorization(again);
    expect(tokens.accessToken).toMatch(/^gat_/);
    expect(sessionStorage.getItem(OAUTH_VERIFIER_KEY)).toBeNull();
    await authorize("native.ferngrove.abcdefghijklmnop5678", verifier);
    await expect(finishAuthorization(again)).rejects.toThrow("The service could not finish the connection");
  });

  it("connects, reads, writes under the event's ETag, and refreshes a token the provider dropped", async () => {
    await signedIn();
    await double.d.control("POST", "google/events", { summary: "Standup", start: { dateTime: "2027-01-12T09:00:00Z" }, end: { dateTime: "2027-01-12T09:15:00Z" } });
    const tokens = await finishAuthorization(await authorize("native.ferngrove.abcdefghijklmnop9999", verifier));
    const { s } = await ws.open();
    const credentials = memoryCredentials();
    const c = new CalendarConnector({ planning: s.planning, credentials, fetch: (u, i) => fetch(u, i), parseXml: () => { throw new Error("no XML"); },
      profileId: "human", domain: "t", now: () => new Date("2027-01-10T09:00:00Z"),
      google: { refresh: refreshGoogle, apiBase: googleEndpoints(double.d.url).api } });
    const account = await c.connectGoogle(tokens);
    expect(account).toMatchObject({ provider: "google", displayName: "calendar-user@example.test", canWrite: true });
    const [src] = await s.planning.calendarSources.list();
    expect((await s.planning.events.list({ profileId: "human" })).map((e) => e.title)).toEqual(["Standup"]);

    const made = await s.planning.events.create({ title: "Planning", startTime: "2027-01-13T10:00:00.000Z", endTime: "2027-01-13T11:00:00.000Z",
      profileId: "human", sourceId: src.id });
    expect(await c.push()).toMatchObject({ sent: 1 });
    const remoteId = (await s.planning.events.get(made.id))!.remoteEventId!;
    const there = async () => (await double.d.control("GET", "google/events")).items as { id: string; summary: string; etag: string }[];
    expect((await there()).find((e) => e.id === remoteId)?.summary).toBe("Planning");

    // Changed by another client: this device's change is refused.
    const other = (await there()).find((e) => e.id === remoteId)!;
    await fetch(`${googleEndpoints(double.d.url).api}calendars/primary/events/${remoteId}`, {
      method: "PUT", headers: { Authorization: `Bearer ${tokens.accessToken}`, "Content-Type": "application/json", "If-Match": other.etag },
      body: JSON.stringify({ summary: "Planning (theirs)", start: { dateTime: "2027-01-13T10:00:00Z" }, end: { dateTime: "2027-01-13T11:00:00Z" } }),
    });
    await s.planning.events.update(made.id, { title: "Planning (mine)" });
    expect(await c.push()).toMatchObject({ refused: 1 });
    expect((await s.planning.events.get(made.id))!.externalWrite).toMatchObject({ state: "failed", error: GOOGLE_CHANGED });

    // The provider forgets the access token: one refresh through the service, kept in the keychain.
    // Until the refusal is dismissed a read keeps what was written here.
    await c.refresh(account.id);
    expect((await s.planning.events.get(made.id))!.title).toBe("Planning (mine)");
    await s.planning.events.dismissExternalWriteError(made.id);
    await double.d.control("POST", "clock", { offsetMs: 2 * 3600_000 });
    await c.refresh(account.id);
    const kept = JSON.parse(credentials.entries.get(secretKey(account.id))!);
    expect(kept.accessToken).not.toBe(tokens.accessToken);
    expect((await s.planning.events.get(made.id))!.title).toBe("Planning (theirs)");
  });
});
