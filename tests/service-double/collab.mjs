// Live collaboration: groups of people named by their messaging
// fingerprints, documents in a group, and each document's updates in the
// order the service took them. Updates, snapshots and awareness are sealed
// by the members under a key the double never sees (it reaches them in a
// sealed message), so the double keeps and relays bytes: what it checks is
// who is in the group, who may write, and that a removed member hears
// nothing more.
import { randomBytes } from "node:crypto";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { authenticate } from "./auth.mjs";
import { Refusal, parseCookies } from "./http.mjs";
import { messagingOf } from "./messaging.mjs";

const requireFromWeb = createRequire(fileURLToPath(new URL("../../web/package.json", import.meta.url)));
const { WebSocketServer } = requireFromWeb("ws");

const FP = /^[0-9a-f]{32}$/;
export const ROLES = ["owner", "editor", "commenter", "viewer"];
export const MEMBER_ROLES = ROLES.slice(1);
const WRITERS = new Set(["owner", "editor"]);
// A File's comments document takes what commenters write as well; each
// entry in it is signed, and the members' devices check who wrote it.
const COMMENT_WRITERS = new Set(["owner", "editor", "commenter"]);
const writes = (doc, role) => (doc?.kind === "comments" ? COMMENT_WRITERS : WRITERS).has(role);
export const UPDATE_LIMIT = 512 * 1024;
export const PAGE_LIMIT = 500;
// Base64 of the largest update, with room for the JSON around it.
const BODY_LIMIT = Math.ceil(UPDATE_LIMIT / 3) * 4 + 1024;
export const AWARENESS_TTL_MS = 30_000;
export const REVOKED_CLOSE = 4403;
// Socket frames: one type byte, then the frame's fields.
export const FRAME = { update: 1, ack: 2, synced: 3, awareness: 4, error: 5, peers: 6, updates: 7 };
// A batched catch-up's frames hold updates up to this many bytes (a larger
// update goes alone in its own).
export const BATCH_BYTES = 1024 * 1024;

const only = (b, keys) => Object.keys(b).every((k) => keys.includes(k));
const isBase64 = (s) => typeof s === "string" && s.length > 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(s) && s.length % 4 === 0;

export function collabOf(st) {
  st.collab ??= {
    groups: new Map(), // groupId -> { groupId, owner (accountId), roles: Map accountId -> role, docs: Set }
    // Updates and awareness are kept as the sealed bytes the sockets carry;
    // HTTP answers them as base64.
    docs: new Map(), // docId -> { docId, groupId, kind, updates: [{seq, bytes}], snapshot, awareness: Map deviceId -> {bytes, at} }
    sockets: new Set(), // { ws, accountId, docId }
    partitioned: false,
  };
  return st.collab;
}

const fingerprintOf = (st, accountId) => messagingOf(st).byAccount.get(accountId) ?? null;
function accountOf(st, fingerprint) {
  const found = messagingOf(st).identities.get(fingerprint);
  if (!found) throw new Refusal(404, "messaging_identity_not_found", { error: "No one has this fingerprint." });
  return found.accountId;
}

function groupOf(c, id = c.params.group) {
  const { account } = authenticate(c);
  const g = collabOf(c.state).groups.get(id);
  if (!g || !g.roles.has(account.accountId)) throw new Refusal(403, "collab_not_member", { error: "This account is not in the group." });
  return { account, group: g, role: g.roles.get(account.accountId) };
}
function ownerOf(c) {
  const who = groupOf(c);
  if (who.role !== "owner") throw new Refusal(403, "collab_owner_only", { error: "Only the group's owner changes its people." });
  return who;
}
function docOf(c) {
  const d = collabOf(c.state).docs.get(c.params.doc);
  // An unknown document and one of another group answer alike.
  if (!d) throw new Refusal(403, "collab_not_member", { error: "This account is not in the group." });
  return { ...groupOf(c, d.groupId), doc: d };
}

