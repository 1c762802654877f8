// The layout off the page thread: one request in, the positions out (moved,
// not copied).
import { layoutGraph, type LayoutInput } from "./layout";

interface Scope {
  onmessage: ((e: MessageEvent<{ id: number; input: LayoutInput }>) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}
const scope = self as unknown as Scope;

scope.onmessage = (e) => {
  const { id, input } = e.data;
  try {
    const { positions, connectedRadius } = layoutGraph(input);
    scope.postMessage({ id, positions, connectedRadius }, [positions.buffer]);
  } catch (err) {
    scope.postMessage({ id, error: err instanceof Error ? err.message : String(err) }, []);
  }
};
