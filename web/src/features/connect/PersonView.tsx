// A person's page ("/people/:fingerprint"): who they are, their key's
// fingerprint and its comparison code, and what can be done with them. A
// person kept without connecting has the page of their person id, with
// what the user keeps about them.
import { For, Show, createSignal } from "solid-js";
import { reading } from "./reads";
import type { RouteViewProps } from "../../core/router/routes";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { directConversationId } from "../../core/messaging/runtime";
import { normalFingerprint } from "../../core/messaging/links";
import { base64ToBytes } from "../../platform/base64";
import { NotAvailable } from "../../ui/NotAvailable";
import { useMessaging } from "./useMessaging";
import { connectionLabel, contactName, groupedFingerprint } from "./names";
import { RELATIONSHIPS, detailsOf, linkHref, readDetails, type ContactDetails } from "./details";
import { KEPT_LABEL, NAME_REQUIRED, isKept, keptRow, personPatch } from "./keptPeople";
import type { PeopleService } from "../../core/workspace/planningService";
import "./connect.css";

export default function PersonView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime?.messaging) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  const people = runtime.services.planning?.people;
  if (!normalFingerprint(props.params.fingerprint ?? "") && people) return <KeptPerson people={people} id={props.params.fingerprint ?? ""} />;
  const view = useMessaging(runtime.messaging);
  const fingerprint = () => normalFingerprint(props.params.fingerprint ?? "") ?? "";
  const contact = reading(() => [view.runtime(), fingerprint(), view.revision()] as const,
    async ([rt, fp]) => (rt && fp ? rt.read.contact(fp) : null));
  const [renaming, setRenaming] = createSignal(false);
  const [confirmRemove, setConfirmRemove] = createSignal(false);
  const [code, setCode] = createSignal<string | null>(null);
  const [reporting, setReporting] = createSignal(false);
  const [editing, setEditing] = createSignal(false);
  const [reported, setReported] = createSignal(false);
  const [error, act] = actions(() => contact.refetch());
  return (
    <section class="connect connect-person" data-view-part="person">
      <BackToPeople />
      <Show when={contact() !== undefined} fallback={<p class="connect-muted">Loading…</p>}>
        <Show when={contact()} fallback={<><h1>Person</h1><p class="connect-empty">This person isn't among your contacts.</p></>}>
          {(c) => (
            <>
              <h1>{contactName(c())}</h1>
              <p class="connect-muted connect-fingerprint" aria-label="Key fingerprint">{groupedFingerprint(c().fingerprint as string)}</p>
              <p class="connect-muted">{connectionLabel(c())}</p>
              <div class="connect-row">
                <Show when={c().status === "connected" && !c().blocked}>
                  <button type="button" onClick={() => navigate(`/connect/${encodeURIComponent(directConversationId(c().fingerprint as string))}`)}>Message</button>
                </Show>
                <button type="button" onClick={() => setRenaming(!renaming())}>Rename</button>
                <button type="button" onClick={() => void act(() => view.runtime()!.setBlocked(c().fingerprint as string, !c().blocked))}>{c().blocked ? "Unblock" : "Block"}</button>
                <button type="button" aria-expanded={reporting()} onClick={() => setReporting(!reporting())}>Report…</button>
                <Show when={c().status !== "removed"}>
                  <Show when={confirmRemove()} fallback={<button type="button" onClick={() => setConfirmRemove(true)}>Remove Contact</button>}>
                    <button type="button" class="connect-danger" onClick={() => void act(async () => { await view.runtime()!.removeContact(c().fingerprint as string); setConfirmRemove(false); })}>Confirm Remove</button>
                  </Show>
                </Show>
                <button type="button" onClick={() => {
                  const key = c().publicKey as string;
                  setCode(key ? view.runtime()!.comparisonCode(base64ToBytes(key)) : null);
                }}>Compare codes</button>
              </div>
              <Show when={renaming()}>
                <form class="connect-form" onSubmit={(e) => {
                  e.preventDefault();
                  const name = ((e.currentTarget as HTMLFormElement).elements.namedItem("nickname") as HTMLInputElement).value;
                  void act(async () => { await view.runtime()!.rename(c().fingerprint as string, name); setRenaming(false); });
                }}>
                  <label>Name for this person <input name="nickname" value={(c().nickname as string) ?? ""} /></label>
                  <button type="submit">Save</button>
                </form>
              </Show>
              <Details contact={c()} editing={editing()} onEdit={setEditing}
                onSave={(details) => act(async () => { await view.runtime()!.setDetails(c().fingerprint as string, details as unknown as Record<string, unknown>); setEditing(false); })} />
              <Show when={reporting()}>
                <ReportForm name={contactName(c())} blocked={!!c().blocked} onCancel={() => setReporting(false)}
                  onSend={(reason, details, block) => act(async () => {
                    await view.runtime()!.report(c().fingerprint as string, reason, details, block);
                    setReporting(false);
                    setReported(true);
                  })} />
              </Show>
              <Show when={reported()}><p class="connect-notice" role="status">{REPORT_SENT}</p></Show>
              <Show when={code()}>
                <div class="connect-panel" data-compare="true">
                  <p>Compare this code with the one on their device. If every digit is the same, nobody stands between you.</p>
                  <p class="connect-code-digits">{code()}</p>
                  <button type="button" onClick={() => setCode(null)}>They match</button>
                </div>
              </Show>
              <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
            </>
          )}
        </Show>
      </Show>
    </section>
  );
}

