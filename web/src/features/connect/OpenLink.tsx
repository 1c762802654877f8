// Opening someone's connect link: a pasted address (or one that arrived on
// "/connect/open"), its owner's card checked, then "Connect with {name}?"
// with the anonymous option.
import { Show, createResource, createSignal, onCleanup, onMount } from "solid-js";
import { navigate } from "../../core/router/location";
import { readScan } from "../../core/messaging/links";
import type { MessagingRuntime, OpenedLink } from "../../core/messaging/runtime";
import { readSession, removeSession } from "../../platform/storage";
import { NamesForm } from "./Invite";
import { Scanner } from "./Scanner";
import { PENDING_LINK_KEY } from "./state";

export const NO_LINK = "This code names a person but carries no link. Ask them for a connect link.";
export const REQUEST_SENT = "Connect request sent! Waiting for them to accept.";
const SENT_SHOWN_MS = 3_000;

export interface PendingLink {
  linkId: string;
  fragment: string;
}

// The link "/connect/open" left for this tab, taken once.
export function takePendingLink(): PendingLink | null {
  const raw = readSession(PENDING_LINK_KEY);
  if (!raw) return null;
  removeSession(PENDING_LINK_KEY);
  try {
    const p = JSON.parse(raw) as PendingLink;
    return typeof p?.linkId === "string" && typeof p.fragment === "string" ? p : null;
  } catch {
    return null;
  }
}

export function OpenLinkPanel(props: { rt: MessagingRuntime; pending: PendingLink | null }) {
  const [opened, setOpened] = createSignal<OpenedLink | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [sent, setSent] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const [anonymous, setAnonymous] = createSignal(false);
  const [scanning, setScanning] = createSignal(false);
  const [profile, { refetch }] = createResource(() => props.rt.read.profile());
  let sentTimer: ReturnType<typeof setTimeout> | undefined;
  onCleanup(() => clearTimeout(sentTimer));

  async function open(linkId: string, fragment: string) {
    setBusy(true);
    setError(null);
    try {
      setOpened(await props.rt.openConnectLink(linkId, fragment));
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  }
  onMount(() => { if (props.pending) void open(props.pending.linkId, props.pending.fragment); });

  function read(e: SubmitEvent) {
    e.preventDefault();
    const text = ((e.currentTarget as HTMLFormElement).elements.namedItem("link") as HTMLInputElement).value;
    const scan = readScan(text, props.rt.fingerprint());
    if (scan.kind === "error") return setError(scan.text);
    take(scan);
  }

  function take(scan: Exclude<ReturnType<typeof readScan>, { kind: "error" }>) {
    setScanning(false);
    if (scan.kind === "fingerprint") return setError(NO_LINK);
    void open(scan.linkId, scan.fragment);
  }

  async function request() {
    const link = opened();
    if (!link) return;
    setBusy(true);
    setError(null);
    try {
      await props.rt.sendConnectRequest(link, { anonymous: anonymous() });
      setSent(true);
      setOpened(null);
      clearTimeout(sentTimer);
      sentTimer = setTimeout(() => setSent(false), SENT_SHOWN_MS);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  }

  const first = () => (profile()?.firstName as string | undefined) ?? "";
  return (
    <section class="connect-panel" aria-labelledby="connect-open-title" data-panel="open">
      <h2 id="connect-open-title">Open a connect link</h2>
      <Show when={!opened()}>
        <form class="connect-form" onSubmit={read}>
          <label>Connect link <input name="link" autocomplete="off" placeholder="https://…/connect/open?link=…" /></label>
          <button type="submit" disabled={busy()}>Open</button>
        </form>
        <Show when={scanning()} fallback={
          <button type="button" data-scan="start" onClick={() => { setError(null); setScanning(true); }}>Scan a QR code</button>}>
          <Scanner own={props.rt.fingerprint()} onRead={take} onClose={() => setScanning(false)} />
        </Show>
      </Show>
      <Show when={opened()}>
        {(link) => (
          <Show when={!profile.loading && profile()?.lastName} fallback={
            <NamesForm rt={props.rt} onSaved={() => void refetch()} intro="Before you connect, add your name." />}>
            <div class="connect-form" role="dialog" aria-labelledby="connect-ask">
              <h3 id="connect-ask">{link().displayName ? `Connect with ${link().displayName}?` : "Send connect request?"}</h3>
              <label class="connect-check">
                <input type="checkbox" name="anonymous" checked={anonymous()} onChange={(e) => setAnonymous(e.currentTarget.checked)} />
                {`Connect anonymously instead of as ${first()}`}
              </label>
              <div class="connect-row">
                <button type="button" disabled={busy()} onClick={() => void request()}>{anonymous() ? "Connect anonymously" : "Connect"}</button>
                <button type="button" onClick={() => { setOpened(null); navigate("/connect"); }}>Cancel</button>
              </div>
            </div>
          </Show>
        )}
      </Show>
      <Show when={sent()}><p class="connect-notice" role="status">{REQUEST_SENT}</p></Show>
      <Show when={error()}><p class="connect-error" role="alert">{error()}</p></Show>
    </section>
  );
}
