// The chat list and one chat: bubbles, the typing line, the composer.
import { For, Match, Show, Switch, createEffect, createSignal, on, onCleanup } from "solid-js";
import { CalendarPlus, Image as ImageIcon, Phone as PhoneIcon, Smile } from "lucide-solid";
import { navigate } from "../../core/router/location";
import { relativeTime } from "../../core/relativeTime";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import { Formatted } from "./Formatted";
import { folds, typingLine } from "./format";
import { GROUP_AFTER, GroupBar } from "./Groups";
import { CallButtons, IncomingCall } from "./Calls";
import { callLine, endedCalls, readCallEvent } from "./callEvents";
import { keyedRows, reading } from "./reads";
import { memberName } from "./names";
import { EmojiPicker } from "./EmojiPicker";
import { MediaBody } from "./Media";
import { SharedEvent } from "./SharedEvent";
import { SharedFile } from "./SharedFile";
import { EventPicker } from "./EventPicker";
import { eventAt, type EventChoice } from "./eventShare";
import { invitationOf } from "../../core/planning/invitation";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { VoiceButton, type Recording } from "./Voice";
import { imageRefusal, NOT_AN_IMAGE } from "../../core/messaging/media";
import { QUICK_REACTIONS, useEmoji } from "./emoji";
import { ME, reactionsOf, type ReactionCount } from "./reactions";
import type { Rec } from "../../core/model/records";

export const NOT_SENT = "Message not sent. Your text is still in the box.";
export const CANNOT_TAKE = "This chat can't take messages";
export const IMAGE_NOT_SENT = "Image not sent. Try again.";
export const VOICE_NOT_SENT = "Voice message not sent. Try again.";
export const EVENT_NOT_SENT = "Event not shared. Try again.";
const TYPING_EVERY_MS = 3_000;

// An image's size in pixels, so its bubble keeps its place while it loads.
async function imageSize(file: Blob): Promise<{ width?: number; height?: number }> {
  try {
    const bitmap = await createImageBitmap(file);
    const size = { width: bitmap.width, height: bitmap.height };
    bitmap.close();
    return size;
  } catch {
    return {};
  }
}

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

// Under a bubble: its reactions (pressing one of them toggles the user's
// own), and "React" with the quick six and the full picker.
function Reactions(props: { reactions: ReactionCount[]; names: (who: string) => string; canReact: boolean; onToggle: (emoji: string, on: boolean) => void }) {
  const [choosing, setChoosing] = createSignal<"quick" | "all" | null>(null);
  let opener: HTMLButtonElement | undefined;
  const close = () => { setChoosing(null); opener?.focus(); };
  const pick = (emoji: string) => {
    const had = props.reactions.find((r) => r.emoji === emoji)?.mine ?? false;
    if (!had) props.onToggle(emoji, true);
    setChoosing(null);
  };
  return (
    <div class="connect-reactions">
      <For each={props.reactions}>
        {(r) => (
          <button type="button" class="connect-reaction" aria-pressed={r.mine} disabled={!props.canReact} data-reaction={r.emoji}
            title={r.who.map(props.names).join(", ")} onClick={() => props.onToggle(r.emoji, !r.mine)}>
            {r.emoji} <span>{r.who.length}</span>
          </button>
        )}
      </For>
      <Show when={props.canReact}>
        <button type="button" class="connect-link-button connect-react" ref={opener} aria-expanded={choosing() !== null}
          onClick={() => setChoosing(choosing() ? null : "quick")}>React</button>
      </Show>
      <Show when={choosing() === "quick"}>
        <div class="connect-quick" role="group" aria-label="Quick reactions" onKeyDown={(e) => { if (e.key === "Escape") close(); }}>
          <For each={QUICK_REACTIONS}>
            {(e) => <button type="button" class="connect-emoji" data-emoji={e} aria-label={e} onClick={() => { useEmoji(e); pick(e); }}>{e}</button>}
          </For>
          <button type="button" class="connect-link-button" onClick={() => setChoosing("all")}>More…</button>
        </div>
      </Show>
      <Show when={choosing() === "all"}>
        <EmojiPicker label="React with an emoji" onPick={pick} onClose={close} />
      </Show>
    </div>
  );
}

