// The worker's keys on a clock run by hand, and frames sealed and opened
// through Node's WebCrypto (OpenSSL) as the worker does it.
import { beforeEach, describe, expect, it } from "vitest";
import { webcrypto } from "node:crypto";
import { crypto as engine } from "../engines/crypto";
import { FrameCrypto, codecOfMimeType, type FrameInput } from "./frameCrypto";
import { decodeFrameHeader } from "./frameHeader";
import { MissingKeyReports, ReceiveKeys, type RoomKey } from "./keyTable";
import { allowedCodecs, dropNotice } from "./transforms";

const subtle = webcrypto.subtle as unknown as SubtleCrypto;
const TABLE = engine.roomClearPrefixTable();

let now = 0;
const clock = () => now;
beforeEach(() => { now = 1_000_000; });

const fake = (senderIndex: number, generation: number): RoomKey<string> => ({ senderIndex, generation, key: `${senderIndex}/${generation}`, salt: new Uint8Array(12) });

describe("receive keys", () => {
  it("keeps an older generation for 2,000 ms after a newer arrives", () => {
    const keys = new ReceiveKeys<string>(clock);
    keys.set(fake(7, 1));
    now += 5_000;
    keys.set(fake(7, 2));
    now += 1_999;
    expect(keys.get(7, 1)?.key).toBe("7/1");
    now += 1;
    expect(keys.get(7, 1)).toBeUndefined();
    expect(keys.get(7, 2)?.key).toBe("7/2");
  });

  it("lets the older generation go once a frame of the newer opened", () => {
    const keys = new ReceiveKeys<string>(clock);
    keys.set(fake(7, 1));
    keys.set(fake(7, 2));
    keys.opened(7, 1); // a late old frame changes nothing
    expect(keys.get(7, 1)).toBeDefined();
    keys.opened(7, 2);
    expect(keys.get(7, 1)).toBeUndefined();
  });

  it("keeps the newest three generations of a sender, and senders apart", () => {
    const keys = new ReceiveKeys<string>(clock);
    for (const g of [4, 1, 2, 3]) keys.set(fake(7, g));
    keys.set(fake(8, 1));
    expect(keys.generations(7)).toEqual([2, 3, 4]);
    keys.dropSender(7);
    expect(keys.generations(7)).toEqual([]);
    expect(keys.get(8, 1)).toBeDefined();
  });
});

describe("missing-key reports", () => {
  it("go once a second per sender and generation", () => {
    const r = new MissingKeyReports(clock);
    expect([r.shouldReport(1, 0), r.shouldReport(1, 0), r.shouldReport(1, 1)]).toEqual([true, false, true]);
    now += 999;
    expect(r.shouldReport(1, 0)).toBe(false);
    now += 1;
    expect(r.shouldReport(1, 0)).toBe(true);
  });

  it("remember 256 pairs, the oldest forgotten first", () => {
    const r = new MissingKeyReports(clock);
    for (let i = 0; i < 257; i++) r.shouldReport(i, 0);
    expect(r.size).toBe(256);
    expect(r.shouldReport(0, 0)).toBe(true); // forgotten, so due again
    expect(r.shouldReport(256, 0)).toBe(false);
  });
});

async function roomKey(senderIndex: number, generation: number, senderKey = engine.generateRoomSenderKey()): Promise<RoomKey> {
  const { key, salt } = engine.deriveRoomFrameKey(senderKey, senderIndex, generation);
  return { senderIndex, generation, salt, key: await subtle.importKey("raw", key as BufferSource, "AES-GCM", false, ["encrypt", "decrypt"]) };
}

const vp8 = (n: number, keyFrame = true): FrameInput => ({ data: Uint8Array.from({ length: n }, (_, i) => i * 7).buffer, keyFrame, codec: "vp8" });

