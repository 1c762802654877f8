// Sharing a list ("Share…") and its people ("People…"): the people in it
// with their roles (the maintainer changes a role or removes someone), and
// connected contacts to add, each with a role.
import { For, Show, createResource, createSignal } from "solid-js";
import { Dialog } from "./ListDialogs";

export interface Person {
  fingerprint: string;
  name: string;
}

export interface Member {
  fingerprint: string | null;
  role: string;
}

export interface ShareHost {
  // Connected contacts who could be added.
  contacts(): Promise<Person[]>;
  // The people in a shared list (none for a list not shared yet).
  members(): Promise<Member[]>;
  maintainer: boolean;
  add(recipients: { fingerprint: string; role: string }[]): Promise<void>;
  changeRole(fingerprint: string, role: string): Promise<void>;
  remove(fingerprint: string): Promise<void>;
}

export const ROLE_LABELS: Record<string, string> = { maintainer: "Owner", editor: "Can edit", viewer: "View only" };

export function ShareDialog(props: { title: string; submit: string; host: ShareHost; close: () => void }) {
  const [data, { refetch }] = createResource(async () => {
    const [contacts, members] = await Promise.all([props.host.contacts(), props.host.members()]);
    return { contacts, members };
  });
  const [picked, setPicked] = createSignal<Record<string, string>>({});
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const nameOf = (fp: string | null) => data()?.contacts.find((c) => c.fingerprint === fp)?.name ?? (fp ? fp.slice(0, 8) : "Someone");
  const addable = () => (data()?.contacts ?? []).filter((c) => !(data()?.members ?? []).some((m) => m.fingerprint === c.fingerprint));
  const act = async (work: () => Promise<void>) => {
    if (busy()) return;
    setBusy(true);
    setError(null);
    try { await work(); } catch (e) { setError(e instanceof Error ? e.message : String(e)); } finally { setBusy(false); }
  };
  const chosen = () => Object.entries(picked()).map(([fingerprint, role]) => ({ fingerprint, role }));

  return (
    <Dialog title={props.title} close={props.close}>
      <Show when={!data.error} fallback={<p role="alert" class="task-error">Could not load the people of this list. <button type="button" onClick={() => void refetch()}>Retry</button></p>}>
        <Show when={data()} fallback={<p class="task-muted" role="status">Loading people…</p>}>
          <Show when={data()!.members.length}>
            <h3 class="task-share-heading">In this list</h3>
            <ul class="task-share-people" role="list" aria-label="People in this list">
              <For each={data()!.members}>
                {(m) => (
                  <li>
                    <span>{nameOf(m.fingerprint)}</span>
                    <Show when={props.host.maintainer && m.role !== "maintainer" && m.fingerprint} fallback={<span class="task-muted">{ROLE_LABELS[m.role] ?? m.role}</span>}>
                      <select aria-label={`Role of ${nameOf(m.fingerprint)}`} value={m.role} disabled={busy()}
                        onChange={(e) => { const role = e.currentTarget.value; void act(async () => { await props.host.changeRole(m.fingerprint!, role); await refetch(); }); }}>
                        <option value="editor">{ROLE_LABELS.editor}</option>
                        <option value="viewer">{ROLE_LABELS.viewer}</option>
                      </select>
                      <button type="button" disabled={busy()} onClick={() => void act(async () => { await props.host.remove(m.fingerprint!); await refetch(); })}>Remove</button>
                    </Show>
                  </li>
                )}
              </For>
            </ul>
          </Show>
          <Show when={props.host.maintainer}>
            <h3 class="task-share-heading">Add people</h3>
            <Show when={addable().length} fallback={<p class="task-muted">{data()!.contacts.length ? "Everyone you know already has access." : "No people yet. Connect with someone first."}</p>}>
              <ul class="task-share-people" role="list" aria-label="People to add">
                <For each={addable()}>
                  {(c) => (
                    <li>
                      <label><input type="checkbox" checked={c.fingerprint in picked()} onChange={(e) => {
                        const on = e.currentTarget.checked;
                        setPicked((p) => { const next = { ...p }; if (on) next[c.fingerprint] = next[c.fingerprint] ?? "editor"; else delete next[c.fingerprint]; return next; });
                      }} /> {c.name}</label>
                      <select aria-label={`Role for ${c.name}`} value={picked()[c.fingerprint] ?? "editor"}
                        onChange={(e) => { const role = e.currentTarget.value; setPicked((p) => ({ ...p, [c.fingerprint]: role })); }}>
                        <option value="editor">{ROLE_LABELS.editor}</option>
                        <option value="viewer">{ROLE_LABELS.viewer}</option>
                      </select>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
          </Show>
        </Show>
      </Show>
      <Show when={error()}><p role="alert" class="task-error">{error()}</p></Show>
      <div class="task-dialog-actions">
        <button type="button" onClick={props.close}>Close</button>
        <Show when={props.host.maintainer}>
          <button type="button" class="primary" disabled={busy() || !chosen().length}
            onClick={() => void act(async () => { await props.host.add(chosen()); props.close(); })}>{props.submit}</button>
        </Show>
      </div>
    </Dialog>
  );
}
