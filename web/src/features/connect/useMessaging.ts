// The open generation's messaging runtime as the Connect views see it: its
// identity state, and a revision that moves whenever the runtime wrote or
// heard something, so views read their records again.
import { createSignal, onCleanup, onMount, type Accessor } from "solid-js";
import type { MessagingHandle } from "../../core/messaging/open";
import type { IdentityState, MessagingRuntime } from "../../core/messaging/runtime";

export interface MessagingView {
  runtime: Accessor<MessagingRuntime | null>;
  state: Accessor<IdentityState>;
  revision: Accessor<number>;
  retry(): void;
}

export function useMessaging(handle: MessagingHandle): MessagingView {
  const [runtime, setRuntime] = createSignal<MessagingRuntime | null>(handle.current());
  const [state, setState] = createSignal<IdentityState>(handle.current()?.state() ?? { state: "preparing" });
  const [revision, setRevision] = createSignal(0);
  let off: (() => void) | undefined;
  let gone = false;

  async function start() {
    setState({ state: "preparing" });
    try {
      const rt = await handle.open();
      if (gone) return;
      setRuntime(rt);
      off?.();
      off = rt.subscribe(() => {
        setState(rt.state());
        setRevision((n) => n + 1);
      });
      await rt.ready().catch(() => undefined);
      if (!gone) setState(rt.state());
    } catch (e) {
      if (!gone) setState({ state: "attention", reason: e instanceof Error ? e.message : String(e) });
    }
  }
  onMount(() => void start());
  onCleanup(() => {
    gone = true;
    off?.();
  });
  return { runtime, state, revision, retry: () => void start() };
}
