// Sharing a File, a folder or a task list: to work on together (the people
// in it with their roles; the owner changes a role or removes someone, and
// stops sharing, and adds connected contacts, each with a role), or, for a
// File, as a copy sent to each chosen contact as it is now. Every editor,
// the Desk and Tasks open this one dialog over a host of their own.
import { For, Show, Suspense, createResource, createSignal, onCleanup, onMount } from "solid-js";
import {
  IDENTITY_NOT_READY, PEOPLE_GONE, RECIPIENTS_LOADING, sharingError, type ShareHost, type SharePerson, type ShareMember, type ShareWay,
} from "../../core/collab/fileShare";
import type { Recipient } from "../../core/collab/runtime";
import "./share.css";

export type { ShareHost, SharePerson, ShareMember } from "../../core/collab/fileShare";

export const ROLE_LABELS: Record<string, string> = { owner: "Owner", editor: "Can edit", commenter: "Can comment", viewer: "Can view" };

// The roles a share knows: their labels, the ones the owner may give, and
// the owner's own (whose role nobody changes).
export interface ShareRoles {
  labels: Record<string, string>;
  pickable: readonly string[];
  owner: string;
}
export const FILE_ROLES: ShareRoles = { labels: ROLE_LABELS, pickable: ["editor", "commenter", "viewer"], owner: "owner" };

// What the dialog needs of whatever it shares; a File's host (ShareHost)
// has all of it, a task list's only the people and their changes.
export interface ShareDialogHost {
  kind: string;
  contacts(): Promise<SharePerson[]>;
  members(): Promise<ShareMember[]>;
  identity?(): Promise<string | null>;
  self?: string | null;
  owner: boolean;
  shared?: boolean;
  // The ways of sharing offered, first the one shown first; none: only to
  // work on together, without the choice.
  ways?: readonly ShareWay[];
  roles?: ShareRoles;
  share(recipients: Recipient[]): Promise<void>;
  changeRole(fingerprint: string, role: string): Promise<void>;
  remove(fingerprint: string): Promise<void>;
  stopSharing?(): Promise<void>;
  leave?(): Promise<void>;
  sendCopy?(recipients: SharePerson[]): Promise<string[]>;
  // A failure as the person reads it (by default the sharing texts' rule).
  errorText?(e: unknown): string;
}

