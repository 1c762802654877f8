// Mail: connect an inbox, then list and read it. Desktop only: the native
// side does the IMAP work.
import { Match, Switch, createResource, createSignal, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import type { RouteViewProps } from "../../core/router/routes";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { platformInfo } from "../../platform/info";
import { loadAccount, removeAccount, requestFor, type StoredAccount } from "./account";
import { mailClient } from "./client";
import ConnectForm from "./ConnectForm";
import { forgetInbox, inboxFor } from "./inbox";
import InboxPane from "./InboxPane";
import "./mail.css";

export const VAULT_LOCKED = "Unlock your vault to use mail — the app password lives in your Account Keychain.";
const client = mailClient();

export default function MailView(props: RouteViewProps) {
  const runtime = useContext(WorkspaceContext);
  const credentials = runtime?.credentials;
  const [stored, { mutate }] = createResource(async () => (credentials ? loadAccount(credentials) : null));
  const [error, setError] = createSignal<string | null>(null);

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
      mutate(null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  return (
    <section class="mail-view">
      <h1 class="mail-title">{props.name}</h1>
      <Switch>
        <Match when={platformInfo.runtime !== "desktop"}><p>Mail is read on the Ferngrove desktop app.</p></Match>
        <Match when={!credentials}><p role="status">{VAULT_LOCKED}</p></Match>
        <Match when={stored.loading}><p class="mail-muted" role="status">Loading…</p></Match>
        <Match when={stored.error}><p class="mail-error" role="alert">{String((stored.error as Error)?.message ?? stored.error)}</p></Match>
        <Match when={stored()}>
          {(s) => (
            <>
              {error() && <p class="mail-error" role="alert">{error()}</p>}
              <InboxPane inbox={inbox(s())} email={s().account.email} onDisconnect={() => void disconnect(s())} />
            </>
          )}
        </Match>
        <Match when={credentials}>
          <ConnectForm client={client} credentials={credentials!} onConnected={(a) => mutate(a)} />
        </Match>
      </Switch>
    </section>
  );
}
