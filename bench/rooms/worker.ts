// Runs in a dedicated worker, as the room transform worker does: seal and
// open one frame at a time through FrameCrypto, against a bare WebCrypto
// AES-GCM encrypt and decrypt of the same bytes under the same key. The two
// take turns round by round, so load on the machine falls on both alike.
import { FrameCrypto, type FrameInput } from "../../web/src/core/rooms/frameCrypto";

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
    const bare = async () => {
      for (let i = 0; i < FRAMES; i++) {
        new DataView(iv.buffer).setUint32(8, i);
        const c = await subtle.encrypt({ name: "AES-GCM", iv }, key, data);
        await subtle.decrypt({ name: "AES-GCM", iv }, key, c);
      }
    };
    await ours(); await bare();
    const a: number[] = [], b: number[] = [], r: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      let t = performance.now(); await ours(); const x = (performance.now() - t) / FRAMES;
      t = performance.now(); await bare(); const y = (performance.now() - t) / FRAMES;
      a.push(x); b.push(y); r.push(x / y);
    }
    out.push({ size, ours: median(a), bare: median(b), ratio: median(r) });
  }
  return out;
}

run().then((r) => postMessage({ ok: r }), (e) => postMessage({ error: String(e) }));
