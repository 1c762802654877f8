import { beforeEach, describe, expect, it } from "vitest";
import { SIGN_IN_CONFIRM_TEXT, unsupportedLinkText, browserDeliveryDeps, clearSignInStarted, deepLinkRoute, deliverDeepLink, setSignInConfirm, type DeliveryDeps } from "./deepLinks";
import { relayTarget } from "../relay";
import { NATIVE_AUTH_DELIVERY_KEY } from "../keys";
import { MemoryStorage } from "../memoryStorage";

const ROOM = "abcdefghijklmn23";
const FRAG43 = "A".repeat(40) + "-_9";

describe("deep-link grammar", () => {
  it.each([
    [`ferngrove://app/rooms/${ROOM}#secret`, `/rooms/${ROOM}#secret`],
    [`ferngrove-dev://app/rooms/${ROOM}`, `/rooms/${ROOM}`],
    [`ferngrove://app/rooms/${ROOM.slice(1)}#s`, null],
    [`ferngrove://app/rooms/${ROOM}a#s`, null],
    [`ferngrove://app/rooms/ABCDEFGHIJKLMN23`, null],
    [`ferngrove://app/rooms/abcdefghijklmn01`, null],
    [`ferngrove://app/rooms/abcdefghijklmn89`, null],
    ["ferngrove://app/auth?code=123", "/auth?code=123"],
    ["ferngrove-mobile://app/auth", "/auth"],
    ["ferngrove://app/oauth/callback?code=a&state=b", "/oauth/callback?code=a&state=b"],
    [`ferngrove://app/connect?link=x#${FRAG43}`, `/connect?link=x#${FRAG43}`],
    [`ferngrove://app/connect?link=x#${FRAG43.slice(1)}`, "/connect?link=x"],
    [`ferngrove://app/connect?link=x#${FRAG43}A`, "/connect?link=x"],
    [`ferngrove://app/connect?link=x#${"A".repeat(42)}+`, "/connect?link=x"],
    ["ferngrove://evil/auth?code=1", null],
    ["https://app/auth?code=1", null],
    ["other://app/auth?code=1", null],
    ["ferngrove://app/settings", null],
    ["ferngrove://app/auth/device", null],
    ["not a url", null],
    ["", null],
  ])("%s → %s", (url, route) => {
    expect(deepLinkRoute(url)).toBe(route);
  });
});

describe("a link the app cannot open", () => {
  it.each([
    ["ferngrove://app/settings?key=secret#frag", "Ferngrove cannot open this link: ferngrove://app/settings"],
    ["ferngrove:bogus", "Ferngrove cannot open this link: ferngrove:bogus"],
    ["ferngrove://", "Ferngrove cannot open this link: ferngrove:"],
    ["not a url", "Ferngrove cannot open this link."],
  ])("%s", (url, text) => {
    expect(unsupportedLinkText(url)).toBe(text);
  });
});

describe("deep-link delivery", () => {
  let session: MemoryStorage;
  let navigations: string[];
  let current: string;
  let confirmed: boolean;
  let asked: number;
  const deps = (): DeliveryDeps => ({
    currentRoute: () => current,
    navigate: (r) => { navigations.push(r); },
    confirmSignIn: () => { asked++; return confirmed; },
  });
  beforeEach(() => {
    session = new MemoryStorage();
    (globalThis as Record<string, unknown>).sessionStorage = session;
    navigations = [];
    current = "/";
    confirmed = true;
    asked = 0;
  });

  it("a sign-in link navigates once per browsing session; a different code again", async () => {
    expect(await deliverDeepLink("ferngrove://app/auth?code=1", deps())).toBe(true);
    expect(await deliverDeepLink("ferngrove://app/auth?code=1", deps())).toBe(true);
    expect(navigations).toEqual(["/auth?code=1"]);
    const first = session.getItem(NATIVE_AUTH_DELIVERY_KEY);
    expect(first).toMatch(/^[0-9a-f]{64}$/);
    await deliverDeepLink("ferngrove://app/auth?code=2", deps());
    expect(navigations).toEqual(["/auth?code=1", "/auth?code=2"]);
    expect(session.getItem(NATIVE_AUTH_DELIVERY_KEY)).not.toBe(first);
  });

  it("a sign-in link the user does not confirm is dropped and leaves no marker", async () => {
    confirmed = false;
    expect(await deliverDeepLink("ferngrove://app/auth?token=abc", deps())).toBe(false);
    expect(navigations).toEqual([]);
    expect(session.getItem(NATIVE_AUTH_DELIVERY_KEY)).toBeNull();
  });

  it("room and connect links are never de-duplicated nor confirmed", async () => {
    const room = `ferngrove://app/rooms/${ROOM}#k`;
    await deliverDeepLink(room, deps());
    await deliverDeepLink(room, deps());
    expect(navigations).toEqual([`/rooms/${ROOM}#k`, `/rooms/${ROOM}#k`]);
    expect(asked).toBe(0);
  });

  it("a link to the current route counts as handled without navigating", async () => {
    current = "/connect?link=x";
    expect(await deliverDeepLink("ferngrove://app/connect?link=x", deps())).toBe(true);
    expect(navigations).toEqual([]);
  });

  it("a refused link is not handled", async () => {
    expect(await deliverDeepLink("ferngrove://app/rooms/short", deps())).toBe(false);
  });

  it("a navigation that throws removes the marker it set", async () => {
    const d = deps();
    d.navigate = () => { throw new Error("blocked"); };
    await expect(deliverDeepLink("ferngrove://app/oauth/callback?code=z", d)).rejects.toThrow("blocked");
    expect(session.getItem(NATIVE_AUTH_DELIVERY_KEY)).toBeNull();
  });
});

describe("sign-in relay state", () => {
  const S16 = "abcDEF0123456789";
  it.each([
    ["/oauth/callback", `?state=native.ferngrove.${S16}&code=C`, `ferngrove://app/oauth/callback?code=C&state=native.ferngrove.${S16}`],
    ["/oauth/callback", `?error=denied&state=native.ferngrove-mobile.${S16}-x`, `ferngrove-mobile://app/oauth/callback?state=native.ferngrove-mobile.${S16}-x&error=denied`],
    ["/oauth/callback", `?state=native.ferngrove-dev.${S16}&code=C`, null],
    ["/oauth/callback", `?state=native.ferngrove.${S16.slice(1)}&code=C`, null],
    ["/oauth/callback", `?state=native.ferngrove.${S16}_&code=C`, null],
    ["/oauth/callback", "?state=web.abc&code=C", null],
    ["/oauth/callback/", `?state=native.ferngrove.${S16}`, null],
    ["/auth", `?state=native.ferngrove.${S16}`, null],
  ])("%s%s → %s", (path, search, target) => {
    expect(relayTarget(path, search)).toBe(target);
  });
});

describe("asking about a sign-in link", () => {
  it("asks through the application's dialog, never the page's confirm; refuses while none is installed", async () => {
    let pageConfirm = 0;
    (globalThis as Record<string, unknown>).window = { confirm: () => { pageConfirm++; return true; } };
    clearSignInStarted();
    expect(await browserDeliveryDeps().confirmSignIn("/auth?token=t")).toBe(false);
    const asked: string[] = [];
    setSignInConfirm(async (text) => { asked.push(text); return true; });
    expect(await browserDeliveryDeps().confirmSignIn("/auth?token=t")).toBe(true);
    expect(asked).toEqual([SIGN_IN_CONFIRM_TEXT]);
    expect(pageConfirm).toBe(0);
  });
});

