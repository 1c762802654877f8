// The comments of the open File, shared by every editor: threads with the
// place each points at (the editor names it), replies, edits of one's own
// comments, resolving and reopening a thread, and deleting. The editor says
// what a new comment is on (its selection, a cell, a slide or element, or
// the whole File) and may jump to a thread's place.
import { For, Show, Suspense, createEffect, createResource, createSignal, onCleanup } from "solid-js";
import type { CommentAnchor, CommentsService, FileComment } from "../../core/workspace/comments";
import type { StoreChanges } from "../../core/workspace/changes";
import "./comments.css";

export const COMMENTS_EMPTY = "No comments yet.";
export const COMMENTS_FAILED = "Comments could not be loaded. Try again.";
export const COMMENT_SAVE_FAILED = "The comment could not be saved. Try again.";

// The engine's refusals carry a sentence for people after the code.
export function commentError(e: unknown): string {
  const m = e instanceof Error ? e.message : String(e);
  const i = m.indexOf(": ");
  if (/^v2_file_comment_[a-z_]+: /.test(m) && /[.!?]$/.test(m)) return m.slice(i + 2);
  if (m === "v2_file_comment_not_found" || m.startsWith("v2_file_comment_parent_missing")) return "That comment was deleted.";
  return COMMENT_SAVE_FAILED;
}

export interface CommentsPanelApi {
  // Opens the composer on this target and puts the focus there.
  compose(anchor: CommentAnchor): void;
}

