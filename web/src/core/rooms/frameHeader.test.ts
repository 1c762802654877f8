// The frame header codec and nonce, against fixed bytes and against the
// crypto engine's own encodeRoomFrameHeader / decodeRoomFrameHeader /
// roomFrameNonce (an implementation in C++ that shares no code with this one).
import { describe, expect, it } from "vitest";
import { crypto } from "../engines/crypto";
import { rng } from "../sync/testkit";
import { FrameHeaderError, MAX_COUNTER, decodeFrameHeader, encodeFrameHeader, frameKeyId, frameNonce } from "./frameHeader";

const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
const bytes = (h: string) => new Uint8Array(Buffer.from(h, "hex"));

describe("frame header", () => {
  it.each([
    [0, 5, 3, "53"],
    [0, 0, 300, "09012c"],
    [0, 7, 7, "77"],
    [0, 8, 0, "8008"],
    [1, 0, 0, "c00100000000"],
    [0xdeadbeef, 1, 0, "f0deadbeef00000001"],
    [0xffffffff, 0xffffffff, 8, "f8ffffffffffffffff08"],
    [0, 0, MAX_COUNTER, "0e1fffffffffffff"],
  ])("(%d, %d, %d) is %s and reads back", (index, generation, counter, want) => {
    expect(hex(encodeFrameHeader(index, generation, counter))).toBe(want);
    expect(decodeFrameHeader(bytes(want + "ffee"))).toEqual({ senderIndex: index, generation, counter, headerLength: want.length / 2 });
  });

  it.each([
    ["", "empty header"],
    ["80", "truncated key id"],
    ["f0deadbeef", "truncated key id"],
    ["08", "truncated counter"],
    ["0901", "truncated counter"],
    ["0805", "non-minimal counter"],
    ["09002c", "non-minimal counter"],
    ["8005", "non-minimal key id"],
    ["900008", "non-minimal key id"],
    ["0f2000000000000000", "counter above 2^53 - 1"],
  ])("%s is refused: %s", (h, why) => {
    const e = (() => { try { decodeFrameHeader(bytes(h)); } catch (err) { return err; } })();
    expect(e).toBeInstanceOf(FrameHeaderError);
    expect((e as Error).message).toBe("room_malformed_header: " + why);
  });

  it.each([
    [-1, 0, 0], [2 ** 32, 0, 0], [0, 2 ** 32, 0], [0, 0, 2 ** 53], [0, 0, 1.5],
  ])("refuses to encode (%d, %d, %d)", (i, g, c) => {
    expect(() => encodeFrameHeader(i, g, c)).toThrow(RangeError);
  });

  it("reads a key id above 2^53 exactly", () => {
    expect(frameKeyId(0xdeadbeef, 0xffffffff)).toBe(0xdeadbeefffffffffn);
  });
});

describe("the engine's codec agrees", () => {
  const random = rng(0x5eed);
  // Values spread over every byte length, ends included.
  const spread = (bits: number) => {
    const r = random();
    if (r < 0.1) return 0;
    if (r < 0.2) return Math.floor(random() * 8);
    const len = 1 + Math.floor(random() * bits);
    return Math.min(2 ** bits - 1, Math.floor(random() * 2 ** len));
  };

  it("on 3,000 random headers", () => {
    for (let i = 0; i < 3000; i++) {
      const index = spread(32), generation = spread(32), counter = spread(53);
      const ours = encodeFrameHeader(index, generation, counter);
      expect(hex(ours)).toBe(hex(crypto.encodeRoomFrameHeader(index, generation, counter)));
      const tail = Uint8Array.from({ length: Math.floor(random() * 4) }, () => Math.floor(random() * 256));
      const framed = new Uint8Array([...ours, ...tail]);
      expect(decodeFrameHeader(framed)).toEqual(crypto.decodeRoomFrameHeader(framed));
    }
  });

  it("on 3,000 random byte strings, good or bad alike", () => {
    const answer = (f: () => unknown) => { try { return f(); } catch (e) { return (e as Error).message; } };
    for (let i = 0; i < 3000; i++) {
      const b = Uint8Array.from({ length: Math.floor(random() * 12) }, () => Math.floor(random() * 256));
      expect(answer(() => decodeFrameHeader(b)), hex(b)).toEqual(answer(() => crypto.decodeRoomFrameHeader(b)));
    }
  });

  it("on the nonce", () => {
    for (let i = 0; i < 500; i++) {
      const salt = Uint8Array.from({ length: 12 }, () => Math.floor(random() * 256));
      const counter = spread(53);
      expect(hex(frameNonce(salt, counter))).toBe(hex(crypto.roomFrameNonce(salt, counter)));
    }
  });
});
