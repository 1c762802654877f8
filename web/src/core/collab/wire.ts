// What a live document sends through the service: Yjs updates, snapshots
// and awareness, each sealed under the group's key, and the collab
// socket's binary frames (tests/service-double/CONTRACT.md, "Live
// collaboration"). The cipher is the crypto engine's blob sealing, which
// binds nothing of its own: the sealed text starts with a header naming
// the document and what it is, so a service that moved an update to
// another document, or passed awareness off as an update, is caught when
// it is opened.
export interface Cipher {
  encryptBlob(plaintext: Uint8Array, key: Uint8Array): Uint8Array;
  decryptBlob(sealed: Uint8Array, key: Uint8Array): Uint8Array;
  // Many under one key at once, null for each that does not open.
  decryptBlobs?(sealed: readonly Uint8Array[], key: Uint8Array): (Uint8Array | null)[];
}

export type SealedKind = "update" | "snapshot" | "awareness";
const KIND_BYTE: Record<SealedKind, number> = { update: 1, snapshot: 2, awareness: 3 };
const VERSION = 1;

export class UnreadableUpdate extends Error {
  constructor(message: string) {
    super(message);
    this.name = "UnreadableUpdate";
  }
}

const utf8 = new TextEncoder();

// A session seals and opens under the same few headers thousands of times.
const headers = new Map<string, Uint8Array>();

function header(docId: string, kind: SealedKind): Uint8Array {
  const cacheKey = `${KIND_BYTE[kind]}${docId}`;
  const kept = headers.get(cacheKey);
  if (kept) return kept;
  const h = makeHeader(docId, kind);
  if (headers.size >= 256) headers.clear();
  headers.set(cacheKey, h);
  return h;
}

function makeHeader(docId: string, kind: SealedKind): Uint8Array {
  const id = utf8.encode(docId);
  if (id.length > 0xffff) throw new Error("a document id is at most 65535 bytes");
  const h = new Uint8Array(4 + id.length);
  h[0] = VERSION;
  h[1] = KIND_BYTE[kind];
  h[2] = id.length >> 8;
  h[3] = id.length & 0xff;
  h.set(id, 4);
  return h;
}

export function seal(cipher: Cipher, key: Uint8Array, docId: string, kind: SealedKind, bytes: Uint8Array): Uint8Array {
  const h = header(docId, kind);
  const plain = new Uint8Array(h.length + bytes.length);
  plain.set(h);
  plain.set(bytes, h.length);
  return cipher.encryptBlob(plain, key);
}

const startsWith = (plain: Uint8Array, h: Uint8Array) => {
  if (plain.length < h.length) return false;
  for (let i = 0; i < h.length; i++) if (plain[i] !== h[i]) return false;
  return true;
};

export function open(cipher: Cipher, key: Uint8Array, docId: string, kind: SealedKind, sealed: Uint8Array): Uint8Array {
  let plain: Uint8Array;
  try {
    plain = cipher.decryptBlob(sealed, key);
  } catch {
    throw new UnreadableUpdate("does not open under the group's key");
  }
  const h = header(docId, kind);
  if (!startsWith(plain, h)) throw new UnreadableUpdate(`not a ${kind} of this document`);
  return plain.subarray(h.length);
}

// Many sealed under one key, as a catch-up brings them, opened in one call
// to the cipher where it can: each is still authenticated and its header
// checked on its own, and one that fails (does not open, or belongs to
// another document or kind) answers null in its place.
export function openMany(cipher: Cipher, key: Uint8Array, docId: string, kind: SealedKind, sealed: readonly Uint8Array[]): (Uint8Array | null)[] {
  const h = header(docId, kind);
  const plain = cipher.decryptBlobs
    ? cipher.decryptBlobs(sealed, key)
    : sealed.map((s) => { try { return cipher.decryptBlob(s, key); } catch { return null; } });
  return plain.map((p) => (p && startsWith(p, h) ? p.subarray(h.length) : null));
}

// ---- socket frames ---------------------------------------------------------

export const FRAME = { update: 1, ack: 2, synced: 3, awareness: 4, error: 5, peers: 6, updates: 7 } as const;
export const REVOKED_CLOSE = 4403;

export type ServerFrame =
  | { type: "update"; seq: number; sealed: Uint8Array }
  // A catch-up's updates, several to a frame.
  | { type: "updates"; updates: { seq: number; sealed: Uint8Array }[] }
  | { type: "ack"; ref: number; seq: number }
  | { type: "synced"; seq: number }
  | { type: "awareness"; sealed: Uint8Array }
  | { type: "error"; code: string; error: string }
  | { type: "peers"; count: number };

const u32 = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + (b[at + 1] << 16) + (b[at + 2] << 8) + b[at + 3];

export function readFrame(b: Uint8Array): ServerFrame | null {
  switch (b[0]) {
    case FRAME.update: return b.length > 5 ? { type: "update", seq: u32(b, 1), sealed: b.subarray(5) } : null;
    case FRAME.ack: return b.length === 9 ? { type: "ack", ref: u32(b, 1), seq: u32(b, 5) } : null;
    case FRAME.synced: return b.length === 5 ? { type: "synced", seq: u32(b, 1) } : null;
    case FRAME.awareness: return b.length > 1 ? { type: "awareness", sealed: b.subarray(1) } : null;
    case FRAME.peers: return b.length === 5 ? { type: "peers", count: u32(b, 1) } : null;
    case FRAME.updates: {
      const updates: { seq: number; sealed: Uint8Array }[] = [];
      for (let at = 1; at < b.length;) {
        if (b.length - at < 8) return null;
        const n = u32(b, at + 4);
        if (n === 0 || b.length - at - 8 < n) return null;
        updates.push({ seq: u32(b, at), sealed: b.subarray(at + 8, at + 8 + n) });
        at += 8 + n;
      }
      return updates.length ? { type: "updates", updates } : null;
    }
    case FRAME.error: {
      try {
        const o = JSON.parse(new TextDecoder().decode(b.subarray(1))) as { code?: unknown; error?: unknown };
        return { type: "error", code: String(o.code ?? "collab_error"), error: String(o.error ?? o.code ?? "") };
      } catch {
        return null;
      }
    }
    default: return null;
  }
}

export function updateFrame(ref: number, sealed: Uint8Array): Uint8Array {
  const f = new Uint8Array(5 + sealed.length);
  f[0] = FRAME.update;
  new DataView(f.buffer).setUint32(1, ref);
  f.set(sealed, 5);
  return f;
}

export function awarenessFrame(sealed: Uint8Array): Uint8Array {
  const f = new Uint8Array(1 + sealed.length);
  f[0] = FRAME.awareness;
  f.set(sealed, 1);
  return f;
}
