// The sign-in screen: an e-mail address (or phone number), then the code the
// service sent, then the session. The service address can be changed here,
// for a self-hosted service.
import { Match, Show, Switch, createSignal, onMount } from "solid-js";
import { platformInfo } from "../../platform/info";
import { serviceOrigin, setServiceOrigin } from "../../core/api/settings";
import {
  PHONE_CODE_MIN_LENGTH, linkPlatformFor, providerSignIn, sendMagicLink, sendPhoneCode, verifyEmailCode, verifyPhoneCode,
  type PathGeneration, type Provider,
} from "../../core/session/methods";
import type { SignInSessionManager } from "../../core/session/session";
import type { SignInSession } from "../../core/session/manager";
import { botCheckToken, providerSettings, requestIdToken } from "./providers";
import { SIGNED_IN, SIGNING_IN, signInErrorText } from "./messages";
import { showsText } from "../../ui/fields";
import "./signin.css";

type Method = "email" | "phone";
type Step = "enter" | "code" | "signing" | "done";

export function SignInForm(props: {
  manager: SignInSessionManager | undefined;
  generation?: PathGeneration;
  title?: string;
  onSignedIn: (answer: Record<string, unknown>) => void;
}) {
  const generation = () => props.generation ?? "v2";
  const session = () => props.manager as SignInSession | undefined;
  const [method, setMethod] = createSignal<Method>("email");
  const [step, setStep] = createSignal<Step>("enter");
  const [address, setAddress] = createSignal("");
  const [code, setCode] = createSignal("");
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [service, setService] = createSignal(serviceOrigin());
  const [activeService, setActiveService] = createSignal(serviceOrigin());
  let first: HTMLInputElement | undefined;
  let codeInput: HTMLInputElement | undefined;
  let botHost: HTMLDivElement | undefined;
  onMount(() => first?.focus());

  const run = async (work: () => Promise<void>) => {
    if (busy()) return;
    setBusy(true);
    setError(null);
    try { await work(); } catch (e) { setError(signInErrorText(e)); } finally { setBusy(false); }
  };

  const send = (e: Event) => {
    e.preventDefault();
    void run(async () => {
      // Without a keyring the session could not be kept: say so before the
      // code is spent on a sign-in that would fail.
      await session()?.checkSecureStore();
      const bot = botHost ? await botCheckToken(botHost) : undefined;
      if (method() === "email") await sendMagicLink(address(), linkPlatformFor(platformInfo), bot);
      else await sendPhoneCode(address(), bot);
      setStep("code");
      queueMicrotask(() => codeInput?.focus());
    });
  };

  const finish = async (signIn: (s: SignInSession) => Promise<Record<string, unknown>>) => {
    const s = session();
    if (!s) throw new Error("Signing in is not available in this build.");
    setStep("signing");
    try {
      const answer = await signIn(s);
      setStep("done");
      props.onSignedIn(answer);
    } catch (e) {
      setStep(method() === "email" || method() === "phone" ? "code" : "enter");
      throw e;
    }
  };

  const verify = (e: Event) => {
    e.preventDefault();
    if (method() === "phone" && code().trim().length < PHONE_CODE_MIN_LENGTH) {
      setError(`Enter the ${PHONE_CODE_MIN_LENGTH} or more characters of the code.`);
      return;
    }
    void run(() => finish((s) => (method() === "email"
      ? verifyEmailCode(s, code())
      : verifyPhoneCode(s, address(), code(), generation()))));
  };

  const withProvider = (provider: Provider) => void run(async () => {
    await session()?.checkSecureStore();
    const idToken = await requestIdToken(provider);
    await finish((s) => providerSignIn(s, provider, idToken, generation()));
  });

  const switchMethod = (m: Method) => { setMethod(m); setStep("enter"); setCode(""); setError(null); };
  // An error about the old address says nothing about the new one.
  const useService = (value: string | null) => {
    setServiceOrigin(value); setService(serviceOrigin()); setActiveService(serviceOrigin()); setError(null);
  };
  const saveService = (e: Event) => { e.preventDefault(); useService(service()); };
  const providers = providerSettings();

  return (
    <section class="signin-card" data-signin-step={step()} aria-live="polite">
      <h1>{props.title ?? "Sign in to Ferngrove"}</h1>
      <Switch>
        <Match when={step() === "signing"}><p role="status">{SIGNING_IN}</p></Match>
        <Match when={step() === "done"}><p role="status">{SIGNED_IN}</p></Match>
        <Match when={step() === "enter"}>
          <div class="signin-tabs" role="tablist" aria-label="Sign in with">
            <button type="button" role="tab" aria-selected={method() === "email"} onClick={() => switchMethod("email")}>E-mail</button>
            <button type="button" role="tab" aria-selected={method() === "phone"} onClick={() => switchMethod("phone")}>Phone</button>
          </div>
          <form onSubmit={send} class="signin-card-form">
            <label>
              {method() === "email" ? "E-mail address" : "Phone number, with its country code"}
              <input
                ref={showsText(address, (el) => (first = el as HTMLInputElement))} name={method()} type={method() === "email" ? "email" : "tel"} required
                autocomplete={method() === "email" ? "email" : "tel"} onInput={(e) => setAddress(e.currentTarget.value)}
                placeholder={method() === "email" ? "you@example.com" : "+44 20 7946 0000"}
              />
            </label>
            <div ref={botHost} class="signin-bot-check" />
            <div class="signin-row">
              <button class="primary" type="submit" disabled={busy() || !address().trim()}>
                {method() === "email" ? "Send sign-in code" : "Text me a code"}
              </button>
            </div>
          </form>
          <Show when={providers.google || providers.apple}>
            <div class="signin-row">
              <Show when={providers.google}><button type="button" disabled={busy()} onClick={() => withProvider("google")}>Continue with Google</button></Show>
              <Show when={providers.apple}><button type="button" disabled={busy()} onClick={() => withProvider("apple")}>Continue with Apple</button></Show>
            </div>
          </Show>
        </Match>
        <Match when={step() === "code"}>
          <p>
            {method() === "email"
              ? <>We sent a sign-in link and a code to <strong>{address().trim()}</strong>. Open the link, or enter the code here.</>
              : <>We texted a code to <strong>{address().trim()}</strong>.</>}
          </p>
          <form onSubmit={verify}>
            <label>
              Code
              <input
                ref={showsText(code, (el) => (codeInput = el as HTMLInputElement))} name="code" required autocomplete="one-time-code" inputmode={method() === "phone" ? "numeric" : "text"}
                autocapitalize="characters" spellcheck={false} onInput={(e) => setCode(e.currentTarget.value)}
              />
            </label>
            <div class="signin-row">
              <button class="primary" type="submit" disabled={busy() || !code().trim()}>Sign in</button>
              <button type="button" disabled={busy()} onClick={() => switchMethod(method())}>Use another {method() === "email" ? "address" : "number"}</button>
            </div>
          </form>
        </Match>
      </Switch>
      <Show when={error()}>{(text) => <p class="signin-error" role="alert">{text()}</p>}</Show>
      <Show when={step() === "enter"}>
        <details class="signin-service">
          <summary>Service address</summary>
          <form onSubmit={saveService} class="signin-row">
            <label>
              Address of the Ferngrove service
              <input name="service" type="url" ref={showsText(service)} onInput={(e) => setService(e.currentTarget.value)} />
            </label>
            <button type="submit">Use this service</button>
            <button type="button" onClick={() => useService(null)}>Default</button>
          </form>
          <p data-service-origin={activeService()}>Signing in with {activeService()}</p>
        </details>
      </Show>
    </section>
  );
}
