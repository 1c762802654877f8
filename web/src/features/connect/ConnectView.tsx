// Connect ("/connect", "/connect/:conversationId"): the tabs Chats, Inbox
// (desktop only), Timelines and People, behind the setup states of the
// messaging identity.
import { For, Match, Show, Switch, createMemo, createSignal, onCleanup } from "solid-js";
import { MAIL_BADGE_EVENT } from "../../core/events";
import { Embed } from "../../ui/Embed";
import type { RouteViewProps } from "../../core/router/routes";
import { currentLocation, navigate } from "../../core/router/location";
import { useOptionalWorkspace } from "../../core/workspace/context";
import { platformInfo } from "../../platform/info";
import { NotAvailable } from "../../ui/NotAvailable";
import type { MessagingRuntime } from "../../core/messaging/runtime";
import { useMessaging, type MessagingView } from "./useMessaging";
import { usePageState } from "../../core/pageState";
import { connectState } from "./state";
import { reading } from "./reads";
import { ChatList, ChatPane } from "./Chats";
import { NewGroupPanel } from "./Groups";
import { InvitePanel } from "./Invite";
import { OpenLinkPanel, takePendingLink } from "./OpenLink";
import { Requests } from "./Requests";
import { People } from "./People";
import { StartCallButton } from "./Calls";
import { Timelines } from "./Timelines";
import "./connect.css";

export const TABS = [
  { id: "conversations", label: "Chats" },
  { id: "inbox", label: "Inbox", desktopOnly: true },
  { id: "timelines", label: "Timelines" },
  { id: "contacts", label: "People" },
] as const;
export type TabId = (typeof TABS)[number]["id"];

export function tabOf(value: string | null | undefined, desktop: boolean): TabId {
  const found = TABS.find((t) => t.id === value && (!("desktopOnly" in t) || desktop));
  return found?.id ?? "conversations";
}

export default function ConnectView(props: RouteViewProps) {
  const runtime = useOptionalWorkspace();
  if (!runtime) return <NotAvailable name={props.name} view={props.view} path={location.pathname} />;
  if (!runtime.messaging) {
    return (
      <section class="connect-setup" data-connect-state="attention">
        <h1>Connect needs attention</h1>
        <p>Connect needs the service: sign in to an account to use it on this device.</p>
      </section>
    );
  }
  const view = useMessaging(runtime.messaging);
  return (
    <Switch>
      <Match when={view.state().state === "preparing"}>
        <section class="connect-setup" data-connect-state="preparing" aria-busy="true">
          <h1>Preparing Connect</h1>
          <p>Checking encrypted relationships and messaging identity…</p>
        </section>
      </Match>
      <Match when={view.state().state === "attention"}>
        <section class="connect-setup" data-connect-state="attention" role="alert">
          <h1>Connect needs attention</h1>
          <p>{(view.state() as { reason: string }).reason}</p>
          <button type="button" onClick={() => view.retry()}>Try again</button>
        </section>
      </Match>
      <Match when={view.runtime()}>
        {(rt) => <Connect rt={rt()} view={view} conversationId={props.params.conversationId} />}
      </Match>
    </Switch>
  );
}