const members = (st, g) => [...g.roles].map(([id, role]) => ({ fingerprint: fingerprintOf(st, id), role }));
const groupBody = (st, g) => ({ groupId: g.groupId, owner: fingerprintOf(st, g.owner), members: members(st, g), docs: [...g.docs] });
const docBody = (d, role) => ({ docId: d.docId, groupId: d.groupId, kind: d.kind, seq: d.updates.length, snapshotSeq: d.snapshot?.seq ?? 0, role });

function frame(type, ...parts) {
  const body = Buffer.concat(parts.map((p) => (typeof p === "number" ? u32(p) : Buffer.from(p))));
  return Buffer.concat([Buffer.from([type]), body]);
}
function ackFrame(ref, seq) {
  const f = Buffer.allocUnsafe(9);
  f[0] = FRAME.ack;
  f.writeUInt32BE(ref, 1);
  f.writeUInt32BE(seq, 5);
  return f;
}
function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
}

function broadcast(st, docId, bytes, except) {
  for (const s of collabOf(st).sockets) if (s.docId === docId && s !== except && s.ws.readyState === 1) s.ws.send(bytes);
}
function peersChanged(st, docId) {
  const on = [...collabOf(st).sockets].filter((s) => s.docId === docId);
  for (const s of on) if (s.ws.readyState === 1) s.ws.send(frame(FRAME.peers, on.filter((o) => o.accountId !== s.accountId || o.deviceId !== s.deviceId).length));
}

// Someone who is no longer in a group hears nothing more of its documents.
function revoke(st, g, accountId) {
  for (const s of collabOf(st).sockets) {
    if (s.accountId === accountId && g.docs.has(s.docId)) s.ws.close(REVOKED_CLOSE, "revoked");
  }
}

function append(st, d, bytes) {
  const seq = d.updates.length + 1;
  d.updates.push({ seq, bytes });
  return seq;
}

// A catch-up in as few frames as fit: each update as its seq, its length
// and its sealed bytes.
function batchFrames(updates) {
  const out = [];
  for (let i = 0; i < updates.length;) {
    let size = 1, j = i;
    while (j < updates.length && (j === i || size + 8 + updates[j].bytes.length <= BATCH_BYTES)) size += 8 + updates[j++].bytes.length;
    const f = Buffer.allocUnsafe(size);
    f[0] = FRAME.updates;
    let at = 1;
    for (; i < j; i++) {
      const { seq, bytes } = updates[i];
      f.writeUInt32BE(seq, at);
      f.writeUInt32BE(bytes.length, at + 4);
      bytes.copy(f, at + 8);
      at += 8 + bytes.length;
    }
    out.push(f);
  }
  return out;
}

const sealedRule = (b, keys = ["data"]) =>
  (isBase64(b.data) && only(b, keys) ? (Buffer.from(b.data, "base64").length <= UPDATE_LIMIT ? null : `data is at most ${UPDATE_LIMIT} bytes`) : "data must be standard base64");