export function CommentsPanel(props: {
  fileId: string;
  comments: CommentsService;
  changes: StoreChanges;
  // What a thread's anchor is called in this editor ("Whole document",
  // "B3", "Slide 2 · Title", "… · passage removed").
  describe: (anchor: CommentAnchor) => string;
  // What a new comment is on when the composer opens without a target.
  target: () => CommentAnchor;
  // Shows a thread's place in the editor.
  reveal?: (anchor: CommentAnchor) => void;
  readOnly?: boolean;
  // This account's fingerprint on a shared File (its own Files' comments
  // carry none).
  me?: string | null;
  class?: string;
  ref?: (api: CommentsPanelApi) => void;
}) {
  const headingId = `comments-heading-${props.fileId}`;
  const [version, setVersion] = createSignal(0);
  const [list] = createResource(() => [props.fileId, version()] as const, ([id]) => props.comments.list(id));
  const [showResolved, setShowResolved] = createSignal(false);
  const [draft, setDraft] = createSignal("");
  const [on, setOn] = createSignal<CommentAnchor | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  let composer: HTMLTextAreaElement | undefined;
  const off = props.changes.subscribe((names) => { if (names.has("fileComments")) setVersion((v) => v + 1); });
  onCleanup(off);

  // Asked before the panel's first render (an editor opening it on its
  // selection) or later: the focus goes to the composer once it is there.
  const [focusAsked, setFocusAsked] = createSignal(0);
  createEffect(() => { if (focusAsked()) composer?.focus(); });
  props.ref?.({
    compose(anchor) {
      setOn(anchor);
      setError(null);
      setFocusAsked((n) => n + 1);
    },
  });

  const threads = () => {
    const all = list.latest ?? [];
    const roots = all.filter((c) => !c.parentId);
    return roots.map((root) => ({ root, replies: all.filter((c) => c.parentId === root.id) }));
  };
  const open = () => threads().filter((t) => !t.root.resolved);
  const resolved = () => threads().filter((t) => t.root.resolved);

  async function act(fn: () => Promise<unknown>): Promise<boolean> {
    setBusy(true);
    setError(null);
    try {
      await fn();
      return true;
    } catch (e) {
      const text = commentError(e);
      if (text === COMMENT_SAVE_FAILED) console.warn("[comments]", e);
      setError(text);
      return false;
    } finally {
      setBusy(false);
    }
  }
  const post = async () => {
    const body = draft().trim();
    if (!body) return;
    const anchor = on() ?? props.target();
    if (await act(() => props.comments.add(props.fileId, { body, anchor }))) {
      setDraft("");
      setOn(null);
    }
  };
  const submitKeys = (e: KeyboardEvent, send: () => void) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      send();
    }
  };

  function Thread(p: { root: FileComment; replies: FileComment[] }) {
    const [reply, setReply] = createSignal("");
    const sendReply = async () => {
      const body = reply().trim();
      if (body && (await act(() => props.comments.add(props.fileId, { body, anchor: p.root.anchor, parentId: p.root.id })))) setReply("");
    };
    const label = () => props.describe(p.root.anchor);
    return (
      <article class="comment-thread" classList={{ "comment-resolved": p.root.resolved }} data-comment-thread={p.root.id}
        aria-label={`Comment on ${label()}`}>
        <Show when={props.reveal} fallback={<p class="comment-anchor">{label()}</p>}>
          <button type="button" class="comment-anchor" onClick={() => props.reveal?.(p.root.anchor)}>{label()}</button>
        </Show>
        <Comment comment={p.root} />
        <For each={p.replies}>{(r) => <Comment comment={r} reply />}</For>
        <Show when={p.root.resolved && p.root.resolvedBy}>
          {(by) => <p class="comment-meta">Resolved by {by().fingerprint === (props.me ?? null) ? "you" : by().name || "someone"}</p>}
        </Show>
        <Show when={!props.readOnly}>
          <div class="comment-actions">
            <button type="button" disabled={busy()} onClick={() => void act(() => props.comments.resolve(props.fileId, p.root.id, !p.root.resolved))}>
              {p.root.resolved ? "Reopen" : "Resolve"}
            </button>
          </div>
          <Show when={!p.root.resolved}>
            <div class="comment-reply">
              <textarea rows={1} aria-label="Reply" placeholder="Reply…" value={reply()}
                onInput={(e) => setReply(e.currentTarget.value)} onKeyDown={(e) => submitKeys(e, () => void sendReply())} />
              <button type="button" disabled={busy() || !reply().trim()} onClick={() => void sendReply()}>Reply</button>
            </div>
          </Show>
        </Show>
      </article>
    );
  }

  function Comment(p: { comment: FileComment; reply?: boolean }) {
    const [editing, setEditing] = createSignal<string | null>(null);
    const mine = () => p.comment.author.fingerprint === (props.me ?? null);
    const save = async () => {
      const body = editing();
      if (body !== null && (await act(() => props.comments.edit(props.fileId, p.comment.id, body)))) setEditing(null);
    };
    return (
      <div class="comment" classList={{ "comment-is-reply": !!p.reply }} data-comment={p.comment.id}>
        <p class="comment-meta">
          <strong>{mine() ? "You" : p.comment.author.name || "Someone"}</strong>{" "}
          <time dateTime={p.comment.createdAt}>{new Date(p.comment.createdAt).toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" })}</time>
          <Show when={p.comment.editedAt}> · edited</Show>
        </p>
        <Show when={editing() !== null} fallback={<p class="comment-body">{p.comment.body}</p>}>
          <textarea class="comment-edit" aria-label="Edit comment" value={editing() ?? ""} onInput={(e) => setEditing(e.currentTarget.value)}
            onKeyDown={(e) => { submitKeys(e, () => void save()); if (e.key === "Escape") setEditing(null); }} />
          <div class="comment-actions">
            <button type="button" class="primary" disabled={busy()} onClick={() => void save()}>Save</button>
            <button type="button" onClick={() => setEditing(null)}>Cancel</button>
          </div>
        </Show>
        <Show when={!props.readOnly && mine() && editing() === null}>
          <div class="comment-actions">
            <button type="button" onClick={() => setEditing(p.comment.body)}>Edit</button>
            <button type="button" disabled={busy()} onClick={() => void act(() => props.comments.remove(props.fileId, p.comment.id))}>Delete</button>
          </div>
        </Show>
      </div>
    );
  }

  createEffect(() => { if (props.readOnly) setOn(null); });

  return (
    <section class={`comments-panel ${props.class ?? ""}`} aria-labelledby={headingId} data-comments-panel>
      <h2 id={headingId}>Comments</h2>
      <Show when={!props.readOnly}>
        <div class="comment-compose">
          <p class="comment-target">On {props.describe(on() ?? props.target())}</p>
          <textarea ref={composer} rows={2} aria-label="New comment" placeholder="Add a comment… (Ctrl+Enter posts)" value={draft()}
            onInput={(e) => setDraft(e.currentTarget.value)} onKeyDown={(e) => submitKeys(e, () => void post())} />
          <button type="button" class="primary" disabled={busy() || !draft().trim()} onClick={() => void post()}>Comment</button>
        </div>
      </Show>
      <Show when={error()}>{(e) => <p role="alert" class="comment-error">{e()}</p>}</Show>
      {/* Its threads load here, not in the screen around it. */}
      <Suspense fallback={<p class="comments-empty" role="status">Loading comments…</p>}>
      <Show when={!list.error} fallback={<p role="alert">{COMMENTS_FAILED} <button type="button" onClick={() => setVersion((v) => v + 1)}>Retry</button></p>}>
        <Show when={threads().length} fallback={<p class="comments-empty">{COMMENTS_EMPTY}</p>}>
          <For each={open()}>{(t) => <Thread root={t.root} replies={t.replies} />}</For>
          <Show when={resolved().length}>
            <button type="button" class="comments-resolved-toggle" aria-expanded={showResolved()} onClick={() => setShowResolved((v) => !v)}>
              {showResolved() ? "Hide resolved" : `Show resolved (${resolved().length})`}
            </button>
            <Show when={showResolved()}>
              <For each={resolved()}>{(t) => <Thread root={t.root} replies={t.replies} />}</For>
            </Show>
          </Show>
        </Show>
      </Show>
      </Suspense>
    </section>
  );
}
