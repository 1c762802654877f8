// The People tab: connected identities, searched, filtered by connection
// and sorted.
import { For, Show, createMemo, createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import { keyedRows, reading } from "./reads";
import { connectionLabel, contactName, groupedFingerprint } from "./names";
import { detailsOf } from "./details";

type Rec = Record<string, unknown>;

export const CONNECTION_FILTERS = ["Everyone", "Connected", "Not connected", "Blocked"] as const;
export const SORTS = ["Name", "Recently messaged", "Recently added"] as const;
export const RELATIONSHIP_FILTERS = ["Any relationship", "Family", "Friends", "Colleagues", "Other"] as const;

export function peopleView(contacts: Rec[], lastMessage: Map<string, string>, query: string,
  filter: (typeof CONNECTION_FILTERS)[number], sort: (typeof SORTS)[number],
  relationship: (typeof RELATIONSHIP_FILTERS)[number] = "Any relationship"): Rec[] {
  const q = query.trim().toLowerCase();
  const shown = contacts.filter((c) => {
    if (q && !`${contactName(c)} ${c.fingerprint}`.toLowerCase().includes(q)) return false;
    if (relationship !== "Any relationship" && detailsOf(c).relationship !== relationship) return false;
    switch (filter) {
      case "Connected": return c.status === "connected" && !c.blocked;
      case "Not connected": return c.status !== "connected" && !c.blocked;
      case "Blocked": return !!c.blocked;
      default: return true;
    }
  });
  const key = (c: Rec): string => (sort === "Recently added" ? String(c.createdAt ?? "") : lastMessage.get(c.fingerprint as string) ?? "");
  return shown.sort((a, b) => sort === "Name" ? contactName(a).localeCompare(contactName(b)) : key(b).localeCompare(key(a)));
}

export function People(props: { rt: MessagingRuntime; revision: () => number }) {
  const [query, setQuery] = createSignal("");
  const [filter, setFilter] = createSignal<(typeof CONNECTION_FILTERS)[number]>("Everyone");
  const [sort, setSort] = createSignal<(typeof SORTS)[number]>("Name");
  const [relationship, setRelationship] = createSignal<(typeof RELATIONSHIP_FILTERS)[number]>("Any relationship");
  const data = reading(() => props.revision(), async () => {
    const [contacts, conversations] = await Promise.all([props.rt.read.contacts(), props.rt.read.conversations()]);
    const last = new Map<string, string>();
    for (const c of conversations) if (c.type === "direct" && c.lastMessageAt) last.set((c.contactIds as string[])[0], c.lastMessageAt as string);
    return { contacts, last };
  });
  const contacts = keyedRows(() => data()?.contacts, "id");
  const rows = createMemo(() => contacts() && data() ? peopleView([...contacts()!], data()!.last, query(), filter(), sort(), relationship()) : []);
  return (
    <section class="connect-people" aria-label="People">
      <div class="connect-row connect-people-tools">
        <input type="search" aria-label="Search people" placeholder="Search" value={query()} onInput={(e) => setQuery(e.currentTarget.value)} />
        <select aria-label="Connection" value={filter()} onChange={(e) => setFilter(e.currentTarget.value as never)}>
          <For each={CONNECTION_FILTERS}>{(f) => <option>{f}</option>}</For>
        </select>
        <select aria-label="Relationship" value={relationship()} onChange={(e) => setRelationship(e.currentTarget.value as never)}>
          <For each={RELATIONSHIP_FILTERS}>{(f) => <option>{f}</option>}</For>
        </select>
        <select aria-label="Sort by" value={sort()} onChange={(e) => setSort(e.currentTarget.value as never)}>
          <For each={SORTS}>{(s) => <option>{s}</option>}</For>
        </select>
      </div>
      <Show when={!data.error()} fallback={<p class="connect-error">Could not load people. <button type="button" onClick={() => void data.refetch()}>Retry</button></p>}>
        <Show when={rows().length} fallback={<p class="connect-muted">No people yet. Connect with someone first.</p>}>
          <ul class="connect-list">
            <For each={rows()}>
              {(c) => (
                <li>
                  <a href={`/people/${c.fingerprint as string}`} data-person={c.fingerprint as string}
                    onClick={(e) => { e.preventDefault(); navigate(`/people/${c.fingerprint as string}`); }}>
                    <span class="connect-list-title">{contactName(c)}</span>
                    <span class="connect-muted connect-fingerprint">{groupedFingerprint(c.fingerprint as string)}</span>
                    <span class="connect-muted">{connectionLabel(c)}</span>
                  </a>
                </li>
              )}
            </For>
          </ul>
        </Show>
      </Show>
    </section>
  );
}
