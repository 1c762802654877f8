// The migration stage: this device's copy of the workspace staged into the
// generation the account moves to, while its devices still sync the current
// one. Every live record of the copy goes up as the first change of the
// stage's own writer in the new generation (the versions and stamps of the
// old one mean nothing there), its payloads sealed under the new
// generation's key and sent before the change that names them. The stage
// speaks only through the stage's endpoints (writer, pushes, single payload
// requests) with the migration's token read fresh for every request.
import type { RecordAdapter } from "../store/backend";
import { PAYLOADS_COLLECTION, syncedCollections } from "../store/declarations";
import type { PayloadRef } from "../store/records";
import { loadPayloadCodec, loadPayloadCodecs } from "../store/payloads";
import { PUSH_BATCH, PUSH_BYTES } from "./driver";
import { SyncError } from "./errors";
import { createExchangeClient } from "./exchange";
import { codeOf, ExchangeError, SESSION_SCOPE_CHANGED } from "./exchange/errors";
import type { AuthoredChange, ExchangeClientApi, ExchangeClientOptions, ExchangeSession, MigrationStage, WireFact } from "./exchange/types";
import { META_FIELD, convergenceOf } from "./journal";
import { applyLocalWrite, dataOf, emptyMeta, storedRecordOf } from "./merge";
import { PAYLOAD_KEY_GENERATION, sealAndUpload, type PayloadCodecLike, type PieceSource } from "./payloads";
import { payloadRefsOf } from "./refs";
import { deriveCatalogKey } from "./workspace";

export interface MigrationStageArgs {
  // The current generation's local store, read as it is.
  source: RecordAdapter;
  accountId: string;
  deviceId: string;
  // The stage's own writer: never the device's sync writer, which stays
  // registered to the generation it syncs.
  writerId: string;
  // Which run of the stage this is (1 for the first): a stage run again
  // after a failure, with the same writer, passes the next one, so each
  // record's new change covers what the last run staged of it (the same
  // version again would be taken as the fact already stored).
  attempt?: number;
  // The migration's token (read for every request) and the generation the
  // account moves to.
  stage: MigrationStage;
  session: ExchangeSession;
  baseUrl?: string;
  vaultKey: () => Uint8Array;
  // Default: every synced collection.
  collections?: string[];
  // A body this device does not hold, from the current generation.
  fetchPayload?: (ref: PayloadRef) => Promise<string | undefined>;
  payloadCodec?: () => Promise<PayloadCodecLike>;
  assertAuthority?: () => void | Promise<void>;
  onProgress?: (progress: MigrationProgress) => void;
  // Tests give the double's fetch or another client.
  createClient?: (options: ExchangeClientOptions) => ExchangeClientApi;
}

export interface MigrationProgress {
  collection: string;
  // Records of the collection staged so far, of how many.
  staged: number;
  total: number;
}

export interface MigrationStageReport {
  collections: { collection: string; records: number; payloads: number }[];
  // Records left out, with why (a payload not on this device, say).
  refused: { collection: string; recordId: string; code: string }[];
}

export const MIGRATION_COLLECTIONS_INVALID = "v2_runtime_model_set_invalid";
export const PAYLOAD_NOT_ON_DEVICE = "v2_payload_not_on_device";

function collectionsOf(asked: string[] | undefined): string[] {
  const known = new Set(syncedCollections().map((d) => d.collection));
  const list = asked ?? [...known];
  if (list.length === 0 || new Set(list).size !== list.length || list.some((c) => !known.has(c))) throw new SyncError(MIGRATION_COLLECTIONS_INVALID);
  return list;
}

// The record as the stage writer's change of this attempt: version
// {writer: attempt}, every field stamped by it, alive.
export function stagedChange(collection: string, record: Record<string, unknown>, writerId: string, attempt = 1): AuthoredChange {
  const id = String(record.id);
  const conv = convergenceOf(collection);
  const before = attempt > 1 ? { id, data: {}, meta: { ...emptyMeta(), version: { [writerId]: attempt - 1 } } } : null;
  const state = applyLocalWrite(before, id, writerId, { kind: "put", data: dataOf(record) }, conv);
  const { version, ...sync } = state.meta;
  return { collection, id, kind: "put", version, record: { ...storedRecordOf(state, conv), [META_FIELD]: sync } };
}

