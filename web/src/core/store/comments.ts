// The "V2 file comments" area: threads of comments on a File, their anchors,
// who may change them, and the signed entries a shared File's members
// exchange, checked and shaped by the record store engine.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const COMMENTS_OPERATIONS = [
  "v2FileCommentsAdmit", "v2FileCommentsCanonicalBytes", "v2FileCommentsChannelTombstone", "v2FileCommentsCreate",
  "v2FileCommentsDeletionCanonicalBytes", "v2FileCommentsEdit", "v2FileCommentsList", "v2FileCommentsResolutionCanonicalBytes",
  "v2FileCommentsResolve", "v2FileCommentsToChannel", "v2FileCommentsValidateAnchor", "v2FileCommentsValidateDelete",
  "v2FileCommentsValidateParent", "v2FileCommentsValidateRecord", "v2FileCommentsVerify",
] as const;
type Op = (typeof COMMENTS_OPERATIONS)[number];

export const COMMENTS_AREA: AreaSpec<Op> = {
  area: "V2 file comments",
  context: "V2 file comments require store-WASM",
  operations: COMMENTS_OPERATIONS,
  plural: true,
};

export interface CommentPerson {
  fingerprint: string | null;
  name: string;
}

// Members of a shared File by fingerprint: their signing key (base64) and role.
export type CommentMembers = Record<string, { signingKey: string; role: string }>;

export function commentsAdapter(ops: Operations<Op>) {
  return {
    create: (file: Rec, input: Rec, now: string) => parsed<Rec>(ops.v2FileCommentsCreate(json(file), json(input), now)),
    list: (records: Rec[], fileId: string) => parsed<Rec[]>(ops.v2FileCommentsList(json(records), fileId)),
    edit: (file: Rec, existing: Rec, body: string, actor: string | null, now: string) =>
      parsed<Rec>(ops.v2FileCommentsEdit(json(file), json(existing), body, actor, now)),
    resolve: (file: Rec, existing: Rec, resolved: boolean, actor: CommentPerson, now: string) =>
      parsed<Rec>(ops.v2FileCommentsResolve(json(file), json(existing), resolved, json(actor), now)),
    validateAnchor: (anchor: unknown, format: string) => void ops.v2FileCommentsValidateAnchor(json(anchor), format),
    validateDelete: (file: Rec, record: Rec, context: { actor: string | null; owner: string | null }) =>
      void ops.v2FileCommentsValidateDelete(json(file), json(record), json(context)),
    validateParent: (record: Rec, parent: Rec | null, existing: number) =>
      void ops.v2FileCommentsValidateParent(json(record), json(parent), existing),
    validateRecord: (record: Rec, fileId: string) => void ops.v2FileCommentsValidateRecord(json(record), fileId),
    canonicalBytes: (record: Rec) => ops.v2FileCommentsCanonicalBytes(json(record)) as Uint8Array,
    resolutionCanonicalBytes: (record: Rec) => ops.v2FileCommentsResolutionCanonicalBytes(json(record)) as Uint8Array,
    deletionCanonicalBytes: (tombstone: Rec) => ops.v2FileCommentsDeletionCanonicalBytes(json(tombstone)) as Uint8Array,
    verify: (message: Uint8Array, signature: Uint8Array, publicKey: Uint8Array) =>
      ops.v2FileCommentsVerify(message, signature, publicKey) === true,
    toChannel: (record: Rec) => parsed<Rec>(ops.v2FileCommentsToChannel(json(record))),
    channelTombstone: (record: Rec, deletedBy: string, deletedAt: string, signature: string) =>
      parsed<Rec>(ops.v2FileCommentsChannelTombstone(json(record), deletedBy, deletedAt, signature)),
    // The record to store for an entry, or null when the stored one says as much.
    admit: (existing: Rec | null, entry: Rec, members: CommentMembers, profileId: string, now: string) =>
      parsed<Rec | null>(ops.v2FileCommentsAdmit(json(existing), json(entry), json(members), profileId, now)),
  };
}
export type CommentsAdapter = ReturnType<typeof commentsAdapter>;

export const loadComments = async (handle = storeWasm()) => commentsAdapter(await loadOperations(handle, COMMENTS_AREA));
