// The account line of the workspace frame: who is signed in, with buttons
// to lock the vault and to sign out (through the workspace lifecycle, which
// closes the workspace first), or a way to sign in; and why, when the
// service ended the session.
import { Show, createResource } from "solid-js";
import { apiFetch } from "../../core/api/client";
import { useSignInSession, useWorkspaceControl } from "../../core/app/Providers";

async function accountEmail(): Promise<string | null> {
  const res = await apiFetch("/api/v1/account", { auth: "session", throwOnError: false });
  if (!res.ok) return null;
  const j = (await res.json().catch(() => null)) as { email?: unknown; phone?: unknown } | null;
  return typeof j?.email === "string" ? j.email : typeof j?.phone === "string" ? j.phone : null;
}

export function AccountStatus() {
  const session = useSignInSession();
  const [email] = createResource(() => session.identity()?.accountId, () => accountEmail().catch(() => null));
  const control = useWorkspaceControl();
  const signOut = () => void (control ? control.signOut() : session.manager?.clear())?.catch((e) => console.error(e));
  const lock = () => void control?.lock().catch((e) => console.error(e));
  return (
    <Show when={session.manager && session.restored()}>
      <span class="account-status" data-account={session.identity() ? "signed-in" : "signed-out"}>
        <Show when={session.identity()} fallback={
          <>
            <Show when={session.ended()}><span>Your session ended.</span></Show>
            <a href="/auth">Sign in</a>
          </>
        }>
          <span data-account-email={email() ?? ""}>Signed in{email() ? ` as ${email()}` : ""}</span>
          <Show when={control}><button onClick={lock}>Lock</button></Show>
          <button onClick={signOut}>Sign out</button>
        </Show>
      </span>
    </Show>
  );
}
