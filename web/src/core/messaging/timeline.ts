// Timelines: every identity owns one, a broadcast group whose followers
// are its connected, unblocked contacts. The owner keeps the group's state
// in the account keychain and sends each follower, over their direct
// channel, the epoch key sealed for them with the roster of followers and
// their keys ("group_key_invite", action "timeline"); taking a follower off
// starts a new epoch that only the others get. Posts, comments and likes
// are sealed under the timeline's key, signed by their author, and kept by
// the service in the owner's index; a reader opens what it can, checks the
// signature under the roster's key of the author and the inner record
// against the outer one, applies the post's comment policy, and keeps the
// result in posts, postComments and postReactions.
import type { BroadcastGroup, BroadcastSealedKey, Crypto } from "@ferngrove/crypto";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { CredentialStore } from "../credentials";
import type { RecordTx } from "../store/records";
import { GROUP_CONTROL, type RosterMember } from "./groups";
import { sha256Hex } from "./media";
import { MessagingServiceError, type IndexRecord, type MessagingService, type SealedValue, type UnsignedIndexRecord } from "./service";
import { framed, type Keys } from "./wire";
import {
  DEFAULT_POLICY, LOCKED_TEXTS, commentRefusal, depthUnder, likersOf, nextPostSlot, postLimitText, readPolicy, type CommentPolicy,
} from "./timelineModel";
import type { Rec } from "../model/records";

export const RECORD_LABEL = "ferngrove-index-record-v1";
export const MAX_CAPTION = 2_000;
export const MAX_COMMENT = 1_000;
export const MAX_ATTACHMENTS = 4;
export const MAX_ATTACHMENT_BYTES = 10 * 1024 * 1024;
const OWN_CREDENTIAL = "fg:timeline-v1:own";
const followedCredential = (owner: string) => `fg:timeline-v1:of:${owner}`;
export const timelineGroupId = (owner: string) => `tl_${owner}`;

export interface TimelineKeyPayload {
  type: typeof GROUP_CONTROL;
  v: 1;
  action: "timeline";
  owner: string;
  epoch: number;
  key: BroadcastSealedKey;
  roster: RosterMember[];
}

export function parseTimelineControl(type: string, content: string): TimelineKeyPayload | null {
  if (type !== "text" || !content.startsWith("{")) return null;
  try {
    const p = JSON.parse(content) as TimelineKeyPayload;
    if (p?.type !== GROUP_CONTROL || p.v !== 1 || p.action !== "timeline" || typeof p.owner !== "string" || !Number.isSafeInteger(p.epoch)
      || !p.key || typeof p.key !== "object" || !Array.isArray(p.roster)) return null;
    return p;
  } catch {
    return null;
  }
}

export interface Attachment {
  mediaId: string;
  key: string;
  sha256: string;
  mime: string;
  size: number;
  name: string;
}

export interface NewAttachment {
  bytes: Uint8Array;
  mime: string;
  name: string;
}

// What is sealed: the outer record's names repeat inside, so a sealed box
// cannot be moved to another record, post or timeline.
interface Inner {
  v: 1;
  kind: IndexRecord["kind"];
  id: string;
  owner: string;
  author: string;
  postId: string | null;
  at: string;
  caption?: string;
  attachments?: Attachment[];
  commentPolicy?: CommentPolicy;
  parentId?: string | null;
  text?: string;
  liked?: boolean;
}

interface OwnKept {
  v: 1;
  state: BroadcastGroup;
  keys: Record<string, string>;
  // Followers the last roster has not reached yet.
  unsent: string[];
}
interface FollowedKept {
  v: 1;
  epoch: number;
  keys: Record<string, string>;
  roster: RosterMember[];
}

export class TimelineFailure extends Error {
  constructor(message: string, options?: { cause?: unknown }) {
    super(message, options);
    this.name = "TimelineFailure";
  }
}

export const recordStatement = (id: string, r: UnsignedIndexRecord) =>
  framed([RECORD_LABEL, r.owner, r.author, r.kind, id, r.postId ?? "", String(r.epoch), r.sealed.nonce, r.sealed.ciphertext]);

