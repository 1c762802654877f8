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
import { CalDavClient, CalDavError, CHANGED_THERE, DOCTYPE_REFUSED, NOT_MULTISTATUS, NOT_WELL_FORMED, OFF_ORIGIN, onOrigin, type Fetch } from "./caldav";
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

  it.each([
    "/ann/work/e1.ics", "/ann/work/a%20b.ics", "/ann/work/%zz.ics", "/ann/work/x@y:z;w=1,2.ics", "/ann/./work/e1.ics",
    "/ann/work/../e1.ics", "/ann/work/%2e%2E/e1.ics", "/ann/work/..", "/ann/work/a b.ics", "/ann/work/é.ics", "/ann/work/e1.ics?x=1",
    "/ann/work/e1.ics#f", "/ann\\work/e1.ics", "/ann/work/{x}.ics", "/ann/work/\"q\".ics", "e1.ics", "../e1.ics",
  ])("names %s as the URL parser resolves it", (href) => {
    const client = new CalDavClient({ url: "https://cal.example/ann/", username: "a", password: "b" }, async () => new Response(null), parseXml);
    const base = "https://cal.example/ann/work/";
    expect(onOrigin(href, base, client.origin)).toBe(new URL(href, base).href.replace(/#.*$/, ""));
  });

  it("refuses an address with a user name, or one that is no web address", () => {
    const f: Fetch = async () => new Response(null, { status: 500 });
    expect(() => new CalDavClient({ url: "https://a:b@cal.example/", username: "a", password: "b" }, f, parseXml)).toThrow(CalDavError);
    expect(() => new CalDavClient({ url: "file:///etc/", username: "a", password: "b" }, f, parseXml)).toThrow(CalDavError);
  });
});