function Bubble(props: { rt: MessagingRuntime; message: Rec; author?: string; sender: string; onRetry: () => void; reactions: ReactionCount[]; names: (who: string) => string;
  canReact: boolean; onReact: (emoji: string, on: boolean) => void }) {
  const content = () => props.message.content as string;
  const [open, setOpen] = createSignal(false);
  const long = () => props.message.type === "text" && folds(content());
  const mine = () => props.message.direction === "sent";
  return (
    <li class="connect-bubble" classList={{ mine: mine(), failed: props.message.status === "failed", folded: long() && !open() }}
      data-message={props.message.id as string} data-status={props.message.status as string}>
      <Show when={props.author}><span class="connect-author">{props.author}</span></Show>
      <Switch fallback={<p>{content()}</p>}>
        <Match when={props.message.type === "text"}><Formatted text={content()} /></Match>
        <Match when={props.message.type === "event"}><SharedEvent message={props.message} sender={props.author ?? props.sender} /></Match>
        <Match when={props.message.type === "file"}><SharedFile message={props.message} sender={props.author ?? props.sender} /></Match>
        <Match when={props.message.type === "image" || props.message.type === "voice"}>
          <MediaBody rt={props.rt} type={props.message.type as string} content={content()} />
        </Match>
      </Switch>
      <Show when={long()}>
        <button type="button" class="connect-link-button" onClick={() => setOpen(!open())}>{open() ? "Show less" : "Show more"}</button>
      </Show>
      <Show when={props.message.status === "failed"}>
        <span class="connect-failed">Not sent · <button type="button" class="connect-link-button" onClick={() => props.onRetry()}>Retry</button></span>
      </Show>
      <Show when={props.message.status === "sending"}><span class="connect-muted">Sending…</span></Show>
      <Show when={props.message.status !== "sending" && props.message.status !== "failed" && (props.canReact || props.reactions.length)}>
        <Reactions reactions={props.reactions} names={props.names} canReact={props.canReact} onToggle={props.onReact} />
      </Show>
    </li>
  );
}

