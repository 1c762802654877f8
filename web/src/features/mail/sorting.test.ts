// Mail sorting: the suggested box, message keys against the npm cyrb53, the
// views drawn from a listing, the clip format, and over the real store
// engine: changes kept in order, a failed one said and undone, the old
// keychain entries moved once, clips appended one after another, and a pile
// entry whose UID now holds another message.
import { describe, expect, it, vi } from "vitest";
import npmCyrb53 from "cyrb53";
import type { CredentialStore } from "../../core/credentials";
import { loadMail, mailRecordKey } from "../../core/store/mail";
import { memoryRecordStore } from "../../core/store/testing/memoryStore";
import type { RecordStore } from "../../core/store/records";
import { storeChanges } from "../../core/workspace/changes";
import { openWorkspaceServices } from "../../core/workspace/services";
import { appendClip, clipBlock, Clipper, CLIPS_KEY } from "./clips";
import { cyrb53, messageKey } from "./keys";
import type { InboxRow } from "./rows";
import { buildViews, emptySorting, leftoverText, sameMessage, suggestBox, type Sorting } from "./sorting";
import { SortingStore, migrateLegacy, type SortingDeps } from "./sortingStore";

const row = (uid: number, patch: Partial<InboxRow> = {}): InboxRow => ({
  uid, sender: "Ann", senderId: "ann@x.test", messageId: `<m${uid}@x.test>`, isList: false, isBulk: false,
  subject: `S${uid}`, date: new Date(Date.UTC(2026, 0, 1, 0, 0, uid)), dateLabel: "", snippet: "", unread: true, ...patch,
});

function memoryCredentials(entries: Record<string, string> = {}): CredentialStore & { entries: Record<string, string>; failRemove?: string } {
  const c = {
    entries: { ...entries } as Record<string, string>,
    failRemove: undefined as string | undefined,
    readPrefix: async (p: string) => Object.fromEntries(Object.entries(c.entries).filter(([k]) => k.startsWith(p))),
    get: async (k: string) => c.entries[k] ?? null,
    set: async (k: string, v: string) => { c.entries[k] = v; },
    remove: async (k: string) => { if (k === c.failRemove) throw new Error("keychain busy"); delete c.entries[k]; },
  };
  return c;
}

describe("the suggested box of a new sender", () => {
  it.each([
    ["no-reply@ with the subject Hello", { senderId: "no-reply@shop.test", subject: "Hello" }, "receipts"],
    ["the same sender on a mailing list", { senderId: "no-reply@shop.test", subject: "Hello", isList: true }, "reading"],
    ["bulk mail", { senderId: "ann@x.test", isBulk: true }, "reading"],
    ["billingsley@ (a word inside a name)", { senderId: "billingsley@x.test", subject: "Lunch" }, "letters"],
    ["orders2@ (a digit is no letter)", { senderId: "orders2@x.test", subject: "Hi" }, "receipts"],
    ["NoReply@ (case)", { senderId: "NoReply@x.test", subject: "Hi" }, "receipts"],
    ["a sender named Billing", { senderId: "ann@x.test", sender: "Acme Billing", subject: "Hi" }, "receipts"],
    ["Your order shipped", { subject: "Your order shipped" }, "receipts"],
    ["Ordering lunch (whole words only)", { subject: "Ordering lunch" }, "letters"],
    ["Payment confirmed", { subject: "PAYMENT confirmed" }, "receipts"],
    ["a plain letter", { subject: "See you Friday" }, "letters"],
  ] as const)("%s", (_what, patch, box) => {
    expect(suggestBox(row(1, patch as Partial<InboxRow>))).toBe(box);
  });
});

