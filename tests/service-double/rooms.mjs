// Call rooms: a room is an id the service knows, tickets that let one socket
// in, and a relay between the sockets of one room. The service never sees a
// room's secret: announces are MAC'd under a key derived from it, sender
// keys are sealed to each member, media frames are sealed by the members'
// transform workers. What the double checks is what a service can: who holds
// a ticket, who is in the room, that a relayed message names a peer that is
// there, that guests wait in the lobby until a member admits them.
import { createRequire } from "node:module";
import { randomBytes, randomInt } from "node:crypto";
import { fileURLToPath } from "node:url";
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";

// ws is the double's only npm dependency (Node has no WebSocket server);
// it comes from the front end's locked packages.
const requireFromWeb = createRequire(fileURLToPath(new URL("../../web/package.json", import.meta.url)));
const { WebSocketServer } = requireFromWeb("ws");

const ALPHABET = "abcdefghijklmnopqrstuvwxyz234567";
export const ROOM_ID = /^[a-z2-7]{16}$/;
export const TICKET_TTL_MS = 60_000;
export const MESSAGE_LIMIT = 64 * 1024;
export const PEER_ID = /^[A-Za-z0-9_-]{8,64}$/;
export const RELAYED = ["offer", "answer", "ice", "sender-key", "key-request"];
const NAME_LIMIT = 80;

function newRoomId() {
  return Array.from({ length: 16 }, () => ALPHABET[randomInt(32)]).join("");
}

function rooms(st) {
  st.rooms ??= { byId: new Map(), tickets: new Map() };
  return st.rooms;
}

function room(st, id) {
  const r = ROOM_ID.test(id) ? rooms(st).byId.get(id) : undefined;
  if (!r) throw new Refusal(404, "room_not_found", { error: "This room could not be found." });
  return r;
}

function ticketFor(st, r, role, accountId) {
  const ticket = "rt_" + randomBytes(24).toString("base64url");
  rooms(st).tickets.set(ticket, { roomId: r.roomId, role, accountId, expiresAt: st.now() + TICKET_TTL_MS });
  return { ticket, role, expiresAt: st.now() + TICKET_TTL_MS };
}

function optionalSession(c) {
  const has = c.req.headers.authorization !== undefined || c.cookies.fg_at !== undefined;
  return has ? authenticate(c) : null;
}

export const roomRoutes = [
  {
    method: "POST", path: "/api/v1/rooms",
    validate(b) {
      const extra = Object.keys(b).filter((k) => k !== "lobby");
      if (extra.length) return `unknown fields: ${extra.join(", ")}`;
      if (b.lobby !== undefined && typeof b.lobby !== "boolean") return "lobby must be a boolean";
    },
    handle(c) {
      const { account } = authenticate(c);
      const st = c.state;
      let roomId;
      do roomId = newRoomId(); while (rooms(st).byId.has(roomId));
      const r = { roomId, owner: account.accountId, lobby: c.body.lobby === true, createdAt: st.now(), peers: new Map(), waiting: new Map() };
      rooms(st).byId.set(roomId, r);
      return { status: 201, body: { roomId, lobby: r.lobby, createdAt: r.createdAt, ...ticketFor(st, r, "member", account.accountId) } };
    },
  },
  {
    method: "GET", path: "/api/v1/rooms/:id",
    handle(c) {
      const r = room(c.state, c.params.id);
      return { body: { roomId: r.roomId, lobby: r.lobby, participants: r.peers.size, createdAt: r.createdAt } };
    },
  },
  {
    // A ticket for one socket: signed in, as a member; otherwise as a guest,
    // who waits in the lobby of a room that has one.
    method: "POST", path: "/api/v1/rooms/:id",
    validate(b) {
      if (Object.keys(b).length) return "a ticket request has no fields";
    },
    handle(c) {
      const r = room(c.state, c.params.id);
      const session = optionalSession(c);
      return { status: 201, body: ticketFor(c.state, r, session ? "member" : "guest", session?.account.accountId ?? null) };
    },
  },
];

const send = (ws, m) => { if (ws.readyState === 1) ws.send(JSON.stringify({ v: 1, ...m })); };

function validAnnounce(a) {
  return a && typeof a === "object" && a.v === 1 && typeof a.participantId === "string" && PEER_ID.test(a.participantId)
    && typeof a.name === "string" && a.name.length <= NAME_LIMIT && typeof a.mac === "string";
}