export function ShareDialog(props: { title: string; heading?: string; submit?: string; host: ShareDialogHost | ShareHost; close: () => void }) {
  const host = props.host as ShareDialogHost;
  const roles = host.roles ?? FILE_ROLES;
  const ways = host.ways ?? [];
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
  const [way, setWay] = createSignal<ShareWay>(ways[0] ?? "collaborate");
  const [copyTo, setCopyTo] = createSignal<string[]>([]);
  const [missed, setMissed] = createSignal<string[]>([]);
  const [copied, setCopied] = createSignal(false);
  const sendCopy = () => act(async () => {
    const people = (data()?.contacts ?? []).filter((c) => copyTo().includes(c.fingerprint));
    setCopied(false);
    const left = await host.sendCopy!(people);
    setMissed(left);
    // Who was reached is done; who was not stays chosen for "Send again".
    setCopyTo(people.filter((p) => left.includes(p.name)).map((p) => p.fingerprint));
    setCopied(left.length < people.length);
  });
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const nameOf = (fp: string | null) => fp && fp === host.self ? "You" : data()?.contacts.find((c) => c.fingerprint === fp)?.name ?? (fp ? fp.slice(0, 8) : "Someone");
  const addable = () => (data()?.contacts ?? []).filter((c) => !(data()?.members ?? []).some((m) => m.fingerprint === c.fingerprint));
  const chosen = () => Object.entries(picked()).map(([fingerprint, role]) => ({ fingerprint, role }));
  const act = async (work: () => Promise<void>) => {
    if (busy()) return;
    setBusy(true);
    setError(null);
    try { await work(); } catch (e) { setError((host.errorText ?? sharingError)(e)); } finally { setBusy(false); }
  };
  const folder = () => host.kind === "folder";
  // Checked again as the share goes: the identity it is sent under, the
  // people already in (a share over a list still loading could invite
  // someone twice) and the chosen people still connected.
  const share = () => act(async () => {
    if (host.identity && !(await host.identity())) throw new Refusal(IDENTITY_NOT_READY);
    if (data.loading) throw new Refusal(RECIPIENTS_LOADING);
    const now = new Set((await host.contacts()).map((c) => c.fingerprint));
    const gone = chosen().filter((c) => !now.has(c.fingerprint));
    if (gone.length) {
      setPicked((p) => { const next = { ...p }; for (const g of gone) delete next[g.fingerprint]; return next; });
      void refetch();
      throw new Refusal(PEOPLE_GONE);
    }
    await host.share(chosen());
    props.close();
  });
  const names = () => chosen().map((c) => data()?.contacts.find((p) => p.fingerprint === c.fingerprint)?.name ?? c.fingerprint.slice(0, 8)).join(", ");
  const roleOptions = () => <For each={roles.pickable}>{(r) => <option value={r}>{roles.labels[r] ?? r}</option>}</For>;
  const firstRole = roles.pickable[0] ?? "editor";

  return (
    <div class="workspace-overlay share-dialog-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.close(); }}>
      <div ref={box} class="share-dialog" role="dialog" aria-modal="true" aria-labelledby="share-dialog-title" data-dialog="share" data-share-kind={host.kind}>
        {/* The people load inside the dialog: the screen behind it stays. */}
        <Suspense fallback={<><h2 id="share-dialog-title">{props.heading ?? `Share ${props.title}`}</h2><p class="share-muted" role="status">Loading people…</p></>}>
        <h2 id="share-dialog-title">{props.heading ?? (folder() ? `Share folder with ${names() || "…"}` : `Share ${props.title}`)}</h2>
        <Show when={folder()}><p class="share-muted">{`Every note in ${props.title} is shared to work on together. End-to-end encrypted: only the people listed can open them.`}</p></Show>
        <Show when={ways.length}>
        <fieldset class="share-way">
          <legend>Way of sharing</legend>
          <Show when={ways.includes("collaborate")}>
            <label><input type="radio" name="way" value="collaborate" checked={way() === "collaborate"} onChange={() => setWay("collaborate")} /> Collaborate</label>
            <p class="share-muted">Work on it together. End-to-end encrypted: only the people listed can open this {host.kind}</p>
          </Show>
          <Show when={ways.includes("copy")}>
            <label><input type="radio" name="way" value="copy" checked={way() === "copy"} onChange={() => setWay("copy")} /> Send a copy</label>
            <p class="share-muted">Sends a copy as it is now. Each person gets their own file; your later edits stay with you.</p>
          </Show>
        </fieldset>
        </Show>
        <Show when={way() === "copy"}>
          <Show when={data()} fallback={<p class="share-muted" role="status">Loading people…</p>}>
            <Show when={data()!.contacts.length} fallback={<p class="share-muted">No one to send to yet.</p>}>
              <ul class="share-people" aria-label="People to send a copy to">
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
          <For each={missed()}>{(name) => <p role="alert" class="share-error">{`Couldn't reach ${name}. Send again to retry.`}</p>}</For>
          <Show when={copied() && !missed().length}><p role="status" class="share-muted" data-copy-sent>The copy was sent.</p></Show>
        </Show>
        <Show when={way() === "collaborate"}>
        <Show when={!data.error} fallback={<p role="alert" class="share-error">Could not load the people of this {host.kind}. <button type="button" onClick={() => void refetch()}>Retry</button></p>}>
          <Show when={data()} fallback={<p class="share-muted" role="status">Loading people…</p>}>
            <Show when={data()!.members.length}>
              <h3 class="share-heading">People with access</h3>
              <ul class="share-people" aria-label="People with access">
                <For each={data()!.members}>
                  {(m) => (
                    <li>
                      <span>{nameOf(m.fingerprint)}</span>
                      <Show when={host.owner && m.role !== roles.owner && m.fingerprint} fallback={<span class="share-muted">{roles.labels[m.role] ?? m.role}</span>}>
                        <select aria-label={`Role of ${nameOf(m.fingerprint)}`} value={m.role} disabled={busy()}
                          onChange={(e) => { const role = e.currentTarget.value; void act(async () => { await host.changeRole(m.fingerprint!, role); await refetch(); }); }}>
                          {roleOptions()}
                        </select>
                        <button type="button" disabled={busy()} onClick={() => void act(async () => { await host.remove(m.fingerprint!); await refetch(); })}>Remove</button>
                      </Show>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <Show when={host.owner}>
              <h3 class="share-heading">Add people</h3>
              <Show when={addable().length} fallback={<p class="share-muted">{data()!.contacts.length ? "Everyone you know already has access." : "No people yet. Connect with someone first."}</p>}>
                <ul class="share-people" aria-label="People to add">
                  <For each={addable()}>
                    {(c) => (
                      <li>
                        <label><input type="checkbox" checked={c.fingerprint in picked()} onChange={(e) => {
                          const on = e.currentTarget.checked;
                          setPicked((p) => { const next = { ...p }; if (on) next[c.fingerprint] = next[c.fingerprint] ?? firstRole; else delete next[c.fingerprint]; return next; });
                        }} /> {c.name}</label>
                        <select aria-label={`Role for ${c.name}`} value={picked()[c.fingerprint] ?? firstRole}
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
        <Show when={error()}><p role="alert" class="share-error">{error()}</p></Show>
        <div class="share-dialog-actions">
          <Show when={host.shared && host.owner && host.stopSharing}>
            <button type="button" class="danger" disabled={busy()} onClick={() => void act(async () => { await host.stopSharing!(); props.close(); })}>Stop sharing</button>
          </Show>
          <Show when={host.shared && !host.owner && host.leave}>
            <button type="button" class="danger" disabled={busy()} onClick={() => void act(async () => { await host.leave!(); props.close(); })}>Leave</button>
          </Show>
          <button type="button" onClick={props.close}>Close</button>
          <Show when={host.owner && way() === "collaborate"}>
            <button type="button" class="primary" disabled={busy() || !chosen().length} onClick={() => void share()}>{props.submit ?? (folder() ? "Share folder" : "Share")}</button>
          </Show>
          <Show when={way() === "copy"}>
            <button type="button" class="primary" disabled={busy() || !copyTo().length} onClick={() => void sendCopy()}>{missed().length ? "Send again" : "Send a copy"}</button>
          </Show>
        </div>
        </Suspense>
      </div>
    </div>
  );
}

class Refusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CollabFailure";
  }
}
