// The room transform worker: installed by the call code as the encoded-frame
// transform of every sender and receiver of one call (the browser's
// "rtctransform" event), it seals outgoing frames and opens incoming ones
// with the keys the room code hands it by message.
//
// Messages in: init {table}, setSendKey {key}, setRecvKey {key},
// dropSender {senderIndex}, reset, stats. Messages out: missingKey
// {senderIndex, generation}, stats {stats}.
import { FrameCrypto, codecOfMimeType, type ClearPrefixEntry } from "./frameCrypto";
import type { RoomKey } from "./keyTable";

// What this worker needs of the encoded-frame API (not in the DOM library).
interface EncodedFrame {
  data: ArrayBuffer;
  type?: "key" | "delta" | "empty";
  getMetadata(): { mimeType?: string };
}
interface TransformEvent extends Event {
  transformer: {
    readable: ReadableStream<EncodedFrame>;
    writable: WritableStream<EncodedFrame>;
    options: { side?: string; codec?: string };
  };
}
export type WorkerMessage =
  | { type: "init"; table: ClearPrefixEntry[] }
  | { type: "setSendKey"; key: RoomKey }
  | { type: "setRecvKey"; key: RoomKey }
  | { type: "dropSender"; senderIndex: number }
  | { type: "reset" }
  | { type: "stats" };

interface Scope {
  addEventListener(type: "rtctransform", f: (e: TransformEvent) => void): void;
  addEventListener(type: "message", f: (e: MessageEvent<WorkerMessage>) => void): void;
  postMessage(message: unknown): void;
}
const scope = self as unknown as Scope;

const frames = new FrameCrypto(crypto.subtle, () => performance.now(), (notice) => scope.postMessage({ type: "missingKey", ...notice }));

scope.addEventListener("message", (e) => {
  const m = e.data;
  switch (m.type) {
    case "init": frames.init(m.table); break;
    case "setSendKey": frames.setSendKey(m.key); break;
    case "setRecvKey": frames.setRecvKey(m.key); break;
    case "dropSender": frames.dropSender(m.senderIndex); break;
    case "reset": frames.reset(); break;
    case "stats": scope.postMessage({ type: "stats", stats: frames.stats }); break;
  }
});

scope.addEventListener("rtctransform", (e) => {
  const { readable, writable, options } = e.transformer;
  const sending = options.side === "send";
  const fallbackCodec = options.codec?.toLowerCase();
  const step = sending ? frames.seal.bind(frames) : frames.open.bind(frames);
  void readable
    .pipeThrough(new TransformStream<EncodedFrame, EncodedFrame>({
      async transform(frame, controller) {
        const codec = codecOfMimeType(frame.getMetadata().mimeType) ?? fallbackCodec;
        const r = await step({ data: frame.data, keyFrame: frame.type !== "delta", codec });
        if (!r.ok) return;
        frame.data = r.data;
        controller.enqueue(frame);
      },
    }))
    .pipeTo(writable)
    .catch(() => {});
});
