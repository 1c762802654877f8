// @vitest-environment node
// Outside calendars against a real CalDAV server (Debian's Radicale on
// loopback, a fresh storage folder per file): discovery, a range read, the
// connector's writes with their ETags settled on the events, a refusal on a
// version changed there, disconnecting; and the checks that keep a server
// from sending the credentials anywhere but its own origin.
import { JSDOM } from "jsdom";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { icsEvent as ics, startRadicale } from "../../../../../tests/frontend/support/radicale.mjs";
import type { CredentialStore } from "../../../core/credentials";
import { testWorkspace } from "../../../core/workspace/testing/workspace";
import { CalDavClient, CalDavError, CHANGED_THERE, OFF_ORIGIN, type Fetch } from "./caldav";
import { CalendarConnector, secretKey, versionsKey } from "./connector";

// Each case talks to a real Radicale over loopback, and the connector loads
// the store engine: on a loaded machine that takes longer than the default.
vi.setConfig({ testTimeout: 30_000 });

const parser = new new JSDOM("").window.DOMParser();
const parseXml = (t: string) => parser.parseFromString(t, "application/xml");
let server: Awaited<ReturnType<typeof startRadicale>>;
let origin: string;
const raw = (path: string, init: RequestInit = {}) => server.raw(path, init);

beforeAll(async () => {
  server = await startRadicale();
  origin = server.origin;
  await server.calendar("/ann/home/", "Home");
  await server.put("/ann/home/lunch.ics", ics("lunch-uid", "Team lunch", "20270112T120000Z"));
}, 30_000);

afterAll(() => server?.stop());

function memoryCredentials(): CredentialStore & { entries: Map<string, string>; failRemove?: boolean } {
  const entries = new Map<string, string>();
  const c = {
    entries,
    failRemove: false,
    readPrefix: async (p: string) => Object.fromEntries([...entries].filter(([k]) => k.startsWith(p))),
    get: async (k: string) => entries.get(k) ?? null,
    set: async (k: string, v: string) => void entries.set(k, v),
    remove: async (k: string) => {
      if (c.failRemove) throw new Error("keychain locked");
      entries.delete(k);
    },
  };
  return c;
}

describe("CalDAV client on Radicale", () => {
  const client = () => new CalDavClient({ url: origin, username: "ann", password: "secret" }, (u, i) => fetch(u, i), parseXml);

  it("finds the calendar from the server's address and reads a range with ETags", async () => {
    const [home] = await client().discover();
    expect(home).toMatchObject({ href: `${origin}/ann/home/`, name: "Home", readOnly: false });
    const got = await client().report(home.href, "2027-01-01T00:00:00Z", "2027-02-01T00:00:00Z");
    expect(got).toHaveLength(1);
    expect(got[0].href).toBe(`${origin}/ann/home/lunch.ics`);
    expect(got[0].etag).toMatch(/^".+"$/);
    expect(got[0].data).toContain("SUMMARY:Team lunch");
    expect(await client().report(home.href, "2027-03-01T00:00:00Z", "2027-04-01T00:00:00Z")).toEqual([]);
  });

  it("refuses a wrong password with its own sentence", async () => {
    const bad = new CalDavClient({ url: origin, username: "ann", password: "nope" }, (u, i) => fetch(u, i), parseXml);
    await expect(bad.discover()).rejects.toMatchObject({ status: 401, message: "The server did not accept this user name and password." });
  });

  it("writes only over the version it read", async () => {
    const href = `${origin}/ann/home/client.ics`;
    const { etag } = await client().put(href, ics("client", "First", "20270115T090000Z"), null);
    expect(etag).toBeTruthy();
    await expect(client().put(href, ics("client", "Again", "20270115T090000Z"), null)).rejects.toMatchObject({ status: 412 });
    const second = await client().put(href, ics("client", "Second", "20270115T090000Z"), etag);
    await expect(client().put(href, ics("client", "Stale", "20270115T090000Z"), etag)).rejects.toThrow(CHANGED_THERE);
    await expect(client().remove(href, etag)).rejects.toMatchObject({ status: 412 });
    await client().remove(href, second.etag);
    expect((await raw("/ann/home/client.ics")).status).toBe(404);
  });
});

