// "Invite with a link": the user's names first (a link says who it is
// from), then the link's settings, "Generate Link", and once a setting
// changes, "Regenerate Link".
import { For, Show, createResource, createSignal, onCleanup } from "solid-js";
import {
  DEFAULT_LIFETIME_SECONDS, DEFAULT_LINK_USES, LINK_LIFETIMES, MAX_LINK_USES, MIN_LINK_USES, type LinkSettings,
} from "../../core/messaging/links";
import type { CreatedLink, MessagingRuntime } from "../../core/messaging/runtime";
import { qrMatrix, qrPath } from "./qr";

export const INCLUDE_NAME_ON = "People who open the link see who it is from. Only they can read it.";
export const INCLUDE_NAME_OFF = "People who open the link will not see your name until you connect.";
const COPIED_FOR_MS = 2_000;

// Both names, saved as the messaging profile.
export function NamesForm(props: { rt: MessagingRuntime; onSaved: () => void; intro: string }) {
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  async function save(e: SubmitEvent) {
    e.preventDefault();
    const form = e.currentTarget as HTMLFormElement;
    const first = (form.elements.namedItem("firstName") as HTMLInputElement).value.trim();
    const last = (form.elements.namedItem("lastName") as HTMLInputElement).value.trim();
    if (!first) return setError("First name is required");
    if (!last) return setError("Last name is required");
    setBusy(true);
    try {
      await props.rt.setProfile(first, last);
      setError(null);
      props.onSaved();
    } catch {
      setError("Could not save your profile");
    } finally {
      setBusy(false);
    }
  }
  return (
    <form class="connect-form" onSubmit={save} data-form="names">
      <p>{props.intro}</p>
      <label>First name <input name="firstName" autocomplete="given-name" required /></label>
      <label>Last name <input name="lastName" autocomplete="family-name" /></label>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
      <button type="submit" disabled={busy()}>Save</button>
    </form>
  );
}

export function InvitePanel(props: { rt: MessagingRuntime }) {
  const [profile, { refetch }] = createResource(() => props.rt.read.profile());
  const [settings, setSettings] = createSignal<LinkSettings>({ uses: DEFAULT_LINK_USES, lifetimeSeconds: DEFAULT_LIFETIME_SECONDS, includeName: true });
  const [made, setMade] = createSignal<{ link: CreatedLink; settings: LinkSettings } | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [copied, setCopied] = createSignal(false);
  let copiedTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(copiedTimer));

  const changed = () => {
    const m = made();
    return !!m && JSON.stringify(m.settings) !== JSON.stringify(settings());
  };
  const set = (patch: Partial<LinkSettings>) => setSettings({ ...settings(), ...patch });

  async function generate() {
    setBusy(true);
    setError(null);
    try {
      const previous = made();
      const link = await props.rt.createConnectLink(settings());
      // A regenerated link replaces the last one: the old address stops working.
      if (previous) await props.rt.revokeConnectLink(previous.link.linkId).catch(() => undefined);
      setMade({ link, settings: settings() });
      setCopied(false);
    } catch (e) {
      setError(e instanceof Error && e.message ? e.message : "Something went wrong. Try again.");
    } finally {
      setBusy(false);
    }
  }

  async function copy() {
    const m = made();
    if (!m) return;
    try {
      await navigator.clipboard.writeText(m.link.address);
      setCopied(true);
      clearTimeout(copiedTimer);
      copiedTimer = setTimeout(() => setCopied(false), COPIED_FOR_MS);
    } catch {
      setError("Could not copy the link. Select it and copy it instead.");
    }
  }

  return (
    <section class="connect-panel" aria-labelledby="connect-invite-title" data-panel="invite">
      <h2 id="connect-invite-title">Invite with a link</h2>
      <p class="connect-muted">Share a link or QR code to connect</p>
      <Show when={!profile.loading}>
        <Show when={profile()?.lastName} fallback={
          <NamesForm rt={props.rt} onSaved={() => void refetch()} intro="Your name goes with your invitations. Add it first." />}>
          <div class="connect-form">
            <label>Number of uses
              <input type="number" name="uses" min={MIN_LINK_USES} max={MAX_LINK_USES} value={settings().uses}
                onInput={(e) => {
                  const n = Math.round(Number(e.currentTarget.value));
                  if (Number.isFinite(n)) set({ uses: Math.min(MAX_LINK_USES, Math.max(MIN_LINK_USES, n)) });
                }} />
            </label>
            <label>Link expires after
              <select name="lifetime" value={String(settings().lifetimeSeconds)} onChange={(e) => set({ lifetimeSeconds: Number(e.currentTarget.value) })}>
                <For each={LINK_LIFETIMES}>{(l) => <option value={String(l.seconds)}>{l.label}</option>}</For>
              </select>
            </label>
            <label class="connect-check">
              <input type="checkbox" name="includeName" checked={settings().includeName} onChange={(e) => set({ includeName: e.currentTarget.checked })} />
              Include my name
            </label>
            <p class="connect-muted">{settings().includeName ? INCLUDE_NAME_ON : INCLUDE_NAME_OFF}</p>
            <Show when={changed()}><p class="connect-notice">Settings changed — regenerate</p></Show>
            <button type="button" disabled={busy()} onClick={() => void generate()}>{made() ? "Regenerate Link" : "Generate Link"}</button>
          </div>
          <Show when={made()}>
            {(m) => (
              <>
                <div class="connect-made">
                  <input readonly aria-label="Connect link" name="address" value={m().link.address} onFocus={(e) => e.currentTarget.select()} />
                  <button type="button" onClick={() => void copy()}>{copied() ? "Copied" : "Copy link"}</button>
                </div>
                <QrCode text={m().link.address} />
              </>
            )}
          </Show>
          <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
        </Show>
      </Show>
    </section>
  );
}

// Dark modules on a light ground whatever the theme, so a camera reads it.
function QrCode(props: { text: string }) {
  const matrix = () => qrMatrix(props.text);
  const size = () => matrix().length + 8;
  return (
    <svg class="connect-qr" role="img" aria-label="QR code of the connect link" viewBox={`0 0 ${size()} ${size()}`} width="220" height="220" data-qr="true">
      <rect width={size()} height={size()} fill="#fff" />
      <path d={qrPath(matrix())} fill="#000" shape-rendering="crispEdges" />
    </svg>
  );
}