export interface TimelineDeps {
  crypto: Crypto;
  credentials: CredentialStore;
  service: MessagingService;
  tx: <T>(work: (tx: RecordTx) => Promise<T>) => Promise<T>;
  nowMs: () => number;
  newId: () => string;
  vaultUnlocked: () => boolean;
  sendControl: (fingerprint: string, payload: TimelineKeyPayload) => Promise<"sent" | "failed">;
  notify: (collections: string[]) => void;
}

const validKey = (v: unknown) => {
  try {
    return typeof v === "string" && base64ToBytes(v).length === 32;
  } catch {
    return false;
  }
};
const recordId = (prefix: string, newId: () => string) => prefix + newId().replace(/[^A-Za-z0-9_-]/g, "");
const likeRecordId = (postId: string, author: string) => `${postId}:${author}`;

export function timelineOperations(deps: TimelineDeps) {
  const { crypto, service } = deps;
  const iso = () => new Date(deps.nowMs()).toISOString();
  // The service's last word on this side's posting slot.
  let reportedSlot: number | null = null;
  const cursors = new Map<string, number>();

  async function json<T>(key: string): Promise<T | null> {
    const v = await deps.credentials.get(key);
    return v ? (JSON.parse(v) as T) : null;
  }
  const keep = (key: string, value: unknown, label: string) =>
    deps.credentials.set(key, JSON.stringify(value), { kind: "secret", label, service: "connect" });

  function unlocked(action: keyof typeof LOCKED_TEXTS) {
    if (!deps.vaultUnlocked()) throw new TimelineFailure(LOCKED_TEXTS[action]);
  }

  // ---- the owner's followers -------------------------------------------

  async function followersNow(): Promise<Rec[]> {
    const contacts = await deps.tx((t) => t.all("contacts"));
    return contacts.filter((c) => !c.deletedAt && c.status === "connected" && !c.blocked && validKey(c.publicKey) && validKey(c.signingKey));
  }

  // Brings the timeline's followers in line with the contacts: newcomers
  // read from the current epoch on, anyone gone starts a new epoch. The
  // keychain keeps the state before the service hears of it, and the
  // roster goes out last; one that did not reach someone goes again.
  async function syncFollowers(me: Keys): Promise<OwnKept> {
    let kept = await json<OwnKept>(OWN_CREDENTIAL);
    const fresh = !kept;
    let state = kept?.state ?? crypto.broadcastGroupCreate(timelineGroupId(me.fingerprint));
    const contacts = await followersNow();
    const wanted = new Map(contacts.map((c) => [c.fingerprint as string, c]));
    const before = new Set(state.members.map((m) => m.memberId));
    for (const m of state.members.filter((x) => !wanted.has(x.memberId))) state = crypto.broadcastGroupRemoveMember(state, m.memberId);
    for (const [fp, c] of wanted) if (!before.has(fp)) state = crypto.broadcastGroupAddMember(state, fp, base64ToBytes(c.publicKey as string));
    const changed = fresh || state.epoch !== kept!.state.epoch || state.members.length !== kept!.state.members.length
      || state.members.some((m) => !before.has(m.memberId));
    if (!changed && !kept!.unsent.length) return kept!;
    if (changed) {
      kept = { v: 1, state, keys: { ...(kept?.keys ?? {}), [String(state.epoch)]: state.key }, unsent: state.members.map((m) => m.memberId) };
      await keep(OWN_CREDENTIAL, kept, "Timeline key");
      const own = await service.timeline.setMembers(state.epoch, state.members.map((m) => m.memberId));
      reportedSlot = own.nextSlotAt;
    }
    const k = kept!;
    const roster: RosterMember[] = [
      { fingerprint: me.fingerprint, publicKey: bytesToBase64(me.publicKey), signingKey: bytesToBase64(me.signingPublicKey) },
      ...k.state.members.map((m) => ({ fingerprint: m.memberId, publicKey: m.publicKey, signingKey: (wanted.get(m.memberId)?.signingKey as string) ?? "" })),
    ];
    const unsent: string[] = [];
    for (const fp of k.unsent) {
      if (!k.state.members.some((m) => m.memberId === fp)) continue;
      const payload: TimelineKeyPayload = {
        type: GROUP_CONTROL, v: 1, action: "timeline", owner: me.fingerprint, epoch: k.state.epoch,
        key: crypto.broadcastGroupSealKeyFor(k.state, fp, me.secretKey), roster,
      };
      if ((await deps.sendControl(fp, payload)) !== "sent") unsent.push(fp);
    }
    k.unsent = unsent;
    await keep(OWN_CREDENTIAL, k, "Timeline key");
    return k;
  }

  // A timeline key from `from`, already checked as theirs by its channel.
  async function received(me: Keys, from: string, fromPublicKey: Uint8Array, p: TimelineKeyPayload): Promise<boolean> {
    if (p.owner !== from || p.key.memberId !== me.fingerprint) return false;
    const kept = await json<FollowedKept>(followedCredential(from));
    if (kept && kept.epoch > p.epoch) return false;
    const roster = p.roster.filter((m) => m && typeof m.fingerprint === "string" && validKey(m.publicKey) && validKey(m.signingKey)
      && crypto.messagingFingerprint(base64ToBytes(m.publicKey)) === m.fingerprint);
    if (!roster.some((m) => m.fingerprint === from) || !roster.some((m) => m.fingerprint === me.fingerprint)) return false;
    const key = crypto.broadcastGroupOpenSealedKey(p.key, me.secretKey, fromPublicKey);
    if (key.groupId !== timelineGroupId(from) || key.epoch !== p.epoch) return false;
    await keep(followedCredential(from), {
      v: 1, epoch: p.epoch, keys: { ...(kept?.keys ?? {}), [String(p.epoch)]: bytesToBase64(key.key) }, roster,
    } satisfies FollowedKept, "Timeline key");
    return true;
  }

  // ---- writing ---------------------------------------------------------

  // The key a new record on `owner`'s timeline is sealed under.
  async function currentKey(me: Keys, owner: string): Promise<{ epoch: number; key: Uint8Array }> {
    if (owner === me.fingerprint) {
      const k = await syncFollowers(me);
      return { epoch: k.state.epoch, key: base64ToBytes(k.state.key) };
    }
    const k = await json<FollowedKept>(followedCredential(owner));
    const key = k?.keys[String(k.epoch)];
    if (!k || !key) throw new TimelineFailure("You can't write on this timeline yet.");
    return { epoch: k.epoch, key: base64ToBytes(key) };
  }

  async function write(me: Keys, inner: Inner): Promise<IndexRecord> {
    const { epoch, key } = await currentKey(me, inner.owner);
    const sealed = crypto.encrypt(JSON.stringify(inner), key) as SealedValue;
    const unsigned: UnsignedIndexRecord = {
      v: 1, owner: inner.owner, author: me.fingerprint, kind: inner.kind, ...(inner.postId ? { postId: inner.postId } : {}), epoch, sealed,
    };
    const signature = bytesToBase64(crypto.sign(recordStatement(inner.id, unsigned), me.signingSecretKey));
    try {
      return await service.timeline.put(inner.id, { ...unsigned, signature });
    } catch (e) {
      if (e instanceof MessagingServiceError && e.code === "index_post_limit") {
        reportedSlot = typeof e.detail.nextSlotAt === "number" ? e.detail.nextSlotAt : null;
        throw new TimelineFailure(postLimitText(reportedSlot, deps.nowMs()), { cause: e });
      }
      if (e instanceof MessagingServiceError && e.code === "index_epoch_stale") {
        throw new TimelineFailure("This timeline has a new key on its way. Try again in a moment.", { cause: e });
      }
      throw e;
    }
  }

  async function publish(me: Keys, input: { caption: string; attachments?: NewAttachment[]; commentPolicy?: CommentPolicy }): Promise<Rec> {
    unlocked("post");
    const caption = input.caption.trim();
    const files = input.attachments ?? [];
    if (!caption && !files.length) throw new TimelineFailure("Add a caption or a photo first.");
    if (caption.length > MAX_CAPTION) throw new TimelineFailure(`A caption is at most ${MAX_CAPTION.toLocaleString("en-US")} characters.`);
    if (files.length > MAX_ATTACHMENTS) throw new TimelineFailure(`A post takes at most ${MAX_ATTACHMENTS} files.`);
    const large = files.find((f) => f.bytes.length > MAX_ATTACHMENT_BYTES);
    if (large) throw new TimelineFailure(`${large.name} is larger than 10 MB.`);
    const policy = readPolicy(input.commentPolicy ?? DEFAULT_POLICY);
    if (!policy) throw new TimelineFailure("Choose who can comment.");
    const slot = await nextSlot(me);
    if (slot !== null) throw new TimelineFailure(postLimitText(slot, deps.nowMs()));
    const kept = await syncFollowers(me);
    // Attachments go to the followers of now (the uploader can always read them).
    const recipients = kept.state.members.map((m) => m.memberId).slice(0, 100);
    const attachments: Attachment[] = [];
    for (const f of files) {
      const key = crypto.generateVaultKey();
      const sealed = crypto.encryptBlob(f.bytes, key);
      const sha256 = await sha256Hex(sealed);
      const grant = await service.presignMedia({ size: sealed.length, sha256, recipients: recipients.length ? recipients : [me.fingerprint] });
      await service.uploadMedia(grant, sealed);
      attachments.push({ mediaId: grant.mediaId, key: bytesToBase64(key), sha256, mime: f.mime || "application/octet-stream", size: f.bytes.length, name: f.name.slice(0, 200) });
    }
    const id = recordId("tp_", deps.newId);
    const inner: Inner = {
      v: 1, kind: "post", id, owner: me.fingerprint, author: me.fingerprint, postId: null, at: iso(), caption, attachments, commentPolicy: policy,
    };
    const taken = await write(me, inner);
    const post = await deps.tx(async (t) => storePost(t, inner, taken));
    deps.notify(["posts"]);
    await service.timeline.index().then((r) => { reportedSlot = r.own?.nextSlotAt ?? null; }, () => undefined);
    return post;
  }

  async function comment(me: Keys, postId: string, text: string, parentId: string | null = null): Promise<Rec> {
    unlocked("comment");
    const clean = text.trim();
    if (!clean) throw new TimelineFailure("Write something first.");
    if (clean.length > MAX_COMMENT) throw new TimelineFailure(`A comment is at most ${MAX_COMMENT.toLocaleString("en-US")} characters.`);
    const { post, depth } = await deps.tx(async (t) => {
      const post = await t.get("posts", postId);
      const comments = new Map((await t.all("postComments")).filter((c) => c.postId === postId && !c.retracted).map((c) => [c.id as string, c]));
      return { post, depth: depthUnder(parentId, (id) => (comments.has(id) ? ((comments.get(id)!.parentId as string | null) ?? null) : undefined)) };
    });
    if (!post || post.retracted) throw new TimelineFailure("This post is gone.");
    if (depth === null) throw new TimelineFailure("The comment you answer is gone.");
    const refusal = commentRefusal(readPolicy(post.commentPolicy) ?? DEFAULT_POLICY, depth);
    if (refusal) throw new TimelineFailure(refusal);
    const inner: Inner = {
      v: 1, kind: "comment", id: recordId("tc_", deps.newId), owner: post.owner as string, author: me.fingerprint, postId, at: iso(), parentId, text: clean,
    };
    await write(me, inner);
    const stored = await deps.tx((t) => storeComment(t, inner));
    deps.notify(["postComments"]);
    return stored;
  }

  async function toggleLike(me: Keys, postId: string): Promise<boolean> {
    unlocked("like");
    const { post, mine } = await deps.tx(async (t) => ({
      post: await t.get("posts", postId), mine: await t.get("postReactions", likeRecordId(postId, me.fingerprint)),
    }));
    if (!post || post.retracted) throw new TimelineFailure("This post is gone.");
    const liked = !(mine?.liked === true);
    const inner: Inner = { v: 1, kind: "like", id: recordId("tl_", deps.newId), owner: post.owner as string, author: me.fingerprint, postId, at: iso(), liked };
    await write(me, inner);
    await deps.tx((t) => storeLike(t, inner));
    deps.notify(["postReactions"]);
    return liked;
  }

  async function retract(me: Keys, postId: string): Promise<void> {
    const post = await deps.tx((t) => t.get("posts", postId));
    if (!post) return;
    if (post.owner !== me.fingerprint) throw new TimelineFailure("Only its author takes a post back.");
    try {
      await service.timeline.remove(postId);
    } catch (e) {
      if (!(e instanceof MessagingServiceError && e.code === "index_record_not_found")) throw e;
    }
    await deps.tx(async (t) => t.put("posts", { ...post, retracted: true, caption: "", attachments: [], updatedAt: iso() }));
    deps.notify(["posts"]);
  }

  // ---- reading ---------------------------------------------------------

  async function storePost(t: RecordTx, inner: Inner, outer: IndexRecord): Promise<Rec> {
    const existing = await t.get("posts", inner.id);
    if (existing?.retracted) return existing;
    const record = {
      id: inner.id, owner: inner.owner, caption: inner.caption ?? "", attachments: inner.attachments ?? [],
      commentPolicy: readPolicy(inner.commentPolicy) ?? DEFAULT_POLICY, createdAt: inner.at, postedAt: outer.createdAt ?? inner.at,
      epoch: outer.epoch ?? null, retracted: false, updatedAt: iso(),
    };
    await t.put("posts", record);
    return record;
  }

  async function storeComment(t: RecordTx, inner: Inner): Promise<Rec> {
    const existing = await t.get("postComments", inner.id);
    if (existing) return existing;
    const record = {
      id: inner.id, postId: inner.postId, owner: inner.owner, author: inner.author, parentId: inner.parentId ?? null, text: inner.text ?? "",
      createdAt: inner.at, retracted: false, updatedAt: iso(),
    };
    await t.put("postComments", record);
    return record;
  }

  async function storeLike(t: RecordTx, inner: Inner): Promise<void> {
    const id = likeRecordId(inner.postId!, inner.author);
    const existing = await t.get("postReactions", id);
    const at = Date.parse(inner.at);
    if (existing && Number(existing.at) >= at) return;
    await t.put("postReactions", { id, postId: inner.postId, owner: inner.owner, author: inner.author, kind: "like", liked: inner.liked === true, at, updatedAt: iso() });
  }

  // The signing key and the epoch keys a reader checks `owner`'s records with.
  async function readerKeys(me: Keys, owner: string): Promise<{ keys: Record<string, string>; signingKey: (fp: string) => string | null } | null> {
    if (owner === me.fingerprint) {
      const k = await json<OwnKept>(OWN_CREDENTIAL);
      if (!k) return null;
      const contacts = new Map((await deps.tx((t) => t.all("contacts"))).map((c) => [c.fingerprint as string, c]));
      return {
        keys: k.keys,
        signingKey: (fp) => (fp === me.fingerprint ? bytesToBase64(me.signingPublicKey) : (contacts.get(fp)?.signingKey as string | undefined) ?? null),
      };
    }
    const k = await json<FollowedKept>(followedCredential(owner));
    if (!k) return null;
    const roster = new Map(k.roster.map((m) => [m.fingerprint, m.signingKey]));
    return { keys: k.keys, signingKey: (fp) => roster.get(fp) ?? null };
  }

  // An outer record opened and checked, null when it does not hold, or
  // "later" when its epoch's key or its author's roster entry has not
  // reached this side yet.
  function open(r: IndexRecord, keys: Record<string, string>, signingKey: (fp: string) => string | null): Inner | null | "later" {
    if (!r.sealed || !r.signature || r.epoch === undefined) return null;
    const key = keys[String(r.epoch)];
    const signer = signingKey(r.author);
    if (!key || !signer) return "later";
    const unsigned: UnsignedIndexRecord = {
      v: 1, owner: r.owner, author: r.author, kind: r.kind, ...(r.postId ? { postId: r.postId } : {}), epoch: r.epoch, sealed: r.sealed,
    };
    try {
      if (!crypto.verify(recordStatement(r.id, unsigned), base64ToBytes(r.signature), base64ToBytes(signer))) return null;
      const inner = JSON.parse(crypto.decrypt(r.sealed, base64ToBytes(key))) as Inner;
      if (inner?.v !== 1 || inner.kind !== r.kind || inner.id !== r.id || inner.owner !== r.owner || inner.author !== r.author
        || (inner.postId ?? null) !== (r.postId ?? null) || typeof inner.at !== "string" || !Number.isFinite(Date.parse(inner.at))) return null;
      if (r.kind === "post" && (r.author !== r.owner || typeof inner.caption !== "string" || !Array.isArray(inner.attachments))) return null;
      if (r.kind === "comment" && (typeof inner.text !== "string" || !inner.text.trim())) return null;
      if (r.kind === "like" && typeof inner.liked !== "boolean") return null;
      return inner;
    } catch {
      return null;
    }
  }

  // Applies a page of `owner`'s records; answers whether anything changed
  // and the first record that has to wait for a key (read again next time).
  async function apply(me: Keys, owner: string, records: IndexRecord[]): Promise<{ changed: boolean; waiting: number | null }> {
    const access = await readerKeys(me, owner);
    let changed = false;
    let waiting: number | null = null;
    const wait = (seq: number) => { waiting = waiting === null ? seq : Math.min(waiting, seq); };
    // Posts first, then comments in the order taken (a parent before its
    // replies), then likes.
    const order = { post: 0, comment: 1, like: 2 } as const;
    const sorted = [...records].sort((a, b) => order[a.kind] - order[b.kind] || a.seq - b.seq);
    await deps.tx(async (t) => {
      for (const r of sorted) {
        if (r.deleted) {
          if (r.kind === "post") {
            const p = await t.get("posts", r.id);
            if (p && !p.retracted) { await t.put("posts", { ...p, retracted: true, caption: "", attachments: [], updatedAt: iso() }); changed = true; }
          } else if (r.kind === "comment") {
            const c = await t.get("postComments", r.id);
            if (c && !c.retracted) { await t.put("postComments", { ...c, retracted: true, text: "", updatedAt: iso() }); changed = true; }
          }
          continue;
        }
        if (!access) { wait(r.seq); continue; }
        const inner = open(r, access.keys, access.signingKey);
        if (inner === "later") { wait(r.seq); continue; }
        if (!inner) continue;
        if (r.kind === "post") { await storePost(t, inner, r); changed = true; continue; }
        const post = await t.get("posts", r.postId!);
        if (!post || post.owner !== owner) continue;
        if (r.kind === "like") { await storeLike(t, inner); changed = true; continue; }
        if (await t.get("postComments", r.id)) continue;
        // A comment the post's policy does not take is not kept, whoever let it through.
        const comments = new Map((await t.all("postComments")).filter((c) => c.postId === post.id).map((c) => [c.id as string, c]));
        const depth = depthUnder(inner.parentId ?? null, (id) => (comments.has(id) ? ((comments.get(id)!.parentId as string | null) ?? null) : undefined));
        if (depth === null || commentRefusal(readPolicy(post.commentPolicy) ?? DEFAULT_POLICY, depth)) continue;
        await storeComment(t, inner);
        changed = true;
      }
    });
    return { changed, waiting };
  }

  // Everything new on the timelines this side reads: its own and those it
  // follows, each from where it last stopped.
  async function refresh(me: Keys): Promise<boolean> {
    await syncFollowers(me);
    const { own, following } = await service.timeline.index();
    reportedSlot = own?.nextSlotAt ?? null;
    let changed = false;
    for (const owner of [me.fingerprint, ...following.map((f) => f.owner)]) {
      let after = cursors.get(owner) ?? 0;
      for (;;) {
        let page;
        try {
          page = await service.timeline.read(owner, after);
        } catch (e) {
          if (e instanceof MessagingServiceError && e.code === "index_not_member") break;
          throw e;
        }
        const applied = await apply(me, owner, page.records);
        if (applied.changed) changed = true;
        if (applied.waiting !== null) {
          after = Math.min(page.cursor, applied.waiting - 1);
          break;
        }
        after = page.cursor;
        if (!page.more) break;
      }
      cursors.set(owner, after);
    }
    if (changed) deps.notify(["posts", "postComments", "postReactions"]);
    return changed;
  }

  // When this side may post next: the service's report, or its own posts
  // when that says more (a report from before the last post).
  async function nextSlot(me: Keys): Promise<number | null> {
    const mine = await deps.tx(async (t) => (await t.all("posts")).filter((p) => p.owner === me.fingerprint));
    const local = nextPostSlot(mine.map((p) => Date.parse(p.postedAt as string)).filter(Number.isFinite), deps.nowMs());
    const now = deps.nowMs();
    const reported = reportedSlot !== null && reportedSlot > now ? reportedSlot : null;
    if (local === null) return reported;
    return reported === null ? local : Math.max(local, reported);
  }

  // The feed: posts newest first (blocked authors and retracted posts left
  // out), each with its comments in order, its likers counted once each.
  async function feed(me: Keys): Promise<FeedPost[]> {
    return deps.tx(async (t) => {
      const contacts = new Map((await t.all("contacts")).map((c) => [c.fingerprint as string, c]));
      const blocked = (fp: string) => contacts.get(fp)?.blocked === true;
      const posts = (await t.all("posts")).filter((p) => !p.deletedAt && !p.retracted && !blocked(p.owner as string)
        && (p.owner === me.fingerprint || contacts.get(p.owner as string)?.status === "connected"));
      const comments = (await t.all("postComments")).filter((c) => !c.deletedAt && !blocked(c.author as string));
      const likes = (await t.all("postReactions")).filter((l) => !l.deletedAt && !blocked(l.author as string));
      return posts
        .sort((a, b) => String(b.postedAt).localeCompare(String(a.postedAt)) || String(b.id).localeCompare(String(a.id)))
        .map((p) => {
          const likers = likersOf(likes.filter((l) => l.postId === p.id).map((l) => ({ author: l.author as string, liked: l.liked === true, at: Number(l.at) })));
          return {
            post: p,
            comments: comments.filter((c) => c.postId === p.id).sort((a, b) => String(a.createdAt).localeCompare(String(b.createdAt))),
            likers, likedByMe: likers.includes(me.fingerprint),
          };
        });
    });
  }

  // An attachment's bytes, checked against the digest the post carries.
  async function attachment(a: Attachment): Promise<Blob> {
    const sealed = await service.downloadMedia(a.mediaId);
    if ((await sha256Hex(sealed)) !== a.sha256) throw new TimelineFailure("The attachment does not match its post.");
    return new Blob([crypto.decryptBlob(sealed, base64ToBytes(a.key)) as BlobPart], { type: a.mime });
  }

  return {
    syncFollowers, received, publish, comment, toggleLike, retract, refresh, feed, attachment,
    nextSlot,
    // Keeps the followers in line once this side has a timeline at all.
    async keepFollowers(me: Keys): Promise<void> {
      if (await deps.credentials.get(OWN_CREDENTIAL)) await syncFollowers(me);
    },
  };
}

export interface FeedPost {
  post: Rec;
  comments: Rec[];
  likers: string[];
  likedByMe: boolean;
}
export type TimelineOperations = ReturnType<typeof timelineOperations>;
