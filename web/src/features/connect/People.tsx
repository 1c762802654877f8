// The People tab: connected identities and the people kept without
// connecting, searched, filtered by connection and sorted.
import { For, Show, createMemo, createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import { keyedRows, reading } from "./reads";
import { connectionLabel, contactName, groupedFingerprint } from "./names";
import { detailsOf, readDetails, type ContactDetails } from "./details";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { KEEP_HINT, KEEP_TITLE, NAME_REQUIRED, keptPeople, personPatch } from "./keptPeople";
import type { Rec } from "../../core/model/records";

export const CONNECTION_FILTERS = ["Everyone", "Connected", "Not connected", "Blocked"] as const;
export const SORTS = ["Name", "Recently messaged", "Recently added"] as const;
export const RELATIONSHIP_FILTERS = ["Any relationship", "Family", "Friends", "Colleagues", "Other"] as const;

export function peopleView(contacts: Rec[], lastMessage: Map<string, string>, query: string,
  filter: (typeof CONNECTION_FILTERS)[number], sort: (typeof SORTS)[number],
  relationship: (typeof RELATIONSHIP_FILTERS)[number] = "Any relationship"): Rec[] {
  const q = query.trim().toLowerCase();
  const shown = contacts.filter((c) => {
    if (q && !`${contactName(c)} ${c.fingerprint ?? ""}`.toLowerCase().includes(q)) return false;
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
  const [keeping, setKeeping] = createSignal(false);
  const people = useOptionalWorkspace()?.services.planning?.people;
  const data = reading(() => props.revision(), async () => {
    const [contacts, conversations, kept] = await Promise.all([props.rt.read.contacts(), props.rt.read.conversations(), keptPeople(people)]);
    const last = new Map<string, string>();
    for (const c of conversations) if (c.type === "direct" && c.lastMessageAt) last.set((c.contactIds as string[])[0], c.lastMessageAt as string);
    return { contacts: [...contacts, ...kept], last };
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
        <Show when={people}>
          <button type="button" aria-expanded={keeping()} onClick={() => setKeeping(!keeping())}>{KEEP_TITLE}</button>
        </Show>
      </div>
      <Show when={keeping() && people}>
        <KeepForm onCancel={() => setKeeping(false)} onSave={async (name, details) => {
          const made = await people!.create(personPatch(name, details));
          setKeeping(false);
          navigate(`/people/${encodeURIComponent(made.id)}`);
        }} />
      </Show>
      <Show when={!data.error()} fallback={<p class="connect-error">Could not load people. <button type="button" onClick={() => void data.refetch()}>Retry</button></p>}>
        <Show when={rows().length} fallback={<p class="connect-muted">No people yet. Connect with someone first.</p>}>
          <ul class="connect-list">
            <For each={rows()}>
              {(c) => (
                <li>
                  <a href={personPath(c)} data-person={(c.fingerprint ?? c.personId) as string}
                    onClick={(e) => { e.preventDefault(); navigate(personPath(c)); }}>
                    <span class="connect-list-title">{contactName(c)}</span>
                    <Show when={c.fingerprint}><span class="connect-muted connect-fingerprint">{groupedFingerprint(c.fingerprint as string)}</span></Show>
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

const personPath = (c: Rec) => `/people/${encodeURIComponent((c.fingerprint ?? c.personId) as string)}`;

// A person who isn't on ferngrove: a name and what the user wants to keep.
function KeepForm(props: { onSave: (name: string, details: ContactDetails) => Promise<void>; onCancel: () => void }) {
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  return (
    <form class="connect-form connect-panel" data-form="keep" aria-label={KEEP_TITLE} onSubmit={(e) => {
      e.preventDefault();
      const f = new FormData(e.currentTarget as HTMLFormElement);
      const name = String(f.get("name") ?? "").trim();
      if (!name) return setError(NAME_REQUIRED);
      const read = readDetails(Object.fromEntries([...f].map(([k, v]) => [k, String(v)])));
      if ("error" in read) return setError(read.error);
      setError(null);
      setBusy(true);
      void props.onSave(name, read.details).catch(() => setError("Could not keep these details. Try again.")).finally(() => setBusy(false));
    }}>
      <p class="connect-muted">{KEEP_HINT}</p>
      <label>Name <input ref={(el) => queueMicrotask(() => el.focus())} name="name" autocomplete="off" maxLength={500} /></label>
      <label>E-mail <input name="email" type="email" autocomplete="off" /></label>
      <label>Phone <input name="phone" type="tel" autocomplete="off" /></label>
      <label>Birthday <input name="birthday" placeholder="YYYY-MM-DD" /></label>
      <label>Notes <textarea name="notes" rows={3} /></label>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
      <div class="connect-row">
        <button type="submit" disabled={busy()}>Keep details</button>
        <button type="button" onClick={() => props.onCancel()}>Cancel</button>
      </div>
    </form>
  );
}
