// Groups on the Connect screen: "New group" and, in a group's chat, its
// members with what the maker and the others may do.
import { For, Show, createMemo, createSignal } from "solid-js";
import { navigate } from "../../core/router/location";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { contactName, memberName } from "./names";
import { reading } from "./reads";
import type { Rec } from "../../core/model/records";

export const createLabel = (n: number) => `Create Group (${n} member${n === 1 ? "" : "s"})`;

export const REVEAL_QUESTION = "Show your name in this group?";
export const REVEAL_TEXT = "Members you aren't connected to will see your name instead of an anonymous one. This can't be undone.";

export const GROUP_AFTER: Record<string, string> = {
  left: "You left this group.",
  removed: "You were removed from this group.",
  ended: "This group has ended.",
};

const failure = (e: unknown) => (e instanceof Error && e.message && !e.message.startsWith("v2_") ? e.message : "Could not complete message operation");

export function NewGroupPanel(props: { rt: MessagingRuntime; revision: () => number }) {
  const contacts = reading(() => props.revision(), async () =>
    (await props.rt.read.contacts()).filter((c) => c.status === "connected" && !c.blocked));
  const [name, setName] = createSignal("");
  const [picked, setPicked] = createSignal<string[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const toggle = (fp: string, on: boolean) => setPicked((p) => (on ? [...p, fp] : p.filter((x) => x !== fp)));

  async function create() {
    if (busy()) return;
    setError(null);
    if (!name().trim()) return setError("Give the group a name.");
    if (!picked().length) return setError("Pick at least one person.");
    setBusy(true);
    try {
      const made = await props.rt.createGroup(name(), picked());
      navigate(`/connect/${encodeURIComponent(made.conversationId)}`);
    } catch (e) {
      setError(failure(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <section class="connect-panel" data-panel="group" aria-labelledby="connect-group-title">
      <h2 id="connect-group-title">New group</h2>
      <p class="connect-muted">Chat with several people at once</p>
      <form class="connect-form" onSubmit={(e) => { e.preventDefault(); void create(); }}>
        <label>Group name
          <input name="groupName" maxLength={100} value={name()} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <Show when={contacts()?.length} fallback={<p class="connect-muted">No people yet. Connect with someone first.</p>}>
          <fieldset class="connect-members">
            <legend>Members</legend>
            <For each={contacts()}>
              {(c) => (
                <label class="connect-check">
                  <input type="checkbox" name="member" value={c.fingerprint as string} checked={picked().includes(c.fingerprint as string)}
                    onChange={(e) => toggle(c.fingerprint as string, e.currentTarget.checked)} />
                  {contactName(c)}
                </label>
              )}
            </For>
          </fieldset>
        </Show>
        <button type="submit" disabled={busy()}>{createLabel(picked().length)}</button>
        <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
      </form>
    </section>
  );
}

// The members of a group, with Remove and Add for its maker, and Leave or
// End group.
export function GroupBar(props: { rt: MessagingRuntime; revision: () => number; conversation: Rec }) {
  const groupId = () => props.conversation.groupId as string;
  const data = reading(() => [groupId(), props.revision()] as const, async ([id]) => {
    const group = await props.rt.read.group(id);
    const members = (group?.memberFingerprints as string[] | undefined) ?? [];
    const contacts = await Promise.all(members.map((fp) => props.rt.read.contact(fp)));
    const all = (await props.rt.read.contacts()).filter((c) => c.status === "connected" && !c.blocked && !members.includes(c.fingerprint as string));
    return {
      group,
      members: members.map((fp, i) => ({ fingerprint: fp, name: memberName(fp, props.rt.fingerprint(), contacts[i], group?.revealedMembers as Rec) })),
      addable: all,
    };
  });
  const [error, setError] = createSignal<string | null>(null);
  const [adding, setAdding] = createSignal("");
  const own = () => props.rt.fingerprint();
  const maker = createMemo(() => data()?.group?.makerFingerprint === own());
  const active = () => props.conversation.state === "active";

  async function run(work: () => Promise<unknown>) {
    setError(null);
    try {
      const failed = await work();
      if (Array.isArray(failed) && failed.length) setError(`${failed.length} of the members didn't get the change yet.`);
    } catch (e) {
      setError(failure(e));
    }
  }
  const remove = async (m: { fingerprint: string; name: string }) => {
    if (await confirmInApp(`${m.name} stops getting this group's messages and can't send to it. What they already have stays with them.`, "Remove")) {
      await run(() => props.rt.removeFromGroup(groupId(), m.fingerprint));
    }
  };
  const leave = async () => {
    if (await confirmInApp("Leave this group? You'll stop getting its messages. What's already here stays on this device.", "Leave")) {
      await run(() => props.rt.leaveGroup(groupId()));
    }
  };
  const revealed = () => !!(data()?.group?.revealedMembers as Rec | undefined)?.[own() ?? ""];
  const reveal = async () => {
    if (await confirmInApp(`${REVEAL_QUESTION} ${REVEAL_TEXT}`, "Show my name")) {
      await run(async () => {
        if ((await props.rt.revealInGroup(groupId())) === "failed") throw new Error("Something went wrong. Try again.");
      });
    }
  };
  const end = async () => {
    if (await confirmInApp("End this group for everyone? Nobody can send to it any more. Everyone keeps what they already have.", "End group")) {
      await run(() => props.rt.endGroup(groupId()));
    }
  };

  return (
    <div class="connect-group" data-group={groupId()}>
      <ul class="connect-group-members" aria-label="Members">
        <For each={data()?.members}>
          {(m) => (
            <li data-member={m.fingerprint}>
              <span>{m.name}</span>
              <Show when={active() && maker() && m.fingerprint !== own()}>
                <button type="button" class="connect-link-button" onClick={() => void remove(m)} aria-label={`Remove ${m.name}`}>Remove</button>
              </Show>
            </li>
          )}
        </For>
      </ul>
      <Show when={active()}>
        <div class="connect-row">
          <Show when={maker() && data()?.addable.length}>
            <select aria-label="Add someone" value={adding()} onChange={(e) => setAdding(e.currentTarget.value)}>
              <option value="">Add someone…</option>
              <For each={data()?.addable}>{(c) => <option value={c.fingerprint as string}>{contactName(c)}</option>}</For>
            </select>
            <button type="button" disabled={!adding()} onClick={() => void run(async () => { const fp = adding(); setAdding(""); return props.rt.addToGroup(groupId(), [fp]); })}>Add</button>
          </Show>
          <Show when={!revealed() && data()}>
            <button type="button" data-reveal="offer" onClick={() => void reveal()}>{REVEAL_QUESTION}</button>
          </Show>
          <Show when={maker()} fallback={<button type="button" onClick={() => void leave()}>Leave group</button>}>
            <button type="button" class="connect-danger" onClick={() => void end()}>End group</button>
          </Show>
        </div>
      </Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
    </div>
  );
}
