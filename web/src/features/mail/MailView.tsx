// Mail: connect an inbox, then list, read and sort it. Desktop only: the
// native side does the IMAP work. Also the Inbox tab of Connect.
import { Match, Switch, createResource, createSignal, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import type { WorkspaceRuntime } from "../../core/workspace/services";
import type { RouteViewProps } from "../../core/router/routes";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { platformInfo } from "../../platform/info";
import { loadAccount, removeAccount, requestFor, type StoredAccount } from "./account";
import { mailClient } from "./client";
import { Clipper } from "./clips";
import ConnectForm from "./ConnectForm";
import { forgetInbox, inboxFor } from "./inbox";
import InboxPane, { forgetScreen } from "./InboxPane";
import { leftoverText } from "./sorting";
import { SortingStore, migrateLegacy } from "./sortingStore";
import { setMailBadge } from "./badge";
import "./mail.css";

export const VAULT_LOCKED = "Unlock your vault to use mail — the app password lives in your Account Keychain.";
const client = mailClient();

// The sorting of each account while the page lives, loaded (and the old
// keychain entries moved) once. notice: what stayed behind in the keychain.
interface Sorted { store: SortingStore; notice: string | null }
const sortings = new Map<string, Promise<Sorted>>();

function sortingFor(runtime: WorkspaceRuntime, accountId: string): Promise<Sorted> {
  const kept = sortings.get(accountId);
  if (kept) return kept;
  const made = (async () => {
    const data = runtime.services.mail;
    const deps = { engine: await data.engine(), store: data.store, key: runtime.mailKey!, accountId, changes: data.changes };
    const store = new SortingStore(deps);
    const left = runtime.credentials ? await migrateLegacy(store, deps, runtime.credentials) : 0;
    await store.load();
    return { store, notice: left > 0 ? leftoverText(left) : null };
  })();
  sortings.set(accountId, made);
  made.catch(() => sortings.delete(accountId));
  return made;
}

export function MailInbox(props: { title?: string }) {
  const runtime = useContext(WorkspaceContext);
  const credentials = runtime?.credentials;
  const [stored, { mutate }] = createResource(async () => (credentials ? loadAccount(credentials) : null));
  const [error, setError] = createSignal<string | null>(null);
  const clipper = runtime && credentials ? new Clipper({ files: runtime.services.files, credentials }) : null;

  const inbox = (s: StoredAccount) => {
    const existing = inboxFor(s.account.id, { client, account: () => requestFor(stored() ?? null) });
    if (existing.state().listing === null && !existing.state().refreshing) void existing.fetchFirstPage();
    else existing.refreshIfStale();
    return existing;
  };

  const disconnect = async (s: StoredAccount) => {
    const ok = await confirmInApp(
      `Disconnect this inbox? The app password for ${s.account.email} is removed from your Account Keychain on all your devices. Your sorting and notes stay. Nothing on your mail server changes.`,
      "Disconnect");
    if (!ok || !credentials) return;
    try {
      await removeAccount({ client, credentials }, s);
      forgetInbox(s.account.id);
      forgetScreen(s.account.id);
      void sortings.get(s.account.id)?.then((x) => x.store.close(), () => undefined);
      sortings.delete(s.account.id);
      setMailBadge(0);
      setError(null);
      mutate(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  const Inbox = (p: { s: StoredAccount }) => {
    const [sorted] = createResource(() => sortingFor(runtime!, p.s.account.id));
    return (
      <>
        {error() && <p class="mail-error" role="alert">{error()}</p>}
        <Switch>
          <Match when={sorted.error}><p class="mail-error" role="alert">{String((sorted.error as Error)?.message ?? sorted.error)}</p></Match>
          <Match when={sorted()}>
            {(got) => (
              <InboxPane inbox={inbox(p.s)} sorting={got().store} clipper={clipper} accountId={p.s.account.id} email={p.s.account.email}
                notice={got().notice} onDisconnect={() => void disconnect(p.s)} />
            )}
          </Match>
          <Match when={sorted.loading}><p class="mail-muted" role="status">Loading…</p></Match>
        </Switch>
      </>
    );
  };

  return (
    <section class="mail-view">
      {props.title && <h1 class="mail-title">{props.title}</h1>}
      <Switch>
        <Match when={platformInfo.runtime !== "desktop"}><p>Mail is read on the Ferngrove desktop app.</p></Match>
        <Match when={!credentials || !runtime?.mailKey}><p role="status">{VAULT_LOCKED}</p></Match>
        <Match when={stored.loading}><p class="mail-muted" role="status">Loading…</p></Match>
        <Match when={stored.error}><p class="mail-error" role="alert">{String((stored.error as Error)?.message ?? stored.error)}</p></Match>
        <Match when={stored()}>{(s) => <Inbox s={s()} />}</Match>
        <Match when={credentials}>
          <ConnectForm client={client} credentials={credentials!} onConnected={(a) => mutate(a)} />
        </Match>
      </Switch>
    </section>
  );
}

export default function MailView(props: RouteViewProps) {
  return <MailInbox title={props.name} />;
}
