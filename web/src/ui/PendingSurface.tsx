// Pages for surfaces whose views have not landed yet: plain and visible,
// never a stand-in feature.
import type { RouteViewProps } from "../core/router/routes";

export function PendingSurface(props: { name: string }) {
  return (
    <section class="pending" data-surface-pending={props.name}>
      <h1>{props.name}</h1>
      <p>This surface is being connected to the new workspace. It is not available in this development cutover yet.</p>
      <p>Your existing data has not been migrated or removed.</p>
      <p>
        <a href="/calendar">Calendar</a> · <a href="/tasks">Tasks</a>
      </p>
    </section>
  );
}

export default function PendingSurfaceView(props: RouteViewProps) {
  return <PendingSurface name={props.name} />;
}
