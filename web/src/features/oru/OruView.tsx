// The Oru screen: the list of conversations beside the one shown, its
// messages with the answer streaming in, the stop notices and the composer.
// It opens only where the assistant can run (its engine and the workspace's
// conversation records); anywhere else the address goes back to the start.
import { For, Match, Show, Switch, createEffect, createSignal, onCleanup, onMount, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { navigate } from "../../core/router/location";
import type { RouteViewProps } from "../../core/router/routes";
import type { MessageEvent } from "../../core/data/oru/records";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { stopNotice, type OruSnapshot } from "./conversation";
import { openOru, type OpenedOru } from "./runtime";
import { LIST_COLLAPSED_KEY } from "./setup";
import ModelSwitch, { modelKey } from "./ModelSwitch";
import AttachPicker from "./AttachPicker";
import { filePath } from "../../core/model/fileKinds";
import { openInNewWindow } from "../../platform/bridge/windows";
import { platformInfo } from "../../platform/info";
import type { UsageSummary } from "@ferngrove/oru-wasm/module";
import "./oru.css";

export const NO_PROVIDER = "Configure a provider to start talking to Oru.";
export const SET_UP = "Set up Oru in Settings";
export const SENDS_WHEN_DONE = "Sends when Oru finishes";
export const CONDENSED_HERE = "Oru condensed the conversation here";
export const OPEN_IN_NEW_WINDOW = "Open in New Window";

// "12,345 tokens · $0.42": what a conversation's answers used; the cost
// only where every answer had a price, and a cost under a cent as such.
export function usageLine(u: UsageSummary): string | null {
  const total = u.inputTokens + u.outputTokens;
  if (!u.requests || !total) return null;
  const tokens = `${total.toLocaleString("en-US")} tokens`;
  if (u.unpriced) return tokens;
  if (u.costUsd === 0) return `${tokens} · no cost`;
  return `${tokens} · ${u.costUsd < 0.01 ? "under $0.01" : `$${u.costUsd.toFixed(2)}`}`;
}

export const condensedToggle = (shown: boolean, n: number) => `${shown ? "Hide" : "Show"} ${n} earlier message${n > 1 ? "s" : ""} Oru condensed`;

function Message(props: { m: MessageEvent }) {
  const text = () => props.m.parts.filter((p) => p.type === "text").map((p) => (p as { text: string }).text).join("");
  const calls = () => props.m.parts.filter((p) => p.type === "toolCall") as { name: string; arguments: Record<string, unknown> }[];
  const results = () => props.m.parts.filter((p) => p.type === "toolResult") as { name: string; result: unknown; isError?: boolean }[];
  const reasoning = () => props.m.parts.filter((p) => p.type === "reasoning").map((p) => (p as { text: string }).text).join("");
  const files = () => props.m.parts.filter((p) => p.type === "attachment") as { fileId: string; title: string; format?: string }[];
  return (
    <li class="oru-message" data-role={props.m.role} data-message-id={props.m.id} data-tool={results().length ? "result" : calls().length ? "call" : undefined}>
      <Show when={reasoning()}>
        <details class="oru-reasoning"><summary>Show how Oru reasoned about this</summary><div>{reasoning()}</div></details>
      </Show>
      <Show when={files().length}>
        <ul class="oru-attachments" aria-label="Files given to Oru">
          <For each={files()}>{(f) => <li data-attachment={f.fileId}><a href={filePath({ id: f.fileId, format: f.format })}>{f.title}</a></li>}</For>
        </ul>
      </Show>
      <Show when={text()}><div class="oru-text">{text()}</div></Show>
      <For each={calls()}>{(c) => <div class="oru-tool" data-tool-name={c.name}>Used {c.name}</div>}</For>
      <For each={results()}>
        {(r) => <div class="oru-tool-result" data-error={r.isError ? "true" : undefined}>{typeof r.result === "string" ? r.result : JSON.stringify(r.result)}</div>}
      </For>
    </li>
  );
}

export default function OruView(props: RouteViewProps) {
  const runtime = useContext(WorkspaceContext);
  const [opened, setOpened] = createSignal<OpenedOru | null>(null);
  const [st, setSt] = createSignal<OruSnapshot | null>(null);
  const [collapsed, setCollapsed] = createSignal(localStorage.getItem(LIST_COLLAPSED_KEY) === "1");
  const [renaming, setRenaming] = createSignal<string | null>(null);
  const [showCondensed, setShowCondensed] = createSignal(false);
  let box: HTMLTextAreaElement | undefined;
  let log: HTMLOListElement | undefined;

  let unsubscribe: (() => void) | undefined;
  let gone = false;
  onCleanup(() => { gone = true; unsubscribe?.(); });
  onMount(async () => {
    const o = runtime ? await openOru(runtime).catch(() => null) : null;
    if (gone) return;
    if (!o) {
      navigate("/", { replace: true });
      return;
    }
    setOpened(o);
    setSt(o.service.snapshot());
    // An answer streams in as many small changes as the model sends deltas;
    // the screen takes the latest once a frame, so a long answer costs one
    // layout a frame instead of one a delta. The timer stands in while the
    // window is hidden, where frames do not come.
    let pending: OruSnapshot | null = null;
    let frame = 0, timer: ReturnType<typeof setTimeout> | undefined;
    const apply = () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      const next = pending;
      pending = null;
      if (next && !gone) setSt(next);
    };
    const off = o.service.subscribe((s) => {
      if (pending === null) {
        frame = requestAnimationFrame(apply);
        timer = setTimeout(apply, 100);
      }
      pending = s;
    });
    unsubscribe = () => { off(); apply(); };
    await o.service.refresh();
  });

  const svc = () => opened()?.service;
  // The address names the conversation shown.
  createEffect(() => {
    const s = svc();
    if (!s || !st()?.loaded) return;
    const wanted = props.params.id ?? null;
    // "/oru" comes back to the conversation shown last.
    if (wanted === null && s.snapshot().selectedId) return;
    if (wanted !== s.snapshot().selectedId) void s.select(wanted).then((ok) => {
      if (!ok && wanted) navigate(s.snapshot().selectedId ? `/oru/${encodeURIComponent(s.snapshot().selectedId!)}` : "/oru", { replace: true });
    });
  });
  createEffect(() => {
    const id = st()?.selectedId;
    if (id && props.params.id !== id) navigate(`/oru/${encodeURIComponent(id)}`, { replace: true });
  });
  // Keeps the newest message in sight as it streams.
  createEffect(() => {
    st()?.streaming?.text;
    st()?.view?.messages.length;
    queueMicrotask(() => log?.lastElementChild?.scrollIntoView?.({ block: "end" }));
  });

  // A provider here, or a model another device lends.
  const ready = () => !!st()?.setup || !!st()?.remoteChoices.length;
  const modelLabel = () => {
    const s = st()!;
    const k = modelKey(s.view, s.setup?.model ?? s.remoteChoices[0]?.key ?? "");
    return s.remoteChoices.find((c) => c.key === k)?.label ?? (k.startsWith("device:") ? s.view?.model ?? k : k);
  };
  const remote = () => st()?.remote ?? null;
  const remoteHere = () => (remote()?.conversationId === st()?.selectedId ? remote() : null);
  const key = () => st()?.selectedId ?? null;
  const draft = () => (svc() ? svc()!.composer(key()).draft : "");
  const queued = () => (svc() ? svc()!.composer(key()).queued : false);
  const staged = () => (svc() ? svc()!.composer(key()).attachments : []);
  const running = () => !!st()?.runningId;
  const runningHere = () => !!st()?.runningId && st()?.runningId === st()?.selectedId;
  const notice = () => (running() ? null : stopNotice(st()?.view ?? null));
  // Counted again only when the log changed, not on every streamed delta.
  let counted: { view: unknown; line: string | null } = { view: undefined, line: null };
  const usage = () => {
    const view = st()?.view ?? null;
    if (view !== counted.view) counted = { view, line: view && opened() ? usageLine(opened()!.usage(view)) : null };
    return counted.line;
  };

  const grow = () => {
    if (!box) return;
    box.style.height = "auto";
    box.style.height = `${Math.min(120, Math.max(56, box.scrollHeight))}px`;
  };
  const send = async () => {
    const s = svc();
    if (!s) return;
    await s.send(draft());
    queueMicrotask(grow);
  };
  const toggleList = () => {
    const next = !collapsed();
    setCollapsed(next);
    localStorage.setItem(LIST_COLLAPSED_KEY, next ? "1" : "0");
  };
  const remove = async (id: string, title: string) => {
    if (!(await confirmInApp("Delete conversation?", "Delete", { subject: title || "Untitled conversation" }))) return;
    if (await svc()?.remove(id)) navigate("/oru", { replace: true });
  };
  const newConversation = () => {
    if (svc()?.startDraft()) navigate("/oru");
    queueMicrotask(() => box?.focus());
  };

  return (
    <section class="oru-view" data-view={props.view} data-list-collapsed={collapsed() ? "1" : "0"} data-running={running() ? "true" : "false"}>
      <Show when={st()} fallback={<p class="oru-loading" role="status">Loading Oru…</p>}>
        <aside class="oru-list" aria-label="Conversations" hidden={collapsed()}>
          <header class="oru-list-head">
            <h1>{props.name}</h1>
            <button type="button" class="primary" onClick={newConversation} disabled={running() || !ready()}
              title="Start new conversation" data-new-conversation>New conversation</button>
            <a href="/ferns" class="oru-ferns-link">Ferns</a>
          </header>
          <Show when={st()!.list.length} fallback={<p class="oru-empty">No conversations yet.</p>}>
            <ul>
              <For each={st()!.list}>
                {(c) => (
                  <li data-conversation-id={c.id} aria-current={c.id === st()!.selectedId ? "page" : undefined}>
                    <Show when={renaming() === c.id} fallback={
                      <a href={`/oru/${encodeURIComponent(c.id)}`}>{c.title || "New conversation"}</a>
                    }>
                      <form class="oru-rename" onSubmit={async (e) => {
                        e.preventDefault();
                        const input = (e.currentTarget.elements.namedItem("title") as HTMLInputElement).value;
                        if (await svc()!.rename(c.id, input)) setRenaming(null);
                      }}>
                        <input name="title" aria-label="Conversation name" value={c.title} maxLength={200}
                          onKeyDown={(e) => { if (e.key === "Escape") setRenaming(null); }} ref={(el) => queueMicrotask(() => el.focus())} />
                        <button type="submit">Save</button>
                      </form>
                    </Show>
                    <span class="oru-row-actions">
                      <button type="button" aria-label={`Rename ${c.title || "conversation"}`} onClick={() => setRenaming(c.id)}>Rename</button>
                      <button type="button" aria-label={`Delete ${c.title || "conversation"}`} onClick={() => void remove(c.id, c.title)}>Delete</button>
                    </span>
                  </li>
                )}
              </For>
            </ul>
          </Show>
        </aside>
        <div class="oru-pane">
          <header class="oru-pane-head">
            <button type="button" class="oru-list-toggle" aria-expanded={!collapsed()} onClick={toggleList}>
              {collapsed() ? "Show conversations" : "Hide conversations"}
            </button>
            <h2>{st()!.view?.title || (st()!.view ? "New conversation" : "Oru")}</h2>
            <Show when={ready()}><span class="oru-model" data-model>{modelLabel()}</span></Show>
            <Show when={usage()}>
              {(line) => <span class="oru-usage" data-usage title="What this conversation's answers used">{line()}</span>}
            </Show>
            <Show when={ready() && svc()}><ModelSwitch service={svc()!} state={st()!} /></Show>
            <Show when={platformInfo.runtime === "desktop"}>
              <button type="button" class="oru-new-window" onClick={() => void openInNewWindow("/oru")} data-oru-new-window>{OPEN_IN_NEW_WINDOW}</button>
            </Show>
          </header>
          <Show when={st()!.error}>
            <p class="oru-alert" role="alert">{st()!.error}<button type="button" onClick={() => svc()?.dismissError()} aria-label="Dismiss">×</button></p>
          </Show>
          <Show when={st()!.persistenceError}><p class="oru-alert" role="alert" data-persistence>{st()!.persistenceError}</p></Show>
          <Show when={st()!.loadError}>
            <p class="oru-alert" role="alert">{st()!.loadError}<button type="button" onClick={() => void svc()?.refresh()}>Retry loading Oru</button></p>
          </Show>
          <Show when={st()!.loaded && !ready()}>
            <div class="oru-setup" data-no-provider>
              <p>{NO_PROVIDER}</p>
              <a href="/settings#oru-provider" class="primary">{SET_UP}</a>
            </div>
          </Show>
          <ol class="oru-log" ref={log} aria-live="polite">
            <Show when={st()!.view?.condensed}>
              <Show when={showCondensed()}>
                <For each={st()!.view!.messages.slice(0, st()!.view!.condensed!.count)}>{(m) => <Message m={m} />}</For>
              </Show>
              <li class="oru-condensed" data-condensed>
                <button type="button" aria-expanded={showCondensed()} onClick={() => setShowCondensed(!showCondensed())}>
                  {condensedToggle(showCondensed(), st()!.view!.condensed!.count)}
                </button>
                <span role="separator">{CONDENSED_HERE}</span>
              </li>
            </Show>
            <For each={st()!.view?.messages.slice(st()!.view?.condensed?.count ?? 0) ?? []}>{(m) => <Message m={m} />}</For>
            <Show when={st()!.streaming && st()!.runningId === st()!.selectedId}>
              <li class="oru-message" data-role="assistant" data-streaming="true">
                <Switch>
                  <Match when={st()!.streaming!.text}><div class="oru-text">{st()!.streaming!.text}</div></Match>
                  <Match when={true}><div class="oru-thinking">{st()!.streaming!.reasoning ? "Reasoning…" : "Oru is thinking…"}</div></Match>
                </Switch>
              </li>
            </Show>
          </ol>
          <Show when={remoteHere()?.message}>
            <p class="oru-remote" role={["failed", "rejected", "unreachable"].includes(remoteHere()!.phase) ? "alert" : "status"}
              data-remote-phase={remoteHere()!.phase}>{remoteHere()!.message}</p>
          </Show>
          <Show when={runningHere() && remoteHere()?.tools.length}>
            <ul class="oru-remote-tools" aria-label="Tools on the other device">
              <For each={remoteHere()!.tools}>{(t) => <li data-status={t.status}>{t.label} — {t.status}</li>}</For>
            </ul>
          </Show>
          <Show when={st()!.approval}>
            {(a) => (
              <div class="oru-approval" role="alertdialog" aria-labelledby="oru-approval-text" data-approval>
                <p id="oru-approval-text">{a().summary}</p>
                <div class="oru-approval-actions">
                  <button type="button" class="primary" onClick={() => svc()?.answerApproval("allow")} ref={(el) => queueMicrotask(() => el.focus())}>Allow</button>
                  <button type="button" onClick={() => svc()?.answerApproval("always")}>Always allow</button>
                  <button type="button" onClick={() => svc()?.answerApproval("deny")}>Deny</button>
                </div>
              </div>
            )}
          </Show>
          <Show when={notice()}>
            <div class="oru-notice" role="status" data-stop-notice>
              <span>{notice()!.text}</span>
              <Show when={notice()!.keepGoing}>
                <button type="button" onClick={() => void svc()?.keepGoing()} data-keep-going>Keep going</button>
              </Show>
            </div>
          </Show>
          <form class="oru-composer" onSubmit={(e) => { e.preventDefault(); void send(); }}>
            <textarea ref={box} name="message" aria-label="Message Oru" placeholder="Ask Oru…" rows={2}
              value={draft()} disabled={!ready() || !!st()!.persistenceError}
              onInput={(e) => { svc()?.setDraft(key(), e.currentTarget.value); grow(); }}
              onKeyDown={(e) => { if (e.key === "Enter" && !e.shiftKey && !e.isComposing) { e.preventDefault(); void send(); } }} />
            <Show when={staged().length}>
              <ul class="oru-staged" aria-label="Files to send">
                <For each={staged()}>
                  {(a) => (
                    <li data-staged={a.fileId}>
                      <span>{a.title}</span>
                      <button type="button" aria-label={`Remove ${a.title}`} onClick={() => { svc()?.detach(key(), a.fileId); box?.focus(); }}>×</button>
                    </li>
                  )}
                </For>
              </ul>
            </Show>
            <div class="oru-composer-actions">
              <Show when={opened()}>
                <AttachPicker find={(q) => opened()!.attachments.find(q)} disabled={!ready() || !!st()!.persistenceError}
                  pick={(a) => { svc()?.attach(key(), a); box?.focus(); }} />
              </Show>
              <Show when={queued()}>
                <span class="oru-queued" data-queued>{SENDS_WHEN_DONE}</span>
                <button type="button" onClick={() => svc()?.cancelQueued(key()!)}>Cancel queued message</button>
              </Show>
              <Show when={runningHere()}>
                <button type="button" onClick={() => svc()?.stop()} data-stop>Stop</button>
              </Show>
              <Show when={!queued()}>
                <button type="submit" class="primary" disabled={(!draft().trim() && !staged().length) || !ready()} data-send>
                  {runningHere() ? "Send when done" : "Send"}
                </button>
              </Show>
            </div>
          </form>
        </div>
      </Show>
    </section>
  );
}
