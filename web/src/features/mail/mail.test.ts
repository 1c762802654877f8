import { describe, expect, it, vi } from "vitest";
import type { CredentialStore } from "../../core/credentials";
import { canConnect, connectAccount, loadAccount, removeAccount, requestFor, PASSWORD_MISSING, NOT_CONNECTED } from "./account";
import { mailClient, mailError, type MailListPage, type MailSummary } from "./client";
import { Inbox, REFRESH_AFTER_MS } from "./inbox";
import { buildRow, dateLabel, listingOf, mergeFirstPage, mergeOlderPage, updatedLabel } from "./rows";

const summary = (uid: number, patch: Partial<MailSummary> = {}): MailSummary => ({
  uid, from: "A <a@x.test>", fromAddress: "a@x.test", messageId: `m${uid}`, isList: false, isBulk: false,
  subject: `S${uid}`, date: new Date(Date.UTC(2026, 0, 1, 0, 0, uid)).toISOString(), snippet: "", seen: false, ...patch,
});
const page = (uids: number[], over: Partial<MailListPage> = {}): MailListPage => ({
  messages: uids.map((u) => summary(u)), total: 100, uidValidity: 7, hasOlder: true, ...over,
});

describe("rows", () => {
  it.each([
    ['"Doe, Jane" <Jane@X.test>, b@y.test', "", "Doe, Jane", "jane@x.test"],
    ["<only@x.test>", "", "only@x.test", "only@x.test"],
    ["plain@x.test", "", "plain@x.test", "plain@x.test"],
    ["Undisclosed recipients", "", "Undisclosed recipients", "undisclosed recipients"],
    ["", "", "Unknown sender", "unknown sender"],
    ["Name <n@x.test>", " Real@X.test ", "Name", "real@x.test"],
  ])("from %j", (from, fromAddress, sender, senderId) => {
    const row = buildRow(summary(1, { from, fromAddress }));
    expect([row.sender, row.senderId]).toEqual([sender, senderId]);
  });

  it("defaults and subject", () => {
    const row = buildRow({ uid: 3, from: "a@x.test", subject: "  ", date: "not a date", snippet: "s", seen: true });
    expect(row).toMatchObject({ subject: "(no subject)", date: null, dateLabel: "", messageId: "", isList: false, isBulk: false, unread: false });
  });

  it("labels dates by age", () => {
    const now = new Date(2026, 5, 15, 12, 0);
    const l = (d: Date) => dateLabel(d, now, "en-US");
    expect(l(new Date(2026, 5, 15, 9, 5))).toBe("9:05 AM");
    expect(l(new Date(2026, 5, 9, 9, 5))).toBe("Tue");
    expect(l(new Date(2026, 5, 8, 23, 0))).toBe("Jun 8");
    expect(l(new Date(2025, 5, 8))).toBe("Jun 8, 2025");
  });

  it("orders by date, a missing one as the oldest, then uid", () => {
    const l = listingOf({ messages: [summary(1), summary(2, { date: "" }), summary(3, { date: summary(1).date }), summary(4)], total: 4, uidValidity: 1, hasOlder: false });
    expect(l.rows.map((r) => r.uid)).toEqual([4, 3, 1, 2]);
  });

  it.each([
    [10_000, "Updated just now"], [44_999, "Updated just now"], [45_000, "Updated 1m ago"], [10 * 60_000, "Updated 10m ago"],
    [3 * 3_600_000, "Updated 3h ago"],
  ])("%i ms ago reads %s", (age, text) => expect(updatedLabel(0, age)).toBe(text));
});

describe("merging listings", () => {
  const L = (uids: number[], over: Partial<MailListPage> = {}) => listingOf(page(uids, over));
  it("a first page keeps the older rows of the same validity and their hasOlder", () => {
    const shown = mergeOlderPage(L([60, 59, 58]), L([57, 56], { hasOlder: false })).listing;
    const { listing, replaced } = mergeFirstPage(shown, L([61, 60, 59]));
    expect(replaced).toBe(false);
    expect(listing.rows.map((r) => r.uid)).toEqual([61, 60, 59, 58, 57, 56]);
    expect(listing.hasOlder).toBe(false);
  });
  it("a new validity replaces the listing", () => {
    const { listing, replaced } = mergeFirstPage(L([60, 59]), L([3, 2], { uidValidity: 8 }));
    expect(replaced).toBe(true);
    expect(listing.rows.map((r) => r.uid)).toEqual([3, 2]);
  });
  it("an older page adds only unlisted rows", () => {
    const { listing } = mergeOlderPage(L([60, 59]), L([59, 58], { total: 120, hasOlder: false }));
    expect(listing.rows.map((r) => r.uid)).toEqual([60, 59, 58]);
    expect([listing.total, listing.hasOlder]).toEqual([120, false]);
  });
});

function memoryCredentials(failOn?: string, failRemove?: string): CredentialStore & { entries: Map<string, string> } {
  const entries = new Map<string, string>();
  return {
    entries,
    readPrefix: async () => ({}),
    get: async (k) => entries.get(k) ?? null,
    set: async (k, v) => { if (k === failOn) throw new Error("write failed"); entries.set(k, v); },
    remove: async (k) => { if (k === failRemove) throw new Error("remove failed"); entries.delete(k); },
  };
}

