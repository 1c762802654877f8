// Sharing a File or a folder: to work on together (the people in it with
// their roles; the owner changes a role or removes someone, and stops
// sharing, and adds connected contacts, each with a role), or as a copy
// sent to each chosen contact as it is now. Every editor and the Desk open
// this one dialog over a host of their own.
import { For, Show, createResource, createSignal, onCleanup, onMount } from "solid-js";
import {
  IDENTITY_NOT_READY, PEOPLE_GONE, RECIPIENTS_LOADING, sharingError, type ShareHost,
} from "../../core/collab/fileShare";
import "./share.css";

export type { ShareHost, SharePerson, ShareMember } from "../../core/collab/fileShare";

export const ROLE_LABELS: Record<string, string> = { owner: "Owner", editor: "Can edit", commenter: "Can comment", viewer: "Can view" };
const PICKABLE = ["editor", "commenter", "viewer"];

export function ShareDialog(props: { title: string; host: ShareHost; close: () => void }) {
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
    try { await work(); } catch (e) { setError(sharingError(e)); } finally { setBusy(false); }
  };
  const folder = () => props.host.kind === "folder";
  // Checked again as the share goes: the identity it is sent under, the
  // people already in (a share over a list still loading could invite
  // someone twice) and the chosen people still connected.
  const share = () => act(async () => {
    if (!(await props.host.identity())) throw new Refusal(IDENTITY_NOT_READY);
    if (data.loading) throw new Refusal(RECIPIENTS_LOADING);
    const now = new Set((await props.host.contacts()).map((c) => c.fingerprint));
    const gone = chosen().filter((c) => !now.has(c.fingerprint));
    if (gone.length) {
      setPicked((p) => { const next = { ...p }; for (const g of gone) delete next[g.fingerprint]; return next; });
      void refetch();
      throw new Refusal(PEOPLE_GONE);
    }
    await props.host.share(chosen());
    props.close();
  });
  const names = () => chosen().map((c) => data()?.contacts.find((p) => p.fingerprint === c.fingerprint)?.name ?? c.fingerprint.slice(0, 8)).join(", ");
  const roleOptions = () => <For each={PICKABLE}>{(r) => <option value={r}>{ROLE_LABELS[r]}</option>}</For>;

  return (
    <div class="workspace-overlay share-dialog-backdrop" onClick={(e) => { if (e.target === e.currentTarget) props.close(); }}>
      <div ref={box} class="share-dialog" role="dialog" aria-modal="true" aria-labelledby="share-dialog-title" data-dialog="share" data-share-kind={props.host.kind}>
        <h2 id="share-dialog-title">{folder() ? `Share folder with ${names() || "…"}` : `Share ${props.title}`}</h2>
        <Show when={folder()}><p class="share-muted">{`Every note in ${props.title} is shared to work on together. End-to-end encrypted: only the people listed can open them.`}</p></Show>
        <Show when={!folder()}>
        <fieldset class="share-way">
          <legend>Way of sharing</legend>
          <label><input type="radio" name="way" value="collaborate" checked={way() === "collaborate"} onChange={() => setWay("collaborate")} /> Collaborate</label>
          <p class="share-muted">Work on it together. End-to-end encrypted: only the people listed can open this {props.host.kind}</p>
          <Show when={props.host.copies}>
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
        <Show when={!data.error} fallback={<p role="alert" class="share-error">Could not load the people of this {props.host.kind}. <button type="button" onClick={() => void refetch()}>Retry</button></p>}>
          <Show when={data()} fallback={<p class="share-muted" role="status">Loading people…</p>}>
            <Show when={data()!.members.length}>
              <h3 class="share-heading">People with access</h3>
              <ul class="share-people" aria-label="People with access">
                <For each={data()!.members}>
                  {(m) => (
                    <li>
                      <span>{nameOf(m.fingerprint)}</span>
                      <Show when={props.host.owner && m.role !== "owner" && m.fingerprint} fallback={<span class="share-muted">{ROLE_LABELS[m.role] ?? m.role}</span>}>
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
              <h3 class="share-heading">Add people</h3>
              <Show when={addable().length} fallback={<p class="share-muted">{data()!.contacts.length ? "Everyone you know already has access." : "No people yet. Connect with someone first."}</p>}>
                <ul class="share-people" aria-label="People to add">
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
        <Show when={error()}><p role="alert" class="share-error">{error()}</p></Show>
        <div class="share-dialog-actions">
          <Show when={props.host.shared && props.host.owner}>
            <button type="button" class="danger" disabled={busy()} onClick={() => void act(async () => { await props.host.stopSharing(); props.close(); })}>Stop sharing</button>
          </Show>
          <Show when={props.host.shared && !props.host.owner}>
            <button type="button" class="danger" disabled={busy()} onClick={() => void act(async () => { await props.host.leave(); props.close(); })}>Leave</button>
          </Show>
          <button type="button" onClick={props.close}>Close</button>
          <Show when={props.host.owner && way() === "collaborate"}>
            <button type="button" class="primary" disabled={busy() || !chosen().length} onClick={() => void share()}>{folder() ? "Share folder" : "Share"}</button>
          </Show>
          <Show when={way() === "copy"}>
            <button type="button" class="primary" disabled={busy() || !copyTo().length} onClick={() => void sendCopy()}>{missed().length ? "Send again" : "Send a copy"}</button>
          </Show>
        </div>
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
