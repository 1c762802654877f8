// The plain page of a route whose view has not landed yet. It shows the
// route's human name only: a path is no sentence, a query or fragment can
// carry a secret (a sign-in token, a room's key), and chunk names are
// internal. The path stays on the element for whoever looks for it.
import type { JSX } from "solid-js";
import { currentLocation } from "../core/router/location";
import type { RouteViewProps } from "../core/router/routes";

export function NotAvailable(props: { name: string; view?: string; path: string; children?: JSX.Element }) {
  return (
    <section class="not-available" data-view={props.view ?? props.name} data-not-available="true" data-path={props.path}>
      <h1>{props.name}</h1>
      <p>This page is not available yet.</p>
      {props.children}
    </section>
  );
}

// The chunk a feature area's route loads until its own view lands.
export default function NotAvailableView(props: RouteViewProps) {
  return <NotAvailable name={props.name} view={props.view} path={currentLocation().path} />;
}
