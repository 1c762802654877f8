// Shows a view once every sync collection it reads is usable; until then
// asks the sync layer for them (waiting for the rate window) and says so,
// and on failure offers a retry. The optional presentation shows nothing
// until ready and retries by itself once its collections are available.
import { Show, createEffect, createSignal, onCleanup, type JSX } from "solid-js";
import { errorCode } from "../../core/app/errors";
import { useSyncSource, useSyncStatus } from "./syncSource";

export const PREPARING_TEXT = "Preparing this part of your workspace…";
export const BUSY_TEXT = "Ferngrove is busy for a moment. Try again shortly.";
export const CATALOGS_FAILED_TEXT = "Workspace catalogs could not load";

const BUSY_CODES = new Set(["v2_sync_rate_limited", "v2_client_cooldown", "account_lifecycle_pending"]);

export function gateErrorText(e: unknown): string {
  if (BUSY_CODES.has(errorCode(e) ?? "")) return BUSY_TEXT;
  const message = e instanceof Error ? e.message : typeof (e as { message?: unknown })?.message === "string" ? String((e as { message: string }).message) : "";
  return message || CATALOGS_FAILED_TEXT;
}

export function CollectionsGate(props: { collections?: readonly string[]; optional?: boolean; children: JSX.Element }) {
  const source = useSyncSource();
  const status = useSyncStatus(source);
  const wanted = () => [...(props.collections ?? [])];
  const allUsable = () => {
    status();
    return !source || wanted().every((c) => source.isUsable(c));
  };
  const [phase, setPhase] = createSignal<"ready" | "preparing" | "failed">(allUsable() ? "ready" : "preparing");
  const [error, setError] = createSignal("");
  let alive = true;
  onCleanup(() => { alive = false; });

  const prepare = () => {
    if (!source || allUsable()) { setPhase("ready"); return; }
    setPhase("preparing");
    source.requestSync({ collections: wanted(), intent: "prepare", awaitRateWindow: true }).then(
      () => { if (alive) setPhase(allUsable() ? "ready" : "failed"); if (alive && !allUsable()) setError(CATALOGS_FAILED_TEXT); },
      (e) => { if (!alive) return; setError(gateErrorText(e)); setPhase("failed"); },
    );
  };
  if (phase() === "preparing") prepare();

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
          <div class="collections-gate" role="alert" data-gate="failed">
            <p>{error()}</p>
            <button type="button" onClick={prepare}>Try again</button>
          </div>
        </Show>
      </Show>
    }>
      {props.children}
    </Show>
  );
}