const BackToPeople = () => (
  <p><a href="/connect?tab=contacts" onClick={(e) => { e.preventDefault(); navigate("/connect?tab=contacts"); }}>People</a></p>
);

// A page's actions: each clears the last error, runs, reads the person
// again, and shows what went wrong.
function actions(refetch: () => Promise<unknown>) {
  const [error, setError] = createSignal<string | null>(null);
  const act = async (work: () => Promise<void>) => {
    setError(null);
    try { await work(); await refetch(); } catch (e) { setError(e instanceof Error ? e.message : "Something went wrong. Try again."); }
  };
  return [error, act, setError] as const;
}

export const REPORT_REASONS = [
  { id: "spam", label: "Spam or scams" },
  { id: "harassment", label: "Harassment or threats" },
  { id: "impersonation", label: "Pretending to be someone else" },
  { id: "other", label: "Something else" },
] as const;
export const REPORT_SENT = "Thanks. Your report was sent.";

// What is reported: who, a reason and what the user chooses to add. The
// messages stay sealed; nothing of them goes with the report.
function ReportForm(props: { name: string; blocked: boolean; onSend: (reason: string, details: string, block: boolean) => Promise<void>; onCancel: () => void }) {
  const [busy, setBusy] = createSignal(false);
  return (
    <form class="connect-form connect-panel" data-form="report" onSubmit={(e) => {
      e.preventDefault();
      const f = e.currentTarget as HTMLFormElement;
      const reason = (f.elements.namedItem("reason") as RadioNodeList).value;
      const details = (f.elements.namedItem("details") as HTMLTextAreaElement).value;
      const block = !props.blocked && (f.elements.namedItem("block") as HTMLInputElement).checked;
      setBusy(true);
      void props.onSend(reason, details, block).finally(() => setBusy(false));
    }}>
      <h2>Report {props.name}</h2>
      <p class="connect-muted">Your chats stay end-to-end encrypted: the report says who and why, and only what you write below.</p>
      <fieldset class="connect-members">
        <legend>Why are you reporting them?</legend>
        <For each={REPORT_REASONS}>
          {(r, i) => <label class="connect-check"><input type="radio" name="reason" value={r.id} checked={i() === 0} /> {r.label}</label>}
        </For>
      </fieldset>
      <label>Anything to add (optional) <textarea name="details" rows={3} maxLength={1000} /></label>
      <Show when={!props.blocked}>
        <label class="connect-check"><input type="checkbox" name="block" checked /> Also block {props.name}</label>
      </Show>
      <div class="connect-row">
        <button type="submit" disabled={busy()}>Send report</button>
        <button type="button" onClick={() => props.onCancel()}>Cancel</button>
      </div>
    </form>
  );
}