describe("message keys", () => {
  it("hash like the npm cyrb53 over UTF-16 units", () => {
    const texts = ["", "<abc@example.com>", "é", "naïve 🌿 café", "<" + "x".repeat(5000) + "@y>", "\u{1F600}\u{1F601}", "\uD800"];
    for (const t of texts) expect(cyrb53(t)).toBe(npmCyrb53(t));
    expect(messageKey(" <abc@example.com> ", 9, 1)).toBe("m12icdcjwk5t");
    expect(messageKey("é", null, 1)).toBe("m2dw1k5a5uc5");
  });
  it("fall back to the UID under its validity", () => {
    expect(messageKey("", 7, 42)).toBe("u7.42");
    expect(messageKey("  ", null, 42)).toBe("u0.42");
    expect(messageKey(undefined, 8, 42)).not.toBe(messageKey(undefined, 7, 42));
  });
});

describe("a pile entry opened after the mailbox changed", () => {
  it.each([
    ["the same Message-ID", messageKey("<a@x>", 7, 3), "<a@x>", 8, true],
    ["another message under the UID", messageKey("<a@x>", 7, 3), "<b@x>", 8, false],
    ["no Message-ID, same validity", "u7.3", "", 7, true],
    ["no Message-ID, the validity changed", "u7.3", "", 8, false],
    ["a message with an id where one without was", "u7.3", "<c@x>", 7, false],
  ] as const)("%s", (_what, entryKey, fetchedId, validity, shown) => {
    expect(sameMessage(entryKey, { messageId: fetchedId }, validity, 3)).toBe(shown);
  });
});

describe("the views", () => {
  const sorting = (senders: [string, string, string][], piles: Sorting["piles"] = []): Sorting => ({
    ...emptySorting(),
    senders: new Map(senders.map(([address, box, decidedAt]) => [address, { id: address, accountId: "a", address, box: box as never, decidedAt }])),
    piles,
  });
  it("sends each row to its sender's box and gathers the undecided at the door", () => {
    const rows = [
      row(6, { senderId: "new@x.test", sender: "New" }), row(5, { senderId: "ann@x.test" }), row(4, { senderId: "list@x.test", isList: true }),
      row(3, { senderId: "new@x.test", sender: "New", unread: false }), row(2, { senderId: "ann@x.test", unread: false }),
      row(1, { senderId: "gone@x.test" }),
    ];
    const v = buildViews(rows, sorting([["ann@x.test", "letters", "T1"], ["gone@x.test", "turnedAway", "T3"], ["old@x.test", "turnedAway", "T2"]]), new Set([5]));
    expect(v.fresh.map((r) => r.uid)).toEqual([]);
    expect(v.earlier.map((r) => r.uid)).toEqual([5, 2]);
    expect(v.doorstep.map((d) => [d.address, d.count, d.latest.uid, d.suggested])).toEqual([
      ["new@x.test", 2, 6, "letters"], ["list@x.test", 1, 4, "reading"]]);
    // Unread here: row 6 and row 4 at the door; row 5 was read on this device; turned-away mail is not counted.
    expect(v.badge).toBe(2);
    expect(v.turnedAway.map((s) => s.address)).toEqual(["gone@x.test", "old@x.test"]);
    expect(v.reading).toEqual([]);
  });
  it("lists pile entries newest first, each on its pile", () => {
    const p = (k: string, pile: "toReply" | "keepClose", addedAt: string) => ({ id: k, accountId: "a", messageKey: k, pile, uid: 1, subject: k, from: "", addedAt });
    const v = buildViews([], sorting([], [p("m1", "toReply", "T1"), p("m2", "keepClose", "T2"), p("m3", "toReply", "T3")]), new Set());
    expect(v.toReply.map((e) => e.messageKey)).toEqual(["m3", "m1"]);
    expect(v.keepClose.map((e) => e.messageKey)).toEqual(["m2"]);
  });
});