export function ChatPane(props: { rt: MessagingRuntime; revision: () => number; conversationId: string }) {
  const data = reading(() => [props.conversationId, props.revision()] as const, async ([id]) => {
    const conversation = await props.rt.read.conversation(id);
    if (!conversation) return null;
    const members = (conversation.contactIds as string[]) ?? [];
    const contacts = await Promise.all(members.map((fp) => props.rt.read.contact(fp)));
    const all = await props.rt.read.messages(id);
    // A call's "started" message stands in the chat as the call's line.
    const messages = all.filter((m) => !m.hidden || readCallEvent(m.content)?.event === "started");
    const ended = endedCalls(all);
    const reactions = reactionsOf(all);
    const group = conversation.type === "group";
    const title = group ? (conversation.groupName as string) || "Group" : (await names(props.rt, members)).join(", ");
    const revealed = group ? ((await props.rt.read.group(conversation.groupId as string))?.revealedMembers as Rec | undefined) : undefined;
    return { conversation, contacts, messages, reactions, title, revealed, all, ended };
  });
  const messages = keyedRows(() => data()?.messages, "id");
  const [draft, setDraft] = createSignal("");
  const [notice, setNotice] = createSignal<string | null>(null);
  const [sending, setSending] = createSignal(false);
  let list: HTMLOListElement | undefined;
  let box: HTMLTextAreaElement | undefined;
  let imageInput: HTMLInputElement | undefined;
  let emojiButton: HTMLButtonElement | undefined;
  const [picking, setPicking] = createSignal(false);
  const events = useOptionalWorkspace()?.services.planning?.events;
  let eventButton: HTMLButtonElement | undefined;
  const [pickingEvent, setPickingEvent] = createSignal(false);
  // An emoji goes where the caret is, and the caret after it.
  const insert = (emoji: string) => {
    const at = box?.selectionStart ?? draft().length;
    const end = box?.selectionEnd ?? at;
    setDraft(draft().slice(0, at) + emoji + draft().slice(end));
    setPicking(false);
    queueMicrotask(() => { box?.focus(); box?.setSelectionRange(at + emoji.length, at + emoji.length); });
  };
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
    return memberName(m.contactId, props.rt.fingerprint(), d.contacts.find((c) => c?.fingerprint === m.contactId), d.revealed);
  };

  const whoName = (who: string) => {
    const d = data();
    return who === ME ? "You" : memberName(who, props.rt.fingerprint(), d?.contacts.find((c) => c?.fingerprint === who), d?.revealed);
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

  // A refused file's sentence stays for 5 s (a wrong kind of file 4 s).
  let noticeTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(noticeTimer));
  const flash = (text: string, ms: number) => {
    setNotice(text);
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => setNotice((n) => (n === text ? null : n)), ms);
  };

  async function sendImage(file: File) {
    const refused = imageRefusal(file);
    if (refused) return flash(refused, refused === NOT_AN_IMAGE ? 4_000 : 5_000);
    setSending(true);
    setNotice(null);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const size = await imageSize(file);
      const r = await props.rt.sendMedia(props.conversationId, "image", bytes, { mime: file.type, ...size });
      if (r.status !== "sent") setNotice(IMAGE_NOT_SENT);
    } catch {
      setNotice(IMAGE_NOT_SENT);
    } finally {
      setSending(false);
    }
  }

  async function sendVoice(r: Recording) {
    setSending(true);
    setNotice(null);
    try {
      const sent = await props.rt.sendMedia(props.conversationId, "voice", r.bytes, {
        mime: r.mime, durationMs: r.durationMs, ...(r.transcript ? { transcript: r.transcript } : {}),
      });
      if (sent.status !== "sent") setNotice(VOICE_NOT_SENT);
    } catch {
      setNotice(VOICE_NOT_SENT);
    } finally {
      setSending(false);
    }
  }

  // The event goes as the invitation the event form sends, signed with
  // the name the user gives their links.
  async function shareEvent(c: EventChoice) {
    setPickingEvent(false);
    setSending(true);
    setNotice(null);
    try {
      const own = await props.rt.read.profile().catch(() => null);
      const name = [own?.firstName, own?.lastName].filter((x) => typeof x === "string" && x.trim()).join(" ").trim() || null;
      const r = await props.rt.send(props.conversationId, "event", JSON.stringify(invitationOf(eventAt(c.occurrence), name)));
      if (r.status !== "sent") setNotice(EVENT_NOT_SENT);
    } catch {
      setNotice(EVENT_NOT_SENT);
    } finally {
      setSending(false);
      eventButton?.focus();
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
            <Show when={d().conversation.type === "direct" || d().conversation.state === "active"}>
              <CallButtons rt={props.rt} conversation={d().conversation} title={d().title} />
            </Show>
            <Show when={d().conversation.type === "group"}>
              <GroupBar rt={props.rt} revision={props.revision} conversation={d().conversation} />
            </Show>
            <ol class="connect-messages" role="log" aria-live="polite" ref={list}>
              <For each={messages()}>
                {(m) => <Show when={readCallEvent(m.content)} fallback={<Bubble rt={props.rt} message={m} author={author(m)} sender={d().title} onRetry={() => void props.rt.retry(m.id as string).catch(() => undefined)}
                  reactions={d().reactions.get(m.id as string) ?? []} names={whoName} canReact={open()}
                  onReact={(emoji, on) => void props.rt.react(props.conversationId, m.id as string, emoji, on ? "add" : "remove").catch(() => undefined)} />}>
                  {(e) => (
                    <li class="connect-call-line" data-call-event={d().ended.get(e().roomId) ? "ended" : "started"}>
                      <PhoneIcon size={14} aria-hidden="true" />
                      <span>{callLine(e(), m.direction === "sent", d().ended.get(e().roomId))}</span>
                    </li>
                  )}
                </Show>}
              </For>
            </ol>
            <p class="connect-typing" aria-live="polite">{typing()}</p>
            <Show when={open()} fallback={<p class="connect-muted" data-closed="true">{GROUP_AFTER[d().conversation.state as string] ?? CANNOT_TAKE}</p>}>
              <Show when={d().conversation.type === "direct"}>
                <IncomingCall messages={d().all} name={d().title} />
              </Show>
              <form class="connect-composer" onSubmit={(e) => { e.preventDefault(); void send(); }}>
                <textarea ref={box} name="message" aria-label="Message" rows={2} placeholder="Write a message" value={draft()}
                  onInput={(e) => onInput(e.currentTarget.value)}
                  onKeyDown={(e) => { if (e.key === "Enter" && !e.shiftKey && !e.isComposing) { e.preventDefault(); void send(); } }} />
                <input ref={imageInput} type="file" accept="image/png,image/jpeg,image/gif,image/webp" hidden aria-hidden="true"
                  onChange={(e) => { const f = e.currentTarget.files?.[0]; e.currentTarget.value = ""; if (f) void sendImage(f); }} />
                <button type="button" aria-label="Send an image" title="Send an image" disabled={sending()} onClick={() => imageInput?.click()}><ImageIcon size={18} aria-hidden="true" /></button>
                <VoiceButton disabled={sending()} onRecorded={sendVoice} onError={(text) => flash(text, 5_000)} />
                <Show when={events}>
                  <button type="button" aria-label="Share an event" title="Share an event" aria-expanded={pickingEvent()} ref={eventButton} disabled={sending()}
                    onClick={() => { setPicking(false); setPickingEvent(!pickingEvent()); }}><CalendarPlus size={18} aria-hidden="true" /></button>
                </Show>
                <button type="button" aria-label="Insert an emoji" title="Insert an emoji" aria-expanded={picking()} ref={emojiButton} onClick={() => { setPickingEvent(false); setPicking(!picking()); }}><Smile size={18} aria-hidden="true" /></button>
                <button type="submit" disabled={sending() || !draft().trim()}>Send</button>
              </form>
              <Show when={picking()}>
                <EmojiPicker label="Insert an emoji" onPick={insert} onClose={() => { setPicking(false); emojiButton?.focus(); }} />
              </Show>
              <Show when={pickingEvent() && events}>
                <EventPicker events={events!} onPick={(c) => void shareEvent(c)} onClose={() => { setPickingEvent(false); eventButton?.focus(); }} />
              </Show>
              <Show when={notice()}><p class="connect-error" role="alert">{notice()}</p></Show>
            </Show>
          </section>
        )}
      </Show>
    </Show>
  );
}
