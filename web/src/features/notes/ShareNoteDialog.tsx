// Sharing a note: to work on together (the people in it with their roles;
// the owner changes a role or removes someone, and stops sharing, and adds
// connected contacts, each with a role), or as a copy sent to each chosen
// contact as it is now.
import { For, Show, createResource, createSignal, onCleanup, onMount } from "solid-js";

export interface SharePerson {
  fingerprint: string;
  name: string;
}

export interface ShareMember {
  fingerprint: string | null;
  role: string;
}

export interface NoteShareHost {
  contacts(): Promise<SharePerson[]>;
  members(): Promise<ShareMember[]>;
  // This account's fingerprint.
  self: string | null;
  owner: boolean;
  shared: boolean;
  share(recipients: { fingerprint: string; role: string }[]): Promise<void>;
  changeRole(fingerprint: string, role: string): Promise<void>;
  remove(fingerprint: string): Promise<void>;
  stopSharing(): Promise<void>;
  leave(): Promise<void>;
  // Sends a copy to each; answers the names of those it did not reach.
  sendCopy(recipients: SharePerson[]): Promise<string[]>;
}

export const ROLE_LABELS: Record<string, string> = { owner: "Owner", editor: "Can edit", commenter: "Can comment", viewer: "Can view" };
const PICKABLE = ["editor", "commenter", "viewer"];