describe("clips", () => {
  it("formats a clip as a heading, the sender and quote lines after the note's text", () => {
    const block = clipBlock({ date: new Date(2026, 2, 4, 12), subject: "  Plans ", from: " Ann <ann@x.test> ", text: "\nFirst line\n\n  second\n" }, "en-US");
    expect(block).toBe("## Mar 4, 2026 — Plans\n\nFrom Ann <ann@x.test>\n\n> First line\n>\n>   second\n");
    expect(clipBlock({ date: new Date(2026, 2, 4), subject: " ", from: "", text: "x" }, "en-US"))
      .toBe("## Mar 4, 2026 — (no subject)\n\nFrom unknown sender\n\n> x\n");
    expect(appendClip("# Mail clips\n\nolder\n\n\n", "B\n")).toBe("# Mail clips\n\nolder\n\nB\n");
    expect(appendClip("  \n", "B\n")).toBe("B\n");
  });

  it("lands two quick clips in one note and makes a new note when the stored one is trashed", async () => {
    const services = await openWorkspaceServices(await memoryRecordStore());
    const credentials = memoryCredentials();
    const clipper = new Clipper({ files: services.files, credentials, locale: "en-US" });
    const clip = (text: string) => clipper.clip({ date: new Date(2026, 0, 2), subject: "S", from: "Ann", text });
    const [first, second] = await Promise.all([clip("one"), clip("two")]);
    expect(second).toBe(first);
    expect(JSON.parse(credentials.entries[CLIPS_KEY])).toEqual({ fileId: first });
    const note = await services.files.open(first);
    expect(note?.file.title).toBe("Mail clips");
    expect(note?.file.profileId).toBe("human");
    expect(note?.file.content).toBe("## Jan 2, 2026 — S\n\nFrom Ann\n\n> one\n\n## Jan 2, 2026 — S\n\nFrom Ann\n\n> two\n");
    await services.files.trash(first);
    const third = await clip("three");
    expect(third).not.toBe(first);
    expect(JSON.parse(credentials.entries[CLIPS_KEY])).toEqual({ fileId: third });
    expect((await services.files.open(third))?.file.content).toBe("## Jan 2, 2026 — S\n\nFrom Ann\n\n> three\n");
    credentials.entries[CLIPS_KEY] = JSON.stringify({ fileId: "missing" });
    expect(await clip("four")).not.toBe(third);
    services.close();
  });
});

async function sortingOver(store: RecordStore, key: Uint8Array, patch: Partial<SortingDeps> = {}) {
  let t = 0;
  const deps: SortingDeps = {
    engine: await loadMail(), store, key: async () => key, accountId: "me@x.test",
    now: () => new Date(Date.UTC(2026, 0, 1) + ++t * 1000).toISOString(), ...patch,
  };
  return { deps, sorting: new SortingStore(deps) };
}

