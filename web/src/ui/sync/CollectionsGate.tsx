// Shows a view once every sync collection it reads is usable; until then
// asks the sync layer for them (waiting for the rate window) and says so,
// and on failure says why in a sentence, with the one action that can help
// (a retry only where trying again can end differently). The optional
// presentation shows nothing until ready and retries by itself once its
// collections are available.
import { Show, createEffect, createSignal, onCleanup, type JSX } from "solid-js";
import { useWorkspaceControl } from "../../core/app/Providers";
import { SYNC_ACTION_LABELS, SYNC_BUSY_TEXT, syncFailure, type SyncFailure } from "../../core/sync/messages";
import { useSyncSource, useSyncStatus } from "./syncSource";

export const PREPARING_TEXT = "Preparing this part of your workspace…";
export const BUSY_TEXT = SYNC_BUSY_TEXT;
export const CATALOGS_FAILED_TEXT = "Workspace catalogs could not load";


export function gateFailure(e: unknown): SyncFailure {
  const o = (e ?? {}) as { code?: unknown; message?: unknown };
  if (typeof o.code !== "string" && (typeof o.message !== "string" || o.message === "")) {
    return { code: "", text: CATALOGS_FAILED_TEXT, action: "retry" };
  }
  return syncFailure(e);
}

export function gateErrorText(e: unknown): string {
  return gateFailure(e).text;
}

export function CollectionsGate(props: { collections?: readonly string[]; optional?: boolean; children: JSX.Element }) {
  const source = useSyncSource();
  const status = useSyncStatus(source);
  const control = useWorkspaceControl();
  const wanted = () => [...(props.collections ?? [])];
  const allUsable = () => {
    status();
    return !source || wanted().every((c) => source.isUsable(c));
  };
  const [phase, setPhase] = createSignal<"ready" | "preparing" | "failed">(allUsable() ? "ready" : "preparing");
  const [error, setError] = createSignal<SyncFailure>({ code: "", text: CATALOGS_FAILED_TEXT, action: "retry" });
  const [busy, setBusy] = createSignal(false);
  let alive = true;
  onCleanup(() => { alive = false; });

  const prepare = () => {
    if (!source || allUsable()) { setPhase("ready"); return; }
    setPhase("preparing");
    source.requestSync({ collections: wanted(), intent: "prepare", awaitRateWindow: true }).then(
      () => { if (alive) setPhase(allUsable() ? "ready" : "failed"); if (alive && !allUsable()) setError(gateFailure({})); },
      (e) => { if (!alive) return; setError(gateFailure(e)); setPhase("failed"); },
    );
  };
  if (phase() === "preparing") prepare();
  const act = () => {
    const failure = error();
    if (failure.action === "retry") { prepare(); return; }
    if (failure.action === "reload") { location.reload(); return; }
    setBusy(true);
    void control?.signOut().catch(() => undefined).finally(() => { if (alive) setBusy(false); });
  };

  // Ready as soon as the runtime reports the collections usable; the
  // optional form retries by itself once none of them is held.
  createEffect(() => {
    const s = status();
    if (phase() !== "ready" && allUsable()) { setPhase("ready"); return; }
    if (props.optional && phase() === "failed" && s) {
      const held = s.models.filter((m) => wanted().includes(m.collection) && m.held && m.reason !== undefined);
      if (held.length === 0) prepare();
    }
  });

  return (
    <Show when={phase() === "ready"} fallback={
      <Show when={!props.optional}>
        <Show when={phase() === "failed"} fallback={
          <div class="collections-gate" role="status" aria-live="polite" data-gate="preparing">
            <span class="collections-gate-spinner" aria-hidden="true" />
            <p>{PREPARING_TEXT}</p>
          </div>
        }>
          <div class="collections-gate" role="alert" data-gate="failed" data-code={error().code || undefined}>
            <p>{error().text}</p>
            <button type="button" data-action={error().action} disabled={busy()} onClick={act}>{SYNC_ACTION_LABELS[error().action]}</button>
          </div>
        </Show>
      </Show>
    }>
      {props.children}
    </Show>
  );
}
