// The payloads a synced record names (a file's body and auxiliary payloads,
// the one payload of a media or history content record): sealed and
// uploaded before the change that names them is pushed, and fetched for a
// read that asks for a body this device does not hold.
import type { AccountKey, PayloadCodecs } from "../store/payloads";
import { isPieced, loadPayloadCodec, loadPayloadCodecs, openPiecesRanged, parseManifest, pieceId, sealPieces } from "../store/payloads";
import { base64ToBytes, bytesToBase64 } from "../../platform/base64";
import type { PayloadRef } from "../store/records";
import { PAYLOADS_COLLECTION, SYNC_STATE_COLLECTION } from "../store/declarations";
import type { StoredRecord } from "../store/backend";
import type { ChangePayloads } from "./driver";
import type { CatalogKey, ExchangeClientApi } from "./exchange/types";
import type { AuthoredChangeShape, SyncJournal } from "./journal";
import { payloadIndexKey, payloadRefsOf } from "./refs";
import { sha256Hex } from "./exchange/payloads";
import { codeOf } from "./exchange/errors";
export { payloadIndexKey, payloadRefsOf } from "./refs";
import type { SyncIdentity } from "./runtime";

const PAYLOAD_CONFLICT = "v2_payload_conflict";

// The key generation the payloads of this build are sealed under.
export const PAYLOAD_KEY_GENERATION = 1;

export interface PayloadCodecLike {
  seal(k: AccountKey, ref: PayloadRef, plaintext: Uint8Array): Uint8Array;
  open(k: AccountKey, ref: PayloadRef, sealed: Uint8Array): Uint8Array;
}

interface PayloadIndexRow {
  id: string;
  collection: string;
  recordId: string;
  // The service holds the sealed bytes (this device uploaded them, or the
  // record came from the service).
  onService: boolean;
}

export type PayloadClient = Pick<ExchangeClientApi, "reserve" | "upload" | "confirm">;

// How a payload kept in pieces is read for its upload: the codecs that seal
// it chunked and its piece rows' contents by id.
export interface PieceSource {
  codecs: () => Promise<PayloadCodecs>;
  read: (id: string) => Promise<string | undefined>;
}

// One payload sealed under the key and sent: reserved, uploaded through its
// grant unless the service holds it already, and confirmed. A payload kept
// in pieces (content is its manifest) is sealed from its pieces.
export async function sealAndUpload(
  client: PayloadClient, codec: PayloadCodecLike, key: AccountKey, recordId: string, ref: PayloadRef, content: string, pieces?: PieceSource,
): Promise<void> {
  let sealed: Uint8Array;
  if (isPieced(ref)) {
    if (!pieces) throw new Error("v2_payload_not_on_device");
    sealed = await sealPieces(await pieces.codecs(), key, ref, parseManifest(ref, content), async (k) => {
      const piece = await pieces.read(pieceId(ref.id, k));
      if (piece === undefined) throw new Error("v2_payload_not_on_device");
      return base64ToBytes(piece);
    });
  } else {
    sealed = codec.seal(key, ref, new TextEncoder().encode(content));
  }
  const declaration = { reference: ref, ciphertextBytes: sealed.length, ciphertextSha256: await sha256Hex(sealed) };
  let receipt;
  try {
    receipt = await client.reserve(recordId, declaration);
  } catch (e) {
    if (codeOf(e) !== PAYLOAD_CONFLICT) throw e;
    // Sealing draws a fresh nonce, so these bytes differ from an earlier
    // sealing of the same content, and once that one is confirmed the
    // service refuses another declaration for its id. An upload confirmed
    // on the service whose answer never came back (the window closed or
    // signed out meanwhile, the connection broke) leaves exactly that, and
    // every later try would be refused the same way. A payload id names one
    // content and is the account's own, so a ready payload of this very
    // reference is this content already there (confirming it again answers
    // that); a payload of another reference is refused by the confirm too.
    if ((await client.confirm(recordId, ref)).state === "ready") return;
    throw e;
  }
  if (receipt.state !== "ready") {
    await client.upload(recordId, declaration, sealed);
    await client.confirm(recordId, ref);
  }
}

export interface PayloadStepsDeps {
  journal: SyncJournal;
  client(collection: string): Pick<ExchangeClientApi, "reserve" | "upload" | "confirm" | "download" | "fetchRange">;
  identity: SyncIdentity;
  codec?: () => Promise<PayloadCodecLike>;
  codecs?: () => Promise<PayloadCodecs>;
  vaultKey: () => Promise<CatalogKey>;
}