function Connect(props: { rt: MessagingRuntime; view: MessagingView; conversationId?: string }) {
  const desktop = platformInfo.runtime === "desktop";
  const search = () => new URLSearchParams(currentLocation().search);
  const page = usePageState();
  const tab = createMemo(() => tabOf(search().get("tab") ?? page.get(connectState).activeTab, desktop));
  const panel = () => search().get("panel");
  const pending = takePendingLink();
  const [mailUnread, setMailUnread] = createSignal(0);
  const onBadge = (e: Event) => setMailUnread(Number((e as CustomEvent<{ count: number }>).detail?.count) || 0);
  window.addEventListener(MAIL_BADGE_EVENT, onBadge);
  onCleanup(() => window.removeEventListener(MAIL_BADGE_EVENT, onBadge));
  const choose = (id: TabId) => {
    page.set(connectState, { activeTab: id });
    navigate(id === "conversations" ? "/connect" : `/connect?tab=${id}`);
  };
  const onKey = (e: KeyboardEvent) => {
    const tabs = TABS.filter((t) => !("desktopOnly" in t) || desktop);
    const i = tabs.findIndex((t) => t.id === tab());
    if (e.key === "ArrowRight" || e.key === "ArrowLeft") {
      e.preventDefault();
      const next = tabs[(i + (e.key === "ArrowRight" ? 1 : tabs.length - 1)) % tabs.length];
      choose(next.id);
      document.getElementById(`connect-tab-${next.id}`)?.focus();
    }
  };
  return (
    <section class="connect" data-view-part="connect">
      <header class="connect-header">
        <h1>Connect</h1>
        <div role="tablist" aria-label="Connect" class="connect-tabs" onKeyDown={onKey}>
          <For each={TABS.filter((t) => !("desktopOnly" in t) || desktop)}>
            {(t) => (
              <button type="button" role="tab" id={`connect-tab-${t.id}`} aria-selected={tab() === t.id} tabIndex={tab() === t.id ? 0 : -1}
                data-tab={t.id} onClick={() => choose(t.id)}>
                {t.label}
                <Show when={t.id === "inbox" && mailUnread() > 0}><span class="connect-badge" data-inbox-badge>{mailUnread()}</span></Show>
              </button>
            )}
          </For>
        </div>
      </header>
      <div class="connect-body" role="tabpanel" aria-labelledby={`connect-tab-${tab()}`}>
        <Switch>
          <Match when={tab() === "conversations"}>
            <div class="connect-chats">
              <aside class="connect-side">
                <div class="connect-actions">
                  <button type="button" onClick={() => navigate("/connect?panel=invite")}>Invite with a link</button>
                  <button type="button" onClick={() => navigate("/connect?panel=open")}>Open a link</button>
                  <button type="button" onClick={() => navigate("/connect?panel=group")}>New group</button>
                  <StartCallButton />
                </div>
                <Requests rt={props.rt} revision={props.view.revision} />
                <ChatList rt={props.rt} revision={props.view.revision} selected={props.conversationId} />
              </aside>
              <main class="connect-main">
                <Switch fallback={<ChatPane rt={props.rt} revision={props.view.revision} conversationId={props.conversationId!} />}>
                  <Match when={pending || panel() === "open"}>
                    <OpenLinkPanel rt={props.rt} pending={pending} />
                  </Match>
                  <Match when={panel() === "invite"}>
                    <InvitePanel rt={props.rt} />
                  </Match>
                  <Match when={panel() === "group"}>
                    <NewGroupPanel rt={props.rt} revision={props.view.revision} />
                  </Match>
                  <Match when={!props.conversationId}>
                    <EmptyChats rt={props.rt} revision={props.view.revision} />
                  </Match>
                </Switch>
              </main>
            </div>
          </Match>
          <Match when={tab() === "inbox"}>
            <Embed slot="connect.inbox" fallback={<p class="connect-empty">Mail sorting shows here once it is set up on this device.</p>} />
          </Match>
          <Match when={tab() === "timelines"}>
            <Timelines rt={props.rt} revision={props.view.revision} />
          </Match>
          <Match when={tab() === "contacts"}>
            <People rt={props.rt} revision={props.view.revision} />
          </Match>
        </Switch>
      </div>
    </section>
  );
}

function EmptyChats(props: { rt: MessagingRuntime; revision: () => number }) {
  const count = reading(() => props.revision(), async () => (await props.rt.read.conversations()).length);
  return (
    <div class="connect-empty">
      <Show when={count() === 0} fallback={<p>Pick a chat on the left.</p>}>
        <p>No chats yet. Share a link or QR code to connect with someone.</p>
        <button type="button" onClick={() => navigate("/connect?panel=invite")}>Invite with a link</button>
      </Show>
    </div>
  );
}
