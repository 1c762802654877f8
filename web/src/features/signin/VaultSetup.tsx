// Setting up the vault: a passphrase typed twice, then the recovery words,
// shown this once, which the user confirms having kept before the
// workspace opens.
import { For, Show, createSignal, onMount } from "solid-js";
import { useWorkspaceControl } from "../../core/app/Providers";
import { workspaceErrorText } from "./messages";
import { showsText } from "../../ui/fields";

export const MIN_PASSPHRASE_LENGTH = 8;

export function VaultSetup() {
  const control = useWorkspaceControl();
  const [passphrase, setPassphrase] = createSignal("");
  const [again, setAgain] = createSignal("");
  const [words, setWords] = createSignal<string[] | null>(null);
  const [kept, setKept] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  let first: HTMLInputElement | undefined;
  onMount(() => first?.focus());

  const problem = () => {
    if (passphrase().length < MIN_PASSPHRASE_LENGTH) return `Use at least ${MIN_PASSPHRASE_LENGTH} characters.`;
    if (again() !== passphrase()) return "The two passphrases differ.";
    return null;
  };

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try { await work(); } catch (e) { setError(workspaceErrorText(e)); } finally { setBusy(false); }
  };

  const create = (e: Event) => {
    e.preventDefault();
    const p = problem();
    if (p) { setError(p); return; }
    void run(async () => {
      if (!control) throw new Error("The vault is not available in this build.");
      const result = await control.setup({ passphrase: passphrase() });
      setPassphrase("");
      setAgain("");
      setWords(result.recoveryWords.split(" "));
    });
  };

  const open = (e: Event) => {
    e.preventDefault();
    void run(async () => { await control?.completeSetup(); });
  };

  return (
    <section class="signin-card" data-admission="vault-setup" aria-live="polite">
      <Show when={words()} fallback={
        <>
          <h1>Protect your workspace</h1>
          <p>Choose a passphrase. It encrypts everything in your workspace on this device and on the service; Ferngrove never sees it.</p>
          <form class="signin-card-form" onSubmit={create}>
            {/* Its length is checked by the form, in its own words, not by
                the web view's bubble. */}
            <label>
              Passphrase
              <input ref={showsText(passphrase, (el) => (first = el as HTMLInputElement))} name="passphrase" type="password" autocomplete="new-password" required
                onInput={(e) => setPassphrase(e.currentTarget.value)} />
            </label>
            <label>
              Passphrase again
              <input name="passphrase-again" type="password" autocomplete="new-password" required
                ref={showsText(again)} onInput={(e) => setAgain(e.currentTarget.value)} />
            </label>
            <div class="signin-row">
              <button class="primary" type="submit" disabled={busy() || !passphrase() || !again()}>
                {busy() ? "Setting up…" : "Set up the vault"}
              </button>
            </div>
          </form>
        </>
      }>
        {(list) => (
          <>
            <h1>Your recovery words</h1>
            <p>These 12 words open your vault if you forget the passphrase. Write them down and keep them somewhere safe: they are shown only now.</p>
            <ol class="vault-words" data-recovery-words={list().join(" ")}>
              <For each={list()}>{(w) => <li>{w}</li>}</For>
            </ol>
            <form onSubmit={open} class="signin-card-form">
              <label class="vault-confirm">
                <input type="checkbox" name="kept" checked={kept()} onChange={(e) => setKept(e.currentTarget.checked)} />
                I have written these words down.
              </label>
              <div class="signin-row">
                <button class="primary" type="submit" disabled={busy() || !kept()}>Open my workspace</button>
              </div>
            </form>
          </>
        )}
      </Show>
      <Show when={error()}>{(text) => <p class="signin-error" role="alert">{text()}</p>}</Show>
    </section>
  );
}