describe("answers that are not a well-formed multistatus", () => {
  const response = (n: number) => `<d:response><d:href>/cal/e${n}.ics</d:href><d:propstat><d:prop><d:getetag>"${n}"</d:getetag>` +
    `<c:calendar-data>BEGIN:VCALENDAR</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>`;
  const head = `<?xml version="1.0"?><d:multistatus xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav">`;
  const whole = `${head}${response(1)}${response(2)}</d:multistatus>`;
  // What WebKit's parser hands back for a document cut short: the part
  // read, with its report put first in the root.
  const webkitCut = () => parseXml(`${head}<parsererror xmlns="http://www.w3.org/1999/xhtml">Premature end of data</parsererror>${response(1)}</d:multistatus>`);
  const laughs = `<?xml version="1.0"?><!DOCTYPE d:multistatus [<!ENTITY a "aaaaaaaaaa">` +
    Array.from({ length: 8 }, (_, i) => `<!ENTITY ${"bcdefghi"[i]} "${`&${"abcdefgh"[i]};`.repeat(10)}">`).join("") +
    `]><d:multistatus xmlns:d="DAV:"><d:response><d:href>&i;</d:href></d:response></d:multistatus>`;
  it.each([
    ["an answer cut short", whole.slice(0, whole.length - 40), parseXml, NOT_WELL_FORMED],
    ["an answer cut short, as WebKit reads it", whole.slice(0, whole.length - 40), webkitCut, NOT_WELL_FORMED],
    ["crossed tags", `${head}<d:response><d:href>/cal/e1.ics</d:response></d:href></d:multistatus>`, parseXml, NOT_WELL_FORMED],
    ["entities that would expand a billion times", laughs, parseXml, DOCTYPE_REFUSED],
    ["a document type of any kind", `<?xml version="1.0"?><!DOCTYPE d:multistatus>${whole.slice(21)}`, parseXml, DOCTYPE_REFUSED],
    ["a document type after comments and blanks", `\ufeff<?xml version="1.0"?>\n<!-- a -->\n<?pi x?><!-- <b> --><!doctype x SYSTEM "file:///etc/passwd">${whole.slice(21)}`,
      parseXml, DOCTYPE_REFUSED],
    ["a document type inside the root", `${head}<!DOCTYPE x>${response(1)}</d:multistatus>`, parseXml, NOT_WELL_FORMED],
    ["a document of another kind", `<?xml version="1.0"?><html><body>Service unavailable</body></html>`, parseXml, NOT_MULTISTATUS],
    ["a multistatus in no namespace", `<multistatus><response/></multistatus>`, parseXml, NOT_MULTISTATUS],
  ])("refuses %s", async (_what, body, parse, message) => {
    const f: Fetch = async () => new Response(body, { status: 207 });
    const client = new CalDavClient({ url: "https://cal.example/", username: "a", password: "b" }, f, parse as typeof parseXml);
    await expect(client.report("https://cal.example/cal/", "2027-01-01T00:00:00Z", "2027-02-01T00:00:00Z")).rejects.toThrow(message);
  });

  it("reads the whole answer, with markup inside its texts", async () => {
    const f: Fetch = async () => new Response(`${whole.slice(0, 21)}<!-- a --><?pi?>\n${whole.slice(21).replace("BEGIN:VCALENDAR", "<![CDATA[<!DOCTYPE x> & <!ENTITY]]>")}`,
      { status: 207 });
    const got = await new CalDavClient({ url: "https://cal.example/", username: "a", password: "b" }, f, parseXml)
      .report("https://cal.example/cal/", "2027-01-01T00:00:00Z", "2027-02-01T00:00:00Z");
    expect(got.map((r) => [r.href, r.etag, r.data])).toEqual([["https://cal.example/cal/e1.ics", '"1"', "<!DOCTYPE x> & <!ENTITY"],
      ["https://cal.example/cal/e2.ics", '"2"', "BEGIN:VCALENDAR"]]);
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

  it("keeps each calendar's versions apart where two hold a resource of the same name, and takes over those an older build kept", async () => {
    const two = await startRadicale();
    try {
      await two.calendar("/ann/a/", "A");
      await two.calendar("/ann/b/", "B");
      await two.put("/ann/a/same.ics", ics("a-uid", "In A", "20270112T090000Z"));
      await two.put("/ann/b/same.ics", ics("b-uid", "In B", "20270113T090000Z"));
      await two.put("/ann/a/only.ics", ics("only-uid", "Only in A", "20270114T090000Z"));
      const { s } = await ws.open();
      const credentials = memoryCredentials();
      const c = new CalendarConnector({ planning: s.planning, credentials, fetch: (u, i) => fetch(u, i), parseXml, profileId: "human",
        domain: "t", now: () => new Date("2027-01-10T09:00:00Z") });
      const account = await c.connectCalDav({ url: two.origin, username: "ann", password: "secret" });
      const byTitle = async () => new Map((await s.planning.events.list({ profileId: "human" })).map((e) => [e.title, e]));
      const there = async (path: string) => (await two.raw(path)).text();
      // What each calendar has now, as a plain listing of ETags reads it.
      const client = new CalDavClient({ url: two.origin, username: "ann", password: "secret" }, (u, i) => fetch(u, i), parseXml);
      const etags = async (cal: string) => Object.fromEntries((await client.report(`${two.origin}${cal}`, "2027-01-01T00:00:00Z",
        "2027-02-01T00:00:00Z", { data: false })).map((r) => [r.href.split("/").pop(), r.etag]));
      const keptFor = (cal: string) => {
        const kept = JSON.parse(credentials.entries.get(versionsKey(account.id))!) as { format: number; calendars: [string, [string, string][]][] };
        expect(kept.format).toBe(2);
        return Object.fromEntries(kept.calendars.find(([at]) => at === `${two.origin}${cal}`)![1].map(([name, etag]) => [name, etag]));
      };
      expect(keptFor("/ann/a/")).toEqual(await etags("/ann/a/"));
      expect(keptFor("/ann/b/")).toEqual(await etags("/ann/b/"));

      // Both same-named events changed here: each goes with its own If-Match.
      let events = await byTitle();
      await s.planning.events.update(events.get("In A")!.id, { title: "In A edited" });
      await s.planning.events.update(events.get("In B")!.id, { title: "In B edited" });
      expect(await c.push()).toEqual({ sent: 2, refused: 0, waiting: 0 });
      expect(await there("/ann/a/same.ics")).toContain("SUMMARY:In A edited");
      expect(await there("/ann/b/same.ics")).toContain("SUMMARY:In B edited");

      // The versions as an older build kept them: by name alone, the
      // same-named one as last read (B's).
      const [a, b] = [await etags("/ann/a/"), await etags("/ann/b/")];
      credentials.entries.set(versionsKey(account.id), JSON.stringify({
        "same.ics": { etag: b["same.ics"], uid: "b-uid", events: 1 }, "only.ics": { etag: a["only.ics"], uid: "only-uid", events: 1 } }));
      // A change made there meanwhile: the kept ETag still guards it.
      await two.put("/ann/a/only.ics", ics("only-uid", "Changed there", "20270114T090000Z"));
      events = await byTitle();
      await s.planning.events.update(events.get("Only in A")!.id, { title: "Mine" });
      expect(await c.push()).toMatchObject({ sent: 0, refused: 1 });
      expect(await there("/ann/a/only.ics")).toContain("SUMMARY:Changed there");
      await s.planning.events.dismissExternalWriteError(events.get("Only in A")!.id);
      // The next read sets each calendar's own versions, in the new form.
      await c.refresh(account.id);
      expect(keptFor("/ann/a/")).toEqual(await etags("/ann/a/"));
      expect(keptFor("/ann/b/")).toEqual(await etags("/ann/b/"));
      events = await byTitle();
      expect([...events.keys()].sort()).toEqual(["Changed there", "In A edited", "In B edited"]);
      await s.planning.events.update(events.get("In A edited")!.id, { title: "In A again" });
      expect(await c.push()).toEqual({ sent: 1, refused: 0, waiting: 0 });
      expect(await there("/ann/a/same.ics")).toContain("SUMMARY:In A again");
    } finally {
      two.stop();
    }
  });

  it("keeps the time of the last read that went through when an import fails", async () => {
    const own = await startRadicale();
    try {
      await own.calendar("/ann/home/", "Home");
      await own.put("/ann/home/a.ics", ics("a-uid", "First", "20270112T090000Z"));
      const { s } = await ws.open();
      const credentials = memoryCredentials();
      const deps = { planning: s.planning, credentials, fetch: ((u, i) => fetch(u, i)) as Fetch, parseXml, profileId: "human", domain: "t" };
      const account = await new CalendarConnector({ ...deps, now: () => new Date("2027-01-10T09:00:00Z") })
        .connectCalDav({ url: own.origin, username: "ann", password: "secret" });
      await own.put("/ann/home/b.ics", ics("b-uid", "Second", "20270113T090000Z"));
      const failing = new CalendarConnector({ ...deps, now: () => new Date("2027-01-11T09:00:00Z"),
        planning: { ...s.planning, events: { ...s.planning.events, importCalendar: async () => { throw new Error("disk full"); } } } });
      await expect(failing.refresh(account.id)).rejects.toThrow("disk full");
      expect(await s.planning.integrationAccounts.get(account.id))
        .toMatchObject({ status: "needs-attention", lastError: "disk full", lastSyncedAt: "2027-01-10T09:00:00.000Z" });
      await new CalendarConnector({ ...deps, now: () => new Date("2027-01-12T09:00:00Z") }).refresh(account.id);
      expect(await s.planning.integrationAccounts.get(account.id))
        .toMatchObject({ status: "connected", lastError: null, lastSyncedAt: "2027-01-12T09:00:00.000Z" });
      expect((await s.planning.events.list({ profileId: "human" })).map((e) => e.title).sort()).toEqual(["First", "Second"]);
    } finally {
      own.stop();
    }
  });
});
