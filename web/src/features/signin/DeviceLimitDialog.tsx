// The device-limit dialog: the account already has as many devices as it
// allows. The user picks devices to remove (confirming with the vault's
// passphrase or recovery words when the account has a vault); once a slot
// is free the waiting sign-in goes on. Cancelling gives the sign-in up.
import { For, Show, createResource, createSignal, onCleanup, onMount } from "solid-js";
import type { DeviceLimitRequest } from "../../core/app/Providers";
import { DEVICE_LIMIT_REACHED } from "../../core/session/session";
import { removeDevices } from "../../core/generation/product";
import type { VaultSecret } from "../../core/generation/vault";
import { signInErrorText, workspaceErrorText } from "./messages";
import { showsText } from "../../ui/fields";
import "./signin.css";

function when(iso: unknown): string {
  const t = typeof iso === "string" ? Date.parse(iso) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleDateString(undefined, { year: "numeric", month: "short", day: "numeric" }) : "";
}

export function DeviceLimitDialog(props: { request: DeviceLimitRequest }) {
  const admission = props.request.admission;
  const [devices, { refetch }] = createResource(() => admission.listDevices());
  const [chosen, setChosen] = createSignal<Set<string>>(new Set());
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  // Shown once the service says the account's vault must confirm.
  const [needsVault, setNeedsVault] = createSignal(false);
  const [secretKind, setSecretKind] = createSignal<"passphrase" | "words">("passphrase");
  const [secret, setSecret] = createSignal("");
  let dialog: HTMLDivElement | undefined;
  let secretField: HTMLInputElement | HTMLTextAreaElement | undefined;

  const cancel = () => props.request.reject(new Error(DEVICE_LIMIT_REACHED));
  const onKey = (e: KeyboardEvent) => { if (e.key === "Escape" && !busy()) { e.preventDefault(); cancel(); } };
  onMount(() => { document.addEventListener("keydown", onKey); dialog?.querySelector<HTMLElement>("input, button")?.focus(); });
  onCleanup(() => document.removeEventListener("keydown", onKey));

  const toggle = (id: string, on: boolean) => {
    const next = new Set(chosen());
    if (on) next.add(id); else next.delete(id);
    setChosen(next);
  };

  const given = (): VaultSecret | null => {
    if (!needsVault() || !secret().trim()) return null;
    return secretKind() === "passphrase" ? { passphrase: secret() } : { words: secret() };
  };

  const remove = async () => {
    setBusy(true);
    setError(null);
    try {
      await removeDevices(admission, [...chosen()], given());
      setSecret("");
      props.request.resolve();
    } catch (e) {
      const code = (e as { code?: unknown } | null)?.code;
      if (code === "vault_proof_required" && !needsVault()) {
        setNeedsVault(true);
        queueMicrotask(() => secretField?.focus());
      }
      setError(workspaceErrorText(e));
      void refetch();
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="signin-dialog-backdrop">
      <div ref={dialog} class="signin-card" role="dialog" aria-modal="true" aria-labelledby="device-limit-title" data-device-limit="true">
        <h1 id="device-limit-title">{DEVICE_LIMIT_REACHED}</h1>
        <p>Your account allows {admission.max} devices and {admission.current} are signed in. Remove one to sign in on this device.</p>
        <Show when={!devices.loading} fallback={<p role="status">Loading devices…</p>}>
          <Show when={!devices.error} fallback={<p class="signin-error" role="alert">{signInErrorText(devices.error)}</p>}>
            <ul class="signin-devices">
              <For each={devices() ?? []}>
                {(d) => (
                  <li>
                    <label>
                      <input type="checkbox" name="device" value={d.deviceId} checked={chosen().has(d.deviceId)}
                        onChange={(e) => toggle(d.deviceId, e.currentTarget.checked)} />
                      <span>
                        {d.deviceName ?? d.deviceId}
                        <br />
                        <small>{[d.platform, d.lastSeenAt ? `last used ${when(d.lastSeenAt)}` : ""].filter(Boolean).join(" · ")}</small>
                      </span>
                    </label>
                  </li>
                )}
              </For>
            </ul>
          </Show>
        </Show>
        <Show when={needsVault()}>
          <div class="signin-card-form" data-device-limit-vault="true">
            <div class="signin-tabs" role="tablist" aria-label="Confirm with">
              <button type="button" role="tab" aria-selected={secretKind() === "passphrase"} onClick={() => { setSecretKind("passphrase"); setSecret(""); }}>Passphrase</button>
              <button type="button" role="tab" aria-selected={secretKind() === "words"} onClick={() => { setSecretKind("words"); setSecret(""); }}>Recovery words</button>
            </div>
            <Show when={secretKind() === "passphrase"} fallback={
              <label>
                The 12 recovery words, in order
                <textarea ref={showsText(secret, (el) => (secretField = el))} name="vault-words" rows={3} spellcheck={false} autocapitalize="none"
                   onInput={(e) => setSecret(e.currentTarget.value)} />
              </label>
            }>
              <label>
                Vault passphrase
                <input ref={showsText(secret, (el) => (secretField = el))} name="vault-passphrase" type="password" autocomplete="current-password"
                   onInput={(e) => setSecret(e.currentTarget.value)} />
              </label>
            </Show>
          </div>
        </Show>
        <Show when={error()}>{(t) => <p class="signin-error" role="alert">{t()}</p>}</Show>
        <div class="signin-row">
          <button class="primary" disabled={busy() || chosen().size === 0 || (needsVault() && !secret().trim())} onClick={() => void remove()}>
            {chosen().size > 1 ? `Remove ${chosen().size} devices and sign in` : "Remove and sign in"}
          </button>
          <button disabled={busy()} onClick={cancel}>Cancel</button>
        </div>
      </div>
    </div>
  );
}
