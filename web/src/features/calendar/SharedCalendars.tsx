// Shared calendars in the side panel: each with its colour, whether it is
// shown, and what this account may do with it (the maintainer adds people,
// stops sharing or deletes it for everyone; the others leave it), and the
// dialogs of "New shared calendar" and a calendar's people.
import { For, Show, createResource, createSignal, onCleanup, onMount } from "solid-js";
import type { SharedCalendar } from "../../core/sharing/calendars";
import type { SharingHandle } from "../../core/sharing/open";
import type { MessagingHandle } from "../../core/messaging/open";
import type { Recipient } from "../../core/sharing/runtime";
import {
  NEW_SHARED_HINT, STILL_OPENING, deleteText, invitationLine, leaveText, newEventsText, stopSharingText,
} from "./sharedCalendars";

export const ROLE_LABELS: Record<string, string> = { maintainer: "Owner", editor: "Can edit", viewer: "View only" };
const COLORS = ["#228be6", "#40c057", "#fab005", "#fa5252", "#7950f2", "#15aabf"];

interface Person { fingerprint: string; name: string }

async function connected(messaging: MessagingHandle | undefined): Promise<Person[]> {
  const m = await messaging?.open();
  const all = m ? await m.read.contacts() : [];
  return all.filter((c) => c.status === "connected" && !c.blocked).map((c) => ({
    fingerprint: String(c.fingerprint), name: String(c.nickname || c.displayName || String(c.fingerprint).slice(0, 8)),
  }));
}

export interface SharedActions {
  ask(title: string, text: string, choices: [string, string][]): Promise<string | null>;
  say(text: string): void;
  reload(): void;
}

// What the panel's buttons do, with their questions and notices.
export function sharedControls(sharing: SharingHandle, a: SharedActions) {
  const failed = (what: string) => (e: unknown) => a.say(`${what}: ${e instanceof Error ? e.message : String(e)}`);
  const opening = (cal: SharedCalendar) => { if (!cal.source) { a.say(STILL_OPENING); return true; } return false; };
  async function leave(cal: SharedCalendar) {
    if ((await a.ask(`Leave ${cal.entry.name}?`, leaveText(cal.entry.name), [["leave", "Leave calendar"]])) !== "leave") return;
    await sharing.calendars.leave(cal.entry.scopeId).then(() => { a.say(`You left ${cal.entry.name}`); a.reload(); }, failed(`Could not leave ${cal.entry.name}`));
  }
  return {
    async create(input: { name: string; color: string; recipients: Recipient[] }) {
      const done = await sharing.calendars.create(input);
      a.say(invitationLine(done.name, done.failed));
      a.reload();
    },
    async add(cal: SharedCalendar, recipients: Recipient[]) {
      const { failed } = await sharing.calendars.addPeople(cal.entry.scopeId, recipients);
      a.say(invitationLine(cal.entry.name, failed));
    },
    async stop(cal: SharedCalendar) {
      if (opening(cal)) return;
      if ((await a.ask(`Stop sharing ${cal.entry.name}?`, stopSharingText(cal.entry.name), [["stop", "Stop sharing"]])) !== "stop") return;
      await sharing.calendars.stopSharing(cal.entry.scopeId).then((r) => { a.say(newEventsText(r.moved)); a.reload(); }, failed(`Could not stop sharing ${cal.entry.name}`));
    },
    // Deleting for everyone is the maintainer's; anyone else leaves.
    async remove(cal: SharedCalendar) {
      if (!cal.maintainer) return leave(cal);
      if ((await a.ask(`Delete ${cal.entry.name}?`, deleteText(cal.entry.name), [["delete", "Delete for everyone"]])) !== "delete") return;
      await sharing.calendars.deleteForEveryone(cal.entry.scopeId).then(() => { a.say(`${cal.entry.name} is deleted.`); a.reload(); },
        failed(`Could not delete ${cal.entry.name}`));
    },
    leave,
  };
}
export type SharedControls = ReturnType<typeof sharedControls>;