describe("the account", () => {
  it.each([
    [{ email: "a@x", password: "p", host: "h", port: "993" }, true],
    [{ email: " ", password: "p", host: "h", port: "993" }, false],
    [{ email: "a@x", password: "", host: "h", port: "993" }, false],
    [{ email: "a@x", password: "p", host: "  ", port: "993" }, false],
    [{ email: "a@x", password: "p", host: "h", port: "0" }, false],
    [{ email: "a@x", password: "p", host: "h", port: "65536" }, false],
    [{ email: "a@x", password: "p", host: "h", port: "65535" }, true],
    [{ email: "a@x", password: "p", host: "h", port: "99.5" }, false],
  ])("connect enabled for %j: %s", (f, ok) => expect(canConnect(f)).toBe(ok));

  const form = { provider: "custom" as const, email: " Me@X.test ", password: "pw", host: " imap.x.test ", port: 993 };

  it("tests with one message, then stores the secret and the record", async () => {
    const client = { test: vi.fn(async () => undefined), list: vi.fn(), get: vi.fn(), disconnect: vi.fn() };
    const creds = memoryCredentials();
    await connectAccount({ client, credentials: creds }, form);
    expect(client.test).toHaveBeenCalledWith({ host: "imap.x.test", port: 993, username: "Me@X.test", password: "pw" });
    expect(creds.entries.get("mail:me@x.test")).toBe("pw");
    const stored = await loadAccount(creds);
    expect(stored).toEqual({ account: { id: "me@x.test", provider: "custom", host: "imap.x.test", port: 993, email: "Me@X.test" }, password: "pw" });
    expect(requestFor(stored)).toEqual({ host: "imap.x.test", port: 993, username: "Me@X.test", password: "pw" });
  });

  it("a failed test stores nothing; a failed record write leaves no secret", async () => {
    const sentence = "Sign-in failed. Check the email address and use an app password (not your normal password).";
    const creds = memoryCredentials();
    const failing = { test: vi.fn(async () => { throw mailError(sentence); }), list: vi.fn(), get: vi.fn(), disconnect: vi.fn() };
    await expect(connectAccount({ client: failing, credentials: creds }, form)).rejects.toThrow(sentence);
    expect(creds.entries.size).toBe(0);
    const noRecord = memoryCredentials("mail:account");
    const ok = { test: vi.fn(async () => undefined), list: vi.fn(), get: vi.fn(), disconnect: vi.fn() };
    await expect(connectAccount({ client: ok, credentials: noRecord }, form)).rejects.toThrow("write failed");
    expect(noRecord.entries.size).toBe(0);
  });

  it("disconnecting removes the password first; when that fails the account stays for another try", async () => {
    const client = { test: vi.fn(async () => undefined), list: vi.fn(), get: vi.fn(), disconnect: vi.fn(async () => undefined) };
    const stuck = memoryCredentials(undefined, "mail:me@x.test");
    const stored = await connectAccount({ client, credentials: stuck }, form);
    await expect(removeAccount({ client, credentials: stuck }, stored)).rejects.toThrow("remove failed");
    expect([...stuck.entries.keys()].sort()).toEqual(["mail:account", "mail:me@x.test"]);
    expect(client.disconnect).not.toHaveBeenCalled();
    const creds = memoryCredentials();
    await removeAccount({ client, credentials: creds }, await connectAccount({ client, credentials: creds }, form));
    expect(creds.entries.size).toBe(0);
    expect(client.disconnect).toHaveBeenCalledTimes(1);
  });

  it("a record without its password, or no record, fails before any command", async () => {
    const creds = memoryCredentials();
    creds.entries.set("mail:account", JSON.stringify({ id: "a@x", provider: "weird", host: "h", port: 993, email: "a@x" }));
    const stored = await loadAccount(creds);
    expect(stored?.account.provider).toBe("custom");
    expect(() => requestFor(stored)).toThrow(PASSWORD_MISSING);
    expect(() => requestFor(null)).toThrow(NOT_CONNECTED);
  });

  it("the client sends limit 30, beforeUid only when given, and turns rejections into errors", async () => {
    const calls: unknown[] = [];
    const c = mailClient(async () => (async (cmd: string, args: unknown) => { calls.push([cmd, args]); if (cmd === "mail_get_message") throw { odd: 1 }; return page([]); }) as never);
    const acct = { host: "h", port: 993, username: "u", password: "p" };
    await c.list(acct);
    await c.list(acct, { beforeUid: 5 });
    await c.test(acct);
    await expect(c.get(acct, 3)).rejects.toThrow("Mail request failed");
    expect(calls.slice(0, 3)).toEqual([
      ["mail_list_inbox", { request: { ...acct, limit: 30 } }],
      ["mail_list_inbox", { request: { ...acct, limit: 30, beforeUid: 5 } }],
      ["mail_list_inbox", { request: { ...acct, limit: 1 } }],
    ]);
  });
});