// What the user keeps about this person: shown as links where they are
// addresses, and a form to change them.
// A kept person's details are those an address-book entry has: no work,
// links or relationship.
function Details(props: { contact: Record<string, unknown>; editing: boolean; onEdit: (on: boolean) => void; onSave: (d: ContactDetails) => Promise<void>; kept?: boolean }) {
  const d = () => detailsOf(props.contact);
  const [error, setError] = createSignal<string | null>(null);
  const empty = () => { const x = d(); return !x.email && !x.phone && !x.work && !x.birthday && !x.links.length && !x.notes; };
  return (
    <section class="connect-details" data-details="true" aria-label="Details">
      <Show when={!props.editing} fallback={
        <form class="connect-form" data-form="details" onSubmit={(e) => {
          e.preventDefault();
          const f = new FormData(e.currentTarget as HTMLFormElement);
          const read = readDetails(Object.fromEntries([...f].map(([k, v]) => [k, String(v)])));
          if ("error" in read) return setError(read.error);
          setError(null);
          void props.onSave(read.details);
        }}>
          <label>E-mail <input name="email" type="email" autocomplete="off" value={d().email} /></label>
          <label>Phone <input name="phone" type="tel" autocomplete="off" value={d().phone} /></label>
          <Show when={!props.kept}><label>Work <input name="work" value={d().work} /></label></Show>
          <label>Birthday <input name="birthday" placeholder="YYYY-MM-DD" value={d().birthday} /></label>
          <Show when={!props.kept}><label>Links (one a line) <textarea name="links" rows={2} value={d().links.join("\n")} /></label></Show>
          <label>Notes <textarea name="notes" rows={3} value={d().notes} /></label>
          <Show when={!props.kept}>
            <label>Relationship
              <select name="relationship" value={d().relationship}>
                <For each={RELATIONSHIPS}>{(r) => <option>{r}</option>}</For>
              </select>
            </label>
          </Show>
          <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
          <div class="connect-row">
            <button type="submit">Save details</button>
            <button type="button" onClick={() => { setError(null); props.onEdit(false); }}>Cancel</button>
          </div>
        </form>
      }>
        <Show when={!empty()} fallback={<p class="connect-muted">No details yet.</p>}>
          <dl class="connect-facts">
            <Show when={d().email}><dt>E-mail</dt><dd><a href={`mailto:${d().email}`}>{d().email}</a></dd></Show>
            <Show when={d().phone}><dt>Phone</dt><dd><a href={`tel:${d().phone.replace(/[^0-9+]/g, "")}`}>{d().phone}</a></dd></Show>
            <Show when={d().work}><dt>Work</dt><dd>{d().work}</dd></Show>
            <Show when={d().birthday}><dt>Birthday</dt><dd>{d().birthday}</dd></Show>
            <Show when={d().links.length}>
              <dt>Links</dt>
              <dd><For each={d().links}>{(l) => <Show when={linkHref(l)} fallback={<span>{l}</span>}>{(href) => <a href={href()} target="_blank" rel="noopener noreferrer">{l}</a>}</Show>}</For></dd>
            </Show>
            <Show when={d().notes}><dt>Notes</dt><dd class="connect-notes">{d().notes}</dd></Show>
          </dl>
        </Show>
        <Show when={!props.kept}><p class="connect-muted">Relationship: {d().relationship}</p></Show>
        <button type="button" onClick={() => props.onEdit(true)}>Edit details</button>
      </Show>
    </section>
  );
}

// Someone kept without connecting: their name and details, changed or
// removed here; nothing of it leaves the device's workspace.
function KeptPerson(props: { people: PeopleService; id: string }) {
  const person = reading(() => props.id, async (id) => {
    const p = await props.people.get(id);
    return p && isKept(p) ? p : null;
  });
  const [renaming, setRenaming] = createSignal(false);
  const [editing, setEditing] = createSignal(false);
  const [confirmRemove, setConfirmRemove] = createSignal(false);
  const [error, act, setError] = actions(() => person.refetch());
  return (
    <section class="connect connect-person" data-view-part="person">
      <BackToPeople />
      <Show when={person() !== undefined} fallback={<p class="connect-muted">Loading…</p>}>
        <Show when={person()} fallback={<><h1>Person</h1><p class="connect-empty">This person isn't among your people.</p></>}>
          {(p) => (
            <>
              <h1>{p().name || "Unknown"}</h1>
              <p class="connect-muted" data-kept="true">{KEPT_LABEL}</p>
              <div class="connect-row">
                <button type="button" onClick={() => setRenaming(!renaming())}>Rename</button>
                <Show when={confirmRemove()} fallback={<button type="button" onClick={() => setConfirmRemove(true)}>Remove</button>}>
                  <button type="button" class="connect-danger" onClick={() => void act(async () => {
                    await props.people.update(p().id, { removed: true });
                    navigate("/connect?tab=contacts");
                  })}>Confirm Remove</button>
                </Show>
              </div>
              <Show when={renaming()}>
                <form class="connect-form" onSubmit={(e) => {
                  e.preventDefault();
                  const name = ((e.currentTarget as HTMLFormElement).elements.namedItem("name") as HTMLInputElement).value.trim();
                  if (!name) return setError(NAME_REQUIRED);
                  void act(async () => { await props.people.update(p().id, { name }); setRenaming(false); });
                }}>
                  <label>Name <input name="name" maxLength={500} value={p().name ?? ""} /></label>
                  <button type="submit">Save</button>
                </form>
              </Show>
              <Details contact={keptRow(p())} editing={editing()} onEdit={setEditing} kept
                onSave={(details) => act(async () => {
                  const { name: _name, ...patch } = personPatch(p().name ?? "", details);
                  await props.people.update(p().id, patch);
                  setEditing(false);
                })} />
              <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
            </>
          )}
        </Show>
      </Show>
    </section>
  );
}
