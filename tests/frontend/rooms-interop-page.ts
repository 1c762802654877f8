// The Chromium side of the aiortc interop check: one peer connection with
// the room transform worker on its video sender and receiver, the keys
// handed in by the test, the offer gathered whole (no trickle: the other
// side is a Python process fed over a pipe).
import { importFrameKey, restrictCodecs, roomFrames, type RoomFrames } from "../../web/src/core/rooms/transforms";
import type { ClearPrefixEntry } from "../../web/src/core/rooms/frameCrypto";

interface HexKey { senderIndex: number; generation: number; key: string; salt: string }
const bytes = (hex: string) => Uint8Array.from(hex.match(/../g)!.map((h) => parseInt(h, 16)));

let pc: RTCPeerConnection;
let frames: RoomFrames;

async function offer(workerCode: string, table: ClearPrefixEntry[], send: HexKey, recv: HexKey): Promise<string> {
  const url = URL.createObjectURL(new Blob([workerCode], { type: "text/javascript" }));
  frames = roomFrames(table, () => {}, () => new Worker(url, { type: "module" }));
  for (const [k, install] of [[send, frames.setSendKey], [recv, frames.setRecvKey]] as const) {
    install({ senderIndex: k.senderIndex, generation: k.generation, key: await importFrameKey(bytes(k.key)), salt: bytes(k.salt) });
  }
  const media = await navigator.mediaDevices.getUserMedia({ video: { width: 320, height: 240 } });
  pc = new RTCPeerConnection({ iceServers: [] });
  const t = pc.addTransceiver(media.getVideoTracks()[0], { direction: "sendrecv" });
  restrictCodecs(t, table);
  frames.attachSender(t.sender);
  frames.attachReceiver(t.receiver);
  pc.ontrack = (e) => {
    const v = document.createElement("video");
    v.autoplay = true;
    v.muted = true;
    v.srcObject = new MediaStream([e.track]);
    v.id = "remote";
    document.body.append(v);
  };
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise<void>((resolve) => {
    if (pc.iceGatheringState === "complete") return resolve();
    pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === "complete") resolve(); };
  });
  return pc.localDescription!.sdp;
}

Object.assign(window, {
  roomOffer: offer,
  roomAnswer: (sdp: string) => pc.setRemoteDescription({ type: "answer", sdp }),
  roomStats: () => frames.stats(),
});