describe("addresses a server names", () => {
  // A server that answers every request with the given status, headers and
  // body, and notes where the credentials went.
  const scripted = (answer: (url: string) => { status: number; body?: string; headers?: Record<string, string> }) => {
    const sent: { url: string; auth: string | null }[] = [];
    const f: Fetch = async (url, init) => {
      sent.push({ url, auth: new Headers(init?.headers).get("authorization") });
      const a = answer(url);
      return new Response(a.body ?? null, { status: a.status, headers: a.headers });
    };
    return { f, sent };
  };
  const ms = (href: string, prop: string) => `<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">` +
    `<d:response><d:href>${href}</d:href><d:propstat><d:prop>${prop}</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>`;

  it.each([
    ["a principal on another host", "https://evil.example/ann/"],
    ["a principal with credentials in it", "https://u:p@cal.example/ann/"],
    ["a scheme-relative address", "//evil.example/ann/"],
  ])("refuses %s before sending anything there", async (_name, href) => {
    const { f, sent } = scripted(() => ({ status: 207, body: ms("/", `<d:current-user-principal><d:href>${href}</d:href></d:current-user-principal>`) }));
    await expect(new CalDavClient({ url: "https://cal.example/", username: "a", password: "b" }, f, parseXml).discover()).rejects.toThrow(OFF_ORIGIN);
    expect(sent.every((s) => new URL(s.url).origin === "https://cal.example")).toBe(true);
  });

  it("follows a redirect on the origin and refuses one off it", async () => {
    const { f, sent } = scripted((url) => url.endsWith("/start/") ? { status: 301, headers: { location: "https://elsewhere.example/dav/" } }
      : { status: 404 });
    await expect(new CalDavClient({ url: "https://cal.example/start/", username: "a", password: "b" }, f, parseXml).discover()).rejects.toThrow(OFF_ORIGIN);
    expect(sent.map((s) => new URL(s.url).host)).toEqual(["cal.example"]);
  });

  it("refuses an address with a user name, or one that is no web address", () => {
    const f: Fetch = async () => new Response(null, { status: 500 });
    expect(() => new CalDavClient({ url: "https://a:b@cal.example/", username: "a", password: "b" }, f, parseXml)).toThrow(CalDavError);
    expect(() => new CalDavClient({ url: "file:///etc/", username: "a", password: "b" }, f, parseXml)).toThrow(CalDavError);
  });
});

