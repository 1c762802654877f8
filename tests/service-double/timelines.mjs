// Timelines: each messaging identity owns one index, the records its
// followers read. The owner names its followers and the epoch of the
// broadcast key they hold; every record (a post, a comment, a like) is
// sealed under that key by its author and signed with the author's announced
// signing key. The double sees who wrote what kind of record on whose
// timeline, never a caption, a comment or an attachment's key. It holds what
// a service can hold: who may read and write, the signatures, the epoch a
// record is sealed in (a follower taken off cannot be sent anything new
// under a key it kept), one like per person and post, and the cap of three
// posts in any 24 hours.
import { authenticate } from "./auth.mjs";
import { Refusal } from "./http.mjs";
import { ed25519Verifies, framed, messagingOf } from "./messaging.mjs";

export const RECORD_LABEL = "ferngrove-index-record-v1";
export const POST_CAP = 3;
export const POST_WINDOW_MS = 24 * 3_600_000;
export const MAX_FOLLOWERS = 500;
const KINDS = ["post", "comment", "like"];
const RECORD_FIELDS = ["v", "owner", "author", "kind", "postId", "epoch", "sealed", "signature"];
const FP = /^[0-9a-f]{32}$/;
const RECORD_ID = /^[A-Za-z0-9_-]{1,128}$/;
const B64 = /^[A-Za-z0-9+/]+={0,2}$/;

export const recordStatement = (id, r) =>
  framed([RECORD_LABEL, r.owner, r.author, r.kind, id, r.postId ?? "", String(r.epoch), r.sealed.nonce, r.sealed.ciphertext]);

export function indexOf(st) {
  st.index ??= {
    owners: new Map(), // fingerprint -> { owner, epoch, members: Set, published: [ms] }
    records: new Map(), // id -> record (with seq, createdAt, deleted)
    seq: 0,
  };
  return st.index;
}

function caller(c) {
  authenticate(c);
  const m = messagingOf(c.state);
  const fp = m.byAccount.get(authenticate(c).account.accountId);
  const identity = fp ? m.identities.get(fp) : null;
  if (!identity) throw new Refusal(409, "messaging_identity_missing", { error: "Register this account's messaging keys first." });
  return identity;
}

// The times of the owner's publications inside the window, oldest first,
// and when the next one may go (null while a slot is free).
export function postingSlot(published, now) {
  const recent = published.filter((t) => now - t < POST_WINDOW_MS).sort((a, b) => a - b);
  return { recent, nextSlotAt: recent.length < POST_CAP ? null : recent[recent.length - POST_CAP] + POST_WINDOW_MS };
}

const ownAnswer = (o, now) => {
  const { recent, nextSlotAt } = postingSlot(o.published, now);
  return { owner: o.owner, epoch: o.epoch, members: [...o.members], postsInWindow: recent.length, nextSlotAt };
};

const readable = (o, fp) => !!o && (o.owner === fp || o.members.has(fp));

function answer(r) {
  if (r.deleted) return { seq: r.seq, id: r.id, owner: r.owner, author: r.author, kind: r.kind, postId: r.postId ?? null, deleted: true };
  return {
    seq: r.seq, id: r.id, owner: r.owner, author: r.author, kind: r.kind, postId: r.postId ?? null, epoch: r.epoch,
    sealed: r.sealed, signature: r.signature, createdAt: r.createdAt, deleted: false,
  };
}