export const collabRoutes = [
  {
    method: "POST", path: "/api/v1/collab/groups",
    validate(b) {
      if (!only(b, ["members"]) || !Array.isArray(b.members)) return "a group is made with {members: [{fingerprint, role}]}";
      for (const m of b.members) {
        if (!m || !FP.test(m.fingerprint ?? "") || !MEMBER_ROLES.includes(m.role) || !only(m, ["fingerprint", "role"])) {
          return `members are {fingerprint (32 lowercase hex digits), role (${MEMBER_ROLES.join(", ")})}`;
        }
      }
    },
    handle(c) {
      const { account } = authenticate(c);
      const st = c.state;
      if (!fingerprintOf(st, account.accountId)) throw new Refusal(409, "messaging_identity_missing", { error: "Register this account's messaging keys first." });
      const g = { groupId: "cg_" + randomBytes(8).toString("hex"), owner: account.accountId, roles: new Map([[account.accountId, "owner"]]), docs: new Set() };
      for (const m of c.body.members) {
        const id = accountOf(st, m.fingerprint);
        if (id !== account.accountId) g.roles.set(id, m.role);
      }
      collabOf(st).groups.set(g.groupId, g);
      return { status: 201, body: groupBody(st, g) };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/groups/find",
    handle(c) {
      const { account } = authenticate(c);
      const wanted = (c.query.get("members") ?? "").split(",").filter(Boolean);
      if (wanted.some((f) => !FP.test(f))) throw c.violation("members is a comma-separated list of fingerprints");
      const set = new Set([fingerprintOf(c.state, account.accountId), ...wanted]);
      const groups = [...collabOf(c.state).groups.values()].filter((g) => g.roles.has(account.accountId)
        && g.roles.size === set.size && [...g.roles.keys()].every((id) => set.has(fingerprintOf(c.state, id))));
      return { body: { groups: groups.map((g) => groupBody(c.state, g)) } };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/groups/:group",
    handle(c) {
      const { group, role } = groupOf(c);
      return { body: { ...groupBody(c.state, group), role } };
    },
  },
  {
    // The owner ends the group: everyone else is out at once.
    method: "DELETE", path: "/api/v1/collab/groups/:group",
    handle(c) {
      const { group, account } = ownerOf(c);
      for (const id of [...group.roles.keys()]) if (id !== account.accountId) { group.roles.delete(id); revoke(c.state, group, id); }
      return { body: { groupId: group.groupId, ended: true } };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/groups/:group/members",
    handle(c) {
      const { group, role } = groupOf(c);
      return { body: { groupId: group.groupId, members: members(c.state, group), role } };
    },
  },
  {
    // Adds someone, or changes the role of someone already in.
    method: "POST", path: "/api/v1/collab/groups/:group/members",
    validate: (b) => (FP.test(b.fingerprint ?? "") && MEMBER_ROLES.includes(b.role) && only(b, ["fingerprint", "role"]) ? null : `{fingerprint, role (${MEMBER_ROLES.join(", ")})}`),
    handle(c) {
      const { group, account } = ownerOf(c);
      const id = accountOf(c.state, c.body.fingerprint);
      if (id === account.accountId) throw new Refusal(409, "collab_owner_stays", { error: "The owner keeps its role." });
      group.roles.set(id, c.body.role);
      return { body: { fingerprint: c.body.fingerprint, role: c.body.role } };
    },
  },
  {
    // The owner removes someone; a member removes itself (leaves).
    method: "DELETE", path: "/api/v1/collab/groups/:group/members/:fingerprint",
    handle(c) {
      const { group, account, role } = groupOf(c);
      if (!FP.test(c.params.fingerprint)) throw c.violation("the fingerprint is 32 lowercase hex digits");
      const id = accountOf(c.state, c.params.fingerprint);
      if (id !== account.accountId && role !== "owner") throw new Refusal(403, "collab_owner_only", { error: "Only the group's owner changes its people." });
      if (id === group.owner) throw new Refusal(409, "collab_owner_stays", { error: "The owner ends the group instead of leaving." });
      if (!group.roles.delete(id)) throw new Refusal(404, "collab_member_not_found", { error: "This person is not in the group." });
      revoke(c.state, group, id);
      return { body: { fingerprint: c.params.fingerprint, removed: true } };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/groups/:group/docs",
    handle(c) {
      const { group, role } = groupOf(c);
      return { body: { docs: [...group.docs].map((id) => docBody(collabOf(c.state).docs.get(id), role)) } };
    },
  },
  {
    method: "POST", path: "/api/v1/collab/docs",
    validate: (b) => (typeof b.groupId === "string" && ["text", "comments"].includes(b.kind ?? "text") && only(b, ["groupId", "kind"]) ? null : "a document is made with {groupId, kind (\"text\" or \"comments\")}"),
    handle(c) {
      const { group } = ownerOf({ ...c, params: { group: c.body.groupId } });
      const d = { docId: "cd_" + randomBytes(8).toString("hex"), groupId: group.groupId, kind: c.body.kind ?? "text", updates: [], snapshot: null, awareness: new Map() };
      collabOf(c.state).docs.set(d.docId, d);
      group.docs.add(d.docId);
      return { status: 201, body: docBody(d, "owner") };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/docs",
    handle(c) {
      const { account } = authenticate(c);
      const out = [];
      for (const g of collabOf(c.state).groups.values()) {
        if (!g.roles.has(account.accountId)) continue;
        for (const id of g.docs) out.push(docBody(collabOf(c.state).docs.get(id), g.roles.get(account.accountId)));
      }
      return { body: { docs: out } };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/docs/:doc",
    handle(c) {
      const { doc, role } = docOf(c);
      return { body: docBody(doc, role) };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/docs/:doc/snapshot",
    handle(c) {
      const { doc } = docOf(c);
      if (!doc.snapshot) throw new Refusal(404, "collab_snapshot_none", { error: "This document has no snapshot yet." });
      return { body: doc.snapshot };
    },
  },
  {
    // A writer's sealed state of the document up to `seq`: joiners read it
    // and the updates after it.
    method: "POST", path: "/api/v1/collab/docs/:doc/snapshot", bodyLimit: BODY_LIMIT,
    validate: (b) => (Number.isSafeInteger(b.seq) && b.seq >= 1 ? sealedRule(b, ["seq", "data"]) : "a snapshot is {seq (from 1), data}"),
    handle(c) {
      const { doc, role } = docOf(c);
      if (!writes(doc, role)) throw new Refusal(403, "collab_read_only", { error: "This role cannot change the document." });
      if (c.body.seq > doc.updates.length || c.body.seq <= (doc.snapshot?.seq ?? 0)) {
        throw new Refusal(409, "collab_snapshot_stale", { error: "A snapshot covers updates the document has, past the last snapshot.", seq: doc.updates.length });
      }
      doc.snapshot = { seq: c.body.seq, data: c.body.data };
      return { body: { seq: c.body.seq } };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/docs/:doc/updates",
    handle(c) {
      const { doc } = docOf(c);
      const since = Number(c.query.get("since") ?? 0);
      const limit = Number(c.query.get("limit") ?? PAGE_LIMIT);
      if (!Number.isSafeInteger(since) || since < 0) throw c.violation("since is a whole number from 0");
      if (!Number.isSafeInteger(limit) || limit < 1 || limit > PAGE_LIMIT) throw c.violation(`limit runs from 1 to ${PAGE_LIMIT}`);
      const page = doc.updates.slice(since, since + limit).map((u) => ({ seq: u.seq, data: u.bytes.toString("base64") }));
      return { body: { updates: page, seq: doc.updates.length, more: since + page.length < doc.updates.length } };
    },
  },
  {
    method: "POST", path: "/api/v1/collab/docs/:doc/updates", bodyLimit: BODY_LIMIT,
    validate: (b) => sealedRule(b),
    handle(c) {
      const { doc, role } = docOf(c);
      if (!writes(doc, role)) throw new Refusal(403, "collab_read_only", { error: "This role cannot change the document." });
      const bytes = Buffer.from(c.body.data, "base64");
      const seq = append(c.state, doc, bytes);
      broadcast(c.state, doc.docId, frame(FRAME.update, seq, bytes));
      return { status: 201, body: { seq } };
    },
  },
  {
    method: "GET", path: "/api/v1/collab/docs/:doc/awareness",
    handle(c) {
      const { doc } = docOf(c);
      const fresh = [...doc.awareness.values()].filter((a) => a.at > c.state.now() - AWARENESS_TTL_MS);
      return { body: { states: fresh.map(({ bytes, at }) => ({ data: bytes.toString("base64"), at })) } };
    },
  },
  {
    // Anyone in the group says where they are; kept for 30 s, relayed to
    // the document's sockets.
    method: "POST", path: "/api/v1/collab/docs/:doc/awareness", bodyLimit: BODY_LIMIT,
    validate: (b) => sealedRule(b),
    handle(c) {
      const { doc, device } = docOf(c);
      const bytes = Buffer.from(c.body.data, "base64");
      doc.awareness.set(device.deviceId, { bytes, at: c.state.now() });
      broadcast(c.state, doc.docId, frame(FRAME.awareness, bytes));
      return { body: {} };
    },
  },
];

// A test takes every collaboration socket offline (closed, and new ones
// refused with 503) and brings them back.
export const collabControlRoutes = [
  {
    method: "POST", path: "/__double/collab/partition",
    handle(c) {
      const all = collabOf(c.state);
      all.partitioned = c.body.on === true;
      if (all.partitioned) for (const s of all.sockets) s.ws.terminate();
      return { body: { partitioned: all.partitioned } };
    },
  },
];

// The socket side, attached to the HTTP server's "upgrade" event.
export function collabSockets(st, { strict, log = () => {} }) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: UPDATE_LIMIT + 16 });
  const errorFrame = (code, error) => frame(FRAME.error, JSON.stringify({ code, error }));

  function onFrame(s, bytes) {
    const doc = collabOf(st).docs.get(s.docId);
    const role = collabOf(st).groups.get(doc?.groupId)?.roles.get(s.accountId);
    if (!role) return s.ws.close(REVOKED_CLOSE, "revoked");
    const type = bytes[0];
    if (type === FRAME.update && bytes.length > 5) {
      const ref = bytes.readUInt32BE(1);
      if (!writes(doc, role)) return s.ws.send(errorFrame("collab_read_only", "This role cannot change the document."));
      // Relayed as the very frame received, its number written over the
      // reference: the update kept is the part after those four bytes, so
      // neither is copied.
      const seq = append(st, doc, bytes.subarray(5));
      bytes.writeUInt32BE(seq, 1);
      // The others first: the writer's acknowledgement is no one's wait.
      broadcast(st, s.docId, bytes, s);
      return s.ws.send(ackFrame(ref, seq));
    }
    if (type === FRAME.awareness && bytes.length > 1) {
      doc.awareness.set(s.deviceId, { bytes: bytes.subarray(1), at: st.now() });
      return broadcast(st, s.docId, bytes, s);
    }
    if (strict) s.ws.send(errorFrame("double_contract_violation", `unknown frame type ${type}`));
  }

  function upgrade(req, socket, head) {
    const url = new URL(req.url, "http://double.invalid");
    const reject = (status, text) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      log(`WS ${url.pathname} ${status}`);
    };
    if (url.pathname !== "/api/v1/collab/ws") return false;
    const all = collabOf(st);
    if (all.partitioned) return reject(503, "Service Unavailable"), true;
    const token = url.searchParams.get("auth");
    const c = {
      state: st, cookies: parseCookies(req.headers.cookie),
      req: { headers: token ? { authorization: `Bearer ${token}` } : {} },
      violation: () => new Refusal(401, "unauthorized", {}),
    };
    let account, device;
    try {
      ({ account, device } = authenticate(c));
    } catch {
      return reject(401, "Unauthorized"), true;
    }
    const docId = url.searchParams.get("doc") ?? "";
    const since = Number(url.searchParams.get("since") ?? 0);
    const d = all.docs.get(docId);
    if (!d || !all.groups.get(d.groupId)?.roles.has(account.accountId)) return reject(403, "Forbidden"), true;
    if (!Number.isSafeInteger(since) || since < 0) return reject(400, "Bad Request"), true;
    wss.handleUpgrade(req, socket, head, (ws) => {
      log(`WS ${url.pathname} 101`);
      const s = { ws, accountId: account.accountId, deviceId: device.deviceId, docId };
      all.sockets.add(s);
      // What the client has not seen, then the mark that it is caught up.
      for (const f of batchFrames(d.updates.slice(since))) ws.send(f);
      ws.send(frame(FRAME.synced, d.updates.length));
      for (const a of d.awareness.values()) if (a.at > st.now() - AWARENESS_TTL_MS) ws.send(frame(FRAME.awareness, a.bytes));
      peersChanged(st, docId);
      ws.on("message", (data, binary) => {
        if (!binary) return ws.send(errorFrame("collab_frame_invalid", "Frames are binary."));
        onFrame(s, Buffer.isBuffer(data) ? data : Buffer.from(data));
      });
      ws.on("close", () => { all.sockets.delete(s); peersChanged(st, docId); });
      ws.on("error", () => {});
    });
    return true;
  }

  return { upgrade, close: () => { for (const c of wss.clients) c.terminate(); wss.close(); } };
}


