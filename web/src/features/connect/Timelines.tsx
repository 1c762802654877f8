// The Timelines tab: the composer with its cap, and the feed of one's own
// posts and those of connected people, newest first, with likes and
// comments under each post's policy. The feed is read again while the tab
// is open (the runtime's ticks bring what is new).
import { For, Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import { Heart, ImagePlus } from "lucide-solid";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import type { Attachment, FeedPost, NewAttachment } from "../../core/messaging/timeline";
import {
  CAP_TITLE, COMMENT_STYLES, COMMENT_WHO, DEFAULT_POLICY, LOCKED_TEXTS, commentRefusal, nextPostText, readPolicy,
  type CommentStyle, type CommentWho,
} from "../../core/messaging/timelineModel";
import { relativeTime } from "../../core/relativeTime";
import { navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { keyedRows, reading } from "./reads";
import { memberName } from "./names";
import type { Rec } from "../../core/model/records";

export const EMPTY_FEED = "No posts yet. What you and the people you're connected with post shows here.";
export const IMAGE_SAVED = "Image saved on this device; cloud upload is still pending.";
export const COPY_SAVED = "Copy saved on this device; some media is still local-only.";
const MAX_INDENT = 4;

const message = (e: unknown) => (e instanceof Error && e.message ? e.message : "Something went wrong. Try again.");
const isImage = (a: Attachment) => a.mime.startsWith("image/");

export function Timelines(props: { rt: MessagingRuntime; revision: () => number }) {
  const [now, setNow] = createSignal(Date.now());
  onMount(() => {
    const off = props.rt.timeline.watch();
    void props.rt.timeline.refresh().catch(() => undefined);
    const clock = setInterval(() => setNow(Date.now()), 15_000);
    onCleanup(() => { off(); clearInterval(clock); });
  });
  const feed = reading(() => props.revision(), async () => {
    const [posts, contacts] = await Promise.all([props.rt.timeline.feed(), props.rt.read.contacts()]);
    const byFp = new Map(contacts.map((c) => [c.fingerprint as string, c]));
    const own = props.rt.fingerprint();
    return { posts, name: (fp: string) => memberName(fp, own, byFp.get(fp) ?? null) };
  });
  const rows = keyedRows(() => feed()?.posts.map((p) => ({ ...p, id: p.post.id as string })), "id");
  // The wait shown counts from when the slot was read, then on the clock.
  const slot = reading(() => props.revision(), async () => {
    const at = await props.rt.timeline.nextSlot();
    setNow(Date.now());
    return at;
  });
  const name = (fp: string) => feed()?.name(fp) ?? fp.slice(0, 8);
  return (
    <div class="connect-timelines" data-view-part="timelines">
      <Composer rt={props.rt} nextSlot={slot() ?? null} now={now()} onPosted={() => void slot.refetch()} />
      <Show when={feed.error()}>
        <p class="connect-error" role="alert">Could not load the timeline. <button type="button" class="connect-link-button" onClick={() => void feed.refetch()}>Retry</button></p>
      </Show>
      <Show when={feed()} fallback={<p class="connect-muted" aria-busy="true">Loading…</p>}>
        <Show when={rows()?.length} fallback={<p class="connect-empty" data-empty="timelines">{EMPTY_FEED}</p>}>
          <ol class="connect-feed" aria-label="Timeline">
            <For each={rows()}>{(p) => <li><Post rt={props.rt} item={p} name={name} now={now()} /></li>}</For>
          </ol>
        </Show>
      </Show>
    </div>
  );
}

function Composer(props: { rt: MessagingRuntime; nextSlot: number | null; now: number; onPosted: () => void }) {
  const [caption, setCaption] = createSignal("");
  const [files, setFiles] = createSignal<File[]>([]);
  const [who, setWho] = createSignal<CommentWho>(DEFAULT_POLICY.who);
  const [style, setStyle] = createSignal<CommentStyle>(DEFAULT_POLICY.style);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  let picker: HTMLInputElement | undefined;
  const capped = () => props.nextSlot !== null && props.nextSlot > props.now;
  const locked = () => props.rt.timeline.locked();
  const label = () => (capped() ? nextPostText(props.nextSlot!, props.now) : busy() ? "Posting…" : "Post");
  async function submit(e: Event) {
    e.preventDefault();
    if (busy() || capped() || locked()) return;
    setBusy(true);
    setError(null);
    try {
      const attachments: NewAttachment[] = await Promise.all(files().map(async (f) => ({ bytes: new Uint8Array(await f.arrayBuffer()), mime: f.type, name: f.name })));
      await props.rt.timeline.publish({ caption: caption(), attachments, commentPolicy: { who: who(), style: style() } });
      setCaption("");
      setFiles([]);
      if (picker) picker.value = "";
    } catch (err) {
      setError(message(err));
    } finally {
      setBusy(false);
      props.onPosted();
    }
  }
  return (
    <form class="connect-form connect-post-form" data-form="post" onSubmit={submit} aria-label="New post">
      <label class="connect-wide">
        <span>New post</span>
        <textarea name="caption" rows={3} maxLength={2000} placeholder="Share something with the people you're connected with"
          value={caption()} onInput={(e) => setCaption(e.currentTarget.value)}
          onKeyDown={(e) => { if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) void submit(e); }} />
      </label>
      <Show when={files().length}>
        <ul class="connect-chips" aria-label="Attached files">
          <For each={files()}>
            {(f) => (
              <li>{f.name} <button type="button" class="connect-link-button" aria-label={`Remove ${f.name}`}
                onClick={() => setFiles(files().filter((x) => x !== f))}>Remove</button></li>
            )}
          </For>
        </ul>
      </Show>
      <div class="connect-row">
        <input ref={picker} type="file" name="attachments" multiple hidden
          onChange={(e) => setFiles([...files(), ...Array.from(e.currentTarget.files ?? [])].slice(0, 4))} />
        <button type="button" onClick={() => picker?.click()} disabled={files().length >= 4}><ImagePlus size={16} aria-hidden="true" /> Photos or files</button>
        <label class="connect-inline">
          <span>Who can comment</span>
          <select name="who" value={who()} onChange={(e) => setWho(e.currentTarget.value as CommentWho)}>
            <For each={COMMENT_WHO}>{(w) => <option value={w.id}>{w.label}</option>}</For>
          </select>
        </label>
        <Show when={who() !== "nobody"}>
          <label class="connect-inline">
            <span>Comments</span>
            <select name="style" value={style()} onChange={(e) => setStyle(e.currentTarget.value as CommentStyle)}>
              <For each={COMMENT_STYLES}>{(s) => <option value={s.id}>{s.label}</option>}</For>
            </select>
          </label>
        </Show>
        <button type="submit" data-post-button disabled={busy() || capped() || locked()}
          title={capped() ? CAP_TITLE : locked() ? LOCKED_TEXTS.post : undefined}>{label()}</button>
      </div>
      <Show when={locked()}><p class="connect-muted" role="status">{LOCKED_TEXTS.post}</p></Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
    </form>
  );
}

function Post(props: { rt: MessagingRuntime; item: FeedPost; name: (fp: string) => string; now: number }) {
  const post = () => props.item.post;
  const owner = () => post().owner as string;
  const mine = () => owner() === props.rt.fingerprint();
  const policy = () => readPolicy(post().commentPolicy) ?? DEFAULT_POLICY;
  const attachments = () => (post().attachments as Attachment[] | undefined) ?? [];
  const [error, setError] = createSignal<string | null>(null);
  const [notice, setNotice] = createSignal<{ text: string; fileId: string } | null>(null);
  const [showLikers, setShowLikers] = createSignal(false);
  const [replyTo, setReplyTo] = createSignal<string | null>(null);
  const locked = () => props.rt.timeline.locked();
  const workspace = useOptionalWorkspace();
  const act = async (work: () => Promise<unknown>) => {
    setError(null);
    try { await work(); } catch (e) { setError(message(e)); }
  };
  const depthOf = createMemo(() => {
    const byId = new Map(props.item.comments.map((c) => [c.id as string, c]));
    const depth = new Map<string, number>();
    const of = (id: string, guard = 0): number => {
      if (depth.has(id)) return depth.get(id)!;
      const parent = byId.get(id)?.parentId as string | null | undefined;
      const d = parent && byId.has(parent) && guard < 64 ? of(parent, guard + 1) + 1 : 0;
      depth.set(id, d);
      return d;
    };
    return of;
  });
  // Threads in reading order: each comment followed by its replies.
  const ordered = createMemo(() => {
    const children = new Map<string | null, Rec[]>();
    for (const c of props.item.comments) {
      const parent = (c.parentId as string | null) ?? null;
      const key = parent && props.item.comments.some((x) => x.id === parent) ? parent : null;
      children.set(key, [...(children.get(key) ?? []), c]);
    }
    const out: Rec[] = [];
    const walk = (id: string | null, guard = 0) => {
      for (const c of children.get(id) ?? []) { out.push(c); if (guard < 64) walk(c.id as string, guard + 1); }
    };
    walk(null);
    return out;
  });
  const canReplyTo = (c: Rec) => !c.retracted && commentRefusal(policy(), depthOf()(c.id as string) + 1) === null;
  const commentsOpen = () => policy().who !== "nobody";

  async function saveCopy() {
    const services = workspace?.services;
    if (!services) return setError("Saving a copy needs an open workspace.");
    const images = attachments().filter(isImage);
    await act(async () => {
      const caption = String(post().caption ?? "");
      const title = caption.split("\n")[0].slice(0, 80) || `Photo from ${props.name(owner())}`;
      const fileId = globalThis.crypto.randomUUID();
      const lines: string[] = [];
      for (const a of images) {
        const blob = await props.rt.timeline.attachment(a);
        const mediaId = await services.media.put({ bytes: new Uint8Array(await blob.arrayBuffer()), mediaType: a.mime, fileId });
        lines.push(`![${a.name.replace(/[[\]]/g, "")}](fg-local://${mediaId})`);
      }
      await services.files.create({ id: fileId, title, titleLocked: true, content: [...lines, "", caption].join("\n").trim() + "\n" });
      await services.index.notifyMutation("note", fileId).catch(() => undefined);
      setNotice({ text: images.length === 1 ? IMAGE_SAVED : COPY_SAVED, fileId });
    });
  }

  return (
    <article class="connect-post" data-post={post().id as string} aria-label={`Post by ${props.name(owner())}`}>
      <header class="connect-post-header">
        <span class="connect-author">{props.name(owner())}</span>
        <time class="connect-muted" dateTime={String(post().postedAt)}>{relativeTime(post().postedAt, new Date(props.now))}</time>
      </header>
      <Show when={post().caption}><p class="connect-caption">{String(post().caption)}</p></Show>
      <Show when={attachments().length}>
        <div class="connect-post-media">
          <For each={attachments()}>{(a) => <PostAttachment rt={props.rt} attachment={a} />}</For>
        </div>
      </Show>
      <div class="connect-row connect-post-actions">
        <button type="button" data-like aria-pressed={props.item.likedByMe} disabled={locked()} title={locked() ? LOCKED_TEXTS.like : undefined}
          onClick={() => void act(() => props.rt.timeline.toggleLike(post().id as string))}>
          <Heart size={14} aria-hidden="true" /> {props.item.likedByMe ? "Unlike" : "Like"}
        </button>
        <span class="connect-muted" data-like-count>{props.item.likers.length === 1 ? "1 like" : `${props.item.likers.length} likes`}</span>
        <Show when={props.item.likers.length}>
          <button type="button" class="connect-link-button" aria-expanded={showLikers()} onClick={() => setShowLikers(!showLikers())}>See who liked</button>
        </Show>
        <Show when={attachments().some(isImage)}>
          <button type="button" data-save-copy onClick={() => void saveCopy()}>Save a copy</button>
        </Show>
        <Show when={mine()}>
          <button type="button" class="connect-danger" onClick={() => void act(async () => {
            if (await confirmInApp("Delete this post? It goes from everyone's timeline, with its comments and likes.", "Delete post")) {
              await props.rt.timeline.retract(post().id as string);
            }
          })}>Delete post</button>
        </Show>
      </div>
      <Show when={showLikers()}>
        <ul class="connect-likers" aria-label="Liked by"><For each={props.item.likers}>{(fp) => <li>{props.name(fp)}</li>}</For></ul>
      </Show>
      <Show when={locked()}><p class="connect-muted" role="status">{LOCKED_TEXTS.like}</p></Show>
      <Show when={notice()}>
        <p class="connect-notice" role="status">{notice()!.text} <a href={`/notes/${encodeURIComponent(notice()!.fileId)}`}
          onClick={(e) => { e.preventDefault(); navigate(`/notes/${encodeURIComponent(notice()!.fileId)}`); }}>Open</a></p>
      </Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
      <section class="connect-comments" aria-label="Comments">
        <h3>{COMMENT_STYLES.find((s) => s.id === policy().style)?.label ?? "Comments"}</h3>
        <Show when={ordered().length} fallback={<Show when={!commentsOpen()}><p class="connect-muted">Comments are off for this post.</p></Show>}>
          <ul class="connect-comment-list">
            <For each={ordered()}>
              {(c) => (
                <li data-comment={c.id as string} style={{ "margin-inline-start": `${Math.min(depthOf()(c.id as string), MAX_INDENT) * 20}px` }}>
                  <span class="connect-author">{props.name(c.author as string)}</span>
                  <p>{c.retracted ? "Comment removed" : String(c.text)}</p>
                  <Show when={canReplyTo(c) && !locked()}>
                    <button type="button" class="connect-link-button" onClick={() => setReplyTo(c.id as string)}>Reply</button>
                  </Show>
                  <Show when={replyTo() === c.id}>
                    <CommentBox label={`Reply to ${props.name(c.author as string)}`} onCancel={() => setReplyTo(null)}
                      onSend={async (text) => { await props.rt.timeline.comment(post().id as string, text, c.id as string); setReplyTo(null); }} />
                  </Show>
                </li>
              )}
            </For>
          </ul>
        </Show>
        <Show when={commentsOpen()}>
          <Show when={!locked()} fallback={<p class="connect-muted" role="status">{LOCKED_TEXTS.comment}</p>}>
            <CommentBox label="Write a comment" onSend={(text) => props.rt.timeline.comment(post().id as string, text)} />
          </Show>
        </Show>
      </section>
    </article>
  );
}

function CommentBox(props: { label: string; onSend: (text: string) => Promise<unknown>; onCancel?: () => void }) {
  const [text, setText] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  async function send(e: Event) {
    e.preventDefault();
    if (busy() || !text().trim()) return;
    setBusy(true);
    setError(null);
    try {
      await props.onSend(text());
      setText("");
    } catch (err) {
      setError(message(err));
    } finally {
      setBusy(false);
    }
  }
  return (
    <form class="connect-comment-form" data-form="comment" onSubmit={send}>
      <input name="comment" aria-label={props.label} placeholder={props.label} maxLength={1000} value={text()}
        onInput={(e) => setText(e.currentTarget.value)} onKeyDown={(e) => { if (e.key === "Escape") props.onCancel?.(); }} />
      <button type="submit" disabled={busy() || !text().trim()}>{busy() ? "Sending…" : "Send"}</button>
      <Show when={props.onCancel}><button type="button" class="connect-link-button" onClick={() => props.onCancel!()}>Cancel</button></Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
    </form>
  );
}

// A post's photo or file: fetched, checked and opened on first sight.
function PostAttachment(props: { rt: MessagingRuntime; attachment: Attachment }) {
  const [url, setUrl] = createSignal<string | null>(null);
  const [failed, setFailed] = createSignal(false);
  let current: string | null = null;
  onMount(() => {
    props.rt.timeline.attachment(props.attachment).then((blob) => {
      current = URL.createObjectURL(blob);
      setUrl(current);
    }, () => setFailed(true));
  });
  onCleanup(() => { if (current) URL.revokeObjectURL(current); });
  return (
    <figure class="connect-media" data-attachment={props.attachment.mediaId}>
      <Show when={!failed()} fallback={<p class="connect-muted" role="status">Couldn't load {props.attachment.name}.</p>}>
        <Show when={url()} fallback={<p class="connect-muted" aria-busy="true">{props.attachment.name} · Loading…</p>}>
          <Show when={isImage(props.attachment)} fallback={<a href={url()!} download={props.attachment.name}>{props.attachment.name}</a>}>
            <img src={url()!} alt={props.attachment.name} loading="lazy" />
          </Show>
        </Show>
      </Show>
    </figure>
  );
}
