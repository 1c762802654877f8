// The reading pane: one message as plain text, or several one below the
// other (a stack), each fetched in turn through the inbox's chain.
import { For, Show, createResource, type JSX } from "solid-js";
import type { MailMessage } from "./client";
import type { Inbox, Opened } from "./inbox";

export const NO_TEXT = "This message has no readable text.";
// A pile entry whose UID now holds another message (the server renumbered
// the mailbox): nothing of that other message is shown.
export const MOVED = "This message is no longer at its place in your inbox.";

export function trackersText(n: number): string {
  return n > 0 ? `Stopped ${n} ${n === 1 ? "tracker" : "trackers"} at the door` : "";
}

export type ActionsFor = (uid: number, message: MailMessage, text: () => HTMLElement | undefined) => JSX.Element;

function Message(props: { uid: number; message: MailMessage; actions?: ActionsFor; level?: 2 | 3 }) {
  let text: HTMLDivElement | undefined;
  const m = () => props.message;
  const when = () => (m().date ? new Date(m().date) : null);
  return (
    <>
      <header>
        {props.level === 3
          ? <h3 data-reading-subject>{m().subject.trim() || "(no subject)"}</h3>
          : <h2 data-reading-subject>{m().subject.trim() || "(no subject)"}</h2>}
        <p class="mail-muted">{m().from}{m().to ? " → " + m().to : ""}</p>
        <Show when={when() && !Number.isNaN(when()!.getTime())}><p class="mail-muted">{when()!.toLocaleString()}</p></Show>
        <Show when={m().trackersBlocked > 0}><p class="mail-trackers">{trackersText(m().trackersBlocked)}</p></Show>
      </header>
      {props.actions?.(props.uid, m(), () => text)}
      <Show when={m().text.trim()} fallback={<p class="mail-muted">{NO_TEXT}</p>}>
        <div class="mail-text" ref={text} data-reading-text>{m().text}</div>
      </Show>
    </>
  );
}

export default function Reading(props: { opened: Opened | null; onClose(): void; actions?: ActionsFor }) {
  return (
    <article class="mail-reading" aria-label="Message" data-reading>
      <Show when={props.opened} keyed fallback={<p class="mail-muted">Choose a message to read it.</p>}>
        {(v) => {
          if (v.kind === "loading") return <p class="mail-muted" role="status">Loading…</p>;
          if (v.kind === "error") return <p class="mail-error" role="alert">{v.message}</p>;
          return (
            <>
              <Message uid={v.uid} message={v.message} actions={props.actions} />
              <button type="button" class="mail-close" onClick={() => props.onClose()}>Close</button>
            </>
          );
        }}
      </Show>
    </article>
  );
}

export interface StackItem { uid: number; expectedKey?: string }

// One message of a stack: fetched through the chain; with an expected key
// (a pile entry) a message whose key differs is not shown.
function StackMessage(props: { inbox: Inbox; item: StackItem; same: (key: string, uid: number, m: MailMessage) => boolean; actions?: ActionsFor }) {
  const [message] = createResource(() => props.item, async (item) => {
    const m = await props.inbox.body(item.uid);
    return { m, moved: item.expectedKey !== undefined && !props.same(item.expectedKey, item.uid, m) };
  });
  return (
    <section class="mail-stack-item" data-stack-uid={props.item.uid}>
      <Show when={!message.loading} fallback={<p class="mail-muted" role="status">Loading…</p>}>
        <Show when={!message.error} fallback={<p class="mail-error" role="alert">{String((message.error as Error)?.message ?? message.error)}</p>}>
          <Show when={!message()?.moved} fallback={<p class="mail-muted" data-moved>{MOVED}</p>}>
            <Message uid={props.item.uid} message={message()!.m} actions={props.actions} level={3} />
          </Show>
        </Show>
      </Show>
    </section>
  );
}

export function Stack(props: {
  inbox: Inbox; title: string; items: StackItem[]; same: (key: string, uid: number, m: MailMessage) => boolean; actions?: ActionsFor; onClose(): void;
}) {
  return (
    <article class="mail-reading mail-stack" aria-label={props.title} data-stack>
      <header class="mail-stack-head">
        <h2>{props.title}</h2>
        <button type="button" class="mail-close" onClick={() => props.onClose()}>Close</button>
      </header>
      <For each={props.items}>{(item) => <StackMessage inbox={props.inbox} item={item} same={props.same} actions={props.actions} />}</For>
    </article>
  );
}
