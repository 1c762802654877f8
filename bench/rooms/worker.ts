// Runs in a dedicated worker, as the room transform worker does: seal and
// open one frame at a time through FrameCrypto, against a bare WebCrypto
// AES-GCM encrypt and decrypt of the same bytes under the same imported key
// with associated data of the same size as a frame's (its clear prefix and
// header). A third loop is the bare one plus what the frame format itself
// asks of any implementation on WebCrypto: the sealed frame's buffer (prefix
// and header in front of WebCrypto's answer), opened from there, and the
// opened frame's buffer (prefix in front of the plaintext), with no key
// table, header codec or counters. The loops take turns round by round, so
// load on the machine falls on all alike.
import { FrameCrypto, type FrameInput } from "../../web/src/core/rooms/frameCrypto";
import { frameHeaderLength } from "../../web/src/core/rooms/frameHeader";

const SIZES = [100, 1_200, 20_000];
const FRAMES = 200;
const ROUNDS = 15;
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

async function run() {
  const subtle = crypto.subtle;
  const key = await subtle.importKey("raw", crypto.getRandomValues(new Uint8Array(32)), "AES-GCM", false, ["encrypt", "decrypt"]);
  const roomKey = { senderIndex: 0xdeadbeef, generation: 3, key, salt: crypto.getRandomValues(new Uint8Array(12)) };
  const frames = new FrameCrypto(subtle, () => performance.now());
  frames.init([{ codec: "vp8", keyFrameBytes: 10, deltaFrameBytes: 3 }]);
  frames.setSendKey(roomKey);
  frames.setRecvKey(roomKey);
  const out = [];
  for (const size of SIZES) {
    const data = crypto.getRandomValues(new Uint8Array(size));
    const frame: FrameInput = { data: data.buffer, keyFrame: false, codec: "vp8" };
    const ours = async () => {
      for (let i = 0; i < FRAMES; i++) {
        const s = await frames.seal(frame);
        if (!s.ok) throw new Error(s.reason);
        const o = await frames.open({ ...frame, data: s.data });
        if (!o.ok) throw new Error(o.reason);
      }
    };
    const iv = new Uint8Array(12);
    const nonce = new DataView(iv.buffer);
    // The frame's AAD: the VP8 delta frame's 3 clear bytes and the header
    // of this key with a counter of the run's size.
    const additionalData = crypto.getRandomValues(new Uint8Array(3 + frameHeaderLength(roomKey.senderIndex, roomKey.generation, FRAMES * ROUNDS)));
    const bare = async () => {
      for (let i = 0; i < FRAMES; i++) {
        nonce.setUint32(8, i);
        const c = await subtle.encrypt({ name: "AES-GCM", iv, additionalData }, key, data);
        await subtle.decrypt({ name: "AES-GCM", iv, additionalData }, key, c);
      }
    };
    const clear = 3;
    const front = additionalData.length;
    const buffers = async () => {
      for (let i = 0; i < FRAMES; i++) {
        nonce.setUint32(8, i);
        const c = new Uint8Array(await subtle.encrypt({ name: "AES-GCM", iv, additionalData }, key, data.subarray(clear)));
        const sealed = new Uint8Array(front + c.length);
        sealed.set(c);
        sealed.copyWithin(front, 0, c.length);
        sealed.set(additionalData);
        const p = new Uint8Array(await subtle.decrypt({ name: "AES-GCM", iv, additionalData: sealed.subarray(0, front) }, key, sealed.subarray(front)));
        const opened = new Uint8Array(clear + p.length);
        opened.set(p);
        opened.copyWithin(clear, 0, p.length);
        opened.set(sealed.subarray(0, clear));
      }
    };
    await ours(); await bare(); await buffers();
    const a: number[] = [], b: number[] = [], f: number[] = [], r: number[] = [], rf: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      let t = performance.now(); await ours(); const x = (performance.now() - t) / FRAMES;
      t = performance.now(); await bare(); const y = (performance.now() - t) / FRAMES;
      t = performance.now(); await buffers(); const z = (performance.now() - t) / FRAMES;
      a.push(x); b.push(y); f.push(z); r.push(x / y); rf.push(z / y);
    }
    out.push({ size, ours: median(a), bare: median(b), buffers: median(f), ratio: median(r), buffersRatio: median(rf) });
  }
  return out;
}

run().then((r) => postMessage({ ok: r }), (e) => postMessage({ error: String(e) }));
