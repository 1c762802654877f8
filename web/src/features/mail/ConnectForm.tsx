// Connecting a mailbox with an app password: the sign-in is tried with one
// message before anything is stored.
import { For, Show, createSignal, onMount } from "solid-js";
import type { CredentialStore } from "../../core/credentials";
import { PRESETS, canConnect, connectAccount, parsePort, type MailProvider, type StoredAccount } from "./account";
import type { MailClient } from "./client";

export default function ConnectForm(props: { client: MailClient; credentials: CredentialStore; onConnected(a: StoredAccount): void }) {
  const [provider, setProvider] = createSignal<MailProvider>("icloud");
  const [email, setEmail] = createSignal("");
  const [password, setPassword] = createSignal("");
  const [host, setHost] = createSignal("");
  const [port, setPort] = createSignal("993");
  const [running, setRunning] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  let emailInput: HTMLInputElement | undefined;
  onMount(() => emailInput?.focus());

  const preset = () => PRESETS.find((p) => p.id === provider())!;
  const custom = () => provider() === "custom";
  const fields = () => ({ email: email(), password: password(), host: custom() ? host() : preset().host, port: custom() ? port() : String(preset().port) });
  const enabled = () => !running() && canConnect(fields());

  const submit = async (e: Event) => {
    e.preventDefault();
    if (!enabled()) return;
    const f = fields();
    setRunning(true);
    setError(null);
    try {
      props.onConnected(await connectAccount({ client: props.client, credentials: props.credentials },
        { provider: provider(), email: f.email, password: f.password, host: f.host, port: parsePort(f.port)! }));
    } catch (err) {
      setError(err instanceof Error ? err.message : String(err));
    } finally {
      setRunning(false);
    }
  };

  return (
    <form class="mail-connect" onSubmit={submit} aria-labelledby="mail-connect-title" data-mail-connect>
      <h2 id="mail-connect-title">Connect your inbox</h2>
      <p>Ferngrove reads your inbox over IMAP with an app password. Nothing on your mail server changes.</p>
      <div class="mail-presets" role="radiogroup" aria-label="Provider">
        <For each={PRESETS}>
          {(p) => (
            <label classList={{ "mail-preset": true, chosen: provider() === p.id }}>
              <input type="radio" name="provider" value={p.id} checked={provider() === p.id} onChange={() => setProvider(p.id)} />
              {p.label}
            </label>
          )}
        </For>
      </div>
      <p class="mail-hint">{preset().hint}</p>
      <label>E-mail address
        <input ref={emailInput} name="email" type="email" autocomplete="username" value={email()} onInput={(e) => setEmail(e.currentTarget.value)} />
      </label>
      <label>App password
        <input name="password" type="password" autocomplete="current-password" value={password()} onInput={(e) => setPassword(e.currentTarget.value)} />
      </label>
      <Show when={custom()}>
        <div class="mail-server">
          <label>IMAP server
            <input name="host" autocomplete="off" spellcheck={false} value={host()} onInput={(e) => setHost(e.currentTarget.value)} />
          </label>
          <label>Port
            <input name="port" inputmode="numeric" value={port()} onInput={(e) => setPort(e.currentTarget.value)} />
          </label>
        </div>
      </Show>
      <Show when={error()}><p class="mail-error" role="alert" data-mail-error>{error()}</p></Show>
      <div class="mail-actions">
        <button type="submit" class="primary" disabled={!enabled()}>{running() ? "Connecting…" : "Connect"}</button>
      </div>
    </form>
  );
}
