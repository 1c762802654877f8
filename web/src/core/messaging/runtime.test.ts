// The messaging runtime over the service double (strict mode), on the real
// crypto and record store engines: accounts connect by link and talk, the
// mailbox is drained and acknowledged, a message id is stored once even
// when the acknowledgement is lost, failed sends keep their text and go
// again under their id, envelopes that do not check are refused, and the
// link's refusals read as their sentences.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { LINK_SETTINGS, doubleAccounts } from "./testing/accounts";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { crypto } from "../engines/crypto";
import { readScan } from "./links";
import { IDENTITY_FAILED, IDENTITY_REFUSED, IDENTITY_UNREACHABLE, attentionReason, directConversationId, type MessagingRuntime } from "./runtime";
import { messagingService } from "./service";
import { readMedia } from "./media";
import { EnvelopeRefused, openEnvelope, sealEnvelope, signingKeyStatement, type Keys } from "./wire";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";

let d: RunningDouble;
let engine: StoreModule;
beforeAll(async () => {
  [d, engine] = await Promise.all([startDouble(["--strict", "--control"]), loadTestStore()]);
}, 30_000);
afterAll(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

const { account, connect } = doubleAccounts(() => d, () => engine);

function newKeys(): Keys {
  const pair = crypto.generateMessagingKeyPair();
  const signing = crypto.deriveProfileSigningKeypair(crypto.generateVaultKey(), "acc", "messaging-signing");
  return { fingerprint: crypto.messagingFingerprint(pair.publicKey), publicKey: pair.publicKey, secretKey: pair.secretKey,
    signingPublicKey: signing.publicKey, signingSecretKey: signing.secretKey };
}

const SETTINGS = LINK_SETTINGS;

const texts = async (r: MessagingRuntime, peer: string) =>
  (await r.read.messages(directConversationId(peer))).filter((m) => !m.hidden).map((m) => `${m.direction}:${m.content}`);

describe("messaging over the service double", () => {
  it("connects two accounts by link; messages are sealed, sent, drained, stored and acknowledged", async () => {
    const a = await account("Ada", "Lovelace");
    const b = await account("Bob", "Builder");
    const { opened, request } = await connect(a.runtime, b.runtime);
    expect(opened.displayName).toBe("Ada Lovelace");
    expect([request.fingerprint, request.firstName, request.lastName]).toEqual([b.fingerprint, "Bob", "Builder"]);
    expect((await a.runtime.read.contact(b.fingerprint))?.status).toBe("connected");
    expect((await b.runtime.read.contact(a.fingerprint))?.status).toBe("pending");

    expect((await a.runtime.sendText(directConversationId(b.fingerprint), "hello **Bob**")).status).toBe("sent");
    await a.runtime.sendText(directConversationId(b.fingerprint), "are you there?");
    // B learns of the acceptance in the same drain that brings the messages,
    // which leave the conversation as the last of them did.
    expect(await b.runtime.drain()).toEqual({ stored: 2, duplicates: 0, refused: 0, waiting: 0 });
    expect((await b.runtime.read.contact(a.fingerprint))?.status).toBe("connected");
    const first = await b.runtime.read.conversation(directConversationId(a.fingerprint));
    expect([first?.unreadCount, first?.lastMessagePreview]).toEqual([2, "are you there?"]);
    await b.runtime.sendText(directConversationId(a.fingerprint), "hi Ada");
    await a.runtime.sendText(directConversationId(b.fingerprint), JSON.stringify({ messageId: "x", emoji: "👍", action: "add" }));
    expect((await a.runtime.drain()).stored).toBe(1);
    expect((await b.runtime.drain()).stored).toBe(1);
    expect(await texts(b.runtime, a.fingerprint)).toEqual(["received:hello **Bob**", "received:are you there?", "sent:hi Ada"]);
    expect(await texts(a.runtime, b.fingerprint)).toEqual(["sent:hello **Bob**", "sent:are you there?", "received:hi Ada"]);
    const conv = await b.runtime.read.conversation(directConversationId(a.fingerprint));
    expect([conv?.unreadCount, conv?.lastMessagePreview]).toEqual([2, "hi Ada"]);
    // Acknowledged: nothing is waiting any more.
    expect(await b.runtime.drain()).toEqual({ stored: 0, duplicates: 0, refused: 0, waiting: 0 });
  }, 60_000);

  it("says in a sentence why the identity is not ready, and is ready once the service answers", async () => {
    for (const [fault, reason] of [
      [{ method: "GET", path: "/api/v1/messaging/keys", status: 503, code: "unavailable" }, IDENTITY_UNREACHABLE],
      [{ method: "PUT", path: "/api/v1/messaging/keys", status: 429, code: "rate_limited" }, IDENTITY_UNREACHABLE],
      [{ method: "PUT", path: "/api/v1/messaging/keys", status: 403, code: "forbidden" }, IDENTITY_REFUSED],
    ] as const) {
      await d.control("POST", "faults", fault);
      const failed = await account("Cy", "Young").then(() => "ready", (e: Error) => e.message);
      expect(failed, fault.code).toBe(reason);
    }
    expect(attentionReason(new Error("v2_identity_plan_failed"))).toBe(IDENTITY_FAILED);
    const ok = await account("Cy", "Young");
    expect(ok.runtime.fingerprint()).toMatch(/^[0-9a-f]{32}$/);
  });

  it("stores a message id once when the acknowledgement was lost, and retries a failed send under its id", async () => {
    const a = await account("Ada", "Lovelace");
    const b = await account("Bob", "Builder");
    await connect(a.runtime, b.runtime);
    await b.runtime.drain();

    await d.control("POST", "faults", { method: "POST", path: "/api/v1/messaging/send", status: 503, code: "unavailable" });
    const failed = await a.runtime.sendText(directConversationId(b.fingerprint), "kept in the box");
    expect(failed.status).toBe("failed");
    expect((await a.runtime.read.messages(directConversationId(b.fingerprint))).map((m) => [m.content, m.status])).toEqual([["kept in the box", "failed"]]);
    expect(await a.runtime.retry(failed.messageId)).toBe("sent");

    await d.control("POST", "faults", { method: "POST", path: "/api/v1/messaging/mailbox/ack", status: 503, code: "unavailable" });
    // An open chat hears of the stored message though its acknowledgement
    // was lost: the second delivery is a duplicate and tells nobody.
    let heard = 0;
    const off = b.runtime.subscribe(() => heard++);
    await expect(b.runtime.drain()).rejects.toThrow();
    expect(heard).toBeGreaterThan(0);
    off();
    expect(await b.runtime.drain()).toEqual({ stored: 0, duplicates: 1, refused: 0, waiting: 0 });
    expect(await texts(b.runtime, a.fingerprint)).toEqual(["received:kept in the box"]);
  }, 60_000);

  it("refuses envelopes from people who are not connected, and stops taking a blocked contact's", async () => {
    const a = await account("Ada", "Lovelace");
    const b = await account("Bob", "Builder");
    const c = await account("Cy", "Stranger");
    await connect(a.runtime, b.runtime);
    await b.runtime.drain();
    // C is no contact of B's: its well-formed, signed envelope is dropped
    // and acknowledged.
    const stranger = newKeys();
    const cService = messagingService(c.request);
    await cService.registerKey(bytesToBase64(stranger.publicKey));
    await cService.announceSigningKey(stranger.fingerprint, bytesToBase64(stranger.signingPublicKey),
      bytesToBase64(crypto.sign(signingKeyStatement(stranger.fingerprint, stranger.signingPublicKey), stranger.signingSecretKey)));
    const publicKey = base64ToBytes((await cService.identityOf(b.fingerprint)).publicKey);
    await cService.send(sealEnvelope(crypto, stranger, { fingerprint: b.fingerprint, publicKey },
      { v: 1, messageId: "m-stranger", sentAt: new Date().toISOString(), type: "text", content: "let me in" }));
    expect(await b.runtime.drain()).toEqual({ stored: 0, duplicates: 0, refused: 1, waiting: 0 });
    expect(await b.runtime.drain()).toEqual({ stored: 0, duplicates: 0, refused: 0, waiting: 0 });

    await b.runtime.setBlocked(a.fingerprint, true);
    await a.runtime.sendText(directConversationId(b.fingerprint), "after the block");
    expect(await b.runtime.drain()).toEqual({ stored: 0, duplicates: 0, refused: 0, waiting: 0 });
  }, 60_000);

  it("reads a link's refusals as their sentences", async () => {
    const a = await account("Ada", "Lovelace");
    const b = await account("Bob", "Builder");
    const c = await account("Cy", "Third");
    const once = await a.runtime.createConnectLink({ ...SETTINGS, uses: 1 });
    const scan = readScan(once.address, null);
    if (scan.kind !== "link") throw new Error("not a link");
    await b.runtime.sendConnectRequest(await b.runtime.openConnectLink(scan.linkId, scan.fragment), { anonymous: true });
    const failure = (p: Promise<unknown>) => p.then(() => "opened", (e: Error) => e.message);
    expect(await failure(c.runtime.openConnectLink(scan.linkId, scan.fragment))).toBe("This link has been used too many times");
    expect(await failure(a.runtime.openConnectLink(scan.linkId, scan.fragment))).toBe("That's your own connect link!");
    const other = await a.runtime.createConnectLink({ ...SETTINGS, lifetimeSeconds: 3600 });
    const s2 = readScan(other.address, null);
    if (s2.kind !== "link") throw new Error("not a link");
    const wrong = s2.fragment.slice(0, -1) + (s2.fragment.endsWith("A") ? "B" : "A");
    expect(await failure(c.runtime.openConnectLink(s2.linkId, wrong))).toBe("This link could not be verified");
    // An anonymous request shows no name.
    expect((await a.runtime.incomingRequests()).map((r) => [r.firstName, r.lastName])).toEqual([[null, null]]);
  }, 60_000);
});

describe("groups over the service double", () => {
  const visible = async (r: MessagingRuntime, conversationId: string) =>
    (await r.read.messages(conversationId)).filter((m) => !m.hidden).map((m) => `${m.direction}:${m.content}`);
  const stateOf = async (r: MessagingRuntime, conversationId: string) => (await r.read.conversation(conversationId))?.state;

  it("members who are not connected talk through the roster; a removed member gets no key for what follows", async () => {
    const [a, b, c] = [await account("Ada", "Lovelace"), await account("Bob", "Builder"), await account("Cy", "Young")];
    await connect(a.runtime, b.runtime);
    await connect(a.runtime, c.runtime);
    await b.runtime.drain();
    await c.runtime.drain();

    const { groupId, conversationId, failed } = await a.runtime.createGroup("Trip", [b.fingerprint, c.fingerprint]);
    expect(failed).toEqual([]);
    await b.runtime.drain();
    await c.runtime.drain();
    for (const r of [b.runtime, c.runtime]) {
      const conv = await r.read.conversation(conversationId);
      expect([conv?.type, conv?.groupName, conv?.state]).toEqual(["group", "Trip", "active"]);
    }
    // B and C never connected: C reads B through the roster A sent.
    expect((await b.runtime.sendText(conversationId, "hi all")).status).toBe("sent");
    expect((await a.runtime.drain()).stored).toBe(1);
    expect((await c.runtime.drain()).stored).toBe(1);
    expect(await visible(c.runtime, conversationId)).toEqual(["received:hi all"]);
    // C shows its name in the group: B, not connected to C, now has it; a
    // reveal naming another group changes nothing.
    expect(await c.runtime.revealInGroup(groupId)).toBe("sent");
    await c.runtime.send(conversationId, "text", JSON.stringify({ type: "identity_reveal", v: 1, groupId: "another", name: "Mallory" }));
    expect((await b.runtime.drain()).stored).toBe(2);
    expect((await b.runtime.read.group(groupId))?.revealedMembers).toEqual({ [c.fingerprint]: "Cy Young" });
    expect((await c.runtime.read.group(groupId))?.revealedMembers).toEqual({ [c.fingerprint]: "Cy Young" });
    expect(await visible(b.runtime, conversationId)).toEqual(["sent:hi all"]);
    await a.runtime.drain();
    const cKeyBefore = JSON.parse((await c.credentials.get(`fg:messaging-group-v1:${groupId}`))!).keys["1"] as string;

    await a.runtime.removeFromGroup(groupId, c.fingerprint);
    await b.runtime.drain();
    await c.runtime.drain();
    expect(await stateOf(c.runtime, conversationId)).toBe("removed");
    expect((await b.runtime.read.group(groupId))?.memberFingerprints).toEqual([a.fingerprint, b.fingerprint]);

    // What A sends now is sealed under epoch 2, whose key C never got: the
    // sealed value B receives does not open under anything C holds.
    await a.runtime.sendText(conversationId, "after C left");
    const [entry] = (await messagingService(b.request).mailbox(null)).messages;
    expect(entry.envelope.group).toEqual({ id: groupId, epoch: 2 });
    expect(() => crypto.decrypt(entry.envelope.sealed, base64ToBytes(cKeyBefore))).toThrow();
    expect(await c.credentials.readPrefix(`fg:messaging-group-v1:${groupId}`)).toEqual({});
    expect((await b.runtime.drain()).stored).toBe(1);
    expect(await visible(b.runtime, conversationId)).toEqual(["sent:hi all", "received:after C left"]);
    expect(await c.runtime.drain()).toEqual({ stored: 0, duplicates: 0, refused: 0, waiting: 0 });
    // C can no longer send to it.
    await expect(c.runtime.sendText(conversationId, "still here?")).rejects.toThrow();

    // B leaves: A starts epoch 3 for itself alone; A ends the group.
    await b.runtime.leaveGroup(groupId);
    expect(await stateOf(b.runtime, conversationId)).toBe("left");
    await a.runtime.drain();
    expect((await a.runtime.read.group(groupId))?.epoch).toBe(3);
    expect((await a.runtime.read.conversation(conversationId))?.contactIds).toEqual([]);
    await a.runtime.endGroup(groupId);
    expect(await stateOf(a.runtime, conversationId)).toBe("ended");
  }, 90_000);

  it("takes a roster only from the group's maker", async () => {
    const [a, b, c] = [await account("Ada", "Lovelace"), await account("Bob", "Builder"), await account("Cy", "Young")];
    await connect(a.runtime, b.runtime);
    await connect(b.runtime, c.runtime);
    await b.runtime.drain();
    await c.runtime.drain();
    const { groupId, conversationId } = await a.runtime.createGroup("Ours", [b.fingerprint]);
    await b.runtime.drain();
    // C, a contact of B's but not the maker, claims the group with itself in it.
    const roster = { type: "group_key_invite", v: 1, action: "roster", groupId, name: "Taken", epoch: 9, maker: c.fingerprint, members: [], key: null };
    await c.runtime.sendText(directConversationId(b.fingerprint), JSON.stringify(roster));
    await b.runtime.drain();
    const g = await b.runtime.read.group(groupId);
    expect([g?.name, g?.epoch, g?.makerFingerprint]).toEqual(["Ours", 1, a.fingerprint]);
    expect(await stateOf(b.runtime, conversationId)).toBe("active");
  }, 90_000);
});

describe("attachments and reactions", () => {
  it("sends an image sealed under its own key, which only the conversation's members fetch and open", async () => {
    const [a, b, c] = [await account("Ada", "Lovelace"), await account("Bob", "Builder"), await account("Cy", "Young")];
    await connect(a.runtime, b.runtime);
    await b.runtime.drain();
    const conversation = directConversationId(b.fingerprint);
    const picture = new Uint8Array(200_000).map((_, i) => (i * 7919) % 251);
    const sent = await a.runtime.sendMedia(conversation, "image", picture, { mime: "image/png", width: 40, height: 30 });
    expect(sent.status).toBe("sent");
    expect((await b.runtime.drain()).stored).toBe(1);
    const [m] = await b.runtime.read.messages(directConversationId(a.fingerprint));
    expect([m.type, m.hidden]).toEqual(["image", false]);
    expect((await b.runtime.read.conversation(directConversationId(a.fingerprint)))?.lastMessagePreview).toBe("📷 Image");
    const opened = b.runtime.openMedia(m.type as string, m.content as string)!;
    expect(new Uint8Array(await (await opened.blob).arrayBuffer())).toEqual(picture);
    expect([opened.description.mime, opened.description.width, opened.description.size]).toEqual(["image/png", 40, picture.length]);
    // The service keeps sealed bytes: the upload is no image, and C, who
    // was not among the recipients, is refused it.
    const d0 = readMedia("image", m.content as string)!;
    await expect(messagingService(c.request).downloadMedia(d0.mediaId)).rejects.toMatchObject({ code: "media_not_yours" });
    const sealed = await messagingService(b.request).downloadMedia(d0.mediaId);
    expect(sealed.length).toBe(picture.length + 40);
    // A message that names the attachment with another digest opens nothing.
    const forged = JSON.stringify({ ...JSON.parse(m.content as string), sha256: "0".repeat(64) });
    await expect(b.runtime.openMedia("image", forged)!.blob).rejects.toThrow("does not match");
    // A document posing as an image is not read at all.
    expect(b.runtime.openMedia("image", JSON.stringify({ ...JSON.parse(m.content as string), mime: "image/svg+xml" }))).toBeNull();
  }, 60_000);

  it("sends reactions as hidden messages that move neither the preview nor the unread count", async () => {
    const a = await account("Ada", "Lovelace");
    const b = await account("Bob", "Builder");
    await connect(a.runtime, b.runtime);
    await b.runtime.drain();
    const { messageId } = await a.runtime.sendText(directConversationId(b.fingerprint), "lunch?");
    await b.runtime.drain();
    await b.runtime.markRead(directConversationId(a.fingerprint));
    await b.runtime.react(directConversationId(a.fingerprint), messageId, "👍", "add");
    expect((await a.runtime.drain()).stored).toBe(1);
    const conv = await a.runtime.read.conversation(directConversationId(b.fingerprint));
    expect([conv?.lastMessagePreview, conv?.unreadCount]).toEqual(["lunch?", 0]);
    const [reaction] = (await a.runtime.read.messages(directConversationId(b.fingerprint))).filter((m) => m.hidden);
    expect([reaction.type, JSON.parse(reaction.content as string)]).toEqual(["reaction", { messageId, emoji: "👍", action: "add" }]);
  }, 60_000);
});

describe("envelopes", () => {
  const keys = newKeys;
  it("opens only what its sender sealed and signed for this recipient", () => {
    const [alice, bob, eve] = [keys(), keys(), keys()];
    const m = { v: 1 as const, messageId: "m-1", sentAt: "2026-01-02T03:04:05.000Z", type: "text", content: "hi" };
    const e = sealEnvelope(crypto, alice, bob, m);
    const from = (k: Keys) => ({ publicKey: k.publicKey, signingKey: k.signingPublicKey });
    expect(openEnvelope(crypto, bob, from(alice), e).content).toBe("hi");
    const reason = (f: () => unknown) => { try { f(); return "opened"; } catch (x) { return x instanceof EnvelopeRefused ? x.reason : String(x); } };
    const forged = sealEnvelope(crypto, { ...eve, fingerprint: alice.fingerprint }, bob, m);
    const cases: [string, () => unknown, string][] = [
      ["for another recipient", () => openEnvelope(crypto, eve, from(alice), e), "recipient"],
      ["signed by someone else", () => openEnvelope(crypto, bob, from(alice), forged), "signature"],
      ["a changed id", () => openEnvelope(crypto, bob, from(alice), { ...e, messageId: "m-2" }), "signature"],
      ["sealed by someone else under the sender's signature", () =>
        openEnvelope(crypto, bob, { publicKey: eve.publicKey, signingKey: alice.signingPublicKey }, e), "sealed"],
    ];
    for (const [name, f, want] of cases) expect(reason(f), name).toBe(want);
  });
});

describe("news over the signal socket", () => {
  const until = (what: () => Promise<boolean> | boolean) => vi.waitFor(async () => { if (!(await what())) throw new Error("not yet"); }, { timeout: 20_000, interval: 25 });

  it("brings messages, acceptances and typing at once while it is up; the poll takes over while it is down and stops when it is back", async () => {
    // A poll every 50 ms would show at once if it ran beside the socket.
    const a = await account("Ada", "Lovelace", { socket: true, pollMs: 50 });
    const b = await account("Bob", "Builder", { socket: true, pollMs: 50 });
    a.runtime.start();
    b.runtime.start();
    try {
      await until(() => a.runtime.live() && b.runtime.live());
      // B hears of the acceptance by the socket, with no drain of its own.
      await connect(a.runtime, b.runtime);
      await until(async () => (await b.runtime.read.contact(a.fingerprint))?.status === "connected");
      a.asked.length = 0;
      b.asked.length = 0;
      await a.runtime.sendText(directConversationId(b.fingerprint), "over the socket");
      await until(async () => (await texts(b.runtime, a.fingerprint)).includes("received:over the socket"));
      await a.runtime.sendTyping(directConversationId(b.fingerprint));
      const conversation = (await b.runtime.read.conversation(directConversationId(a.fingerprint)))!;
      await until(() => b.runtime.typingIn(conversation).includes(a.fingerprint));
      expect(a.asked.filter((x) => x.endsWith("/signal")), "typing went on the socket").toEqual([]);
      expect(b.asked.filter((x) => x === "GET /api/v1/messaging/signal"), "no signal poll").toEqual([]);
      // Each notice is one catch-up: nobody read the mailbox on a clock.
      expect(b.asked.filter((x) => x === "GET /api/v1/messaging/mailbox").length).toBeLessThanOrEqual(3);

      await d.control("POST", "messaging/partition", { on: true });
      await until(() => !b.runtime.live());
      b.asked.length = 0;
      await a.runtime.sendText(directConversationId(b.fingerprint), "by the poll");
      await until(async () => (await texts(b.runtime, a.fingerprint)).includes("received:by the poll"));
      // The poll that brought it reads the signals after the mailbox.
      await until(() => b.asked.includes("GET /api/v1/messaging/signal"));

      await d.control("POST", "messaging/partition", { on: false });
      await until(() => b.runtime.live());
      b.asked.length = 0;
      // Told by the socket again: a typing signal posted (A's socket may
      // still be on its way back) arrives without a poll.
      await a.runtime.sendTyping(directConversationId(b.fingerprint));
      await a.runtime.sendText(directConversationId(b.fingerprint), "back on the socket");
      await until(async () => (await texts(b.runtime, a.fingerprint)).includes("received:back on the socket"));
      expect(b.asked.filter((x) => x === "GET /api/v1/messaging/signal")).toEqual([]);
      expect(await texts(b.runtime, a.fingerprint)).toEqual(["received:over the socket", "received:by the poll", "received:back on the socket"]);
    } finally {
      a.runtime.stop();
      b.runtime.stop();
    }
  }, 90_000);

  it("a forged or replayed signal on the socket moves no typing line", async () => {
    const a = await account("Ada", "Lovelace");
    const b = await account("Bob", "Builder", { socket: true, pollMs: 60_000 });
    await connect(a.runtime, b.runtime);
    b.runtime.start();
    try {
      await until(async () => b.runtime.live() && (await b.runtime.read.contact(a.fingerprint))?.status === "connected");
      // Before its socket was up the runtime may have polled once; only what
      // follows counts.
      b.asked.length = 0;
      const conversation = (await b.runtime.read.conversation(directConversationId(a.fingerprint)))!;
      const service = messagingService(a.request);
      const forger = newKeys();
      const at = Date.now();
      // Signed by another key, and one signed for someone else.
      const forged = bytesToBase64(crypto.sign(new TextEncoder().encode(`${a.fingerprint}${b.fingerprint}typing${at}`), forger.signingSecretKey));
      await service.signal(b.fingerprint, { type: "typing", at, signature: forged });
      await service.signal(b.fingerprint, { type: "typing", at: at - 60_000, signature: forged });
      // A message sent after them is heard after them on the same socket.
      await a.runtime.sendText(directConversationId(b.fingerprint), "after the forgeries");
      await until(async () => (await texts(b.runtime, a.fingerprint)).includes("received:after the forgeries"));
      expect(b.runtime.typingIn(conversation)).toEqual([]);
      // Then a real one, through the runtime: only it counts.
      await a.runtime.sendTyping(directConversationId(b.fingerprint));
      await until(() => b.runtime.typingIn(conversation).includes(a.fingerprint));
      expect(b.asked.filter((x) => x === "GET /api/v1/messaging/signal")).toEqual([]);
    } finally {
      b.runtime.stop();
    }
  }, 60_000);

  it("while the socket is up a failed catch-up is tried again: a lost acknowledgement is sent once more", async () => {
    const a = await account("Ada", "Lovelace");
    const b = await account("Bob", "Builder", { socket: true, pollMs: 100 });
    await connect(a.runtime, b.runtime);
    b.runtime.start();
    try {
      await until(async () => b.runtime.live() && (await b.runtime.read.contact(a.fingerprint))?.status === "connected");
      await d.control("POST", "faults", { method: "POST", path: "/api/v1/messaging/mailbox/ack", status: 503, code: "unavailable" });
      b.asked.length = 0;
      await a.runtime.sendText(directConversationId(b.fingerprint), "acknowledged on the second try");
      await until(async () => (await texts(b.runtime, a.fingerprint)).includes("received:acknowledged on the second try"));
      // No notice comes for what already waits: the retry alone clears it.
      await until(() => b.asked.filter((x) => x === "POST /api/v1/messaging/mailbox/ack").length >= 2);
      expect(b.runtime.live()).toBe(true);
      expect(await texts(b.runtime, a.fingerprint)).toEqual(["received:acknowledged on the second try"]);
    } finally {
      b.runtime.stop();
    }
  }, 60_000);
});
