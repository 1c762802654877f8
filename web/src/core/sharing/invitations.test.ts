// Calendar invitations between two accounts over the service double
// (strict mode), on the real crypto and record store engines: Ada's event
// goes to Bob by sealed message and to an address by e-mail, a channel
// the service refuses is answered as undelivered, Bob's acceptance makes
// one event however often it is pressed or the invitation sent again, a
// declined one makes none, and a payload that fails its checks is refused
// with nothing written.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { startDouble, type RunningDouble } from "../../../../tests/service-double/spawn.mjs";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { crypto } from "../engines/crypto";
import { loadWasm } from "../engines/loadWasm";
import type { CredentialStore } from "../credentials";
import { readScan } from "../messaging/links";
import { directConversationId, messagingRuntime, type MessagingRuntime } from "../messaging/runtime";
import { messagingService, type Requester } from "../messaging/service";
import { loadIdentity } from "../store/identity";
import { loadHolidays, loadPeople, loadPlanning } from "../store/planning";
import { memoryRecordStore } from "../store/testing/memoryStore";
import { storeChanges } from "../workspace/changes";
import { planningService } from "../workspace/planning";
import type { EventRecord } from "../model/planning";
import { DECLINED, invitations, inviteService, undeliveredText } from "./invitations";

let d: RunningDouble;
let engine: StoreModule;
beforeAll(async () => {
  [d, engine] = await Promise.all([startDouble(["--strict", "--control"]), loadTestStore()]);
}, 30_000);
afterAll(() => d.stop());
beforeEach(() => d.control("POST", "reset"));

let n = 0;
const handle = () => loadWasm(async () => engine, "@ferngrove/store-wasm-test");

function memoryCredentials(): CredentialStore {
  const m = new Map<string, string>();
  return {
    get: async (k) => m.get(k) ?? null, set: async (k, v) => void m.set(k, v), remove: async (k) => void m.delete(k),
    readPrefix: async (p) => Object.fromEntries([...m].filter(([k]) => k.startsWith(p))),
  };
}

async function account(first: string) {
  const email = `i${++n}@x.test`;
  const post = (path: string, body: unknown) => fetch(d.url + path, {
    method: "POST", headers: { "content-type": "application/json", "x-ferngrove-csrf": "1" }, body: JSON.stringify(body),
  });
  await post("/api/v2/auth/magic-link", { email, platform: "desktop" });
  const code = (await d.control("GET", `outbox?to=${encodeURIComponent(email)}`)).messages.at(-1).code;
  const device = { deviceName: "ferngrove Desktop (Linux)", platform: "linux", fingerprint: `fp_${String(n).padStart(16, "0")}`, clientMode: "native" };
  const session = await (await post("/api/v1/auth/verify", { token: code, device })).json();
  const request: Requester = (path, init) => fetch(d.url + path, {
    method: init.method, body: init.body,
    headers: {
      authorization: `Bearer ${session.accessToken}`,
      ...(init.body !== undefined ? { "content-type": "application/json" } : {}), ...(init.method !== "GET" ? { "x-ferngrove-csrf": "1" } : {}),
    },
  });
  const store = await memoryRecordStore();
  const [identity, planning, people, holidays] = await Promise.all([loadIdentity(handle()), loadPlanning(handle()), loadPeople(handle()), loadHolidays(handle())]);
  const runtime = messagingRuntime({
    crypto, identity, store, credentials: memoryCredentials(), service: messagingService(request),
    accountId: session.accountId, deviceId: session.deviceId, origin: "https://app.ferngrove.test",
  });
  await runtime.ready();
  await runtime.setProfile(first, "Tester");
  let ids = 0;
  const plan = planningService({ planning, people, holidays, store, newId: () => `${first}-${++ids}`, now: () => new Date().toISOString(),
    deviceZone: () => "UTC" }, storeChanges());
  const inv = invitations({
    own: store, planning: plan, messaging: async () => runtime, identity: async () => identity, service: inviteService(request),
    domain: "ferngrove.app", now: () => new Date().toISOString(), changed: () => undefined,
  });
  return { runtime, planning: plan, inv, store, fingerprint: runtime.fingerprint()! };
}

async function connect(a: MessagingRuntime, b: MessagingRuntime) {
  const link = await a.createConnectLink({ uses: 5, lifetimeSeconds: 3600, includeName: true });
  const scan = readScan(link.address, b.fingerprint());
  if (scan.kind !== "link") throw new Error("not a link");
  await b.sendConnectRequest(await b.openConnectLink(scan.linkId, scan.fragment), { anonymous: false });
  const [request] = await a.incomingRequests();
  await a.acceptRequest(request.requestId);
  await b.drain();
}

const received = async (who: { runtime: MessagingRuntime }, from: string) =>
  (await who.runtime.read.messages(directConversationId(from))).filter((m) => m.direction === "received" && m.type === "event");