function recordViolation(b, c) {
  if (!RECORD_ID.test(c.params.id)) return "a record id is 1 to 128 characters of A-Z a-z 0-9 - _";
  const extra = Object.keys(b).find((k) => !RECORD_FIELDS.includes(k));
  if (extra) return `unknown record field ${extra}`;
  if (b.v !== 1) return "v must be 1";
  if (!FP.test(b.owner ?? "") || !FP.test(b.author ?? "")) return "owner and author must be fingerprints of 32 lowercase hex digits";
  if (!KINDS.includes(b.kind)) return `kind must be one of ${KINDS.join(", ")}`;
  if (b.kind === "post" ? b.postId !== undefined && b.postId !== null : !RECORD_ID.test(b.postId ?? "")) {
    return "a post names no postId; a comment or like names its post's id";
  }
  if (!Number.isSafeInteger(b.epoch) || b.epoch < 1) return "epoch must be a whole number from 1";
  const s = b.sealed;
  if (!s || typeof s !== "object" || s.v !== 1 || Object.keys(s).length !== 3 || !B64.test(s.nonce ?? "") || !B64.test(s.ciphertext ?? "")) {
    return "sealed must be a sealed value {v: 1, nonce, ciphertext} in base64";
  }
  if (typeof b.signature !== "string" || !B64.test(b.signature) || Buffer.from(b.signature, "base64").length !== 64) return "signature must be 64 bytes in base64";
  return null;
}

function bump(ix, r) {
  r.seq = ++ix.seq;
}