export async function stageMigration(args: MigrationStageArgs): Promise<MigrationStageReport> {
  const collections = collectionsOf(args.collections);
  const attempt = args.attempt ?? 1;
  if (!Number.isSafeInteger(attempt) || attempt < 1) throw new SyncError("v2_migration_attempt_invalid");
  const { stage } = args;
  const catalog = await deriveCatalogKey(args.vaultKey(), args.accountId, stage.generation);
  const make = args.createClient ?? createExchangeClient;
  const clients: ExchangeClientApi[] = [];
  const clientOf = (model: string) => {
    const c = make({
      scope: { accountId: args.accountId, generation: stage.generation, deviceId: args.deviceId, writerId: args.writerId, model },
      session: args.session, baseUrl: args.baseUrl, catalogKey: () => catalog, migration: stage, assertAuthority: args.assertAuthority,
    });
    clients.push(c);
    return c;
  };
  let codec: PayloadCodecLike | null = null;
  const codecOf = async () => (codec ??= await (args.payloadCodec ?? loadPayloadCodec)());
  const payloadKey = { accountId: args.accountId, generation: PAYLOAD_KEY_GENERATION, key: catalog.key };
  let codecs: ReturnType<typeof loadPayloadCodecs> | null = null;
  const pieces: PieceSource = {
    codecs: () => (codecs ??= loadPayloadCodecs()),
    read: async (id) => {
      const row = await args.source.get(PAYLOADS_COLLECTION, id);
      return typeof row?.content === "string" ? row.content : undefined;
    },
  };
  const report: MigrationStageReport = { collections: [], refused: [] };

  try {
    await clientOf(collections[0]).registerReplica();
    for (const collection of collections) {
      const client = clientOf(collection);
      const records = await args.source.query(collection);
      let staged = 0;
      let payloads = 0;
      args.onProgress?.({ collection, staged, total: records.length });
      let batch: WireFact[] = [];
      let bytes = 0;
      const send = async () => {
        let rest = batch;
        batch = [];
        bytes = 0;
        // A short answer takes a prefix: the rest goes again.
        while (rest.length) {
          const answer = await client.pushPrepared(rest);
          if (answer.acceptedSeqs.length === 0) throw new ExchangeError("v2_push_not_accepted");
          staged += answer.acceptedSeqs.length;
          rest = answer.rest;
          args.onProgress?.({ collection, staged, total: records.length });
        }
      };
      for (const record of records) {
        const change = stagedChange(collection, record, args.writerId, attempt);
        const refs = payloadRefsOf(collection, change.record);
        const list = refs?.payloadRef ? [refs.payloadRef, ...(refs.auxiliaryRefs ?? [])] : [];
        // What only this record gets wrong (a body not on the device, a
        // change the checks refuse) leaves it out and is reported; a
        // refusal of the service stops the stage.
        let fact: WireFact;
        const contents: string[] = [];
        try {
          for (const ref of list) {
            const kept = await args.source.get(PAYLOADS_COLLECTION, ref.id);
            const content = typeof kept?.content === "string" ? kept.content : await args.fetchPayload?.(ref);
            if (content === undefined) throw new ExchangeError(PAYLOAD_NOT_ON_DEVICE);
            contents.push(content);
          }
          fact = await client.prepare(change, refs?.payloadRef ?? null, refs?.auxiliaryRefs ?? null);
        } catch (e) {
          const code = codeOf(e);
          if (!code || code === SESSION_SCOPE_CHANGED) throw e;
          report.refused.push({ collection, recordId: change.id, code });
          continue;
        }
        for (let i = 0; i < list.length; i++) {
          await sealAndUpload(client, await codecOf(), payloadKey, change.id, list[i], contents[i], pieces);
          payloads++;
        }
        batch.push(fact);
        bytes += JSON.stringify(fact).length;
        if (batch.length >= PUSH_BATCH || bytes >= PUSH_BYTES) await send();
      }
      await send();
      report.collections.push({ collection, records: staged, payloads });
    }
  } finally {
    for (const c of clients) c.close();
  }
  return report;
}