export function ShareNoteDialog(props: { title: string; host: NoteShareHost; close: () => void }) {
  let box: HTMLDivElement | undefined;
  const before = document.activeElement as HTMLElement | null;
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape") { e.preventDefault(); props.close(); } };
  onMount(() => {
    window.addEventListener("keydown", onKey, true);
    (box?.querySelector("input, select, button") as HTMLElement | null)?.focus();
  });
  onCleanup(() => { window.removeEventListener("keydown", onKey, true); before?.focus?.(); });

  const [data, { refetch }] = createResource(async () => {
    const [contacts, members] = await Promise.all([props.host.contacts(), props.host.members()]);
    return { contacts, members };
  });
  const [picked, setPicked] = createSignal<Record<string, string>>({});
  const [way, setWay] = createSignal<"collaborate" | "copy">("collaborate");
  const [copyTo, setCopyTo] = createSignal<string[]>([]);
  const [missed, setMissed] = createSignal<string[]>([]);
  const [copied, setCopied] = createSignal(false);
  const sendCopy = () => act(async () => {
    const people = (data()?.contacts ?? []).filter((c) => copyTo().includes(c.fingerprint));
    setCopied(false);
    const left = await props.host.sendCopy(people);
    setMissed(left);
    // Who was reached is done; who was not stays chosen for "Send again".
    setCopyTo(people.filter((p) => left.includes(p.name)).map((p) => p.fingerprint));
    setCopied(left.length < people.length);
  });
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const nameOf = (fp: string | null) => fp && fp === props.host.self ? "You" : data()?.contacts.find((c) => c.fingerprint === fp)?.name ?? (fp ? fp.slice(0, 8) : "Someone");
  const addable = () => (data()?.contacts ?? []).filter((c) => !(data()?.members ?? []).some((m) => m.fingerprint === c.fingerprint));
  const chosen = () => Object.entries(picked()).map(([fingerprint, role]) => ({ fingerprint, role }));
  const act = async (work: () => Promise<void>) => {
    if (busy()) return;
    setBusy(true);
    setError(null);
    try { await work(); } catch (e) { setError(e instanceof Error ? e.message : String(e)); } finally { setBusy(false); }
  };
  const roleOptions = () => <For each={PICKABLE}>{(r) => <option value={r}>{ROLE_LABELS[r]}</option>}</For>;

  return (
    <div class="workspace-overlay note-dialog-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.close(); }}>
      <div ref={box} class="note-dialog" role="dialog" aria-modal="true" aria-labelledby="note-share-title" data-dialog="share-note">
        <h2 id="note-share-title">Share {props.title}</h2>
        <fieldset class="note-share-way">
          <legend>Way of sharing</legend>
          <label><input type="radio" name="way" value="collaborate" checked={way() === "collaborate"} onChange={() => setWay("collaborate")} /> Collaborate</label>
          <p class="note-muted">Work on it together. End-to-end encrypted: only the people listed can open this note</p>
          <label><input type="radio" name="way" value="copy" checked={way() === "copy"} onChange={() => setWay("copy")} /> Send a copy</label>
          <p class="note-muted">Sends a copy as it is now. Each person gets their own file; your later edits stay with you.</p>
        </fieldset>
        <Show when={way() === "copy"}>
          <Show when={data()} fallback={<p class="note-muted" role="status">Loading people…</p>}>
            <Show when={data()!.contacts.length} fallback={<p class="note-muted">No one to send to yet.</p>}>
              <ul class="note-share-people" aria-label="People to send a copy to">
                <For each={data()!.contacts}>
                  {(c) => (
                    <li><label><input type="checkbox" name="copy-to" checked={copyTo().includes(c.fingerprint)} onChange={(e) => {
                      const on = e.currentTarget.checked;
                      setCopyTo((list) => (on ? [...list, c.fingerprint] : list.filter((x) => x !== c.fingerprint)));
                    }} /> {c.name}</label></li>
                  )}
                </For>
              </ul>
            </Show>
          </Show>
          <For each={missed()}>{(name) => <p role="alert" class="note-error">{`Couldn't reach ${name}. Send again to retry.`}</p>}</For>
          <Show when={copied() && !missed().length}><p role="status" class="note-muted" data-copy-sent>The copy was sent.</p></Show>
        </Show>
        <Show when={way() === "collaborate"}>
        <Show when={!data.error} fallback={<p role="alert" class="note-error">Could not load the people of this note. <button type="button" onClick={() => void refetch()}>Retry</button></p>}>
          <Show when={data()} fallback={<p class="note-muted" role="status">Loading people…</p>}>
            <Show when={data()!.members.length}>
              <h3 class="note-share-heading">People with access</h3>
              <ul class="note-share-people" aria-label="People with access">
                <For each={data()!.members}>
                  {(m) => (
                    <li>
                      <span>{nameOf(m.fingerprint)}</span>
                      <Show when={props.host.owner && m.role !== "owner" && m.fingerprint} fallback={<span class="note-muted">{ROLE_LABELS[m.role] ?? m.role}</span>}>
                        <select aria-label={`Role of ${nameOf(m.fingerprint)}`} value={m.role} disabled={busy()}
                          onChange={(e) => { const role = e.currentTarget.value; void act(async () => { await props.host.changeRole(m.fingerprint!, role); await refetch(); }); }}>
                          {roleOptions()}
                        </select>
                        <button type="button" disabled={busy()} onClick={() => void act(async () => { await props.host.remove(m.fingerprint!); await refetch(); })}>Remove</button>
                      </Show>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <Show when={props.host.owner}>
              <h3 class="note-share-heading">Add people</h3>
              <Show when={addable().length} fallback={<p class="note-muted">{data()!.contacts.length ? "Everyone you know already has access." : "No people yet. Connect with someone first."}</p>}>
                <ul class="note-share-people" aria-label="People to add">
                  <For each={addable()}>
                    {(c) => (
                      <li>
                        <label><input type="checkbox" checked={c.fingerprint in picked()} onChange={(e) => {
                          const on = e.currentTarget.checked;
                          setPicked((p) => { const next = { ...p }; if (on) next[c.fingerprint] = next[c.fingerprint] ?? "editor"; else delete next[c.fingerprint]; return next; });
                        }} /> {c.name}</label>
                        <select aria-label={`Role for ${c.name}`} value={picked()[c.fingerprint] ?? "editor"}
                          onChange={(e) => { const role = e.currentTarget.value; setPicked((p) => ({ ...p, [c.fingerprint]: role })); }}>
                          {roleOptions()}
                        </select>
                      </li>
                    )}
                  </For>
                </ul>
              </Show>
            </Show>
          </Show>
        </Show>
        </Show>
        <Show when={error()}><p role="alert" class="note-error">{error()}</p></Show>
        <div class="note-dialog-actions">
          <Show when={props.host.shared && props.host.owner}>
            <button type="button" class="danger" disabled={busy()} onClick={() => void act(async () => { await props.host.stopSharing(); props.close(); })}>Stop sharing</button>
          </Show>
          <Show when={props.host.shared && !props.host.owner}>
            <button type="button" class="danger" disabled={busy()} onClick={() => void act(async () => { await props.host.leave(); props.close(); })}>Leave</button>
          </Show>
          <button type="button" onClick={props.close}>Close</button>
          <Show when={props.host.owner && way() === "collaborate"}>
            <button type="button" class="primary" disabled={busy() || !chosen().length}
              onClick={() => void act(async () => { await props.host.share(chosen()); props.close(); })}>Share</button>
          </Show>
          <Show when={way() === "copy"}>
            <button type="button" class="primary" disabled={busy() || !copyTo().length} onClick={() => void sendCopy()}>{missed().length ? "Send again" : "Send a copy"}</button>
          </Show>
        </div>
      </div>
    </div>
  );
}
