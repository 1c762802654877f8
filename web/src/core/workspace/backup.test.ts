// Backups with media on the real store engine over a memory store: a
// medium's bytes travel in the archive and come back under the same id;
// bytes that disagree with their record or their manifest are refused
// before anything is written. A restore over records changed since the
// backup loses none of what they hold now.
import { beforeAll, describe, expect, it } from "vitest";
import type { StoreModule } from "@ferngrove/store-wasm";
import { loadTestStore } from "../../../scripts/test-store.mjs";
import { archivesAdapter } from "../store/archive";
import type { PayloadRef, RecordStore, RecordTx } from "../store/records";
import { backupService } from "./backup";
import { sha256Hex } from "./digest";
import { storeChanges } from "./changes";
import { mediaService } from "./media";
import type { Rec } from "../model/records";
import { withReads } from "../store/testing/withReads";

function memoryStore() {
  const collections = new Map<string, Map<string, Rec>>();
  const payloads = new Map<string, string>();
  const of = (c: string) => collections.get(c) ?? collections.set(c, new Map()).get(c)!;
  const tx: RecordTx = withReads({
    all: async (c) => [...of(c).values()].map((r) => structuredClone(r)),
    get: async (c, id) => structuredClone(of(c).get(id)),
    put: async (c, r) => void of(c).set(String(r.id), structuredClone(r)),
    readPayload: async (ref: PayloadRef) => payloads.get(ref.id),
    writePayload: async (ref: PayloadRef, content: string) => void payloads.set(ref.id, content),
  });
  const store: RecordStore = { transaction: (work) => work(tx) };
  return { store, of, payloads };
}

let engine: StoreModule;
beforeAll(async () => { engine = await loadTestStore(); });

function workspace() {
  const mem = memoryStore();
  let n = 0;
  const newId = () => `id-${++n}`;
  const now = () => "2026-12-15T10:00:00.000Z";
  const changes = storeChanges();
  const backup = backupService({
    archives: async () => archivesAdapter(engine), store: mem.store, newId, now, version: "test",
    accountId: () => "acc", generation: () => 1, random: () => new Uint8Array(16).fill(7),
    keepVersion: async (id, current) => { versions.push({ id, ...current }); },
  }, changes);
  const versions: { id: string; content: string; title: string }[] = [];
  return { ...mem, backup, versions, media: mediaService({ store: mem.store, newId, now }, changes) };
}

// Container: 32-byte header, entry count, then per entry its path and bytes.
function entries(bytes: Uint8Array): { header: Uint8Array; list: [string, Uint8Array][] } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = view.getUint32(32, true);
  const list: [string, Uint8Array][] = [];
  let at = 36;
  for (let i = 0; i < count; i++) {
    const plen = view.getUint16(at, true); at += 2;
    const path = new TextDecoder().decode(bytes.subarray(at, at + plen)); at += plen;
    const len = Number(view.getBigUint64(at, true)); at += 8;
    list.push([path, bytes.slice(at, at + len)]); at += len;
  }
  return { header: bytes.slice(0, 32), list };
}
function container(header: Uint8Array, list: [string, Uint8Array][]): Uint8Array {
  const parts: Uint8Array[] = [header];
  const u32 = new Uint8Array(4); new DataView(u32.buffer).setUint32(0, list.length, true); parts.push(u32);
  for (const [path, data] of list) {
    const p = new TextEncoder().encode(path);
    const pl = new Uint8Array(2); new DataView(pl.buffer).setUint16(0, p.length, true);
    const dl = new Uint8Array(8); new DataView(dl.buffer).setBigUint64(0, BigInt(data.length), true);
    parts.push(pl, p, dl, data);
  }
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 1, 2, 3, 250, 251, 252]);