// The socket side: attach to the HTTP server's "upgrade" event.
export function roomSockets(st, { strict, log = () => {} }) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: MESSAGE_LIMIT });

  function admit(r, peer) {
    r.waiting.delete(peer.peerId);
    send(peer.ws, { type: "welcome", peerId: peer.peerId, role: peer.role, peers: [...r.peers.values()].map(({ peerId, role, announce }) => ({ peerId, role, announce })) });
    for (const other of r.peers.values()) send(other.ws, { type: "joined", peerId: peer.peerId, role: peer.role, announce: peer.announce });
    r.peers.set(peer.peerId, peer);
    // Guests often arrive first (a booked guest before the organizer): a
    // member who comes later hears of everyone already waiting.
    if (peer.role === "member") for (const g of r.waiting.values()) send(peer.ws, { type: "knock", peerId: g.peerId, name: g.announce.name });
  }

  function leave(r, peer) {
    if (r.waiting.get(peer.peerId) === peer) {
      r.waiting.delete(peer.peerId);
      for (const m of r.peers.values()) if (m.role === "member") send(m.ws, { type: "knock-withdrawn", peerId: peer.peerId });
    }
    if (r.peers.get(peer.peerId) !== peer) return;
    r.peers.delete(peer.peerId);
    for (const other of r.peers.values()) send(other.ws, { type: "left", peerId: peer.peerId });
  }

  function refuse(ws, code, error) {
    send(ws, { type: "error", code, error });
  }

  function onMessage(r, conn, m) {
    if (!m || typeof m !== "object" || m.v !== 1 || typeof m.type !== "string") return refuse(conn.ws, "room_message_invalid", "Messages are JSON objects with v 1 and a type.");
    const peer = conn.peer;
    if (!peer) {
      if (m.type !== "announce") return refuse(conn.ws, "room_announce_first", "Announce yourself first.");
      if (!validAnnounce(m.announce)) return refuse(conn.ws, "room_announce_invalid", "The announce is not of its form.");
      const peerId = m.announce.participantId;
      if (r.peers.has(peerId) || r.waiting.has(peerId)) return refuse(conn.ws, "room_peer_taken", "Someone in this room already has that participant id.");
      conn.peer = { peerId, role: conn.role, announce: m.announce, ws: conn.ws };
      if (conn.role === "guest" && r.lobby) {
        r.waiting.set(peerId, conn.peer);
        send(conn.ws, { type: "lobby" });
        for (const member of r.peers.values()) if (member.role === "member") send(member.ws, { type: "knock", peerId, name: m.announce.name });
        return;
      }
      return admit(r, conn.peer);
    }
    if (r.waiting.has(peer.peerId)) return refuse(conn.ws, "room_in_lobby", "Wait until someone in the room lets you in.");
    if (m.type === "admit" || m.type === "deny") {
      if (peer.role !== "member") return refuse(conn.ws, "room_not_member", "Only members of the room let guests in.");
      const guest = r.waiting.get(m.peerId);
      if (!guest) return refuse(conn.ws, "room_peer_absent", "That person is not waiting any more.");
      if (m.type === "admit") return admit(r, guest);
      r.waiting.delete(guest.peerId);
      send(guest.ws, { type: "denied" });
      for (const other of r.peers.values()) if (other !== peer && other.role === "member") send(other.ws, { type: "knock-withdrawn", peerId: guest.peerId });
      guest.ws.close(4003, "denied");
      return;
    }
    if (RELAYED.includes(m.type)) {
      const to = r.peers.get(m.to);
      if (!to || to === peer) return refuse(conn.ws, "room_peer_absent", "That participant is not in the room.");
      const { v: _v, to: _to, ...rest } = m;
      return send(to.ws, { ...rest, from: peer.peerId });
    }
    if (m.type === "leave") return conn.ws.close(1000, "left");
    if (strict) return refuse(conn.ws, "double_contract_violation", `unknown message type ${m.type}`);
  }

  function upgrade(req, socket, head) {
    const url = new URL(req.url, "http://double.invalid");
    const m = /^\/api\/v1\/rooms\/([^/]+)\/ws$/.exec(url.pathname);
    const reject = (status, text) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      log(`WS ${url.pathname} ${status}`);
    };
    if (!m) return reject(404, "Not Found");
    const roomId = decodeURIComponent(m[1]);
    const all = rooms(st);
    const ticket = all.tickets.get(url.searchParams.get("ticket") ?? "");
    // A ticket lets one socket in, once.
    all.tickets.delete(url.searchParams.get("ticket") ?? "");
    if (!ticket || ticket.roomId !== roomId || ticket.expiresAt <= st.now()) return reject(401, "Unauthorized");
    const r = all.byId.get(roomId);
    if (!r) return reject(404, "Not Found");
    wss.handleUpgrade(req, socket, head, (ws) => {
      log(`WS ${url.pathname} 101`);
      const conn = { ws, role: ticket.role, peer: null };
      ws.on("message", (data, binary) => {
        if (binary) return refuse(ws, "room_message_invalid", "Messages are JSON text.");
        let msg;
        try { msg = JSON.parse(String(data)); } catch { return refuse(ws, "room_message_invalid", "Messages are JSON text."); }
        onMessage(r, conn, msg);
      });
      ws.on("close", () => { if (conn.peer) leave(r, conn.peer); });
      ws.on("error", () => {});
    });
  }

  return { upgrade, close: () => { for (const c of wss.clients) c.terminate(); wss.close(); } };
}