describe("sorting kept in the store", () => {
  const key = new Uint8Array(32).fill(7);

  it("keeps changes in the order made, and a blank note removes it", async () => {
    const store = await memoryRecordStore();
    const { sorting, deps } = await sortingOver(store, key);
    void sorting.decide("ann@x.test", "letters");
    void sorting.decide("ann@x.test", "reading");
    void sorting.setNote("m1", "call back");
    void sorting.togglePile({ messageKey: "m1", uid: 3, subject: "é".repeat(600), from: "Ann" }, "toReply");
    expect(sorting.state().sorting.senders.get("ann@x.test")?.box).toBe("reading");
    await sorting.settled();
    const again = new SortingStore(deps);
    await again.load();
    const s = again.state().sorting;
    expect(s.senders.get("ann@x.test")?.box).toBe("reading");
    expect(s.notes.get("m1")?.text).toBe("call back");
    expect(Array.from(s.piles[0].subject)).toHaveLength(512);
    // Toggling the pile it is on takes it off; a blank note is removed.
    void again.togglePile({ messageKey: "m1", uid: 3, subject: "x", from: "Ann" }, "toReply");
    void again.setNote("m1", "   ");
    await again.settled();
    const third = new SortingStore(deps);
    await third.load();
    expect(third.state().sorting.piles).toEqual([]);
    expect(third.state().sorting.notes.size).toBe(0);
    const raw = await store.transaction((tx) => tx.all("mailNotes"));
    expect(raw).toHaveLength(1);
    expect(JSON.stringify(raw)).not.toContain("call back");
  });

  it("says why a change was not kept and shows the stored sorting again", async () => {
    const store = await memoryRecordStore();
    const { sorting } = await sortingOver(store, key);
    await sorting.decide("ann@x.test", "letters");
    await sorting.decide("bob@x.test".repeat(60), "letters");
    expect(sorting.state().error).toBe("Couldn’t save that change: v2_mail_address_invalid: 1 to 512 bytes");
    expect([...sorting.state().sorting.senders.keys()]).toEqual(["ann@x.test"]);
  });

  it("moves the old keychain entries once, keeps newer records, leaves what does not parse", async () => {
    const store = await memoryRecordStore();
    const entries = {
      "mail:sender:ann@x.test": "reading",
      "mail:sender:bob@x.test": JSON.stringify({ box: "turnedAway", decidedAt: "2025-01-01T00:00:00.000Z" }),
      "mail:sender:cy@x.test": "spam",
      "mail:pile:u7.42": JSON.stringify({ pile: "keepClose", uid: 42, subject: "Lease", from: "Landlord", addedAt: "2025-02-01T00:00:00.000Z" }),
      "mail:note:m12icdcjwk5t": "remember the lease",
      "mail:account": "{}",
    };
    const a = memoryCredentials(entries);
    const b = memoryCredentials(entries);
    const one = await sortingOver(store, key);
    const two = await sortingOver(store, key);
    // A decision made since: newer than the old entry, so it stays.
    await one.sorting.decide("bob@x.test", "letters");
    expect(await migrateLegacy(one.sorting, one.deps, a)).toBe(1);
    expect(leftoverText(1)).toBe("1 saved sorting entry couldn’t be moved yet; they stay in your Account Keychain.");
    expect(Object.keys(a.entries).sort()).toEqual(["mail:account", "mail:sender:cy@x.test"]);
    const before = await store.transaction(async (tx) => Promise.all(["mailSenders", "mailPiles", "mailNotes"].map((c) => tx.all(c))));
    // A second device moving the same entries changes nothing.
    expect(await migrateLegacy(two.sorting, two.deps, b)).toBe(1);
    const after = await store.transaction(async (tx) => Promise.all(["mailSenders", "mailPiles", "mailNotes"].map((c) => tx.all(c))));
    expect(after).toEqual(before);
    await one.sorting.load();
    const s = one.sorting.state().sorting;
    expect(Object.fromEntries([...s.senders].map(([k, v]) => [k, v.box]))).toEqual({ "ann@x.test": "reading", "bob@x.test": "letters" });
    expect(s.piles.map((p) => [p.messageKey, p.pile, p.uid])).toEqual([["u7.42", "keepClose", 42]]);
    expect(s.notes.get("m12icdcjwk5t")?.text).toBe("remember the lease");
    // An entry that cannot be removed stays and is counted.
    const c = memoryCredentials({ "mail:sender:dee@x.test": "letters" });
    c.failRemove = "mail:sender:dee@x.test";
    expect(await migrateLegacy(one.sorting, one.deps, c)).toBe(1);
  });

  it("hears decisions written elsewhere and names one sender with one record on both", async () => {
    const store = await memoryRecordStore();
    const changes = storeChanges();
    const vault = crypto.getRandomValues(new Uint8Array(32));
    const k1 = await mailRecordKey(vault, "acct");
    const k2 = await mailRecordKey(vault, "acct");
    expect(k2).toEqual(k1);
    expect(await mailRecordKey(vault, "other")).not.toEqual(k1);
    const here = await sortingOver(store, k1, { changes });
    const there = await sortingOver(store, k2, { changes });
    await here.sorting.load();
    await there.sorting.decide("ann@x.test", "receipts");
    await here.sorting.decide("ann@x.test", "receipts");
    expect(await store.transaction((tx) => tx.all("mailSenders"))).toHaveLength(1);
    await there.sorting.decide("ann@x.test", "reading");
    // Heard through the store's change notice, which reloads on its own time.
    await vi.waitFor(() => expect(here.sorting.state().sorting.senders.get("ann@x.test")?.box).toBe("reading"), { timeout: 5_000 });
  });
});
