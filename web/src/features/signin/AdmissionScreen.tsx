// The workspace host's screens before a generation opens: sign in, set up
// or unlock the vault, a pending account deletion, a blocked workspace.
// Each drives the page's lifecycle controller; its failures show inline.
import { Match, Show, Switch, createSignal } from "solid-js";
import { useSignInSession, useWorkspaceControl } from "../../core/app/Providers";
import type { AdmissionState } from "../../core/feature";
import { SignInForm } from "./SignInForm";
import { SIGNED_OUT_TEXTS, blockedText, keptChangesText } from "./messages";
import { VaultSetup } from "./VaultSetup";
import { VaultUnlock } from "./VaultUnlock";
import { PendingDeletion } from "./PendingDeletion";
import "./signin.css";

type Action = "retry" | "reload" | "signout";

// What a blocked workspace offers, by code: starting again where a retry
// can help, a reload where the page is latched, signing out where this
// device's copy or this build cannot serve the account.
const BLOCKED_ACTIONS: Record<string, Action[]> = {
  workspace_cleanup_failed: ["reload"],
  workspace_local_erase_failed: ["reload"],
  workspace_session_changed: ["reload"],
  v2_local_identity_mismatch: ["signout"],
  v2_backend_runtime_unsupported: ["signout"],
};

function Blocked(props: { code: string; detail?: string }) {
  const control = useWorkspaceControl();
  const [busy, setBusy] = createSignal(false);
  const actions = () => BLOCKED_ACTIONS[props.code] ?? ["retry", "signout"];
  const act = (a: Action) => {
    if (a === "reload") { location.reload(); return; }
    setBusy(true);
    const op = a === "retry" ? control?.start() : control?.signOut();
    void op?.catch(() => undefined).finally(() => setBusy(false));
  };
  const label: Record<Action, string> = { retry: "Try again", reload: "Reload", signout: "Sign out" };
  return (
    <section class="signin-card" data-admission="blocked" data-code={props.code}>
      <h1>Your workspace could not open</h1>
      <p role="alert">{blockedText(props.code)}</p>
      <p class="admission-code">Code: <code>{props.code}</code></p>
      <Show when={props.detail}>
        <p class="admission-code" data-detail>{props.detail}</p>
      </Show>
      <div class="signin-row">
        {actions().map((a, i) => (
          <button type="button" class={i === 0 ? "primary" : undefined} disabled={busy()} autofocus={i === 0} onClick={() => act(a)}>{label[a]}</button>
        ))}
      </div>
    </section>
  );
}

// Why the session ended: the lifecycle's reason, or, when the service
// refused the session while the device was being admitted, the refusal the
// session manager reported.
function endedReason(ended: { status?: number; code?: string } | null): string | undefined {
  if (!ended) return undefined;
  if (ended.code === "device_revoked") return "device_removed";
  if (ended.status === 426) return "client_upgrade_required";
  if (ended.status === 401 || ended.status === 403) return "session_ended";
  return "session_lost";
}

function SignedOut(props: { reason?: string; kept?: number }) {
  const session = useSignInSession();
  const control = useWorkspaceControl();
  const reason = () => props.reason ?? endedReason(session.ended());
  return (
    <>
      <Show when={reason() && SIGNED_OUT_TEXTS[reason()!]}>
        {(text) => <p class="admission-notice" role="status" data-signed-out-reason={reason()}>{text()}</p>}
      </Show>
      <Show when={keptChangesText(props.kept ?? 0)}>
        {(text) => <p class="admission-notice" role="status" data-kept-changes={props.kept}>{text()}</p>}
      </Show>
      <SignInForm manager={session.manager} onSignedIn={() => { void control?.start().catch(() => undefined); }} />
    </>
  );
}

export function AdmissionScreen(props: { state: AdmissionState }) {
  const s = () => props.state;
  return (
    <div class="signin-page" data-view="Admission" data-admission-state={s().kind}>
      <div class="admission-column">
        <Switch>
          <Match when={s().kind === "signed-out"}>
            <SignedOut reason={(s() as { reason?: string }).reason} kept={(s() as { kept?: number }).kept} />
          </Match>
          <Match when={s().kind === "vault" && (s() as { vault: string }).vault !== "unlock_required"}>
            <VaultSetup />
          </Match>
          <Match when={s().kind === "vault"}>
            <VaultUnlock />
          </Match>
          <Match when={s().kind === "lifecycle-pending"}>
            <PendingDeletion request={(s() as { request: Record<string, unknown> }).request} />
          </Match>
          <Match when={s().kind === "blocked"}>
            <Blocked code={(s() as { code: string }).code} detail={(s() as { detail?: string }).detail} />
          </Match>
        </Switch>
      </div>
    </div>
  );
}
