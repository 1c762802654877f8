// The chat list and one chat: bubbles, the typing line, the composer.
import { For, Show, createEffect, createSignal, on, onCleanup } from "solid-js";
import { navigate } from "../../core/router/location";
import { relativeTime } from "../../core/relativeTime";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import { Formatted } from "./Formatted";
import { folds, typingLine } from "./format";
import { GROUP_AFTER, GroupBar } from "./Groups";
import { keyedRows, reading } from "./reads";
import { memberName } from "./names";

type Rec = Record<string, unknown>;

export const NOT_SENT = "Message not sent. Your text is still in the box.";
export const CANNOT_TAKE = "This chat can't take messages";
const TYPING_EVERY_MS = 3_000;

async function names(rt: MessagingRuntime, fingerprints: string[]) {
  const own = rt.fingerprint();
  return Promise.all(fingerprints.map(async (fp) => memberName(fp, own, await rt.read.contact(fp))));
}

export function ChatList(props: { rt: MessagingRuntime; revision: () => number; selected?: string }) {
  const read = reading(() => props.revision(), async () => {
    const list = await props.rt.read.conversations();
    return Promise.all(list.map(async (c) => ({
      id: c.id as string, unread: (c.unreadCount as number) || 0, preview: (c.lastMessagePreview as string | null) ?? "",
      at: c.lastMessageAt as string | null,
      title: c.type === "group" ? (c.groupName as string) || "Group" : (await names(props.rt, c.contactIds as string[])).join(", "),
    })));
  });
  const rows = keyedRows(read, "id");
  return (
    <nav class="connect-list" aria-label="Chats">
      <Show when={rows()?.length} fallback={<p class="connect-muted">No chats yet.</p>}>
        <ul>
          <For each={rows()}>
            {(c) => (
              <li>
                <a href={`/connect/${encodeURIComponent(c.id)}`} aria-current={props.selected === c.id ? "page" : undefined}
                  data-conversation={c.id} onClick={(e) => { e.preventDefault(); navigate(`/connect/${encodeURIComponent(c.id)}`); }}>
                  <span class="connect-list-title">{c.title}</span>
                  <Show when={c.unread > 0}><span class="connect-unread" aria-label={`${c.unread} unread`}>{c.unread}</span></Show>
                  <span class="connect-list-preview">{c.preview}</span>
                  <Show when={c.at}><span class="connect-muted connect-list-time">{relativeTime(c.at!, new Date())}</span></Show>
                </a>
              </li>
            )}
          </For>
        </ul>
      </Show>
    </nav>
  );
}

function Bubble(props: { message: Rec; author?: string; onRetry: () => void }) {
  const content = () => props.message.content as string;
  const [open, setOpen] = createSignal(false);
  const long = () => folds(content());
  const mine = () => props.message.direction === "sent";
  return (
    <li class="connect-bubble" classList={{ mine: mine(), failed: props.message.status === "failed", folded: long() && !open() }}
      data-message={props.message.id as string} data-status={props.message.status as string}>
      <Show when={props.author}><span class="connect-author">{props.author}</span></Show>
      <Show when={props.message.type === "text"} fallback={<p>{props.message.type === "image" ? "📷 Image" : props.message.type === "voice" ? "🎤 Voice message" : content()}</p>}>
        <Formatted text={content()} />
      </Show>
      <Show when={long()}>
        <button type="button" class="connect-link-button" onClick={() => setOpen(!open())}>{open() ? "Show less" : "Show more"}</button>
      </Show>
      <Show when={props.message.status === "failed"}>
        <span class="connect-failed">Not sent · <button type="button" class="connect-link-button" onClick={() => props.onRetry()}>Retry</button></span>
      </Show>
      <Show when={props.message.status === "sending"}><span class="connect-muted">Sending…</span></Show>
    </li>
  );
}

