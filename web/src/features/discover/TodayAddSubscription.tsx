// "Add subscription" as Today's feed section opens it: the same finder as
// Discover's Subscriptions tab, whose follows reach the feed section through
// the store's change reports.
import { Show, createSignal } from "solid-js";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { AddSubscription } from "./AddSubscription";
import { RUNTIME_UNAVAILABLE } from "./DiscoverPanel";
import "./discover.css";

export default function TodayAddSubscription() {
  const runtime = useOptionalWorkspace();
  const [status, setStatus] = createSignal<string | null>(null);
  return (
    <Show when={runtime?.services.discovery} fallback={<p class="discover-error" role="alert">{RUNTIME_UNAVAILABLE}</p>}>
      {(d) => (
        <div class="discover-embedded">
          <AddSubscription discovery={d()} files={runtime!.services.files} changes={runtime!.services.changes}
            onFollowed={(s) => setStatus(`Following ${s.title}`)} />
          <Show when={status()}>{(m) => <p class="discover-status" role="status">{m()}</p>}</Show>
        </div>
      )}
    </Show>
  );
}
