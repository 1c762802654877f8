// Payloads kept in pieces, over the real record store engine: the pieces
// line up with the chunks the engine seals, a sealed payload opens back into
// the same pieces (single-piece and chunked; downloaded whole or read as
// ranges), and a manifest that does not fit its payload is refused.
import { describe, expect, it, vi } from "vitest";
import {
  loadPayloadCodecs, openPieces, openPiecesRanged, parseManifest, pieceLayout, PIECE_TARGET, PIECES_MEDIA_TYPE, sealPieces, type AccountKey,
  type PayloadCodecs,
} from "./payloads";
import type { PayloadRef } from "./records";

vi.setConfig({ testTimeout: 30_000 });
const key: AccountKey = { accountId: "acct-1", generation: 1, key: new Uint8Array(32).fill(7) };
function bytesOf(n: number) {
  const b = new Uint8Array(n);
  for (let i = 0; i < n; i++) b[i] = (i * 131 + (i >> 9)) & 255;
  return b;
}
// Deep equality of megabyte arrays element by element is slow: bytes compare.
const same = (a: Uint8Array, b: Uint8Array) => Buffer.from(a.buffer, a.byteOffset, a.length).equals(Buffer.from(b.buffer, b.byteOffset, b.length));

// A remote object over sealed bytes: the ranges asked for and the whole
// downloads, as the exchange client answers them.
function rangesOf(sealed: Uint8Array, objectBytes = sealed.length) {
  const r = {
    asked: [] as [number, number][],
    wholes: 0,
    source: {
      range: async (start: number, end: number) => {
        r.asked.push([start, end]);
        return { bytes: sealed.slice(start, end), objectBytes };
      },
      whole: async () => {
        r.wholes++;
        return sealed;
      },
    },
  };
  return r;
}

// A pieced payload of n bytes, sealed.
async function sealedOf(id: string, n: number) {
  const codecs = await loadPayloadCodecs();
  const ref = { id, byteLength: n, mediaType: PIECES_MEDIA_TYPE };
  const bytes = bytesOf(n);
  const layout = pieceLayout(n);
  const piece = (k: number) => bytes.slice(k * layout.pieceSize, (k + 1) * layout.pieceSize);
  const sealed = await sealPieces(codecs, key, ref, layout, async (k) => piece(k));
  return { codecs, ref, n, layout, piece, sealed };
}

