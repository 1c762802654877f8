// The "V2 identity" area (the identity and messaging plans) and the
// "Messaging migration canonicalization" area (one shape for every
// messaging record) of the record store engine.
import { storeWasm } from "../engines/store";
import { json, loadOperations, parsed, type AreaSpec, type Operations } from "./adapter";
import type { RecordTx } from "./records";
import type { Rec } from "../model/records";

export const IDENTITY_OPERATIONS = [
  "v2IdentityImportMessage", "v2IdentityMessagingWrite", "v2IdentityProfileWrite", "v2IdentityQueryPlan",
  "v2IdentityReceiveMessage", "v2IdentityRepairContactKey",
] as const;
export const IDENTITY_AREA: AreaSpec<(typeof IDENTITY_OPERATIONS)[number]> = {
  area: "V2 identity", context: "V2 identity requires store-WASM", operations: IDENTITY_OPERATIONS,
};
export const MESSAGING_CANON_OPERATIONS = ["canonicalizeMessaging", "canonicalMessagingCollectionContracts"] as const;
export const MESSAGING_CANON_AREA: AreaSpec<(typeof MESSAGING_CANON_OPERATIONS)[number]> = {
  area: "Messaging migration canonicalization", context: "Messaging migration canonicalization requires store-WASM",
  operations: MESSAGING_CANON_OPERATIONS,
};

export interface WritePlan {
  puts: { collection: string; record: Rec }[];
  duplicate?: boolean;
}
export interface ImportPlan extends WritePlan {
  imported: boolean;
  targetId: string;
}
export interface QueryPlan {
  collection: string;
  where: Rec;
  orderBy: string;
  descending: boolean;
  limit: number | null;
}

export interface MessagingWriteRequest {
  conversation: Rec;
  message: Rec | null;
  messageId?: string;
  type?: string;
  content?: string;
  status: "sending" | "sent" | "failed";
  now: string;
}
export interface MessageReceiveRequest {
  conversation: Rec | null;
  existing: Rec | null;
  sender: Rec;
  envelope: { messageId: string; type: string; content: string; sentAt: string };
  conversationId: string;
  now: string;
}
export interface ProfileWriteRequest {
  existing: Rec | null;
  id: string;
  firstName: string;
  lastName: string;
  keys: { publicKey: string; signingKey: string } | null;
  now: string;
}
export type IdentityQuery =
  | { kind: "conversations" | "contacts"; limit?: number }
  | { kind: "conversationMessages"; conversationId: string; limit?: number }
  | { kind: "contactByFingerprint" | "directConversation"; fingerprint: string };

export function identityAdapter(ops: Operations<(typeof IDENTITY_OPERATIONS)[number]>) {
  return {
    messagingWrite: (r: MessagingWriteRequest) => parsed<WritePlan>(ops.v2IdentityMessagingWrite(json(r))),
    receiveMessage: (r: MessageReceiveRequest) => parsed<WritePlan>(ops.v2IdentityReceiveMessage(json(r))),
    profileWrite: (r: ProfileWriteRequest, context: { deviceId: string }) =>
      parsed<WritePlan>(ops.v2IdentityProfileWrite(json(r), json(context))),
    queryPlan: (q: IdentityQuery) => parsed<QueryPlan>(ops.v2IdentityQueryPlan(json(q))),
    importMessage: (r: { message: Rec; kind: "event" | "file"; targetId: string; now: string }) =>
      parsed<ImportPlan>(ops.v2IdentityImportMessage(json(r))),
    repairContactKey: (contact: Rec, publicKey: string, now: string) =>
      parsed<Rec>(ops.v2IdentityRepairContactKey(json(contact), publicKey, now)),
  };
}
export type IdentityAdapter = ReturnType<typeof identityAdapter>;
export const loadIdentity = async (handle = storeWasm()) => identityAdapter(await loadOperations(handle, IDENTITY_AREA));

export function messagingCanonAdapter(ops: Operations<(typeof MESSAGING_CANON_OPERATIONS)[number]>) {
  return {
    canonicalize: (collection: string, record: Rec) => parsed<Rec>(ops.canonicalizeMessaging(json({ collection, record }))),
    contracts: () => parsed<{ collection: string; fields: { name: string; kind: string; required: boolean; column?: string }[] }[]>(
      ops.canonicalMessagingCollectionContracts()),
  };
}
export const loadMessagingCanon = async (handle = storeWasm()) =>
  messagingCanonAdapter(await loadOperations(handle, MESSAGING_CANON_AREA));

// A plan's writes, in its order, inside the caller's transaction.
export async function applyPlan(tx: RecordTx, plan: WritePlan): Promise<void> {
  for (const p of plan.puts) await tx.put(p.collection, p.record);
}

const sameValue = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

// A query plan over the collection's live records: equal fields (lists
// compared whole), ordered, cut to the limit.
export async function runQuery(tx: RecordTx, plan: QueryPlan): Promise<Rec[]> {
  const rows = (await tx.all(plan.collection)).filter((r) =>
    !r.deletedAt && Object.entries(plan.where).every(([k, v]) => sameValue(r[k], v)));
  if (plan.orderBy) {
    const key = plan.orderBy;
    const text = (r: Rec) => (typeof r[key] === "string" ? (r[key] as string) : "");
    rows.sort((a, b) => (text(a) < text(b) ? -1 : text(a) > text(b) ? 1 : 0) * (plan.descending ? -1 : 1));
  }
  return plan.limit ? rows.slice(0, plan.limit) : rows;
}