describe("media in backups", () => {
  it("carries a medium's bytes and restores them under the same id", async () => {
    const from = workspace();
    const id = await from.media.put({ bytes: PNG, mediaType: "image/png" });
    await from.store.transaction((tx) => tx.put("files", { id: "f1", title: "Pictured", format: "markdown", profileId: "human" }));
    const { bytes } = await from.backup.create({});
    const archived = entries(bytes).list.find(([p]) => p === `media/${id}.png`);
    expect(archived?.[1]).toEqual(PNG);

    const to = workspace();
    expect((await to.backup.restore(bytes, {})).counts.media).toBe(1);
    const blob = await to.media.blob(id);
    expect(blob?.type).toBe("image/png");
    expect(new Uint8Array(await blob!.arrayBuffer())).toEqual(PNG);
  });

  it("keeps a medium whose bytes are not on this device as a record alone", async () => {
    const from = workspace();
    await from.store.transaction((tx) => tx.put("media", {
      id: "elsewhere", mediaType: "image/png", byteLength: 3, payloadRef: { id: "media-elsewhere", byteLength: 4, mediaType: "text/plain" },
    }));
    const { bytes, counts } = await from.backup.create({});
    expect(counts.media).toBe(1);
    expect(entries(bytes).list.map(([p]) => p)).toEqual(["catalogs/media.jsonl", "manifest.json"]);
    const to = workspace();
    await to.backup.restore(bytes, {});
    expect(await to.media.blob("elsewhere")).toBeNull();
  });

  it("refuses a medium that does not match its record before writing", async () => {
    const from = workspace();
    const id = await from.media.put({ bytes: PNG, mediaType: "image/png" });
    await from.store.transaction(async (tx) => tx.put("media", { ...(await tx.get("media", id)), sha256: "0".repeat(64) }));
    await expect(from.backup.create({})).rejects.toThrow("archive_media_checksum_mismatch");
  });

  it.each([
    ["bytes changed, manifest digest kept", false, `archive_entry_digest_mismatch:media/`],
    ["bytes and manifest digest changed together", true, "archive_media_checksum_mismatch"],
  ])("refuses a restore whose medium was altered: %s", async (_name, fixManifest, code) => {
    const from = workspace();
    const id = await from.media.put({ bytes: PNG, mediaType: "image/png" });
    const { header, list } = entries((await from.backup.create({})).bytes);
    const altered = PNG.slice(); altered[PNG.length - 1] ^= 1;
    const manifestAt = list.findIndex(([p]) => p === "manifest.json");
    const manifest = JSON.parse(new TextDecoder().decode(list[manifestAt][1])) as { entries: { path: string; sha256: string }[] };
    if (fixManifest) manifest.entries.find((e) => e.path === `media/${id}.png`)!.sha256 = await sha256Hex(altered);
    const tampered = list.map(([p, d]): [string, Uint8Array] => [p,
      p === `media/${id}.png` ? altered : p === "manifest.json" ? new TextEncoder().encode(JSON.stringify(manifest)) : d]);
    const to = workspace();
    await expect(to.backup.restore(container(header, tampered), {})).rejects.toThrow(code);
    expect(to.of("media").size).toBe(0);
    expect(to.payloads.size).toBe(0);
  });
});

describe("restoring over records changed since the backup", () => {
  const note = async (w: ReturnType<typeof workspace>, id: string, title: string, text: string, payloadId: string, keepBody = true) => {
    const bodyRef = { id: payloadId, byteLength: new TextEncoder().encode(text).length, mediaType: "text/markdown" };
    await w.store.transaction(async (tx) => {
      if (keepBody) await tx.writePayload(bodyRef, text);
      await tx.put("files", { id, title, format: "markdown", profileId: "human", bodyRef, updatedAt: "2026-12-01T00:00:00.000Z" });
    });
  };
  const bodyOf = async (w: ReturnType<typeof workspace>, id: string) => {
    const f = w.of("files").get(id) as { bodyRef: PayloadRef } | undefined;
    return f ? w.payloads.get(f.bodyRef.id) : undefined;
  };
  const task = (w: ReturnType<typeof workspace>, id: string, title: string, updatedAt: string) =>
    w.store.transaction((tx) => tx.put("tasks", { id, title, status: "todo", updatedAt }));

  it("keeps a note's newer text in its history, a newer record as it is, and writes nothing for what did not change", async () => {
    const w = workspace();
    await note(w, "changed", "Plan", "# Plan\n\nthe backup's line\n", "b1");
    await note(w, "same", "Same", "# Same\n\nunchanged\n", "b2");
    await task(w, "newer-here", "Backup's task", "2026-01-01T00:00:00.000Z");
    await task(w, "older-here", "Backup's newer task", "2026-05-01T00:00:00.000Z");
    const { bytes } = await w.backup.create({});

    await note(w, "changed", "Plan, later", "# Plan\n\nthe backup's line\nwritten after the backup\n", "b3");
    await task(w, "newer-here", "Renamed after the backup", "2026-06-01T00:00:00.000Z");
    await task(w, "older-here", "An old title", "2026-02-01T00:00:00.000Z");
    const payloadsBefore = w.payloads.size;

    const result = await w.backup.restore(bytes, {});
    expect(await bodyOf(w, "changed")).toBe("# Plan\n\nthe backup's line\n");
    expect(w.versions).toEqual([{ id: "changed", title: "Plan, later", content: "# Plan\n\nthe backup's line\nwritten after the backup\n" }]);
    expect(w.of("tasks").get("newer-here")?.title).toBe("Renamed after the backup");
    expect(w.of("tasks").get("older-here")?.title).toBe("Backup's newer task");
    // One new body: the changed note's; the unchanged one kept its own.
    expect(w.payloads.size).toBe(payloadsBefore + 1);
    expect(w.of("files").get("same")?.bodyRef).toMatchObject({ id: "b2" });
    expect(result).toMatchObject({ versioned: 1, copies: 0, kept: { tasks: 1 } });
  });

  it("brings a note back as a copy when its current text is not on this device", async () => {
    const w = workspace();
    await note(w, "n1", "Elsewhere", "# Elsewhere\n\nfrom the backup\n", "b1");
    const { bytes } = await w.backup.create({});
    await note(w, "n1", "Elsewhere", "# Elsewhere\n\nwritten on another device\n", "b9", false);

    const result = await w.backup.restore(bytes, {});
    expect(w.of("files").get("n1")?.bodyRef).toMatchObject({ id: "b9" });
    const copy = [...w.of("files").values()].find((f) => f.id !== "n1");
    expect(copy?.title).toBe("Elsewhere");
    expect(await bodyOf(w, String(copy?.id))).toBe("# Elsewhere\n\nfrom the backup\n");
    expect(result).toMatchObject({ versioned: 0, copies: 1 });
  });
});