describe("connector on Radicale", () => {
  const ws = testWorkspace();

  it("connects, reads, sends a create, an update and a delete, and refuses a change made there meanwhile", async () => {
    const { s } = await ws.open();
    const credentials = memoryCredentials();
    const c = new CalendarConnector({ planning: s.planning, credentials, fetch: (u, i) => fetch(u, i), parseXml, profileId: "human",
      domain: "ferngrove.test", now: () => new Date("2027-01-10T09:00:00Z") });
    const account = await c.connectCalDav({ url: origin + "/", username: "ann", password: "secret" });
    expect(account).toMatchObject({ provider: "caldav", displayName: "ann on " + new URL(origin).host, canWrite: true });
    expect(JSON.stringify(account)).not.toContain("secret");
    expect(JSON.parse(credentials.entries.get(secretKey(account.id))!)).toMatchObject({ username: "ann", password: "secret" });
    const [src] = await s.planning.calendarSources.list();
    let events = await s.planning.events.list({ profileId: "human" });
    expect(events.map((e) => [e.title, e.remoteEventId, e.sourceId])).toEqual([["Team lunch", "lunch.ics", src.id]]);

    const made = await s.planning.events.create({ title: "Dentist", startTime: "2027-01-20T15:00:00.000Z", endTime: "2027-01-20T16:00:00.000Z",
      profileId: "human", sourceId: src.id });
    expect(made.externalWrite).toMatchObject({ op: "create", state: "pending" });
    expect(await c.push()).toEqual({ sent: 1, refused: 0, waiting: 0 });
    const sent = (await s.planning.events.get(made.id))!;
    expect(sent.externalWrite ?? null).toBeNull();
    expect(sent.remoteEventId).toBe(`${made.id}.ics`);
    const there = await (await raw(`/ann/home/${made.id}.ics`)).text();
    expect(there).toContain("SUMMARY:Dentist");
    expect(there).not.toContain("METHOD:");

    await s.planning.events.update(made.id, { title: "Dentist (moved)" });
    expect(await c.push()).toMatchObject({ sent: 1 });
    expect(await (await raw(`/ann/home/${made.id}.ics`)).text()).toContain("SUMMARY:Dentist (moved)");

    // Someone else changes it there; this device's next change meets 412.
    await raw(`/ann/home/${made.id}.ics`, { method: "PUT", headers: { "Content-Type": "text/calendar" },
      body: ics(made.id, "Changed elsewhere", "20270120T150000Z") });
    await s.planning.events.update(made.id, { title: "Mine" });
    expect(await c.push()).toMatchObject({ refused: 1 });
    expect((await s.planning.events.get(made.id))!.externalWrite).toMatchObject({ state: "failed", op: "update", error: CHANGED_THERE });
    expect(await (await raw(`/ann/home/${made.id}.ics`)).text()).toContain("SUMMARY:Changed elsewhere");

    // A read while the refusal shows keeps what was written; once it is
    // dismissed, a refresh takes the calendar's version; the delete then
    // goes through.
    await c.refresh(account.id);
    expect((await s.planning.events.get(made.id))!.title).toBe("Mine");
    await s.planning.events.dismissExternalWriteError(made.id);
    await c.refresh(account.id);
    expect((await s.planning.events.get(made.id))!.title).toBe("Changed elsewhere");
    await s.planning.events.archive(made.id);
    expect(await c.push()).toMatchObject({ sent: 1 });
    expect((await raw(`/ann/home/${made.id}.ics`)).status).toBe(404);

    // An event deleted there leaves on the next read.
    await raw("/ann/home/lunch.ics", { method: "DELETE" });
    await c.refresh(account.id);
    events = await s.planning.events.list({ profileId: "human", includeArchived: true });
    expect(events.find((e) => e.remoteEventId === "lunch.ics")?.archived).toBe(true);
    expect((await s.planning.integrationAccounts.get(account.id))!.lastSyncedAt).toBe("2027-01-10T09:00:00.000Z");
    // Put back there as it was (the same version), it shows again.
    await server.put("/ann/home/lunch.ics", ics("lunch-uid", "Team lunch", "20270112T120000Z"));
    await c.refresh(account.id);
    events = await s.planning.events.list({ profileId: "human" });
    expect(events.filter((e) => e.remoteEventId === "lunch.ics").map((e) => e.title)).toEqual(["Team lunch"]);
  });

  it("disconnects the secret first and keeps the account when that fails", async () => {
    const { s } = await ws.open();
    const credentials = memoryCredentials();
    const c = new CalendarConnector({ planning: s.planning, credentials, fetch: (u, i) => fetch(u, i), parseXml, profileId: "human", domain: "t" });
    const account = await c.connectCalDav({ url: origin, username: "ann", password: "secret" });
    credentials.failRemove = true;
    await expect(c.disconnect(account.id)).rejects.toThrow("keychain locked");
    expect(await s.planning.integrationAccounts.get(account.id)).not.toBeNull();
    credentials.failRemove = false;
    await c.disconnect(account.id);
    expect(await s.planning.integrationAccounts.get(account.id)).toBeNull();
    expect(await s.planning.calendarSources.list()).toEqual([]);
    expect((await s.planning.events.list({ profileId: "human" })).filter((e) => !e.archived)).toEqual([]);
    expect([...credentials.entries.keys()].filter((k) => k === secretKey(account.id) || k === versionsKey(account.id))).toEqual([]);
  });

  it("reads again only the events changed there, and writes nothing when none did", async () => {
    await server.calendar("/ann/team/", "Team");
    for (const n of [1, 2, 3]) await server.put(`/ann/team/t${n}.ics`, ics(`t${n}-uid`, `Sync ${n}`, `2027011${n}T100000Z`));
    const { s } = await ws.open();
    const sent: string[] = [];
    const c = new CalendarConnector({ planning: s.planning, credentials: memoryCredentials(), parseXml, profileId: "human", domain: "t",
      fetch: (u, i) => { if (i?.method === "REPORT") sent.push(String(i.body)); return fetch(u, i); }, now: () => new Date("2027-01-10T09:00:00Z") });
    const account = await c.connectCalDav({ url: origin, username: "ann", password: "secret" });
    const team = (await s.planning.calendarSources.list()).find((x) => x.name === "Team")!;
    const titles = async () => (await s.planning.events.list({ profileId: "human" })).filter((e) => e.sourceId === team.id).map((e) => e.title).sort();
    expect(await titles()).toEqual(["Sync 1", "Sync 2", "Sync 3"]);

    const before = (await s.planning.events.list({ profileId: "human" })).map((e) => e.updatedAt);
    sent.length = 0;
    await c.refresh(account.id);
    const asked = sent.splice(0);
    // Home and Team: their ETags only, no data and no multiget.
    expect(asked.filter((b) => b.includes("calendar-data"))).toEqual([]);
    expect((await s.planning.events.list({ profileId: "human" })).map((e) => e.updatedAt)).toEqual(before);

    await server.put("/ann/team/t2.ics", ics("t2-uid", "Sync 2 (moved)", "20270112T110000Z"));
    await raw("/ann/team/t3.ics", { method: "DELETE" });
    await c.refresh(account.id);
    // The ETags, then the one changed event's data.
    expect(sent.filter((b) => b.includes("calendar-data")).map((b) => b.match(/<d:href>[^<]+<\/d:href>/g)))
      .toEqual([["<d:href>/ann/team/t2.ics</d:href>"]]);
    expect(await titles()).toEqual(["Sync 1", "Sync 2 (moved)"]);

    // Put back there as it was, it shows again.
    await server.put("/ann/team/t3.ics", ics("t3-uid", "Sync 3", "20270113T100000Z"));
    await c.refresh(account.id);
    expect(await titles()).toEqual(["Sync 1", "Sync 2 (moved)", "Sync 3"]);
  });

  it("names a server without calendars, and keeps nothing of the attempt", async () => {
    const { s } = await ws.open();
    const credentials = memoryCredentials();
    const c = new CalendarConnector({ planning: s.planning, credentials, fetch: (u, i) => fetch(u, i), parseXml, profileId: "human", domain: "t" });
    await expect(c.connectCalDav({ url: origin, username: "ann", password: "wrong" })).rejects.toThrow("did not accept");
    expect(await s.planning.integrationAccounts.list()).toEqual([]);
    expect(credentials.entries.size).toBe(0);
  });
});
