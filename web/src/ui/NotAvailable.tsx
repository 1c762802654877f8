// The plain page of a route whose view has not landed yet.
export default function NotAvailable(props: { name: string; path: string }) {
  return (
    <section class="not-available" data-view={props.name} data-not-available="true">
      <h1>{props.name}</h1>
      <p>This page is not available yet.</p>
      <p class="route">{props.path}</p>
    </section>
  );
}