const liveEvents = async (who: { planning: ReturnType<typeof planningService> }) =>
  (await who.planning.events.list({ profileId: "human" })).filter((e) => !e.archived);

describe("calendar invitations", () => {
  it("go by message and e-mail; an acceptance makes one event, however often pressed or sent", async () => {
    const ada = await account("Ada");
    const bob = await account("Bob");
    await connect(ada.runtime, bob.runtime);
    const tea = await ada.planning.events.create({
      title: "Tea, at last", startTime: "2031-05-02T15:00:00.000Z", endTime: "2031-05-02T16:00:00.000Z", allDay: false, location: "The garden", profileId: "human",
    });
    const person = await ada.planning.people.forContact({ fingerprint: bob.fingerprint, name: "Bob", email: "bob.mail@x.test" });
    const [participation] = await ada.planning.participants.apply(tea.id, { currentPersonIds: [person.id], initialPersonIds: [] });
    expect(await ada.inv.send(tea, [{ person, participationId: participation.id }], ["message", "email"])).toEqual([]);
    const delivered = (await ada.planning.participants.list(tea.id))[0].participation;
    expect([...delivered.deliveredVia].sort()).toEqual(["email", "message"]);
    const [mail] = (await d.control("GET", "outbox?to=bob.mail@x.test")).messages;
    expect(mail.kind).toBe("invite");
    expect(mail.ics).toContain("METHOD:REQUEST\r\n");
    expect(mail.ics).toContain("SUMMARY:Tea\\, at last\r\n");

    await bob.runtime.drain();
    const [first] = await received(bob, ada.fingerprint);
    const data = JSON.parse(first.content as string).data;
    expect([data.eventTitle, data.senderName, data.location]).toEqual(["Tea, at last", "Ada Tester", "The garden"]);
    // Two presses at once, then one more: one event, the same answer.
    const answers = await Promise.all([bob.inv.accept(first.id as string), bob.inv.accept(first.id as string)]);
    expect(answers[0]).toBe(answers[1]);
    expect(await bob.inv.accept(first.id as string)).toBe(answers[0]);
    expect((await liveEvents(bob)).map((e) => [e.id, e.title, e.startTime, e.location])).toEqual([
      [answers[0], "Tea, at last", "2031-05-02T15:00:00.000Z", "The garden"]]);

    // Sent again after a change: it brings the same event up to date.
    const later = await ada.planning.events.update(tea.id, { startTime: "2031-05-02T17:00:00.000Z", endTime: "2031-05-02T18:00:00.000Z" });
    expect(await ada.inv.send(later, [{ person, participationId: null }], ["message"])).toEqual([]);
    await bob.runtime.drain();
    const second = (await received(bob, ada.fingerprint)).find((m) => m.id !== first.id)!;
    expect(await bob.inv.accept(second.id as string)).toBe(answers[0]);
    expect((await liveEvents(bob)).map((e: EventRecord) => [e.id, e.startTime])).toEqual([[answers[0], "2031-05-02T17:00:00.000Z"]]);
  }, 60_000);

  it("a channel the service refuses is reported; a declined or unreadable invitation writes no event", async () => {
    const ada = await account("Ada");
    const bob = await account("Bob");
    await connect(ada.runtime, bob.runtime);
    const walk = await ada.planning.events.create({ title: "Walk", startTime: "2031-06-01", endTime: "2031-06-01", allDay: true, profileId: "human" });
    const person = await ada.planning.people.forContact({ fingerprint: bob.fingerprint, name: "Bob", email: "bob.mail@x.test" });
    await d.control("POST", "faults", { method: "POST", path: "/api/v1/invites/send", status: 503, code: "unavailable" });
    const failed = await ada.inv.send(walk, [{ person, participationId: null }], ["message", "email"]);
    expect(failed).toEqual(["email"]);
    expect(undeliveredText(failed)).toBe("Event and participants saved, but email invitation delivery could not be confirmed. Check before retrying.");

    await bob.runtime.drain();
    const [invite] = await received(bob, ada.fingerprint);
    expect(await bob.inv.decline(invite.id as string)).toBe(DECLINED);
    expect(await bob.inv.accept(invite.id as string)).toBe(DECLINED);

    // An invitation without its all-day mark, as another client might send it.
    await ada.runtime.send(directConversationId(bob.fingerprint), "event",
      JSON.stringify({ type: "calendar-invite", version: 1, data: { eventTitle: "Odd", startTime: "2031-06-02", endTime: "2031-06-02" } }));
    await bob.runtime.drain();
    const odd = (await received(bob, ada.fingerprint)).find((m) => m.id !== invite.id)!;
    await expect(bob.inv.accept(odd.id as string)).rejects.toThrow("The invitation lacks its title, times or all-day mark.");
    expect(await liveEvents(bob)).toEqual([]);
    expect((await bob.store.transaction((tx) => tx.get("messages", odd.id as string)))?.importedAs ?? null).toBeNull();
  }, 60_000);
});
