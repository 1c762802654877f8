// The browser page that hands an OAuth result back to the native app.
import { onMount } from "solid-js";

export default function Relay(props: { target: string }) {
  onMount(() => {
    history.replaceState(null, "", "/oauth/callback");
    location.href = props.target;
  });
  return (
    <section class="relay">
      <h1>Returning to Ferngrove…</h1>
      <p>Your calendar connection finishes in the app. If it doesn’t open, use the button below.</p>
      <a href={props.target}>Open Ferngrove</a>
    </section>
  );
}
