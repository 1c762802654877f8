// The sign-in method clients against the service double: what each sends,
// and the texts of their failures.
import { afterAll, beforeAll, beforeEach, expect, test } from "vitest";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { installAuthSession } from "../api/client";
import { setRateLimitClockForTesting } from "../api/rateLimit";
import { SYNC_URL_KEY } from "../storage/keys";
import { SignInSession } from "./manager";
import {
  approveDevice, linkProvider, providerSignIn, sendMagicLink, sendPhoneCode, signInMethods, verifyEmailCode, verifyPhoneCode,
} from "./methods";
import { MemorySecrets, MemoryStorage, installCookieJar, testDevice } from "./testkit";

let d: RunningDouble;
const requests = async (path: string) => (await d.control("GET", `requests?path=${path}`)).requests.length;

beforeAll(async () => { d = await startDouble(["--strict", "--control"]); });
afterAll(() => d.stop());
beforeEach(async () => {
  const page = new MemoryStorage();
  (globalThis as { localStorage?: unknown }).localStorage = page;
  page.setItem(SYNC_URL_KEY, d.url);
  await d.control("POST", "reset");
  setRateLimitClockForTesting(null);
  installCookieJar();
});

const session = (n = 1) => new SignInSession({ mode: "token", store: new MemorySecrets(), device: () => testDevice(n, "native") });

test("e-mail: the address goes trimmed; the typed code signs in however it was spaced", async () => {
  await sendMagicLink("  Ann@X.test ", "desktop");
  const [m] = (await d.control("GET", "outbox?to=ann@x.test")).messages;
  const spaced = `${m.code.slice(0, 4).toLowerCase()} - ${m.code.slice(4)}`;
  const s = session();
  expect((await verifyEmailCode(s, spaced)).email).toBe("ann@x.test");
});

test("a code that could not be sent names the address it tried and where to change it", async () => {
  const cases: [string, () => Promise<unknown>, string][] = [
    ["a service that fails", () => d.control("POST", "faults", { path: "/api/v2/auth/magic-link", status: 500 }),
      `Could not send the sign-in code: the service at ${d.url} answered 500. Check the address under "Service address", then try again.`],
    ["no service at the address", async () => localStorage.setItem(SYNC_URL_KEY, "http://127.0.0.1:9"),
      `Could not send the sign-in code: no Ferngrove service answered at http://127.0.0.1:9. Check the address under "Service address", then try again.`],
  ];
  for (const [, arrange, text] of cases) {
    await arrange();
    await expect(sendMagicLink("ann@x.test", "desktop")).rejects.toThrow(text);
  }
  localStorage.setItem(SYNC_URL_KEY, d.url);
  await expect(sendMagicLink("not an address", "desktop")).rejects.toThrow("Enter a valid e-mail address.");
});

test("the bot-check token travels in the body", async () => {
  await d.control("POST", "config", { botCheck: true });
  await expect(sendMagicLink("bot@x.test", "web")).rejects.toThrow("The bot check did not pass. Please try again.");
  const { token } = await d.control("POST", "bot-check/token");
  await sendMagicLink("bot@x.test", "web", token);
});

test("phone: a code under 4 characters is never sent", async () => {
  await sendPhoneCode("+44 1234 567890");
  const [sms] = (await d.control("GET", "outbox?to=%2B441234567890")).messages;
  const s = session();
  await expect(verifyPhoneCode(s, "+441234567890", "123", "v2")).rejects.toThrow("Enter the whole code from the text message.");
  expect(await requests("/api/v2/auth/phone/verify")).toBe(0);
  expect((await verifyPhoneCode(s, "+441234567890", sms.code, "v2")).accountId).toMatch(/^acc_/);
});

test("providers: a verified id token signs in; linking it to a second account is refused; the methods list shows both kinds", async () => {
  const google = (await d.control("POST", "idp/token", { provider: "google", email: "g@x.test", sub: "g1" })).id_token;
  const a = session(1);
  await providerSignIn(a, "google", google, "v2");
  const forged = google.replace(/.$/, (c: string) => (c === "A" ? "B" : "A"));
  await expect(providerSignIn(session(2), "google", forged, "v1")).rejects.toThrow("The sign-in provider's answer could not be verified.");

  const b = session(3);
  await b.verifyMagicLink(await (async () => {
    await sendMagicLink("b@x.test", "desktop");
    return (await d.control("GET", "outbox?to=b@x.test")).messages[0].code;
  })());
  const uninstall = installAuthSession(b);
  try {
    await expect(linkProvider("google", google)).rejects.toThrow("This sign-in method is already linked to another account.");
    const apple = (await d.control("POST", "idp/token", { provider: "apple", email: "b@x.test", sub: "a1" })).id_token;
    await linkProvider("apple", apple);
    expect((await signInMethods()).map((m) => m.kind).sort()).toEqual(["apple", "email"]);
    const challenge = "c".repeat(43);
    expect(await approveDevice(challenge, "cli")).toMatchObject({ expiresIn: 300 });
    await d.control("POST", "faults", { method: "GET", path: "/api/v1/auth/credentials", status: 503 });
    await expect(signInMethods()).rejects.toThrow("Could not load sign-in methods (503)");
    await d.control("POST", "devices/remove", { deviceId: b.getIdentity()!.deviceId });
    await d.control("POST", "faults", { path: "/api/v1/auth/google", status: 401 });
    await expect(linkProvider("google", google)).rejects.toThrow("Your session has expired. Sign in again to link this method.");
  } finally {
    uninstall();
  }
});
