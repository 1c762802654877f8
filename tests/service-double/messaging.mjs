// The messaging family: an account's messaging identity (its X25519 key and
// the Ed25519 signing key announced for it), sealed envelopes between
// identities with a mailbox per identity, short-lived signals, blocks and
// disconnections, push subscriptions, and connect links with their uses,
// expiry and requests. The double sees keys, fingerprints and sealed bytes,
// never a message's text; it checks what a service can check (who sends,
// signatures under the announced keys, link uses and expiry), and clients
// still check every sender themselves.
import { createHash, createPublicKey, randomBytes, verify as verifySignature } from "node:crypto";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { authenticate } from "./auth.mjs";
import { Refusal, parseCookies } from "./http.mjs";
import { checkGrant, sign } from "./sync.mjs";

export const FINGERPRINT_LABEL = "ferngrove-fingerprint-v1";
export const SIGNING_KEY_LABEL = "ferngrove-signing-key-v1";
export const ENVELOPE_LABEL = "ferngrove-envelope-v1";
export const SIGNAL_TTL_MS = 30_000;
export const MAX_LINK_LIFETIME_MS = 2_592_000_000;
const CLOCK_SLACK_MS = 60_000;
export const SIGNAL_LIMIT = 4096;
export const SOCKET_MESSAGE_LIMIT = 8 * 1024;

const requireFromWeb = createRequire(fileURLToPath(new URL("../../web/package.json", import.meta.url)));
const { WebSocketServer } = requireFromWeb("ws");
// A sealed attachment: 10 MiB of image or recording and the seal around it.
export const MEDIA_LIMIT = 10_485_760 + 4_096;
export const MEDIA_GRANT_MS = 15 * 60_000;
const MEDIA_ID = /^md_[A-Za-z0-9_-]{22}$/;
export const REPORT_REASONS = ["spam", "harassment", "impersonation", "other"];

const B64 = /^[A-Za-z0-9+/]+={0,2}$/;
const B64URL = /^[A-Za-z0-9_-]+$/;
const FP = /^[0-9a-f]{32}$/;
const MESSAGE_ID = /^[A-Za-z0-9_-]{1,128}$/;
const ISO = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;

const isText = (v) => typeof v === "string" && v !== "";
const key32 = (v) => typeof v === "string" && B64.test(v) && Buffer.from(v, "base64").length === 32;

// Parts joined with their lengths as 4 bytes big-endian, as the crypto
// engine frames what it signs.
export function framed(parts) {
  return Buffer.concat(parts.flatMap((p) => {
    const b = Buffer.isBuffer(p) ? p : Buffer.from(p, "utf8");
    const n = Buffer.alloc(4);
    n.writeUInt32BE(b.length);
    return [n, b];
  }));
}

export function fingerprintOf(publicKeyBase64) {
  return createHash("sha256").update(Buffer.concat([Buffer.from(FINGERPRINT_LABEL), Buffer.from(publicKeyBase64, "base64")]))
    .digest("hex").slice(0, 32);
}

export const signingKeyStatement = (fingerprint, signingKey) =>
  framed([SIGNING_KEY_LABEL, fingerprint, Buffer.from(signingKey, "base64")]);
// A group's envelope also signs the group and the key epoch it was sealed in.
export const envelopeStatement = (e) =>
  framed([ENVELOPE_LABEL, e.from, e.to, e.messageId, e.sentAt, e.sealed.nonce, e.sealed.ciphertext,
    ...(e.group ? [e.group.id, String(e.group.epoch)] : [])]);

export function ed25519Verifies(publicKeyBase64, message, signatureBase64) {
  try {
    const key = createPublicKey({
      key: Buffer.concat([Buffer.from("302a300506032b6570032100", "hex"), Buffer.from(publicKeyBase64, "base64")]), format: "der", type: "spki",
    });
    return verifySignature(null, message, key, Buffer.from(signatureBase64, "base64"));
  } catch {
    return false;
  }
}

