// The double's call rooms against their contract, over real HTTP and
// WebSockets to a child process: rooms and tickets, the relay between the
// peers of a room, the lobby with admit and deny, and what is refused.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { startDouble } from "./spawn.mjs";
import { client, signedIn as signIn } from "./testing.mjs";

const WebSocket = createRequire(new URL("../../web/package.json", import.meta.url))("ws");

let d;
before(async () => { d = await startDouble(["--strict", "--control"]); });
after(() => d.stop());
beforeEach(() => d.control("POST", "reset"));
const call = (...args) => client(d.url).call(...args);

let n = 0;
const signedIn = async () => (await signIn(d, `r${++n}@x.test`, n)).auth;

// A socket with its messages queued, so a test awaits the next of a type.
function open(roomId, ticket) {
  const ws = new WebSocket(`${d.url.replace("http", "ws")}/api/v1/rooms/${roomId}/ws?ticket=${ticket}`);
  const inbox = [];
  const waiters = [];
  ws.on("message", (data) => {
    const m = JSON.parse(String(data));
    const i = waiters.findIndex((w) => w.type === m.type);
    if (i >= 0) waiters.splice(i, 1)[0].resolve(m);
    else inbox.push(m);
  });
  const closed = new Promise((r) => ws.on("close", (code) => r(code)));
  const failed = new Promise((r) => ws.on("unexpected-response", (_req, res) => r(res.statusCode)));
  return {
    ws, closed, failed,
    opened: new Promise((r, j) => { ws.on("open", r); ws.on("error", j); }),
    send: (m) => ws.send(JSON.stringify({ v: 1, ...m })),
    next(type) {
      const i = inbox.findIndex((m) => m.type === type);
      if (i >= 0) return Promise.resolve(inbox.splice(i, 1)[0]);
      return new Promise((resolve, reject) => {
        waiters.push({ type, resolve });
        setTimeout(() => reject(new Error(`no ${type} message`)), 5_000);
      });
    },
  };
}

const announce = (participantId, name = "") => ({ v: 1, room: "cm9vbQ==", participantId, senderIndex: 1, exchangeKey: "a2V5", issuedAt: 1, name, mac: "bWFj" });

async function member(roomId, auth, id) {
  const { json } = await call("POST", `/api/v1/rooms/${roomId}`, undefined, auth);
  const s = open(roomId, json.ticket);
  await s.opened;
  s.send({ type: "announce", announce: announce(id) });
  return s;
}