export function SharedCalendarList(props: {
  calendars: SharedCalendar[]; hidden: readonly string[]; toggle(id: string, shown: boolean): void;
  controls: SharedControls; newCalendar(): void; people(cal: SharedCalendar): void;
}) {
  return (
    <div class="cal-shared" data-shared-calendars>
      <For each={props.calendars}>{(cal) => (
        <div class="cal-source" data-shared={cal.entry.entityId}>
          <label class="cal-check"><input type="checkbox" checked={!props.hidden.includes(cal.entry.entityId)} disabled={!cal.source}
            onChange={(e) => props.toggle(cal.entry.entityId, e.currentTarget.checked)} />
            <i class="cal-swatch" style={{ background: cal.source?.color ?? "var(--fg-border, #ccc)" }} /> {cal.entry.name}
            <span class="cal-muted"> · {cal.source ? ROLE_LABELS[cal.entry.role] ?? cal.entry.role : "Opening…"}</span></label>
          <div class="cal-indent cal-shared-actions">
            <Show when={cal.maintainer} fallback={<button type="button" class="cal-link" onClick={() => void props.controls.leave(cal)}>Leave…</button>}>
              <button type="button" class="cal-link" onClick={() => props.people(cal)}>People…</button>
              <button type="button" class="cal-link" onClick={() => void props.controls.stop(cal)}>Stop sharing…</button>
              <button type="button" class="cal-link cal-danger" onClick={() => void props.controls.remove(cal)}>Delete…</button>
            </Show>
          </div>
        </div>
      )}</For>
      <button type="button" class="cal-link" data-new-shared onClick={() => props.newCalendar()} title={NEW_SHARED_HINT}>New shared calendar</button>
    </div>
  );
}

function PeoplePicker(props: { people: Person[]; picked: Record<string, string>; setPicked(p: Record<string, string>): void }) {
  return (
    <ul class="cal-share-people" aria-label="People to add">
      <For each={props.people}>{(c) => (
        <li>
          <label class="cal-check"><input type="checkbox" checked={c.fingerprint in props.picked} onChange={(e) => {
            const next = { ...props.picked };
            if (e.currentTarget.checked) next[c.fingerprint] = next[c.fingerprint] ?? "editor"; else delete next[c.fingerprint];
            props.setPicked(next);
          }} /> {c.name}</label>
          <select aria-label={`Role for ${c.name}`} value={props.picked[c.fingerprint] ?? "editor"}
            onChange={(e) => props.setPicked({ ...props.picked, [c.fingerprint]: e.currentTarget.value })}>
            <option value="editor">{ROLE_LABELS.editor}</option>
            <option value="viewer">{ROLE_LABELS.viewer}</option>
          </select>
        </li>
      )}</For>
    </ul>
  );
}

function Frame(props: { title: string; close(): void; children: unknown }) {
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); props.close(); } };
  onMount(() => window.addEventListener("keydown", onKey));
  onCleanup(() => window.removeEventListener("keydown", onKey));
  return (
    <div class="workspace-overlay cal-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.close(); }}>
      <div class="cal-dialog cal-share-dialog" role="dialog" aria-modal="true" aria-labelledby="cal-share-title" data-share-dialog>
        <h2 id="cal-share-title">{props.title}</h2>
        {props.children as never}
      </div>
    </div>
  );
}

const pickedList = (p: Record<string, string>): Recipient[] => Object.entries(p).map(([fingerprint, role]) => ({ fingerprint, role }));