export function ChatPane(props: { rt: MessagingRuntime; revision: () => number; conversationId: string }) {
  const data = reading(() => [props.conversationId, props.revision()] as const, async ([id]) => {
    const conversation = await props.rt.read.conversation(id);
    if (!conversation) return null;
    const members = (conversation.contactIds as string[]) ?? [];
    const contacts = await Promise.all(members.map((fp) => props.rt.read.contact(fp)));
    const messages = (await props.rt.read.messages(id)).filter((m) => !m.hidden);
    const group = conversation.type === "group";
    const title = group ? (conversation.groupName as string) || "Group" : (await names(props.rt, members)).join(", ");
    return { conversation, contacts, messages, title };
  });
  const messages = keyedRows(() => data()?.messages, "id");
  const [draft, setDraft] = createSignal("");
  const [notice, setNotice] = createSignal<string | null>(null);
  const [sending, setSending] = createSignal(false);
  let list: HTMLOListElement | undefined;
  let lastTyping = 0;

  createEffect(on(() => messages()?.length, () => {
    queueMicrotask(() => list?.lastElementChild?.scrollIntoView?.({ block: "end" }));
    if (data()?.conversation.unreadCount) void props.rt.markRead(props.conversationId);
  }));

  // The typing line runs on its own clock: a signal lapses without news.
  const [now, setNow] = createSignal(Date.now());
  const clock = setInterval(() => setNow(Date.now()), 1_000);
  onCleanup(() => clearInterval(clock));
  const typing = () => {
    now();
    props.revision();
    const d = data();
    if (!d) return "";
    const who = props.rt.typingIn(d.conversation);
    return typingLine(who.map((fp) => memberName(fp, props.rt.fingerprint(), d.contacts.find((c) => c?.fingerprint === fp))));
  };

  // In a group, who wrote each received message.
  const author = (m: Rec) => {
    const d = data();
    if (d?.conversation.type !== "group" || m.direction === "sent" || typeof m.contactId !== "string") return undefined;
    return memberName(m.contactId, props.rt.fingerprint(), d.contacts.find((c) => c?.fingerprint === m.contactId));
  };

  const open = () => {
    const d = data();
    if (d?.conversation.type === "group") return d.conversation.state === "active";
    return !!d && d.conversation.state === "active" && d.contacts.length > 0 &&
      d.contacts.every((c) => c && c.status === "connected" && !c.blocked);
  };

  async function send() {
    const text = draft();
    if (!text.trim() || sending()) return;
    setSending(true);
    setNotice(null);
    try {
      const r = await props.rt.sendText(props.conversationId, text);
      if (r.status === "sent") setDraft("");
      else setNotice(NOT_SENT);
    } catch {
      setNotice(NOT_SENT);
    } finally {
      setSending(false);
    }
  }

  function onInput(value: string) {
    setDraft(value);
    const t = Date.now();
    if (value && t - lastTyping > TYPING_EVERY_MS) {
      lastTyping = t;
      void props.rt.sendTyping(props.conversationId).catch(() => undefined);
    }
  }

  return (
    <Show when={data() !== undefined} fallback={<p class="connect-muted">Loading…</p>}>
      <Show when={data()} fallback={<p class="connect-empty">This chat isn't on this device.</p>}>
        {(d) => (
          <section class="connect-chat" aria-label={d().title}>
            <header class="connect-chat-header">
              <h2>{d().title}</h2>
              <Show when={d().conversation.type === "direct" && d().contacts[0]}>
                <a href={`/people/${d().contacts[0]!.fingerprint as string}`} onClick={(e) => { e.preventDefault(); navigate(`/people/${d().contacts[0]!.fingerprint as string}`); }}>Details</a>
              </Show>
            </header>
            <Show when={d().conversation.type === "group"}>
              <GroupBar rt={props.rt} revision={props.revision} conversation={d().conversation} />
            </Show>
            <ol class="connect-messages" role="log" aria-live="polite" ref={list}>
              <For each={messages()}>
                {(m) => <Bubble message={m} author={author(m)} onRetry={() => void props.rt.retry(m.id as string).catch(() => undefined)} />}
              </For>
            </ol>
            <p class="connect-typing" aria-live="polite">{typing()}</p>
            <Show when={open()} fallback={<p class="connect-muted" data-closed="true">{GROUP_AFTER[d().conversation.state as string] ?? CANNOT_TAKE}</p>}>
              <form class="connect-composer" onSubmit={(e) => { e.preventDefault(); void send(); }}>
                <textarea name="message" aria-label="Message" rows={2} placeholder="Write a message" value={draft()}
                  onInput={(e) => onInput(e.currentTarget.value)}
                  onKeyDown={(e) => { if (e.key === "Enter" && !e.shiftKey && !e.isComposing) { e.preventDefault(); void send(); } }} />
                <button type="submit" disabled={sending() || !draft().trim()}>Send</button>
              </form>
              <Show when={notice()}><p class="connect-error" role="alert">{notice()}</p></Show>
            </Show>
          </section>
        )}
      </Show>
    </Show>
  );
}
