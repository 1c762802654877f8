// Unlocking the vault with its passphrase, or with the recovery words when
// the passphrase is lost.
import { Show, createSignal, onMount } from "solid-js";
import { useWorkspaceControl } from "../../core/app/Providers";
import { workspaceErrorText } from "./messages";
import { showsText } from "../../ui/fields";

type Method = "passphrase" | "words";

export function VaultUnlock() {
  const control = useWorkspaceControl();
  const [method, setMethod] = createSignal<Method>("passphrase");
  const [value, setValue] = createSignal("");
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  let field: HTMLInputElement | HTMLTextAreaElement | undefined;
  onMount(() => field?.focus());

  const choose = (m: Method) => { setMethod(m); setValue(""); setError(null); queueMicrotask(() => field?.focus()); };

  const unlock = (e: Event) => {
    e.preventDefault();
    if (!control || busy()) return;
    setBusy(true);
    setError(null);
    const given = value();
    const op = method() === "passphrase" ? control.unlock(given) : control.unlockWithRecovery(given);
    op.then(() => setValue(""), (err) => { setError(workspaceErrorText(err)); queueMicrotask(() => field?.focus()); })
      .finally(() => setBusy(false));
  };

  const signOut = () => { setBusy(true); void control?.signOut().catch(() => undefined).finally(() => setBusy(false)); };

  return (
    <section class="signin-card" data-admission="vault-unlock" aria-live="polite">
      <h1>Unlock your workspace</h1>
      <div class="signin-tabs" role="tablist" aria-label="Unlock with">
        <button type="button" role="tab" aria-selected={method() === "passphrase"} onClick={() => choose("passphrase")}>Passphrase</button>
        <button type="button" role="tab" aria-selected={method() === "words"} onClick={() => choose("words")}>Recovery words</button>
      </div>
      <form class="signin-card-form" onSubmit={unlock}>
        <Show when={method() === "passphrase"} fallback={
          <label>
            The 12 recovery words, in order
            <textarea ref={showsText(value, (el) => (field = el))} name="recovery-words" rows={3} required spellcheck={false} autocapitalize="none"
               onInput={(e) => setValue(e.currentTarget.value)} />
          </label>
        }>
          <label>
            Passphrase
            <input ref={showsText(value, (el) => (field = el))} name="passphrase" type="password" autocomplete="current-password" required
               onInput={(e) => setValue(e.currentTarget.value)} />
          </label>
        </Show>
        <div class="signin-row">
          <button class="primary" type="submit" disabled={busy() || !value().trim()}>{busy() ? "Unlocking…" : "Unlock"}</button>
          <button type="button" disabled={busy()} onClick={signOut}>Sign out</button>
        </div>
      </form>
      <Show when={error()}>{(text) => <p class="signin-error" role="alert">{text()}</p>}</Show>
    </section>
  );
}
