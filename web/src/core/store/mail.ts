// The "V2 mail" area: the sorting records of a mail account (senders, piles
// and notes), sealed under a key of their own and identified by a keyed
// hash of what they are about, so two devices deciding one sender write one
// record.
import { storeWasm } from "../engines/store";
import { json, loadOperations, optionalText, parsed, type AreaSpec, type Operations } from "./adapter";
import type { Rec } from "../model/records";

export const MAIL_COLLECTIONS = ["mailSenders", "mailPiles", "mailNotes"] as const;
export type MailCollection = (typeof MAIL_COLLECTIONS)[number];

export const MAIL_OPERATIONS = ["v2MailList", "v2MailRecordId", "v2MailValidateRecord", "v2MailWrite"] as const;
type Op = (typeof MAIL_OPERATIONS)[number];

export const MAIL_AREA: AreaSpec<Op> = {
  area: "V2 mail",
  context: "V2 mail requires store-WASM",
  operations: MAIL_OPERATIONS,
};

export function mailAdapter(ops: Operations<Op>) {
  return {
    list: <T extends Rec>(collection: MailCollection, records: Rec[], accountId: string, key: Uint8Array) =>
      parsed<T[]>(ops.v2MailList(collection, json(records), accountId, key)),
    recordId: (collection: MailCollection, accountId: string, subject: string, key: Uint8Array) =>
      ops.v2MailRecordId(collection, accountId, subject, key) as string,
    // The record to store, or null when the stored one says the same.
    write: (collection: MailCollection, existing: Rec | null, input: Rec, now: string, key: Uint8Array) => {
      const out = optionalText(ops.v2MailWrite(collection, existing ? json(existing) : null, json(input), now, key));
      return out === null ? null : (JSON.parse(out) as Rec);
    },
    validateRecord: (collection: MailCollection, record: Rec) => void ops.v2MailValidateRecord(collection, json(record)),
  };
}
export type MailAdapter = ReturnType<typeof mailAdapter>;

export const loadMail = async (handle = storeWasm()) => mailAdapter(await loadOperations(handle, MAIL_AREA));

// The mail records' own key, from the vault key for this account: the same
// on every device of the account, and of no use for anything else.
export async function mailRecordKey(vaultKey: Uint8Array, accountId: string): Promise<Uint8Array> {
  const material = await crypto.subtle.importKey("raw", vaultKey as BufferSource, "HKDF", false, ["deriveBits"]);
  const enc = new TextEncoder();
  const bits = await crypto.subtle.deriveBits(
    { name: "HKDF", hash: "SHA-256", salt: enc.encode("ferngrove-v2-mail-records:" + accountId), info: enc.encode("mail sorting records v1") },
    material, 256);
  return new Uint8Array(bits);
}