describe("pieces", () => {
  it.each([0, 1, PIECE_TARGET, PIECE_TARGET + 1, 3 * PIECE_TARGET - 5])("%i bytes: sealed from pieces, opened into the same pieces", async (n) => {
    const codecs = await loadPayloadCodecs();
    const ref = { id: `media-${n}`, byteLength: n, mediaType: PIECES_MEDIA_TYPE };
    const bytes = bytesOf(n);
    const layout = pieceLayout(n);
    const piece = async (k: number) => bytes.slice(k * layout.pieceSize, Math.min(n, (k + 1) * layout.pieceSize));
    const sealed = await sealPieces(codecs, key, ref, layout, piece);
    if (codecs.single.mode(ref) === "chunked") {
      // One sealed chunk per piece: the header says the pieces' layout.
      const header = codecs.chunked.parseHeader(sealed.slice(0, 37));
      expect({ pieceSize: header.chunkSize, pieceCount: header.chunkCount }).toEqual(layout);
    } else {
      expect(sealed.length).toBe(n + 40);
    }
    const written: Uint8Array[] = [];
    const manifest = await openPieces(codecs, key, ref, sealed, async (k, b) => void (written[k] = b.slice()));
    expect(manifest).toEqual(layout);
    expect(written).toHaveLength(layout.pieceCount);
    for (let k = 0; k < layout.pieceCount; k++) expect(same(written[k], await piece(k)), `piece ${k}`).toBe(true);
    const ranged: Uint8Array[] = [];
    expect(await openPiecesRanged(codecs, key, ref, rangesOf(sealed).source, async (k, b) => void (ranged[k] = b.slice()))).toEqual(layout);
    for (let k = 0; k < layout.pieceCount; k++) expect(same(ranged[k], await piece(k)), `ranged piece ${k}`).toBe(true);
  });

  it("a remote chunked payload comes down as its header and runs of chunks that cover it once", async () => {
    const { codecs, ref, layout, piece, sealed } = await sealedOf("media-r", 20 * PIECE_TARGET + 1);
    const remote = rangesOf(sealed);
    const written: Uint8Array[] = [];
    await openPiecesRanged(codecs, key, ref, remote.source, async (k, b) => void (written[k] = b.slice()));
    expect(remote.wholes).toBe(0);
    // The header, then runs of at most 8 chunks, one after another.
    expect(remote.asked[0]).toEqual([0, 37]);
    const runs = remote.asked.slice(1);
    expect(runs[0][0]).toBe(37);
    expect(runs.at(-1)![1]).toBe(sealed.length);
    for (let i = 1; i < runs.length; i++) expect(runs[i][0]).toBe(runs[i - 1][1]);
    expect(Math.max(...runs.map(([a, b]) => b - a))).toBeLessThanOrEqual(8 * (layout.pieceSize + 16));
    for (let k = 0; k < layout.pieceCount; k++) expect(same(written[k], piece(k)), `piece ${k}`).toBe(true);
    // An object whose size is not the header's.
    await expect(openPiecesRanged(codecs, key, ref, rangesOf(sealed, sealed.length + 1).source, async () => undefined)).rejects.toThrow("v2_payload_header_mismatch");
  });

  type Opener = (codecs: PayloadCodecs, k: AccountKey, ref: PayloadRef, sealed: Uint8Array, write: (index: number) => Promise<void>) => Promise<unknown>;
  it.each<[string, Opener]>([
    ["downloaded whole", (codecs, k, ref, sealed, write) => openPieces(codecs, k, ref, sealed, write)],
    ["read as ranges", (codecs, k, ref, sealed, write) => openPiecesRanged(codecs, k, ref, rangesOf(sealed).source, write)],
  ])("%s, a sealed payload altered or of another length is refused, and nothing past the bad run is written", async (_name, open) => {
    const { codecs, ref, n, layout, sealed } = await sealedOf("media-x", 20 * PIECE_TARGET + 1);
    const altered = sealed.slice();
    altered[altered.length - 100] ^= 1;
    const written: number[] = [];
    await expect(open(codecs, key, ref, altered, async (k) => void written.push(k))).rejects.toThrow(/v2_payload/);
    // The last run fails; the runs before it were authenticated.
    expect(written.length).toBeLessThan(layout.pieceCount);
    await expect(open(codecs, key, { ...ref, byteLength: n - 1 }, sealed, async () => undefined)).rejects.toThrow("v2_payload_header_mismatch");
    await expect(open(codecs, { ...key, key: new Uint8Array(32) }, ref, sealed, async () => undefined)).rejects.toThrow(/v2_payload/);
  });

  it("a piece of the wrong length is refused before sealing", async () => {
    const codecs = await loadPayloadCodecs();
    const ref = { id: "m", byteLength: 10, mediaType: PIECES_MEDIA_TYPE };
    await expect(sealPieces(codecs, key, ref, pieceLayout(10), async () => new Uint8Array(9))).rejects.toThrow("v2_payload_length_mismatch");
  });

  it.each([
    ["not JSON", 10, "pieces"],
    ["a count of 0", 10, '{"pieceSize":10,"pieceCount":0}'],
    ["pieces short of the length", 10, '{"pieceSize":3,"pieceCount":3}'],
    ["an empty last piece", 10, '{"pieceSize":5,"pieceCount":3}'],
    ["two pieces of nothing", 0, '{"pieceSize":0,"pieceCount":2}'],
  ])("a manifest with %s is refused", (_name, byteLength, text) => {
    expect(() => parseManifest({ id: "m", byteLength, mediaType: PIECES_MEDIA_TYPE }, text)).toThrow("v2_payload_header_invalid");
  });
});
