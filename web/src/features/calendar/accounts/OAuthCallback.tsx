// "/oauth/callback": where a calendar provider's authorization returns. The
// code is checked against the connection this window started, exchanged by
// the service, and the account connected; the address loses its code at
// once, so a reload never sends it again.
import { Match, Switch, createSignal, onMount } from "solid-js";
import type { RouteViewProps } from "../../../core/router/routes";
import { currentLocation } from "../../../core/router/location";
import { useOptionalWorkspace } from "../../../core/workspace/context";
import { connectorFor } from "./runtime";
import { finishAuthorization } from "./oauth";
import "./accounts.css";

export default function OAuthCallback(_props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  const [state, setState] = createSignal<{ kind: "busy" } | { kind: "done"; name: string } | { kind: "failed"; reason: string }>({ kind: "busy" });

  onMount(() => {
    const query = new URLSearchParams(currentLocation().search);
    // The address loses the code without a route change (which would start
    // this view again, now without its answer).
    history.replaceState(history.state, "", "/oauth/callback");
    void (async () => {
      try {
        const connector = runtime ? connectorFor(runtime) : null;
        if (!connector) throw new Error("Calendar accounts need an open workspace with its keychain.");
        const tokens = await finishAuthorization(query);
        const account = await connector.connectGoogle(tokens);
        setState({ kind: "done", name: account.displayName });
      } catch (e) {
        setState({ kind: "failed", reason: e instanceof Error ? e.message : String(e) });
      }
    })();
  });

  return (
    <section class="cal-oauth" data-view="OAuthCallback" data-oauth-callback={state().kind} aria-live="polite">
      <Switch>
        <Match when={state().kind === "busy"}><h1>Connecting your calendar…</h1></Match>
        <Match when={state().kind === "done"}>
          <h1>Calendar authorized</h1>
          <p>{(state() as { name: string }).name} is connected. Its events show in the Calendar.</p>
        </Match>
        <Match when={state().kind === "failed"}>
          <h1>Connection Failed</h1>
          <p role="alert" data-oauth-error>{(state() as { reason: string }).reason}</p>
        </Match>
      </Switch>
      <a href="/settings#calendar-accounts" class="cal-oauth-back">Back to Settings</a>
    </section>
  );
}
