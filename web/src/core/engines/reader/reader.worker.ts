// The reader engine's worker: the engine's own protocol handler on this
// worker's port. The engine loads on the first request that needs it.
import { initReaderEngine } from "@ferngrove/reader-wasm";
import { createReaderWorker, type ReaderAnswer, type ReaderRequest } from "@ferngrove/reader-wasm/worker";

interface Scope {
  onmessage: ((e: MessageEvent<ReaderRequest>) => void) | null;
  postMessage(message: ReaderAnswer, transfer: Transferable[]): void;
}
const scope = self as unknown as Scope;

const handle = createReaderWorker(() => initReaderEngine(), (answer, transfer) => scope.postMessage(answer, transfer ?? []));
scope.onmessage = (e) => void handle(e.data);
