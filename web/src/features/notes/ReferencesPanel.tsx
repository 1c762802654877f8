// What links to the open note: linked references grouped by source, the
// unlinked mentions (with "Link"), and the notes it links to and from.
import { For, Show } from "solid-js";
import type { NodeRef, Reference, UnlinkedMention, IndexedFile } from "../../core/workspace/fileIndex";

export const MENTION_CHANGED = "That mention changed or sits inside code or a link.";

// Grouped by source file (groups by title), duplicates dropped, rows by offset.
export function groupReferences(rows: readonly Reference[]): { sourceId: string; title: string; rows: Reference[] }[] {
  const groups = new Map<string, { sourceId: string; title: string; rows: Reference[] }>();
  for (const r of rows) {
    let g = groups.get(r.sourceId);
    if (!g) groups.set(r.sourceId, (g = { sourceId: r.sourceId, title: r.sourceTitle, rows: [] }));
    if (!g.rows.some((x) => x.from === r.from && x.highlight === r.highlight)) g.rows.push(r);
  }
  for (const g of groups.values()) g.rows.sort((a, b) => a.from - b.from);
  return [...groups.values()].sort((a, b) => a.title.localeCompare(b.title));
}

export function ReferencesPanel(props: {
  node: NodeRef;
  version: () => number;
  references: (n: NodeRef) => Reference[];
  mentions: (n: NodeRef) => UnlinkedMention[];
  outgoing: (n: NodeRef) => { title: string; targetId: string | null }[];
  incoming: (n: NodeRef) => IndexedFile[];
  coverage: () => string | null;
  link: (m: UnlinkedMention) => Promise<void>;
  error: () => string | null;
}) {
  const refs = () => (props.version(), groupReferences(props.references(props.node)));
  const mentions = () => (props.version(), props.mentions(props.node));
  const outgoing = () => (props.version(), props.outgoing(props.node));
  const incoming = () => (props.version(), props.incoming(props.node));
  return (
    <section class="note-panel" aria-labelledby="note-refs-heading" data-panel="references">
      <h2 id="note-refs-heading">References</h2>
      <Show when={props.coverage()}>{(c) => <p class="note-coverage">{c()}</p>}</Show>
      <h3>Linked references</h3>
      <Show when={refs().length} fallback={<p class="note-empty">No other note links here yet.</p>}>
        <For each={refs()}>
          {(g) => (
            <div class="note-ref-group" data-source={g.sourceId}>
              <a href={`/notes/${encodeURIComponent(g.sourceId)}`} class="note-ref-source">{g.title}</a>
              <ul>
                <For each={g.rows}>
                  {(r) => (
                    <li>
                      <Show when={r.breadcrumb.length}><small class="note-crumb">{r.breadcrumb.join(" › ")}</small></Show>
                      <span>{r.blockText}</span>
                    </li>
                  )}
                </For>
              </ul>
            </div>
          )}
        </For>
      </Show>
      <h3>Unlinked mentions</h3>
      <Show when={props.error()}>{(e) => <p role="alert">{e()}</p>}</Show>
      <Show when={mentions().length} fallback={<p class="note-empty">No unlinked mentions.</p>}>
        <ul>
          <For each={mentions()}>
            {(m) => (
              <li class="note-mention">
                <a href={`/notes/${encodeURIComponent(m.sourceId)}`}>{m.sourceTitle}</a>
                <span>{m.blockText}</span>
                <button type="button" onClick={() => void props.link(m)} aria-label={`Link the mention in ${m.sourceTitle}`}>Link</button>
              </li>
            )}
          </For>
        </ul>
      </Show>
      <h3>Links</h3>
      <div class="note-links">
        <div>
          <h4>Outgoing</h4>
          <Show when={outgoing().length} fallback={<p class="note-empty">None</p>}>
            <ul>
              <For each={outgoing()}>
                {(o) => <li>{o.targetId ? <a href={`/notes/${encodeURIComponent(o.targetId)}`}>{o.title}</a> : <span class="note-unresolved">{o.title}</span>}</li>}
              </For>
            </ul>
          </Show>
        </div>
        <div>
          <h4>Incoming</h4>
          <Show when={incoming().length} fallback={<p class="note-empty">None</p>}>
            <ul>
              <For each={incoming()}>{(f) => <li><a href={`/notes/${encodeURIComponent(f.id)}`}>{f.title || f.derivedTitle || "Untitled"}</a></li>}</For>
            </ul>
          </Show>
        </div>
      </div>
    </section>
  );
}