export function payloadSteps(deps: PayloadStepsDeps) {
  let codec: Promise<PayloadCodecLike> | null = null;
  const codecOf = () => (codec ??= (deps.codec ?? loadPayloadCodec)());
  let codecs: Promise<PayloadCodecs> | null = null;
  const codecsOf = () => (codecs ??= (deps.codecs ?? loadPayloadCodecs)());
  const adapter = deps.journal.adapter;
  const pieces: PieceSource = {
    codecs: codecsOf,
    read: async (id) => {
      const row = await adapter.get(PAYLOADS_COLLECTION, id);
      return typeof row?.content === "string" ? row.content : undefined;
    },
  };
  const key = async (): Promise<AccountKey> => {
    const k = await deps.vaultKey();
    return { accountId: deps.identity.accountId, generation: PAYLOAD_KEY_GENERATION, key: k.key };
  };
  const indexRow = async (id: string) => (await adapter.get(SYNC_STATE_COLLECTION, payloadIndexKey(id))) as PayloadIndexRow | null;
  // In a transaction of its own: a lone write beside the sync's running
  // transaction would be refused.
  const writeIndex = (row: PayloadIndexRow) => adapter.tx((ops) => ops.put(SYNC_STATE_COLLECTION, row as unknown as StoredRecord));

  const upload = async (collection: string, recordId: string, ref: PayloadRef) => {
    const known = await indexRow(ref.id);
    if (known?.onService) return;
    const kept = await adapter.get(PAYLOADS_COLLECTION, ref.id);
    if (typeof kept?.content !== "string") throw new Error("v2_payload_not_on_device");
    await sealAndUpload(deps.client(collection), await codecOf(), await key(), recordId, ref, kept.content, pieces);
    await writeIndex({ id: payloadIndexKey(ref.id), collection, recordId, onService: true });
  };

  return {
    // Before a put is pushed: its payloads go up first.
    async beforePush(change: AuthoredChangeShape): Promise<ChangePayloads | null> {
      if (change.kind !== "put") return null;
      const refs = payloadRefsOf(change.collection, change.record);
      if (!refs?.payloadRef) return refs;
      for (const ref of [refs.payloadRef, ...(refs.auxiliaryRefs ?? [])]) await upload(change.collection, change.id, ref);
      return refs;
    },
    // The service lacks a payload these changes name: each is sent again
    // at their next push.
    async lost(changes: AuthoredChangeShape[]): Promise<void> {
      const refs = changes.flatMap((c) => {
        const r = payloadRefsOf(c.collection, c.record);
        return r?.payloadRef ? [r.payloadRef, ...(r.auxiliaryRefs ?? [])] : [];
      });
      if (!refs.length) return;
      await adapter.tx(async (ops) => {
        for (const ref of refs) {
          const row = (await ops.get(SYNC_STATE_COLLECTION, payloadIndexKey(ref.id))) as PayloadIndexRow | null;
          // One that is not kept here cannot be sent from here anyway.
          if (row?.onService && await ops.get(PAYLOADS_COLLECTION, ref.id)) await ops.put(SYNC_STATE_COLLECTION, { ...row, onService: false } as unknown as StoredRecord);
        }
      });
    },
    // A body this device does not hold, from the service.
    async fetch(reference: PayloadRef): Promise<string | undefined> {
      const row = await indexRow(reference.id);
      if (!row) return undefined;
      const client = deps.client(row.collection);
      // Pieces are kept as they are opened, a run of chunks at a time, each
      // run fetched as a range of its own, so what is held at once is a run
      // and not the whole sealed track; the manifest the store then keeps
      // says they are all there.
      if (isPieced(reference)) {
        const write = async (k: number, bytes: Uint8Array) => {
          const content = bytesToBase64(bytes);
          await adapter.tx((ops) => ops.put(PAYLOADS_COLLECTION, { id: pieceId(reference.id, k), byteLength: content.length, mediaType: "text/plain", content }));
        };
        const manifest = await openPiecesRanged(await codecsOf(), await key(), reference, {
          range: (start, end) => client.fetchRange(row.recordId, reference, { start, end }),
          whole: () => client.download(row.recordId, reference),
        }, write);
        return JSON.stringify(manifest);
      }
      const sealed = await client.download(row.recordId, reference);
      const plain = (await codecOf()).open(await key(), reference, sealed);
      return new TextDecoder("utf-8", { fatal: true }).decode(plain);
    },
  };
}