describe("frames", () => {
  let sender: FrameCrypto;
  let receiver: FrameCrypto;
  let missing: { senderIndex: number; generation: number }[];
  beforeEach(() => {
    missing = [];
    sender = new FrameCrypto(subtle, clock);
    receiver = new FrameCrypto(subtle, clock, (m) => missing.push(m));
    sender.init(TABLE);
    receiver.init(TABLE);
  });

  it("seal keeps the codec's clear prefix and opens to the same bytes", async () => {
    const k = await roomKey(0xdeadbeef, 3);
    sender.setSendKey(k);
    receiver.setRecvKey(k);
    for (const [frame, clear] of [[vp8(50), 10], [vp8(50, false), 3], [vp8(10), 10], [{ ...vp8(40), codec: "opus" }, 1], [{ ...vp8(40), codec: "vp9" }, 0]] as const) {
      const sealed = await sender.seal(frame);
      if (!sealed.ok) throw new Error(sealed.reason);
      const s = new Uint8Array(sealed.data);
      expect(s.subarray(0, clear)).toEqual(new Uint8Array(frame.data).subarray(0, clear));
      expect(decodeFrameHeader(s, clear)).toMatchObject({ senderIndex: 0xdeadbeef, generation: 3 });
      const opened = await receiver.open({ ...frame, data: sealed.data });
      expect(opened.ok && new Uint8Array(opened.data)).toEqual(new Uint8Array(frame.data));
    }
    expect(receiver.stats.decrypted).toBe(5);
  });

  it("opens frames the engine's nonce and AAD describe (an independent seal)", async () => {
    const senderKey = engine.generateRoomSenderKey();
    const { key, salt } = engine.deriveRoomFrameKey(senderKey, 42, 9);
    receiver.setRecvKey(await roomKey(42, 9, senderKey));
    const plain = new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]);
    const header = engine.encodeRoomFrameHeader(42, 9, 1234);
    const prefix = plain.subarray(0, 3);
    const ct = new Uint8Array(await subtle.encrypt(
      { name: "AES-GCM", iv: engine.roomFrameNonce(salt, 1234) as BufferSource, additionalData: engine.roomFrameAad(prefix, header) as BufferSource },
      await subtle.importKey("raw", key as BufferSource, "AES-GCM", false, ["encrypt"]), plain.subarray(3)));
    const opened = await receiver.open({ data: new Uint8Array([...prefix, ...header, ...ct]).buffer, keyFrame: false, codec: "vp8" });
    expect(opened.ok && new Uint8Array(opened.data)).toEqual(plain);
  });

  it("drops what it cannot seal or open, each under its reason", async () => {
    expect(await sender.seal(vp8(20))).toEqual({ ok: false, reason: "no_key" });
    const k = await roomKey(5, 0);
    sender.setSendKey(k);
    expect(await sender.seal({ ...vp8(20), codec: "h264" })).toEqual({ ok: false, reason: "codec" });
    // Shorter than its clear prefix: the receiver would read a longer prefix.
    expect(await sender.seal(vp8(9))).toEqual({ ok: false, reason: "malformed" });
    const good = await sender.seal(vp8(30));
    if (!good.ok) throw new Error(good.reason);
    const g = new Uint8Array(good.data);

    expect(await receiver.open({ ...vp8(0), data: good.data })).toEqual({ ok: false, reason: "missing_key" });
    expect(missing).toEqual([{ senderIndex: 5, generation: 0 }]);
    receiver.setRecvKey(k);
    const flipped = g.slice();
    flipped[0] ^= 1; // a clear byte is covered by the tag
    const short = g.slice(0, 10 + 6 + 15); // header of sender 5: 6 bytes
    const badHeader = g.slice();
    badHeader[10] = 0x80;
    const cases: [Uint8Array, string][] = [[flipped, "auth"], [short, "malformed"], [badHeader, "malformed"]];
    for (const [data, reason] of cases) expect(await receiver.open({ ...vp8(0), data: data.buffer as ArrayBuffer })).toEqual({ ok: false, reason });
    expect(await receiver.open({ ...vp8(0), data: good.data, codec: "av1" })).toEqual({ ok: false, reason: "codec" });
    expect(receiver.stats.dropped).toEqual({ no_key: 0, codec: 1, malformed: 2, missing_key: 1, auth: 1, error: 0 });
    expect(dropNotice(receiver.stats)).toBe("1 media frame was dropped: the other side sent a codec this call cannot encrypt.");
  });

  it("passes an empty frame, and opens exactly a tag to an empty body", async () => {
    expect(await sender.seal({ ...vp8(0) })).toMatchObject({ ok: true });
    const k = await roomKey(0, 1);
    sender.setSendKey(k);
    receiver.setRecvKey(k);
    const sealed = await sender.seal({ ...vp8(3), codec: "vp9" });
    if (!sealed.ok) throw new Error(sealed.reason);
    expect(sealed.data.byteLength).toBe(1 + 3 + 16);
    const tagOnly = await sender.seal({ data: new Uint8Array([0xfc]).buffer, keyFrame: true, codec: "opus" });
    if (!tagOnly.ok) throw new Error(tagOnly.reason);
    const opened = await receiver.open({ data: tagOnly.data, keyFrame: true, codec: "opus" });
    expect(opened.ok && [...new Uint8Array(opened.data)]).toEqual([0xfc]);
  });

  // One worker seals the frames of every sender of a call (audio and video),
  // so seals overlap while WebCrypto works.
  it("frames sealed at once each carry their own prefix and header", async () => {
    const k = await roomKey(0xdeadbeef, 3);
    sender.setSendKey(k);
    receiver.setRecvKey(k);
    const frames = [vp8(60), { ...vp8(40), codec: "opus" }, vp8(50, false), { ...vp8(30), codec: "vp9" }, vp8(45)];
    const sealed = await Promise.all(frames.map((f) => sender.seal(f)));
    const counters = sealed.map((s, i) => {
      if (!s.ok) throw new Error(s.reason);
      return decodeFrameHeader(new Uint8Array(s.data), [10, 1, 3, 0, 10][i]).counter;
    });
    expect(counters).toEqual([0, 1, 2, 3, 4]);
    const opened = await Promise.all(sealed.map((s, i) => receiver.open({ ...frames[i], data: s.ok ? s.data : new ArrayBuffer(0) })));
    expect(opened.map((o, i) => o.ok && new Uint8Array(o.data))).toEqual(frames.map((f) => new Uint8Array(f.data)));
    expect(receiver.stats.dropped.auth).toBe(0);
  });

  it("never repeats a counter under one key, across a reset and a key switch", async () => {
    const a = await roomKey(9, 1);
    const b = await roomKey(9, 2);
    const counters: number[] = [];
    const seal = async () => {
      const r = await sender.seal({ ...vp8(20), codec: "vp9" });
      if (!r.ok) throw new Error(r.reason);
      const h = decodeFrameHeader(new Uint8Array(r.data));
      counters.push(h.generation * 1000 + h.counter);
    };
    sender.setSendKey(a);
    await seal(); await seal();
    sender.reset();
    sender.setSendKey(a);
    await seal();
    sender.setSendKey(b);
    await seal();
    sender.setSendKey(a);
    await seal();
    expect(counters).toEqual([1000, 1001, 1002, 2000, 1003]);
  });

  it("a late frame of the old generation opens until the new one has", async () => {
    const old = await roomKey(3, 1);
    const next = await roomKey(3, 2);
    sender.setSendKey(old);
    const late = await sender.seal(vp8(30));
    const late2 = await sender.seal(vp8(30));
    sender.setSendKey(next);
    const fresh = await sender.seal(vp8(30));
    if (!late.ok || !late2.ok || !fresh.ok) throw new Error("seal");
    receiver.setRecvKey(old);
    receiver.setRecvKey(next);
    expect((await receiver.open({ ...vp8(0), data: late.data })).ok).toBe(true);
    expect((await receiver.open({ ...vp8(0), data: fresh.data })).ok).toBe(true);
    expect(await receiver.open({ ...vp8(0), data: late2.data })).toEqual({ ok: false, reason: "missing_key" });
  });
});

describe("codecs", () => {
  it.each([
    ["video/VP8", "vp8"], ["audio/opus", "opus"], ["video/vp9; profile-id=0", "vp9"], ["video/H264", "h264"], ["", undefined], ["vp8", undefined],
  ])("%s reads as %s", (mime, codec) => expect(codecOfMimeType(mime)).toBe(codec));

  it("a call offers only the codecs the worker can seal, in the table's order", () => {
    const caps = ["video/H264", "video/VP9", "video/rtx", "video/AV1", "video/VP8", "video/red", "video/ulpfec"].map((mimeType) => ({ mimeType }));
    expect(allowedCodecs(caps, TABLE).map((c) => c.mimeType)).toEqual(["video/VP8", "video/VP9", "video/rtx"]);
    expect(allowedCodecs([{ mimeType: "audio/opus" }, { mimeType: "audio/red" }, { mimeType: "audio/PCMU" }], TABLE).map((c) => c.mimeType)).toEqual(["audio/opus"]);
  });
});
