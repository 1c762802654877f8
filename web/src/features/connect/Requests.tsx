// Connection requests that reached the user's links, answered here. Only
// requests whose introduction opened are listed.
import { For, Show, createSignal } from "solid-js";
import type { IncomingRequest, MessagingRuntime } from "../../core/messaging/runtime";
import { keyedRows, reading } from "./reads";
import { groupedFingerprint } from "./names";

export function Requests(props: { rt: MessagingRuntime; revision: () => number }) {
  const [tick, setTick] = createSignal(0);
  const read = reading(() => [props.revision(), tick()] as const, () => props.rt.incomingRequests().catch(() => [] as IncomingRequest[]));
  const list = keyedRows(read, "requestId");
  const [error, setError] = createSignal<string | null>(null);
  async function answer(r: IncomingRequest, accept: boolean) {
    setError(null);
    try {
      if (accept) await props.rt.acceptRequest(r.requestId);
      else await props.rt.rejectRequest(r.requestId);
    } catch (e) {
      setError(e instanceof Error ? e.message : "Could not complete message operation");
    }
    setTick(tick() + 1);
  }
  const name = (r: IncomingRequest) => [r.firstName, r.lastName].filter(Boolean).join(" ") || "Someone anonymous";
  return (
    <Show when={list()?.length}>
      <section class="connect-requests" aria-label="Connection requests">
        <h2>Connection requests</h2>
        <ul>
          <For each={list()}>
            {(r) => (
              <li data-request={r.requestId}>
                <span class="connect-list-title">{name(r)}</span>
                <span class="connect-muted connect-fingerprint">{groupedFingerprint(r.fingerprint)}</span>
                <span class="connect-row">
                  <button type="button" onClick={() => void answer(r, true)}>Accept</button>
                  <button type="button" onClick={() => void answer(r, false)}>Decline</button>
                </span>
              </li>
            )}
          </For>
        </ul>
        <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
      </section>
    </Show>
  );
}