export function messagingOf(st) {
  st.messaging ??= {
    identities: new Map(), // fingerprint -> { accountId, fingerprint, publicKey, signingKey }
    byAccount: new Map(), // accountId -> fingerprint
    mailboxes: new Map(), // fingerprint -> [{ id, seq, envelope, receivedAt }]
    delivered: new Set(), // "from to messageId": one delivery per message id
    signals: new Map(), // fingerprint -> [{ from, signal, at }]
    blocks: new Map(), // fingerprint -> Set of fingerprints it refuses
    links: new Map(), // linkId -> link
    requests: new Map(), // requestId -> request
    pushes: new Map(), // deviceId -> subscription
    media: new Map(), // mediaId -> { owner, readers, size, sha256, bytes }
    reports: [], // { reporter, fingerprint, reason, details, at }
    sockets: new Map(), // fingerprint -> Set of signal sockets
    partitioned: false,
    seq: 0,
  };
  return st.messaging;
}

// The caller's messaging identity; routes that act for one need it.
function identityOf(c, m) {
  const { account, device } = authenticate(c);
  const fp = m.byAccount.get(account.accountId);
  const identity = fp ? m.identities.get(fp) : null;
  return { account, device, identity };
}
function requireIdentity(c, m) {
  const who = identityOf(c, m);
  if (!who.identity) throw new Refusal(409, "messaging_identity_missing", { error: "Register this account's messaging keys first." });
  return who;
}
function identityNamed(m, fingerprint) {
  const found = m.identities.get(fingerprint);
  if (!found) throw new Refusal(404, "messaging_identity_not_found", { error: "No one has this fingerprint." });
  return found;
}

const publicIdentity = (i) => ({ fingerprint: i.fingerprint, publicKey: i.publicKey, signingKey: i.signingKey ?? null });

function sealedViolation(name, s) {
  if (!s || typeof s !== "object" || s.v !== 1 || !isText(s.nonce) || !isText(s.ciphertext) || !B64.test(s.nonce) || !B64.test(s.ciphertext)
    || Object.keys(s).length !== 3) return `${name} must be a sealed value {v: 1, nonce, ciphertext} in base64`;
  return null;
}

function envelopeViolation(b) {
  if (!FP.test(b.to ?? "")) return "to must be a fingerprint of 32 lowercase hex digits";
  const e = b.envelope;
  if (!e || typeof e !== "object") return "envelope must be an object";
  const known = new Set(["v", "from", "to", "messageId", "sentAt", "sealed", "signature", "group"]);
  const extra = Object.keys(e).find((k) => !known.has(k));
  if (extra) return `unknown envelope field ${extra}`;
  if (e.v !== 1) return "envelope.v must be 1";
  if (!FP.test(e.from ?? "") || e.to !== b.to) return "envelope.from must be a fingerprint and envelope.to the recipient";
  if (!MESSAGE_ID.test(e.messageId ?? "")) return "envelope.messageId must be 1 to 128 characters of A-Z a-z 0-9 - _";
  if (!ISO.test(e.sentAt ?? "")) return "envelope.sentAt must be an ISO 8601 time in UTC with milliseconds";
  if (e.group !== undefined) {
    const g = e.group;
    if (!g || typeof g !== "object" || Object.keys(g).length !== 2 || !MESSAGE_ID.test(g.id ?? "") || !Number.isInteger(g.epoch) || g.epoch < 1) {
      return "envelope.group must be {id, epoch}: an id of 1 to 128 characters of A-Z a-z 0-9 - _ and an epoch from 1";
    }
  }
  const s = sealedViolation("envelope.sealed", e.sealed);
  if (s) return s;
  if (!isText(e.signature) || !B64.test(e.signature) || Buffer.from(e.signature, "base64").length !== 64) return "envelope.signature must be 64 bytes in base64";
  return null;
}

function linkState(st, link) {
  if (link.revoked) return new Refusal(410, "connect_link_revoked", { error: "This link is no longer valid." });
  if (st.now() >= link.expiresAt) return new Refusal(410, "connect_link_expired", { error: "This connect link has expired." });
  if (link.uses >= link.maxUses) return new Refusal(410, "connect_link_used_up", { error: "This link has reached its usage limit." });
  return null;
}

const linkAnswer = (l) => ({ linkId: l.linkId, expiresAt: l.expiresAt, maxUses: l.maxUses, uses: l.uses, revoked: l.revoked, createdAt: l.createdAt });
const requestAnswer = (r) => ({
  requestId: r.requestId, linkId: r.linkId, from: r.from, to: r.to, publicKey: r.publicKey, signingKey: r.signingKey,
  intro: r.intro, filedAt: r.filedAt, status: r.status,
});

