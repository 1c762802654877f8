// The plain page of a route whose view has not landed yet.
import { currentLocation } from "../core/router/location";
import type { RouteViewProps } from "../core/router/routes";

export function NotAvailable(props: { name: string; path: string }) {
  return (
    <section class="not-available" data-view={props.name} data-not-available="true">
      <h1>{props.name}</h1>
      <p>This page is not available yet.</p>
      <p class="route">{props.path}</p>
    </section>
  );
}

// The chunk a feature area's route loads until its own view lands.
export default function NotAvailableView(props: RouteViewProps) {
  const path = () => { const l = currentLocation(); return l.path + l.search + l.hash; };
  return <NotAvailable name={props.name} path={path()} />;
}