export const timelineRoutes = [
  {
    method: "GET", path: "/api/v1/index",
    handle(c) {
      const me = caller(c);
      const ix = indexOf(c.state);
      const own = ix.owners.get(me.fingerprint);
      const following = [...ix.owners.values()].filter((o) => o.owner !== me.fingerprint && o.members.has(me.fingerprint))
        .map((o) => ({ owner: o.owner, epoch: o.epoch }));
      return { body: { own: own ? ownAnswer(own, c.state.now()) : null, following } };
    },
  },
  {
    method: "PUT", path: "/api/v1/index/members",
    validate(b) {
      if (Object.keys(b).some((k) => k !== "epoch" && k !== "members")) return "members takes {epoch, members}";
      if (!Number.isSafeInteger(b.epoch) || b.epoch < 1) return "epoch must be a whole number from 1";
      if (!Array.isArray(b.members) || b.members.length > MAX_FOLLOWERS || !b.members.every((f) => FP.test(f ?? ""))) {
        return `members must be a list of at most ${MAX_FOLLOWERS} fingerprints`;
      }
      return null;
    },
    handle(c) {
      const me = caller(c);
      const ix = indexOf(c.state);
      const m = messagingOf(c.state);
      const o = ix.owners.get(me.fingerprint) ?? { owner: me.fingerprint, epoch: c.body.epoch, members: new Set(), published: [] };
      const next = new Set(c.body.members.filter((f) => f !== me.fingerprint));
      for (const f of next) if (!m.identities.has(f)) throw new Refusal(404, "messaging_identity_not_found", { error: "No one has this fingerprint." });
      if (c.body.epoch < o.epoch) throw new Refusal(409, "index_epoch_stale", { error: "The timeline has a newer key.", epoch: o.epoch });
      // Someone taken off must not read what comes next: the key moves on.
      const dropped = [...o.members].some((f) => !next.has(f));
      if (dropped && c.body.epoch === o.epoch && ix.owners.has(me.fingerprint)) {
        throw new Refusal(409, "index_rotation_required", { error: "Taking a follower off needs a new key.", epoch: o.epoch });
      }
      o.epoch = c.body.epoch;
      o.members = next;
      ix.owners.set(me.fingerprint, o);
      return { body: ownAnswer(o, c.state.now()) };
    },
  },
  {
    method: "POST", path: "/api/v1/index/read",
    validate(b) {
      if (Object.keys(b).some((k) => !["owner", "after", "limit"].includes(k))) return "read takes {owner, after, limit}";
      if (!FP.test(b.owner ?? "")) return "owner must be a fingerprint of 32 lowercase hex digits";
      if (b.after !== undefined && (!Number.isSafeInteger(b.after) || b.after < 0)) return "after must be a whole number from 0";
      if (b.limit !== undefined && (!Number.isInteger(b.limit) || b.limit < 1 || b.limit > 500)) return "limit must be a whole number from 1 to 500";
      return null;
    },
    handle(c) {
      const me = caller(c);
      const ix = indexOf(c.state);
      const o = ix.owners.get(c.body.owner);
      if (!readable(o, me.fingerprint)) throw new Refusal(403, "index_not_member", { error: "You don't follow this timeline." });
      const after = c.body.after ?? 0;
      const limit = c.body.limit ?? 100;
      const all = [...ix.records.values()].filter((r) => r.owner === c.body.owner && r.seq > after).sort((a, b) => a.seq - b.seq);
      const page = all.slice(0, limit);
      return { body: { records: page.map(answer), cursor: page.at(-1)?.seq ?? after, more: all.length > page.length } };
    },
  },
  {
    method: "PUT", path: "/api/v1/index/records/:id",
    validate: recordViolation,
    handle(c) {
      const me = caller(c);
      const ix = indexOf(c.state);
      const b = c.body;
      const id = c.params.id;
      if (b.author !== me.fingerprint) throw new Refusal(403, "index_author_mismatch", { error: "Records are written as yourself." });
      const o = ix.owners.get(b.owner);
      if (!readable(o, me.fingerprint)) throw new Refusal(403, "index_not_member", { error: "You don't follow this timeline." });
      if (b.kind === "post" && b.author !== b.owner) throw new Refusal(403, "index_owner_only", { error: "Only the timeline's owner posts to it." });
      if (!me.signingKey) throw new Refusal(409, "messaging_signing_key_missing", { error: "Announce a signing key first." });
      if (!ed25519Verifies(me.signingKey, recordStatement(id, b), b.signature)) {
        throw new Refusal(400, "messaging_signature_invalid", { error: "The record's signature does not check." });
      }
      const existing = ix.records.get(id);
      if (existing) {
        // A retry of what was taken answers the same; anything else is a clash.
        if (!existing.deleted && existing.author === b.author && existing.signature === b.signature) return { body: answer(existing) };
        throw new Refusal(409, "index_record_exists", { error: "A record with this id exists." });
      }
      if (b.epoch !== o.epoch) throw new Refusal(409, "index_epoch_stale", { error: "The timeline has another key now.", epoch: o.epoch });
      if (b.kind !== "post") {
        const post = ix.records.get(b.postId);
        if (!post || post.deleted || post.kind !== "post" || post.owner !== b.owner) throw new Refusal(404, "index_post_not_found", { error: "This post is gone." });
      }
      const now = c.state.now();
      if (b.kind === "post") {
        const { nextSlotAt } = postingSlot(o.published, now);
        if (nextSlotAt !== null) {
          throw new Refusal(429, "index_post_limit", { error: "Post limit reached", nextSlotAt },
            { "Retry-After": String(Math.max(1, Math.ceil((nextSlotAt - now) / 1000))) });
        }
        o.published.push(now);
      }
      if (b.kind === "like") {
        // One like per person and post: the newer one stands for the older.
        for (const r of ix.records.values()) {
          if (r.kind === "like" && !r.deleted && r.postId === b.postId && r.author === b.author) { r.deleted = true; bump(ix, r); }
        }
      }
      const r = { id, owner: b.owner, author: b.author, kind: b.kind, postId: b.postId ?? null, epoch: b.epoch, sealed: b.sealed, signature: b.signature,
        createdAt: new Date(now).toISOString(), deleted: false };
      bump(ix, r);
      ix.records.set(id, r);
      return { status: 201, body: answer(r) };
    },
  },
  {
    method: "DELETE", path: "/api/v1/index/records/:id",
    handle(c) {
      const me = caller(c);
      const ix = indexOf(c.state);
      const r = ix.records.get(c.params.id);
      if (!r || r.deleted || !readable(ix.owners.get(r.owner), me.fingerprint)) throw new Refusal(404, "index_record_not_found", { error: "No such record." });
      // Its author takes a record back; the owner may take anything off its timeline.
      if (r.author !== me.fingerprint && r.owner !== me.fingerprint) throw new Refusal(403, "index_not_yours", { error: "This is someone else's." });
      const gone = [r, ...(r.kind === "post" ? [...ix.records.values()].filter((x) => x.postId === r.id && !x.deleted) : [])];
      for (const x of gone) { x.deleted = true; bump(ix, x); }
      return { body: { id: r.id, deleted: true } };
    },
  },
];
