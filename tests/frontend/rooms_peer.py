#!/usr/bin/python3
"""An aiortc peer for the room frame interop check, with a frame seal of its
own written from the format alone (header, nonce, clear prefix, AES-GCM from
python3-cryptography): it opens the VP8 frames Chromium's transform worker
sealed before decoding them, and seals the frames it sends so that
Chromium's worker must open them.

Reads one JSON line on standard input: {offer, send: {senderIndex,
generation, key, salt}, recv: {...}} (key and salt in hex). Writes
{answer} at once and, after `seconds`, {opened, auth, malformed, sealed,
decoded, width, height}.
"""
import asyncio
import json
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from aiortc import RTCPeerConnection, RTCSessionDescription, VideoStreamTrack
from aiortc.codecs import vpx
from aiortc.jitterbuffer import JitterFrame

MAX_COUNTER = 2**53 - 1
VP8_CLEAR = (10, 3)  # key frame, delta frame
TAG = 16


def minimal_be(value):
    return value.to_bytes((value.bit_length() + 7) // 8, "big")


def encode_header(index, generation, counter):
    key_id = (index << 32) | generation
    first, tail = 0, b""
    if key_id < 8:
        first |= key_id << 4
    else:
        b = minimal_be(key_id)
        first |= 0x80 | ((len(b) - 1) << 4)
        tail += b
    if counter < 8:
        first |= counter
    else:
        b = minimal_be(counter)
        first |= 0x08 | (len(b) - 1)
        tail += b
    return bytes([first]) + tail


class Malformed(Exception):
    pass


def decode_header(data):
    if not data:
        raise Malformed("empty header")
    first, at = data[0], 1

    def field(extended, bits, name):
        nonlocal at
        if not extended:
            return bits
        n = bits + 1
        if len(data) - at < n:
            raise Malformed("truncated " + name)
        raw = data[at:at + n]
        if raw[0] == 0 or int.from_bytes(raw, "big") < 8:
            raise Malformed("non-minimal " + name)
        at += n
        return int.from_bytes(raw, "big")

    key_id = field(first & 0x80, (first >> 4) & 7, "key id")
    counter = field(first & 0x08, first & 7, "counter")
    if counter > MAX_COUNTER:
        raise Malformed("counter above 2^53 - 1")
    return key_id >> 32, key_id & 0xFFFFFFFF, counter, at


def nonce(salt, counter):
    return salt[:4] + bytes(a ^ b for a, b in zip(salt[4:], counter.to_bytes(8, "big")))


def clear_bytes(frame):
    # A VP8 frame's first bit is 0 on key frames.
    return min(VP8_CLEAR[0] if frame[0] & 1 == 0 else VP8_CLEAR[1], len(frame))


class Seal:
    def __init__(self, k):
        self.index, self.generation = k["senderIndex"], k["generation"]
        self.aes, self.salt = AESGCM(bytes.fromhex(k["key"])), bytes.fromhex(k["salt"])
        self.counter = 0
        self.stats = {"opened": 0, "auth": 0, "malformed": 0, "sealed": 0, "wrongKey": 0}

    def seal(self, frame):
        n = clear_bytes(frame)
        header = encode_header(self.index, self.generation, self.counter)
        aad = frame[:n] + header
        out = aad + self.aes.encrypt(nonce(self.salt, self.counter), frame[n:], aad)
        self.counter += 1
        self.stats["sealed"] += 1
        return out

    def open(self, frame):
        n = clear_bytes(frame)
        try:
            index, generation, counter, length = decode_header(frame[n:])
        except Malformed:
            self.stats["malformed"] += 1
            return None
        body = n + length
        if len(frame) - body < TAG:
            self.stats["malformed"] += 1
            return None
        if (index, generation) != (self.index, self.generation):
            self.stats["wrongKey"] += 1
            return None
        try:
            plain = self.aes.decrypt(nonce(self.salt, counter), frame[body:], frame[:body])
        except Exception:
            self.stats["auth"] += 1
            return None
        self.stats["opened"] += 1
        return frame[:n] + plain


async def main():
    o = json.loads(sys.stdin.readline())
    sender, receiver = Seal(o["send"]), Seal(o["recv"])
    decoded = {"frames": 0, "width": 0, "height": 0}

    packetize = vpx.Vp8Encoder._packetize.__func__

    def sealed_packetize(cls, buffer, picture_id):
        return packetize(cls, sender.seal(bytes(buffer)), picture_id)

    vpx.Vp8Encoder._packetize = classmethod(sealed_packetize)

    decode = vpx.Vp8Decoder.decode

    def opened_decode(self, encoded):
        plain = receiver.open(bytes(encoded.data))
        if plain is None:
            return []
        frames = decode(self, JitterFrame(data=plain, timestamp=encoded.timestamp))
        for f in frames:
            decoded["frames"] += 1
            decoded["width"], decoded["height"] = f.width, f.height
        return frames

    vpx.Vp8Decoder.decode = opened_decode

    pc = RTCPeerConnection()
    pc.addTrack(VideoStreamTrack())

    @pc.on("track")
    def on_track(track):
        async def drain():
            while True:
                try:
                    await track.recv()
                except Exception:
                    return
        asyncio.ensure_future(drain())

    await pc.setRemoteDescription(RTCSessionDescription(sdp=o["offer"], type="offer"))
    await pc.setLocalDescription(await pc.createAnswer())
    print(json.dumps({"answer": pc.localDescription.sdp}), flush=True)
    await asyncio.sleep(o.get("seconds", 8))
    print(json.dumps({**receiver.stats, "sealed": sender.stats["sealed"], "decoded": decoded["frames"],
                      "width": decoded["width"], "height": decoded["height"]}), flush=True)
    await pc.close()


asyncio.run(main())