describe("rooms", () => {
  test("a room needs a session to make; anyone reads whether it is there", async () => {
    assert.equal((await call("POST", "/api/v1/rooms", {})).status, 401);
    const auth = await signedIn();
    const made = await call("POST", "/api/v1/rooms", { lobby: true }, auth);
    assert.equal(made.status, 201);
    assert.match(made.json.roomId, /^[a-z2-7]{16}$/);
    assert.equal(made.json.role, "member");
    const got = await call("GET", `/api/v1/rooms/${made.json.roomId}`);
    assert.deepEqual([got.json.lobby, got.json.participants], [true, 0]);
    assert.equal((await call("GET", "/api/v1/rooms/aaaaaaaaaaaaaaaa")).json.code, "room_not_found");
    assert.equal((await call("POST", "/api/v1/rooms", { title: "x" }, auth)).json.code, "double_contract_violation");
  });

  test("a ticket opens one socket of its own room, once", async () => {
    const auth = await signedIn();
    const a = (await call("POST", "/api/v1/rooms", {}, auth)).json;
    const b = (await call("POST", "/api/v1/rooms", {}, auth)).json;
    assert.equal(await open(b.roomId, a.ticket).failed, 401);
    const t = (await call("POST", `/api/v1/rooms/${a.roomId}`, undefined, auth)).json.ticket;
    const first = open(a.roomId, t);
    await first.opened;
    assert.equal(await open(a.roomId, t).failed, 401);
    first.ws.close();
    const { requests } = await d.control("GET", "requests");
    assert.deepEqual(requests.filter((r) => r.method === "WS").map((r) => r.status), [401, 101, 401]);
    assert.ok(!JSON.stringify(requests).includes(t), "the log never holds a ticket");
  });

  test("peers meet, relay to each other by id, and hear who left", async () => {
    const auth = await signedIn();
    const { roomId } = (await call("POST", "/api/v1/rooms", {}, auth)).json;
    const a = await member(roomId, auth, "peer-aaaa");
    assert.deepEqual((await a.next("welcome")).peers, []);
    const b = await member(roomId, auth, "peer-bbbb");
    const welcome = await b.next("welcome");
    assert.deepEqual(welcome.peers.map((p) => p.peerId), ["peer-aaaa"]);
    assert.equal((await a.next("joined")).announce.participantId, "peer-bbbb");
    assert.equal((await call("GET", `/api/v1/rooms/${roomId}`)).json.participants, 2);

    b.send({ type: "offer", to: "peer-aaaa", sdp: "v=0" });
    assert.deepEqual(await a.next("offer"), { v: 1, type: "offer", sdp: "v=0", from: "peer-bbbb" });
    a.send({ type: "sender-key", to: "peer-bbbb", generation: 2, sealed: { v: 1 } });
    assert.equal((await b.next("sender-key")).from, "peer-aaaa");
    a.send({ type: "ice", to: "peer-zzzz", candidate: {} });
    assert.equal((await a.next("error")).code, "room_peer_absent");

    const c = await member(roomId, auth, "peer-aaaa");
    assert.equal((await c.next("error")).code, "room_peer_taken");
    b.send({ type: "leave" });
    assert.equal(await b.closed, 1000);
    assert.equal((await a.next("left")).peerId, "peer-bbbb");
  });

  test("a guest waits in the lobby until a member admits or denies", async () => {
    const auth = await signedIn();
    const { roomId } = (await call("POST", "/api/v1/rooms", { lobby: true }, auth)).json;
    const host = await member(roomId, auth, "host-0001");
    await host.next("welcome");
    const guestTicket = async () => (await call("POST", `/api/v1/rooms/${roomId}`)).json;
    const t1 = await guestTicket();
    assert.equal(t1.role, "guest");
    const guest = open(roomId, t1.ticket);
    await guest.opened;
    guest.send({ type: "announce", announce: announce("guest-0001", "Ada") });
    await guest.next("lobby");
    assert.deepEqual(await host.next("knock"), { v: 1, type: "knock", peerId: "guest-0001", name: "Ada" });
    guest.send({ type: "offer", to: "host-0001", sdp: "v=0" });
    assert.equal((await guest.next("error")).code, "room_in_lobby");
    host.send({ type: "admit", peerId: "guest-0001" });
    assert.deepEqual((await guest.next("welcome")).peers.map((p) => p.peerId), ["host-0001"]);
    assert.equal((await host.next("joined")).peerId, "guest-0001");
    guest.send({ type: "admit", peerId: "x" });
    assert.equal((await guest.next("error")).code, "room_not_member");

    const t2 = await guestTicket();
    const other = open(roomId, t2.ticket);
    await other.opened;
    other.send({ type: "announce", announce: announce("guest-0002", "Bo") });
    await host.next("knock");
    host.send({ type: "deny", peerId: "guest-0002" });
    await other.next("denied");
    assert.equal(await other.closed, 4003);
  });

  test("a member who joins after guests knocked hears of each one still waiting", async () => {
    const auth = await signedIn();
    const { roomId } = (await call("POST", "/api/v1/rooms", { lobby: true }, auth)).json;
    const guests = [];
    for (const [id, name] of [["guest-0001", "Ada"], ["guest-0002", "Bo"], ["guest-0003", "Cy"]]) {
      const g = open(roomId, (await call("POST", `/api/v1/rooms/${roomId}`)).json.ticket);
      await g.opened;
      g.send({ type: "announce", announce: announce(id, name) });
      await g.next("lobby");
      guests.push(g);
    }
    guests[1].ws.close();
    await new Promise((r) => setTimeout(r, 200));
    const host = await member(roomId, auth, "host-0001");
    assert.deepEqual((await host.next("welcome")).peers, []);
    const knocks = [await host.next("knock"), await host.next("knock")].map((k) => `${k.peerId} ${k.name}`);
    assert.deepEqual(knocks, ["guest-0001 Ada", "guest-0003 Cy"]);
    host.send({ type: "admit", peerId: "guest-0003" });
    assert.deepEqual((await guests[2].next("welcome")).peers.map((p) => p.peerId), ["host-0001"]);
    // A guest let in is no longer waiting: a second member hears only of Ada.
    const second = await member(roomId, auth, "host-0002");
    await second.next("welcome");
    assert.equal((await second.next("knock")).peerId, "guest-0001");
    await assert.rejects(second.next("knock"));
  });
});
