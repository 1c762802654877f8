// "/auth/device": another device or a command-line client asks this browser
// to approve it. The user signs in with a code sent by e-mail, sees what
// access is asked for, agrees, and gets the code to enter on the device.
import { Match, Show, Switch, createSignal } from "solid-js";
import { approveDevice } from "../../core/session/methods";
import type { SignInSessionManager } from "../../core/session/session";
import { useSignInSession } from "../../core/app/Providers";
import { SignInForm } from "./SignInForm";
import { signInErrorText } from "./messages";
import "./signin.css";

const GRANTS: Record<string, string> = {
  cli: "The command-line client will read and change your workspace on your behalf, as you can in the app.",
  device: "The device will sign in to your account and sync your workspace.",
};

export function AuthDevice(props: { manager: SignInSessionManager | undefined; signedIn: boolean }) {
  const q = new URLSearchParams(location.search);
  const challenge = q.get("challenge") ?? q.get("code_challenge") ?? "";
  const grant = q.get("grant") ?? "device";
  const client = q.get("client") ?? (grant === "cli" ? "Ferngrove command-line client" : "A new device");
  const [step, setStep] = createSignal<"sign-in" | "grant" | "code" | "failed">(props.signedIn ? "grant" : "sign-in");
  const [code, setCode] = createSignal("");
  const [agreed, setAgreed] = createSignal(false);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const valid = /^[A-Za-z0-9_-]{43}$/.test(challenge);

  const approve = async () => {
    setBusy(true);
    setError(null);
    try {
      const r = await approveDevice(challenge, grant);
      setCode(r.code);
      setStep("code");
    } catch (e) {
      setError(signInErrorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="signin-page signin-standalone" data-view="AuthDevice">
      <Switch>
        <Match when={!valid}>
          <section class="signin-card">
            <h1>Approve a device</h1>
            <p class="signin-error" role="alert">This approval link is incomplete. Start again on the device you want to sign in.</p>
            <a href="/">Go to Ferngrove</a>
          </section>
        </Match>
        <Match when={step() === "sign-in"}>
          <SignInForm manager={props.manager} title="Sign in to approve a device" generation="v2" onSignedIn={() => setStep("grant")} />
        </Match>
        <Match when={step() === "grant"}>
          <section class="signin-card">
            <h1>Approve {client}?</h1>
            <p>{GRANTS[grant] ?? `It asks for this access: ${grant}.`}</p>
            <label class="signin-row">
              <input type="checkbox" checked={agreed()} onChange={(e) => setAgreed(e.currentTarget.checked)} />
              I agree to the terms of service and allow this access. I can remove the device later in Settings.
            </label>
            <div class="signin-row">
              <button class="primary" disabled={!agreed() || busy()} onClick={() => void approve()}>Approve</button>
              <a href="/">Cancel</a>
            </div>
            {error() && <p class="signin-error" role="alert">{error()}</p>}
          </section>
        </Match>
        <Match when={step() === "code"}>
          <section class="signin-card" aria-live="polite">
            <h1>Enter this code on the device</h1>
            <p class="signin-code" data-device-code={code()}>{code().slice(0, 4)}-{code().slice(4)}</p>
            <p>The code works once, for the next few minutes.</p>
            <p>You can close this browser tab.</p>
          </section>
        </Match>
      </Switch>
    </div>
  );
}

// Waits for the session's restore: a browser already signed in goes straight
// to the approval.
export default function AuthDevicePage() {
  const session = useSignInSession();
  return (
    <Show when={session.restored()} fallback={<div class="signin-page signin-standalone"><p role="status">Loading…</p></div>}>
      <AuthDevice manager={session.manager} signedIn={!!session.identity()} />
    </Show>
  );
}