// What an identity's open signal sockets hear; answers how many heard it.
function tell(m, fingerprint, message) {
  let n = 0;
  for (const ws of m.sockets.get(fingerprint) ?? []) {
    if (ws.readyState !== 1) continue;
    ws.send(JSON.stringify({ v: 1, ...message }));
    n += 1;
  }
  return n;
}

function deliver(m, st, to, entry) {
  const box = m.mailboxes.get(to) ?? [];
  m.mailboxes.set(to, box);
  const id = `mb_${++m.seq}`;
  box.push({ id, seq: m.seq, receivedAt: new Date(st.now()).toISOString(), ...entry });
  tell(m, to, { type: "mailbox", id });
}

// A signal reaches the recipient's open sockets; only one with none keeps
// it (30 s) for its next read of the signal route.
function passSignal(m, st, from, to, signal) {
  if (m.blocks.get(to)?.has(from)) return;
  const at = st.now();
  if (tell(m, to, { type: "signal", from, signal, at })) return;
  const list = m.signals.get(to) ?? [];
  m.signals.set(to, list);
  list.push({ from, signal, at });
}

function signalViolation(b) {
  if (!FP.test(b.to ?? "")) return "to must be a fingerprint";
  if (!b.signal || typeof b.signal !== "object" || Array.isArray(b.signal) || !isText(b.signal.type)) return "signal must be an object with a type";
  if (JSON.stringify(b.signal).length > SIGNAL_LIMIT) return "a signal is at most 4 KiB";
  return null;
}

function requestOf(c, m) {
  const r = m.requests.get(c.params.id);
  if (!r) throw new Refusal(404, "connect_request_not_found", { error: "No such connect request." });
  return r;
}

function settle(status) {
  return {
    method: "POST", path: `/api/v1/messaging/connect-requests/:id/${status === "accepted" ? "accept" : "reject"}`,
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const r = requestOf(c, m);
      if (r.to !== identity.fingerprint) throw new Refusal(403, "connect_request_not_yours", { error: "Only the link's owner answers its requests." });
      if (r.status !== "pending" && r.status !== status) throw new Refusal(409, "connect_request_settled", { error: "This request was already answered." });
      r.status = status;
      r.settledAt = c.state.now();
      if (status === "accepted") {
        // Connecting again lifts an earlier disconnection, both ways.
        m.blocks.get(r.to)?.delete(r.from);
        m.blocks.get(r.from)?.delete(r.to);
      }
      tell(m, r.from, { type: "requests" });
      return { body: requestAnswer(r) };
    },
  };
}

// Sealed attachments: presigned, uploaded once to the grant's address,
// read only by their sender and the recipients it named.
const mediaKey = (id) => `messaging-media/${id}`;

export const mediaObjectRoutes = [
  {
    method: "PUT", path: "/media-objects/:id", raw: true, bodyLimit: MEDIA_LIMIT,
    validate(_body, c) {
      return c.req.headers["content-type"] === "application/octet-stream" ? null : "a media upload sends Content-Type application/octet-stream";
    },
    handle(c) {
      checkGrant(c.state, "PUT", mediaKey(c.params.id), c.query);
      const item = messagingOf(c.state).media.get(c.params.id);
      if (!item) throw new Refusal(404, "media_not_found", { error: "No such attachment." });
      const sha = createHash("sha256").update(c.rawBody).digest("hex");
      if (c.rawBody.length !== item.size || sha !== item.sha256) {
        throw new Refusal(400, "media_mismatch", { error: "The bytes are not the declared length and digest." });
      }
      item.bytes ??= Buffer.from(c.rawBody);
      return { body: { mediaId: c.params.id, size: item.size } };
    },
  },
];

