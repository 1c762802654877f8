// The call's side of the room transform worker: one worker per call, its
// transform on every sender and receiver, the keys handed to it, and the
// transceivers held to the codecs whose frames it can seal.
import type { ClearPrefixEntry, DropReason, FrameStats } from "./frameCrypto";
import type { RoomKey } from "./keyTable";
import type { WorkerMessage } from "./frame.worker";

// What this module needs of RTCRtpScriptTransform (not in every DOM library).
type ScriptTransformCtor = new (worker: Worker, options: { side: "send" | "receive"; codec?: string }) => unknown;
const ScriptTransform = (globalThis as { RTCRtpScriptTransform?: ScriptTransformCtor }).RTCRtpScriptTransform;

// Whether this runtime can run an encrypted call at all: WebRTC with script
// transforms. The desktop window's WebKit has neither.
export function canRunCalls(): boolean {
  return typeof globalThis.RTCPeerConnection === "function" && typeof ScriptTransform === "function";
}

// The codecs a call may use: those of the clear-prefix table. Any other
// (H.264, AV1) would reach the worker and be dropped frame by frame, a call
// with no picture and no word why. Retransmissions carry no frames of their
// own and stay.
const PACKET_ONLY = new Set(["rtx"]);

export function allowedCodecs<C extends { mimeType: string }>(capabilities: readonly C[], table: readonly ClearPrefixEntry[]): C[] {
  const order = table.map((e) => e.codec.toLowerCase());
  const sub = (c: C) => c.mimeType.slice(c.mimeType.indexOf("/") + 1).toLowerCase();
  const framed = capabilities.filter((c) => order.includes(sub(c)))
    .sort((a, b) => order.indexOf(sub(a)) - order.indexOf(sub(b)));
  return framed.length ? [...framed, ...capabilities.filter((c) => PACKET_ONLY.has(sub(c)))] : [];
}

export function restrictCodecs(transceiver: RTCRtpTransceiver, table: readonly ClearPrefixEntry[]): void {
  const kind = transceiver.receiver.track.kind;
  const caps = RTCRtpReceiver.getCapabilities(kind)?.codecs ?? [];
  const allowed = allowedCodecs(caps, table);
  if (allowed.length) transceiver.setCodecPreferences(allowed);
}

export interface RoomFrames {
  attachSender(sender: RTCRtpSender, codec?: string): void;
  attachReceiver(receiver: RTCRtpReceiver, codec?: string): void;
  setSendKey(key: RoomKey): void;
  setRecvKey(key: RoomKey): void;
  dropSender(senderIndex: number): void;
  reset(): void;
  stats(): Promise<FrameStats>;
  close(): void;
}

export function importFrameKey(raw: Uint8Array): Promise<CryptoKey> {
  return crypto.subtle.importKey("raw", raw as BufferSource, { name: "AES-GCM" }, false, ["encrypt", "decrypt"]);
}

export function roomFrames(
  table: readonly ClearPrefixEntry[],
  onMissingKey: (senderIndex: number, generation: number) => void,
  make: () => Worker = () => new Worker(new URL("./frame.worker.ts", import.meta.url), { type: "module", name: "ferngrove-room-frames" }),
): RoomFrames {
  if (!ScriptTransform) throw new Error("This browser cannot encrypt call media.");
  const worker = make();
  const send = (m: WorkerMessage) => worker.postMessage(m);
  const waiting: ((s: FrameStats) => void)[] = [];
  worker.addEventListener("message", (e: MessageEvent) => {
    const m = e.data as { type: string; senderIndex?: number; generation?: number; stats?: FrameStats };
    if (m.type === "missingKey") onMissingKey(m.senderIndex!, m.generation!);
    else if (m.type === "stats") waiting.shift()?.(m.stats!);
  });
  send({ type: "init", table: [...table] });
  const attach = (target: RTCRtpSender | RTCRtpReceiver, side: "send" | "receive", codec?: string) => {
    (target as { transform?: unknown }).transform = new ScriptTransform(worker, { side, codec });
  };
  return {
    attachSender: (s, codec) => attach(s, "send", codec),
    attachReceiver: (r, codec) => attach(r, "receive", codec),
    setSendKey: (key) => send({ type: "setSendKey", key }),
    setRecvKey: (key) => send({ type: "setRecvKey", key }),
    dropSender: (senderIndex) => send({ type: "dropSender", senderIndex }),
    reset: () => send({ type: "reset" }),
    stats: () => new Promise((resolve) => { waiting.push(resolve); send({ type: "stats" }); }),
    close: () => worker.terminate(),
  };
}

// A line for the call's status when frames are being dropped for a reason
// the user can act on or should know of.
export function dropNotice(stats: FrameStats): string | null {
  const d = stats.dropped;
  if (d.codec > 0) return `${d.codec} media ${d.codec === 1 ? "frame was" : "frames were"} dropped: the other side sent a codec this call cannot encrypt.`;
  if (d.auth > 0) return `${d.auth} media ${d.auth === 1 ? "frame" : "frames"} failed to decrypt and ${d.auth === 1 ? "was" : "were"} dropped.`;
  return null;
}

export type { DropReason, FrameStats };