export function NewSharedDialog(props: { messaging?: MessagingHandle; create(i: { name: string; color: string; recipients: Recipient[] }): Promise<void>; close(): void }) {
  const [people] = createResource(() => connected(props.messaging).catch(() => [] as Person[]));
  const [name, setName] = createSignal("");
  const [color, setColor] = createSignal(COLORS[0]);
  const [picked, setPicked] = createSignal<Record<string, string>>({});
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  let field: HTMLInputElement | undefined;
  onMount(() => field?.focus());
  const submit = async (e: Event) => {
    e.preventDefault();
    if (!name().trim()) { setError("Give the calendar a name."); field?.focus(); return; }
    setBusy(true);
    setError(null);
    try {
      await props.create({ name: name().trim(), color: color(), recipients: pickedList(picked()) });
      props.close();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Frame title="New shared calendar" close={props.close}>
      <form onSubmit={(e) => void submit(e)}>
        <p class="cal-muted">{NEW_SHARED_HINT}</p>
        <label class="cal-field"><span>Name</span><input ref={field} name="calendarName" value={name()} onInput={(e) => setName(e.currentTarget.value)} /></label>
        <fieldset class="cal-colors"><legend>Colour</legend>
          <For each={COLORS}>{(c) => (
            <button type="button" class="cal-color" aria-label={c} aria-pressed={color() === c} style={{ background: c }} onClick={() => setColor(c)} />
          )}</For>
        </fieldset>
        <h3>People</h3>
        <Show when={people()} fallback={<p class="cal-muted" role="status">Loading people…</p>}>
          <Show when={people()!.length} fallback={<p class="cal-muted">No people yet. Connect with someone first.</p>}>
            <PeoplePicker people={people()!} picked={picked()} setPicked={setPicked} />
          </Show>
        </Show>
        <Show when={error()}><p class="cal-error" role="alert">{error()}</p></Show>
        <div class="cal-actions">
          <span class="cal-spacer" />
          <button type="button" onClick={() => props.close()}>Cancel</button>
          <button type="submit" class="primary" disabled={busy()}>{busy() ? "Creating…" : "Create"}</button>
        </div>
      </form>
    </Frame>
  );
}

export function PeopleDialog(props: { cal: SharedCalendar; sharing: SharingHandle; messaging?: MessagingHandle; add(r: Recipient[]): Promise<void>; close(): void }) {
  const [data] = createResource(async () => {
    const [people, summary] = await Promise.all([connected(props.messaging).catch(() => [] as Person[]), props.sharing.calendars.members(props.cal.entry.scopeId)]);
    return { people, members: summary.members };
  });
  const [picked, setPicked] = createSignal<Record<string, string>>({});
  const [error, setError] = createSignal<string | null>(null);
  const nameOf = (fp: string | null) => data()?.people.find((p) => p.fingerprint === fp)?.name ?? (fp ? fp.slice(0, 8) : "Someone");
  const addable = () => (data()?.people ?? []).filter((p) => !(data()?.members ?? []).some((m) => m.fingerprint === p.fingerprint));
  return (
    <Frame title={`People in ${props.cal.entry.name}`} close={props.close}>
      <Show when={!data.error} fallback={<p class="cal-error" role="alert">Could not load the people of this calendar.</p>}>
        <Show when={data()} fallback={<p class="cal-muted" role="status">Loading people…</p>}>
          <ul class="cal-share-people" aria-label="People in this calendar">
            <For each={data()!.members}>{(m) => <li><span>{nameOf(m.fingerprint)}</span> <span class="cal-muted">{ROLE_LABELS[m.role] ?? m.role}</span></li>}</For>
          </ul>
          <h3>Add people</h3>
          <Show when={addable().length} fallback={<p class="cal-muted">{data()!.people.length ? "Everyone you know already has access." : "No people yet. Connect with someone first."}</p>}>
            <PeoplePicker people={addable()} picked={picked()} setPicked={setPicked} />
          </Show>
        </Show>
      </Show>
      <Show when={error()}><p class="cal-error" role="alert">{error()}</p></Show>
      <div class="cal-actions">
        <span class="cal-spacer" />
        <button type="button" onClick={() => props.close()}>Close</button>
        <button type="button" class="primary" disabled={!pickedList(picked()).length}
          onClick={() => void props.add(pickedList(picked())).then(() => props.close(), (e: unknown) => setError(e instanceof Error ? e.message : String(e)))}>Add people</button>
      </div>
    </Frame>
  );
}