export const messagingRoutes = [
  {
    method: "PUT", path: "/api/v1/messaging/keys",
    validate: (b) => (key32(b.publicKey) && Object.keys(b).length === 1 ? null : "keys takes {publicKey}: an X25519 key of 32 bytes in base64"),
    handle(c) {
      const m = messagingOf(c.state);
      const { account } = authenticate(c);
      const fingerprint = fingerprintOf(c.body.publicKey);
      const holder = m.identities.get(fingerprint);
      if (holder && holder.accountId !== account.accountId) throw new Refusal(409, "messaging_fingerprint_taken", { error: "Another account holds this key." });
      const previous = m.byAccount.get(account.accountId);
      if (previous && previous !== fingerprint) m.identities.delete(previous);
      m.identities.set(fingerprint, holder ?? { accountId: account.accountId, fingerprint, publicKey: c.body.publicKey, signingKey: null });
      m.byAccount.set(account.accountId, fingerprint);
      return { body: publicIdentity(m.identities.get(fingerprint)) };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/keys",
    handle(c) {
      const m = messagingOf(c.state);
      authenticate(c);
      const fp = c.query.get("fingerprint");
      if (fp === null) {
        const { identity } = identityOf(c, m);
        return { body: { identity: identity ? publicIdentity(identity) : null } };
      }
      if (!FP.test(fp)) throw c.violation("fingerprint must be 32 lowercase hex digits");
      return { body: publicIdentity(identityNamed(m, fp)) };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/signing-key",
    validate(b) {
      if (!FP.test(b.fingerprint ?? "")) return "fingerprint must be 32 lowercase hex digits";
      if (!key32(b.signingKey)) return "signingKey must be an Ed25519 key of 32 bytes in base64";
      if (!isText(b.signature) || !B64.test(b.signature)) return "signature must be base64";
      return null;
    },
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      if (identity.fingerprint !== c.body.fingerprint) throw new Refusal(403, "messaging_identity_mismatch", { error: "This is not your fingerprint." });
      // Possession of the signing key: its own signature over the binding.
      if (!ed25519Verifies(c.body.signingKey, signingKeyStatement(c.body.fingerprint, c.body.signingKey), c.body.signature)) {
        throw new Refusal(400, "messaging_signature_invalid", { error: "The signing key's signature does not check." });
      }
      identity.signingKey = c.body.signingKey;
      return { body: publicIdentity(identity) };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/send",
    validate: envelopeViolation,
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const e = c.body.envelope;
      if (e.from !== identity.fingerprint) throw new Refusal(403, "messaging_sender_mismatch", { error: "Envelopes are sent from your own fingerprint." });
      if (!identity.signingKey) throw new Refusal(409, "messaging_signing_key_missing", { error: "Announce a signing key first." });
      if (!ed25519Verifies(identity.signingKey, envelopeStatement(e), e.signature)) {
        throw new Refusal(400, "messaging_signature_invalid", { error: "The envelope's signature does not check." });
      }
      identityNamed(m, e.to);
      const key = `${e.from} ${e.to} ${e.messageId}`;
      if (m.delivered.has(key)) return { body: { messageId: e.messageId, duplicate: true } };
      m.delivered.add(key);
      // A blocked or disconnected sender is not told: what it sends is dropped.
      if (!m.blocks.get(e.to)?.has(e.from)) deliver(m, c.state, e.to, { envelope: e });
      return { body: { messageId: e.messageId, duplicate: false } };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/mailbox",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const after = c.query.get("after");
      const limit = c.query.get("limit") === null ? 100 : Number(c.query.get("limit"));
      if (!Number.isInteger(limit) || limit < 1 || limit > 500) throw c.violation("limit must be a whole number from 1 to 500");
      if (after !== null && !/^mb_\d+$/.test(after)) throw c.violation("after must be a mailbox id");
      const from = after === null ? 0 : Number(after.slice(3));
      const box = (m.mailboxes.get(identity.fingerprint) ?? []).filter((x) => x.seq > from);
      const page = box.slice(0, limit);
      return {
        body: {
          messages: page.map(({ id, envelope, receivedAt }) => ({ id, envelope, receivedAt })),
          cursor: page.at(-1)?.id ?? after, more: box.length > page.length,
        },
      };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/mailbox/ack",
    validate: (b) => (Array.isArray(b.ids) && b.ids.length <= 500 && b.ids.every((i) => /^mb_\d+$/.test(i)) ? null : "ids must be a list of at most 500 mailbox ids"),
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const box = m.mailboxes.get(identity.fingerprint) ?? [];
      const gone = new Set(c.body.ids);
      const kept = box.filter((x) => !gone.has(x.id));
      m.mailboxes.set(identity.fingerprint, kept);
      return { body: { acked: box.length - kept.length } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/signal",
    validate: signalViolation,
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      identityNamed(m, c.body.to);
      passSignal(m, c.state, identity.fingerprint, c.body.to, c.body.signal);
      return { body: { sent: true } };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/signal",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const now = c.state.now();
      const list = (m.signals.get(identity.fingerprint) ?? []).filter((s) => now - s.at < SIGNAL_TTL_MS);
      m.signals.set(identity.fingerprint, []);
      return { body: { signals: list } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/block",
    validate: (b) => (FP.test(b.fingerprint ?? "") && (b.blocked === undefined || typeof b.blocked === "boolean") ? null : "block takes {fingerprint, blocked?}"),
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const set = m.blocks.get(identity.fingerprint) ?? new Set();
      m.blocks.set(identity.fingerprint, set);
      if (c.body.blocked === false) set.delete(c.body.fingerprint);
      else set.add(c.body.fingerprint);
      return { body: { fingerprint: c.body.fingerprint, blocked: set.has(c.body.fingerprint) } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/disconnect",
    validate: (b) => (FP.test(b.fingerprint ?? "") ? null : "disconnect takes {fingerprint}"),
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      // Neither side's envelopes reach the other until they connect again.
      for (const [a, b] of [[identity.fingerprint, c.body.fingerprint], [c.body.fingerprint, identity.fingerprint]]) {
        const set = m.blocks.get(a) ?? new Set();
        m.blocks.set(a, set);
        set.add(b);
      }
      return { body: { disconnected: true } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/push-subscribe",
    validate(b) {
      let url;
      try { url = new URL(b.endpoint); } catch { return "endpoint must be an absolute URL"; }
      if (url.protocol !== "https:") return "endpoint must be an https URL";
      if (!b.keys || !isText(b.keys.p256dh) || !isText(b.keys.auth)) return "keys must hold p256dh and auth";
      return null;
    },
    handle(c) {
      const m = messagingOf(c.state);
      const { device } = authenticate(c);
      m.pushes.set(device.deviceId, { endpoint: c.body.endpoint, keys: { p256dh: c.body.keys.p256dh, auth: c.body.keys.auth } });
      return { body: { subscribed: true } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/media/presign",
    validate(b) {
      if (!Number.isInteger(b.size) || b.size < 1 || b.size > MEDIA_LIMIT) return `size must be a whole number of bytes from 1 to ${MEDIA_LIMIT}`;
      if (!/^[0-9a-f]{64}$/.test(b.sha256 ?? "")) return "sha256 must be 64 lowercase hex digits";
      if (!Array.isArray(b.recipients) || b.recipients.length < 1 || b.recipients.length > 100 || !b.recipients.every((r) => FP.test(r))) {
        return "recipients must be a list of 1 to 100 fingerprints";
      }
      return Object.keys(b).length === 3 ? null : "presign takes {size, sha256, recipients}";
    },
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const mediaId = `md_${randomBytes(16).toString("base64url")}`;
      m.media.set(mediaId, {
        owner: identity.fingerprint, readers: new Set(c.body.recipients), size: c.body.size, sha256: c.body.sha256, bytes: null,
      });
      const exp = c.state.now() + MEDIA_GRANT_MS;
      const url = `${c.origin}/media-objects/${mediaId}?exp=${exp}&sig=${sign(c.state, "PUT", mediaKey(mediaId), exp)}`;
      return { status: 201, body: { mediaId, upload: { url, method: "PUT", headers: { "content-type": "application/octet-stream" } }, expiresAt: exp } };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/media/download/:id",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      if (!MEDIA_ID.test(c.params.id)) throw c.violation("a media id is md_ and 22 base64url characters");
      const item = m.media.get(c.params.id);
      if (!item || !item.bytes) throw new Refusal(404, "media_not_found", { error: "This attachment is not available." });
      if (item.owner !== identity.fingerprint && !item.readers.has(identity.fingerprint)) {
        throw new Refusal(403, "media_not_yours", { error: "This attachment was not sent to you." });
      }
      return { raw: item.bytes, headers: { "Content-Type": "application/octet-stream" } };
    },
  },
  {
    // A report of a contact reaches the service's people with the reporter's
    // and the reported fingerprint; the double keeps it (control
    // "messaging").
    method: "POST", path: "/api/v1/reports",
    validate(b) {
      if (b.kind !== "messaging-contact") return "kind must be \"messaging-contact\"";
      if (!FP.test(b.fingerprint ?? "")) return "fingerprint must be 32 lowercase hex digits";
      if (!REPORT_REASONS.includes(b.reason)) return `reason must be one of ${REPORT_REASONS.join(", ")}`;
      if (b.details !== undefined && (typeof b.details !== "string" || b.details.length > 1000)) return "details are a text of at most 1,000 characters";
      return Object.keys(b).every((k) => ["kind", "fingerprint", "reason", "details"].includes(k)) ? null : "a report takes {kind, fingerprint, reason, details?}";
    },
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      if (c.body.fingerprint === identity.fingerprint) throw new Refusal(400, "report_self", { error: "You can't report yourself." });
      const report = {
        reportId: `rp_${++m.seq}`, reporter: identity.fingerprint, fingerprint: c.body.fingerprint, reason: c.body.reason,
        details: c.body.details ?? "", at: c.state.now(),
      };
      m.reports.push(report);
      return { status: 201, body: { reportId: report.reportId } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/connect-links",
    validate(b, c) {
      if (!B64URL.test(b.linkId ?? "") || b.linkId.length !== 22) return "linkId must be 22 base64url characters";
      const s = sealedViolation("card", b.card);
      if (s) return s;
      if (!Number.isInteger(b.maxUses) || b.maxUses < 1 || b.maxUses > 100) return "maxUses must be a whole number from 1 to 100";
      const now = c.state.now();
      if (!Number.isInteger(b.expiresAt) || b.expiresAt <= now || b.expiresAt > now + MAX_LINK_LIFETIME_MS + CLOCK_SLACK_MS) {
        return "expiresAt must be a time in milliseconds within 30 days from now";
      }
      return null;
    },
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      if (m.links.has(c.body.linkId)) throw new Refusal(409, "connect_link_exists", { error: "A link with this id exists." });
      const link = {
        linkId: c.body.linkId, owner: identity.fingerprint, card: c.body.card, expiresAt: c.body.expiresAt, maxUses: c.body.maxUses,
        uses: 0, revoked: false, createdAt: c.state.now(),
      };
      m.links.set(link.linkId, link);
      return { status: 201, body: linkAnswer(link) };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/connect-links",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      return { body: { links: [...m.links.values()].filter((l) => l.owner === identity.fingerprint).map(linkAnswer) } };
    },
  },
  {
    method: "DELETE", path: "/api/v1/messaging/connect-links/:id",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const link = m.links.get(c.params.id);
      if (!link || link.owner !== identity.fingerprint) throw new Refusal(404, "connect_link_not_found", { error: "This link could not be found." });
      link.revoked = true;
      return { body: linkAnswer(link) };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/connect-info/:id",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = identityOf(c, m);
      const link = m.links.get(c.params.id);
      if (!link) throw new Refusal(404, "connect_link_not_found", { error: "This link could not be found." });
      // Its owner may always look at a link (and be told it is their own).
      const refused = link.owner === identity?.fingerprint ? null : linkState(c.state, link);
      if (refused) throw refused;
      return { body: { linkId: link.linkId, owner: link.owner, card: link.card, expiresAt: link.expiresAt } };
    },
  },
  {
    method: "POST", path: "/api/v1/messaging/connect-requests",
    validate(b) {
      if (!B64URL.test(b.linkId ?? "") || b.linkId.length !== 22) return "linkId must be 22 base64url characters";
      const i = b.intro;
      if (!i || typeof i !== "object" || i.v !== 1 || i.kind !== "connect-intro" || i.linkId !== b.linkId
        || !isText(i.salt) || !isText(i.nonce) || !isText(i.ciphertext) || !Number.isInteger(i.expiresAt)) {
        return "intro must be a connect introduction {v: 1, kind: \"connect-intro\", linkId, expiresAt, salt, nonce, ciphertext} for this link";
      }
      return null;
    },
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const link = m.links.get(c.body.linkId);
      if (!link) throw new Refusal(404, "connect_link_not_found", { error: "This link could not be found." });
      if (link.owner === identity.fingerprint) throw new Refusal(409, "connect_own_link", { error: "This is your own connect link." });
      if (c.body.intro.expiresAt !== link.expiresAt) throw new Refusal(400, "connect_intro_mismatch", { error: "The introduction does not belong to this link." });
      // Asking again on the same link is the same request, and no new use.
      const again = [...m.requests.values()].find((r) => r.linkId === link.linkId && r.from === identity.fingerprint);
      if (again) return { body: requestAnswer(again) };
      const refused = linkState(c.state, link);
      if (refused) throw refused;
      link.uses += 1;
      const r = {
        requestId: `cr_${++m.seq}`, linkId: link.linkId, from: identity.fingerprint, to: link.owner, publicKey: identity.publicKey,
        signingKey: identity.signingKey, intro: c.body.intro, filedAt: c.state.now(), status: "pending",
      };
      m.requests.set(r.requestId, r);
      tell(m, r.to, { type: "requests" });
      return { status: 201, body: requestAnswer(r) };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/connect-requests",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const all = [...m.requests.values()];
      return {
        body: {
          incoming: all.filter((r) => r.to === identity.fingerprint).map(requestAnswer),
          outgoing: all.filter((r) => r.from === identity.fingerprint).map(requestAnswer),
        },
      };
    },
  },
  {
    method: "GET", path: "/api/v1/messaging/connect-requests/:id",
    handle(c) {
      const m = messagingOf(c.state);
      const { identity } = requireIdentity(c, m);
      const r = requestOf(c, m);
      if (r.to !== identity.fingerprint && r.from !== identity.fingerprint) throw new Refusal(404, "connect_request_not_found", { error: "No such connect request." });
      return { body: requestAnswer(r) };
    },
  },
  settle("accepted"),
  settle("rejected"),
];

// A test takes every signal socket offline (closed as a lost network
// closes them, new ones refused with 503) and brings them back.
export const messagingControlRoutes = [
  {
    method: "POST", path: "/__double/messaging/partition",
    handle(c) {
      const m = messagingOf(c.state);
      m.partitioned = c.body.on === true;
      if (m.partitioned) for (const set of m.sockets.values()) for (const ws of set) ws.terminate();
      return { body: { partitioned: m.partitioned } };
    },
  },
];

// The signal socket, attached to the HTTP server's "upgrade" event: an
// identity's devices hear at once what polling the signal route and the
// mailbox would tell them later. Text frames of JSON {v: 1, type, …}.
export function messagingSockets(st, { strict, log = () => {} }) {
  const wss = new WebSocketServer({ noServer: true, maxPayload: SOCKET_MESSAGE_LIMIT });
  const refuse = (ws, code, error) => ws.send(JSON.stringify({ v: 1, type: "error", code, error }));

  function onMessage(ws, fingerprint, data, binary) {
    const m = messagingOf(st);
    let msg;
    try { msg = binary ? null : JSON.parse(String(data)); } catch { msg = null; }
    if (!msg || typeof msg !== "object" || msg.v !== 1 || typeof msg.type !== "string") {
      return refuse(ws, "messaging_socket_message_invalid", "Messages are JSON objects with v 1 and a type.");
    }
    if (msg.type !== "signal") {
      return strict ? refuse(ws, "double_contract_violation", `unknown message type ${msg.type}`) : undefined;
    }
    const wrong = signalViolation(msg) ?? (Object.keys(msg).every((k) => ["v", "type", "to", "signal"].includes(k)) ? null : "a signal message takes {v, type, to, signal}");
    if (wrong) return refuse(ws, strict ? "double_contract_violation" : "messaging_socket_message_invalid", wrong);
    if (!m.identities.has(msg.to)) return refuse(ws, "messaging_identity_not_found", "No one has this fingerprint.");
    passSignal(m, st, fingerprint, msg.to, msg.signal);
  }

  function upgrade(req, socket, head) {
    const url = new URL(req.url, "http://double.invalid");
    if (url.pathname !== "/api/v1/messaging/signal") return false;
    const reject = (status, text) => {
      socket.end(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      log(`WS ${url.pathname} ${status}`);
    };
    const m = messagingOf(st);
    if (m.partitioned) return reject(503, "Service Unavailable"), true;
    const token = url.searchParams.get("auth");
    const c = { state: st, cookies: parseCookies(req.headers.cookie), req: { headers: token ? { authorization: `Bearer ${token}` } : {} } };
    let account;
    try {
      ({ account } = authenticate(c));
    } catch {
      return reject(401, "Unauthorized"), true;
    }
    const fingerprint = m.byAccount.get(account.accountId);
    if (!fingerprint) return reject(409, "Conflict"), true;
    wss.handleUpgrade(req, socket, head, (ws) => {
      log(`WS ${url.pathname} 101`);
      const set = m.sockets.get(fingerprint) ?? new Set();
      m.sockets.set(fingerprint, set);
      set.add(ws);
      ws.send(JSON.stringify({ v: 1, type: "ready", fingerprint }));
      ws.on("message", (data, binary) => onMessage(ws, fingerprint, data, binary));
      ws.on("close", () => set.delete(ws));
      ws.on("error", () => {});
    });
    return true;
  }

  return { upgrade, close: () => { for (const c of wss.clients) c.terminate(); wss.close(); } };
}
