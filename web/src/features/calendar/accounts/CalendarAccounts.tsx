// Settings › Calendar: the connected calendar accounts, connecting a CalDAV
// server and disconnecting an account. Lent to Settings through the
// "settings.calendar" slot.
import { For, Show, createEffect, createSignal, onCleanup, onMount } from "solid-js";
import { requestedSetup, setupTaken } from "./setupRequest";
import { useOptionalWorkspace } from "../../../core/workspace/context";
import type { CalendarSourceRecord, IntegrationAccountRecord } from "../../../core/model/planning";
import { CONNECT_NEEDS_DESKTOP, NO_KEYCHAIN, caldavReachable, connectorFor } from "./runtime";
import { startGoogle } from "./oauth";
import "./accounts.css";

export const DISCONNECT_FAILED = "The account could not be disconnected; it stays connected. Try again.";

const PROVIDER: Record<string, string> = { caldav: "CalDAV", google: "Google Calendar", icloud: "iCloud", device: "This device" };

export default function CalendarAccounts() {
  const runtime = useOptionalWorkspace();
  const planning = runtime?.services.planning;
  const connector = runtime ? connectorFor(runtime) : null;
  const [accounts, setAccounts] = createSignal<IntegrationAccountRecord[]>([]);
  const [sources, setSources] = createSignal<CalendarSourceRecord[]>([]);
  const [open, setOpen] = createSignal(false);
  const [busy, setBusy] = createSignal<string | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [note, setNote] = createSignal<string | null>(null);
  let url!: HTMLInputElement, user!: HTMLInputElement, pass!: HTMLInputElement, named!: HTMLInputElement;
  let section!: HTMLElement, googleButton: HTMLButtonElement | undefined;

  // A form Oru opened for the user: shown and focused here, where the
  // password is typed (or the sign-in starts).
  createEffect(() => {
    const kind = requestedSetup();
    if (!kind) return;
    setupTaken();
    if (kind === "caldav" && connector && caldavReachable()) setOpen(true);
    // The section may still be on its way into the page (the embed loads
    // on its own): focus once it is there.
    let frames = 0;
    const focus = () => {
      const target = kind === "caldav" && open() ? url : googleButton;
      if (!target?.isConnected) return void (frames++ < 30 && requestAnimationFrame(focus));
      section.scrollIntoView?.({ block: "start" });
      target.focus();
    };
    queueMicrotask(focus);
  });

  const load = async () => {
    if (!planning) return;
    const [a, s] = await Promise.all([planning.integrationAccounts.list(), planning.calendarSources.list()]);
    setAccounts(a.sort((x, y) => x.displayName.localeCompare(y.displayName)));
    setSources(s);
  };
  onMount(() => {
    void load().catch(() => setError("The calendar accounts could not be read."));
    const off = runtime?.services.changes.subscribe((names) => {
      if (names.has("integrationAccounts") || names.has("calendarSources")) void load().catch(() => undefined);
    });
    onCleanup(() => off?.());
  });

  const connect = async (e: Event) => {
    e.preventDefault();
    if (!connector || busy()) return;
    setError(null); setNote(null); setBusy("connect");
    try {
      const a = await connector.connectCalDav({ url: url.value, username: user.value, password: pass.value, displayName: named.value });
      pass.value = "";
      setOpen(false);
      setNote(`${a.displayName} is connected.`);
      await load();
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(null);
    }
  };

  const google = async () => {
    if (busy()) return;
    setError(null); setNote(null); setBusy("google");
    try {
      await startGoogle();
      setNote("Finish in your browser: Ferngrove opens again when the calendar is authorized.");
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setBusy(null);
    }
  };

  const disconnect = async (a: IntegrationAccountRecord) => {
    if (!connector || busy()) return;
    setError(null); setNote(null); setBusy(a.id);
    try {
      await connector.disconnect(a.id);
      setNote(`${a.displayName} is disconnected.`);
    } catch {
      setError(DISCONNECT_FAILED);
    } finally {
      setBusy(null);
      await load().catch(() => undefined);
    }
  };

  return (
    <section ref={section} class="settings-section cal-accounts" aria-labelledby="calendar-accounts" data-calendar-accounts>
      <h2 id="calendar-accounts">Calendar</h2>
      <p>Outside calendars you connect show beside your own, and changes you make to their events are sent to them.</p>
      <Show when={planning} fallback={<p>Open a workspace to connect calendars.</p>}>
        <Show when={accounts().length} fallback={<p class="cal-accounts-empty" data-no-accounts>No calendar accounts are connected.</p>}>
          <ul class="cal-accounts-list">
            <For each={accounts()}>{(a) => (
              <li data-calendar-account={a.id}>
                <div>
                  <strong>{a.displayName}</strong> <span class="cal-accounts-kind">{PROVIDER[a.provider] ?? a.provider}</span>
                  <Show when={!a.canWrite}><span class="cal-accounts-kind"> · Read-only</span></Show>
                  <div class="cal-accounts-cals">{sources().filter((s) => s.accountId === a.id).map((s) => s.name).join(", ") || "No calendars"}</div>
                  <Show when={a.status === "needs-attention" && a.lastError}><div class="settings-error" role="status">{a.lastError}</div></Show>
                </div>
                <button type="button" data-disconnect={a.id} disabled={!!busy()} onClick={() => void disconnect(a)}>
                  {busy() === a.id ? "Disconnecting…" : "Disconnect"}
                </button>
              </li>
            )}</For>
          </ul>
        </Show>
        <Show when={!connector}><p class="settings-error">{NO_KEYCHAIN}</p></Show>
        <Show when={connector && !caldavReachable()}><p>{CONNECT_NEEDS_DESKTOP}</p></Show>
        <Show when={connector && !open()}>
          <div class="cal-accounts-actions">
            <button type="button" ref={googleButton} data-connect-google disabled={!!busy()} onClick={() => void google()}>Connect Google Calendar…</button>
            <Show when={caldavReachable()}>
              <button type="button" data-connect-caldav onClick={() => { setOpen(true); queueMicrotask(() => url?.focus()); }}>Connect a CalDAV calendar…</button>
            </Show>
          </div>
        </Show>
        <Show when={connector && caldavReachable() && open()}>
          <Show when={open()}>
            <form class="cal-accounts-form" onSubmit={(e) => void connect(e)} data-caldav-form>
              <label>Server address<input ref={url} name="caldav-url" type="url" required placeholder="https://calendar.example.org/" autocomplete="url" /></label>
              <label>User name<input ref={user} name="caldav-user" required autocomplete="username" /></label>
              <label>Password<input ref={pass} name="caldav-password" type="password" required autocomplete="current-password" /></label>
              <label>Name shown <span class="cal-accounts-kind">(optional)</span><input ref={named} name="caldav-name" /></label>
              <p class="cal-accounts-kind">The password is kept in your account's keychain.</p>
              <div class="cal-accounts-actions">
                <button type="submit" class="primary" data-caldav-submit disabled={!!busy()}>{busy() === "connect" ? "Connecting…" : "Connect"}</button>
                <button type="button" onClick={() => { setOpen(false); setError(null); }}>Cancel</button>
              </div>
            </form>
          </Show>
        </Show>
        <Show when={error()}><p class="settings-error" role="alert" data-accounts-error>{error()}</p></Show>
        <Show when={note()}><p role="status" data-accounts-note>{note()}</p></Show>
      </Show>
    </section>
  );
}