describe("the inbox", () => {
  const account = () => ({ host: "h", port: 993, username: "u", password: "p" });
  function deferred<T>() { let resolve!: (v: T) => void, reject!: (e: unknown) => void; const promise = new Promise<T>((a, b) => { resolve = a; reject = b; }); return { promise, resolve, reject }; }
  const tick = () => new Promise((r) => setTimeout(r, 0));

  it("applies only the latest first page, and a new validity drops bodies, selection and marks", async () => {
    const answers = [deferred<MailListPage>(), deferred<MailListPage>(), deferred<MailListPage>()];
    let n = 0;
    const client = { test: vi.fn(), disconnect: vi.fn(), list: vi.fn(() => answers[n++].promise), get: vi.fn(async () => ({ text: "t" }) as never) };
    const inbox = new Inbox({ client, account });
    const a = inbox.fetchFirstPage(), b = inbox.fetchFirstPage();
    answers[1].resolve(page([5, 4]));
    answers[0].resolve(page([9, 8]));
    await Promise.all([a, b]);
    expect(inbox.state().listing?.rows.map((r) => r.uid)).toEqual([5, 4]);
    await inbox.open(5);
    expect(inbox.state().read.has(5)).toBe(true);
    const c = inbox.fetchFirstPage();
    answers[2].resolve(page([2], { uidValidity: 99 }));
    await c;
    expect(inbox.state()).toMatchObject({ selected: null, opened: null });
    expect(inbox.state().read.size).toBe(0);
    await inbox.open(5);
    expect(client.get).toHaveBeenCalledTimes(2);
  });

  it("a failed list keeps the listing and shows why", async () => {
    const client = { test: vi.fn(), disconnect: vi.fn(), get: vi.fn(), list: vi.fn(async () => page([3])) };
    const inbox = new Inbox({ client, account });
    await inbox.fetchFirstPage();
    client.list.mockRejectedValueOnce("Connection to the mail server failed");
    await inbox.fetchFirstPage();
    expect(inbox.state().listing?.rows).toHaveLength(1);
    expect(inbox.state().error).toBe("Connection to the mail server failed");
  });

  it("refreshes on focus only after two minutes", async () => {
    let now = 1_000_000;
    const client = { test: vi.fn(), disconnect: vi.fn(), get: vi.fn(), list: vi.fn(async () => page([1])) };
    const inbox = new Inbox({ client, account, now: () => now });
    await inbox.fetchFirstPage();
    now += 90_000;
    expect(inbox.refreshIfStale()).toBe(false);
    now += REFRESH_AFTER_MS;
    expect(inbox.refreshIfStale()).toBe(true);
    expect(client.list).toHaveBeenCalledTimes(2);
  });

  it("older pages ask below the smallest uid shown", async () => {
    const client = { test: vi.fn(), disconnect: vi.fn(), get: vi.fn(), list: vi.fn(async (_a: unknown, o?: { beforeUid?: number }) => (o?.beforeUid ? page([3, 2], { hasOlder: false }) : page([5, 4]))) };
    const inbox = new Inbox({ client, account });
    await inbox.fetchFirstPage();
    await inbox.fetchOlder();
    expect(client.list).toHaveBeenLastCalledWith(account(), { beforeUid: 4 });
    expect(inbox.state().listing).toMatchObject({ hasOlder: false });
    expect(inbox.state().listing?.rows.map((r) => r.uid)).toEqual([5, 4, 3, 2]);
  });

  it("only the latest selection's answer shows", async () => {
    const bodies = new Map([[1, deferred<never>()], [2, deferred<never>()]]);
    const client = { test: vi.fn(), disconnect: vi.fn(), list: vi.fn(), get: vi.fn((_a: unknown, uid: number) => bodies.get(uid)!.promise) };
    const inbox = new Inbox({ client, account });
    const one = inbox.open(1), two = inbox.open(2);
    bodies.get(2)!.resolve({ subject: "two" } as never);
    await two;
    bodies.get(1)!.resolve({ subject: "one" } as never);
    await one;
    expect(inbox.state().opened).toMatchObject({ uid: 2, kind: "ready", message: { subject: "two" } });
  });

  it("the stacked view's bodies come one at a time, one call per uid", async () => {
    let running = 0, most = 0;
    const client = {
      test: vi.fn(), disconnect: vi.fn(), list: vi.fn(),
      get: vi.fn(async (_a: unknown, uid: number) => { running++; most = Math.max(most, running); await tick(); running--; if (uid === 2) throw "gone"; return { subject: String(uid) } as never; }),
    };
    const inbox = new Inbox({ client, account });
    const got = await Promise.allSettled([inbox.body(1), inbox.body(1), inbox.body(2), inbox.body(3)]);
    expect(got.map((g) => (g.status === "fulfilled" ? (g.value as { subject: string }).subject : (g.reason as Error).message))).toEqual(["1", "1", "gone", "3"]);
    expect(client.get.mock.calls.map((c) => c[1])).toEqual([1, 2, 3]);
    expect(most).toBe(1);
    expect([...inbox.state().read].sort()).toEqual([1, 3]);
  });
});
