// "/auth": finishes a sign-in that arrives as a link (?token= from the
// e-mail, ?code= handed back by a browser sign-in), or shows the sign-in
// screen when the address carries neither. After it, the user can always
// get back into the app.
import { Match, Switch, createSignal, onMount } from "solid-js";
import { isNativeDesktop, platformInfo } from "../../platform/info";
import { exchangeAuthorizationCode } from "../../core/session/methods";
import type { SignInSessionManager } from "../../core/session/session";
import type { SignInSession } from "../../core/session/manager";
import { useSignInSession } from "../../core/app/Providers";
import { SignInForm } from "./SignInForm";
import { SIGNED_IN, SIGNING_IN, SIGN_IN_FAILED, signInErrorText } from "./messages";
import "./signin.css";

type Phase = { kind: "form" } | { kind: "offer"; token: string } | { kind: "signing" } | { kind: "done" } | { kind: "failed"; text: string };

export const REDIRECT_DELAY_MS = 800;

// Opening the app from a browser is offered only where a desktop app can be
// installed, and only before the link is spent.
const mayHaveDesktopApp = () => platformInfo.runtime === "browser" && platformInfo.isDesktop;

export function AuthCallback(props: { manager: SignInSessionManager | undefined; goHome?: () => void }) {
  const goHome = props.goHome ?? (() => location.replace("/"));
  const [phase, setPhase] = createSignal<Phase>({ kind: "form" });

  const signIn = async (work: (s: SignInSession) => Promise<unknown>) => {
    const s = props.manager as SignInSession | undefined;
    setPhase({ kind: "signing" });
    try {
      if (!s) throw new Error("Signing in is not available in this build.");
      await work(s);
      setPhase({ kind: "done" });
      setTimeout(goHome, REDIRECT_DELAY_MS);
    } catch (e) {
      setPhase({ kind: "failed", text: signInErrorText(e) });
    }
  };

  onMount(() => {
    const q = new URLSearchParams(location.search);
    const token = q.get("token");
    const code = q.get("code");
    if (code) {
      // The code leaves the address (and the history) before it is used.
      history.replaceState(null, "", location.pathname);
      void signIn((s) => exchangeAuthorizationCode(s, code));
    } else if (token) {
      if (mayHaveDesktopApp() && !isNativeDesktop()) setPhase({ kind: "offer", token });
      else void signIn((s) => s.verifyMagicLink(token));
    } else if (q.get("key")) {
      setPhase({ kind: "failed", text: "This sign-in link is from an older version of Ferngrove. Sign in again to get a new one." });
    }
  });

  return (
    <div class="signin-page signin-standalone" data-view="AuthCallback">
      <Switch>
        <Match when={phase().kind === "form"}>
          <SignInForm manager={props.manager} onSignedIn={() => setTimeout(goHome, REDIRECT_DELAY_MS)} />
        </Match>
        <Match when={phase().kind === "offer"}>
          <section class="signin-card">
            <h1>Open in ferngrove?</h1>
            <p>If Ferngrove is installed on this computer, you can finish signing in there. Or continue in this browser.</p>
            <div class="signin-row">
              <button class="primary" autofocus onClick={() => { const p = phase(); if (p.kind === "offer") void signIn((s) => s.verifyMagicLink(p.token)); }}>
                Continue in the browser
              </button>
              <a href={`ferngrove://app/auth?token=${encodeURIComponent((phase() as { token?: string }).token ?? "")}`}>Open in ferngrove</a>
            </div>
          </section>
        </Match>
        <Match when={phase().kind === "signing" || phase().kind === "done" || phase().kind === "failed"}>
          <section class="signin-card" aria-live="polite">
            <Switch>
              <Match when={phase().kind === "signing"}><h1 role="status">{SIGNING_IN}</h1></Match>
              <Match when={phase().kind === "done"}><h1 role="status">{SIGNED_IN}</h1></Match>
              <Match when={phase().kind === "failed"}>
                <h1>{SIGN_IN_FAILED}</h1>
                <p class="signin-error" role="alert">{(phase() as { text?: string }).text}</p>
                <div class="signin-row">
                  <a href="/auth">Sign in again</a>
                  <a href="/">Go to Ferngrove</a>
                </div>
              </Match>
            </Switch>
          </section>
        </Match>
      </Switch>
    </div>
  );
}

export default function AuthCallbackPage() {
  const session = useSignInSession();
  return <AuthCallback manager={session.manager} />;
}
