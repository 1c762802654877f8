// An account deletion waiting out its grace period: the user can cancel it
// and keep the account, or sign out.
import { Show, createSignal } from "solid-js";
import { useWorkspaceControl } from "../../core/app/Providers";
import { cancelLifecycleRequest } from "../../core/generation/account";
import { workspaceErrorText } from "./messages";

function dateOf(v: unknown): string | null {
  const t = typeof v === "string" ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? new Date(t).toLocaleDateString(undefined, { year: "numeric", month: "long", day: "numeric" }) : null;
}

export function PendingDeletion(props: { request: Record<string, unknown> }) {
  const control = useWorkspaceControl();
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const run = (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    void work().catch((e) => setError(workspaceErrorText(e))).finally(() => setBusy(false));
  };
  const cancel = () => run(async () => {
    await cancelLifecycleRequest(String(props.request.id ?? ""));
    await control?.refreshLifecycle();
  });
  return (
    <section class="signin-card" data-admission="lifecycle-pending">
      <h1>Your account is scheduled for deletion</h1>
      <p>
        Ferngrove will delete this account and everything in it
        <Show when={dateOf(props.request.effectiveAt)} fallback={" soon"}>{(d) => <> on <strong>{d()}</strong></>}</Show>.
        Cancel the request to keep using it.
      </p>
      <div class="signin-row">
        <button class="primary" type="button" autofocus disabled={busy()} onClick={cancel}>Cancel the deletion</button>
        <button type="button" disabled={busy()} onClick={() => run(async () => control?.signOut())}>Sign out</button>
      </div>
      <Show when={error()}>{(text) => <p class="signin-error" role="alert">{text()}</p>}</Show>
    </section>
  );
}
