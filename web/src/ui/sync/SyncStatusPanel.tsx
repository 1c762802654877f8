// The sync status of the frame: one line saying where the workspace's sync
// stands, and a panel with each collection's state, the device's download
// policy, the automatic-delivery switch and a way to sync now.
import { For, Show, createEffect, createMemo, createSignal, onCleanup } from "solid-js";
import { DOWNLOAD_POLICY_LABELS } from "../../core/model/halts";
import { useWorkspaceControl } from "../../core/app/Providers";
import { SYNC_ACTION_LABELS, syncFailure, syncFailureOf, type SyncFailure } from "../../core/sync/messages";
import type { SyncStatus } from "../../core/sync/runtime";
import { useSyncSource, useSyncStatus } from "./syncSource";

type Strategy = keyof typeof DOWNLOAD_POLICY_LABELS;

// What holds sync back, one entry per sentence: a collection held by a
// failure and one synced with changes the service refused both wait, and
// both say why.
export interface SyncTrouble {
  failure: SyncFailure;
  collections: string[];
}

export function troublesOf(s: SyncStatus): SyncTrouble[] {
  const byText = new Map<string, SyncTrouble>();
  for (const m of s.models) {
    if (m.reason === undefined) continue;
    const failure = syncFailureOf(m.reason);
    const key = `${failure.action}:${failure.text}`;
    const entry = byText.get(key);
    if (entry) entry.collections.push(m.collection);
    else byText.set(key, { failure, collections: [m.collection] });
  }
  return [...byText.values()];
}

export function summaryOf(s: SyncStatus): string {
  if (s.halted) return "Sync stopped";
  if (s.initial.state === "blocked") return "Sync could not start";
  if (s.initial.state === "pending") return "Preparing sync…";
  if (!s.automaticDelivery) return "Automatic sync is off";
  const waiting = s.models.filter((m) => m.reason !== undefined).length;
  if (waiting) return `Sync waiting (${waiting} ${waiting === 1 ? "collection" : "collections"})`;
  return "Synced";
}

const blockedCode = (s: SyncStatus) => (s.initial.state === "blocked" ? s.initial.code : undefined);

export function SyncStatusPanel() {
  const source = useSyncSource();
  const status = useSyncStatus(source);
  const [open, setOpen] = createSignal(false);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal("");
  const control = useWorkspaceControl();
  const troubles = createMemo(() => { const s = status(); return s ? troublesOf(s) : []; });
  const waiting = createMemo(() => status()?.models.filter((m) => m.reason !== undefined).length ?? 0);
  const syncing = (collections?: string[]) => {
    setBusy(true);
    setError("");
    source?.requestSync({ collections, retryBlocked: false }).catch((e) => setError(syncFailure(e).text)).finally(() => setBusy(false));
  };
  const syncNow = () => syncing();
  const act = (t: SyncTrouble) => {
    if (t.failure.action === "retry") return syncing(t.collections);
    if (t.failure.action === "reload") return location.reload();
    setBusy(true);
    void control?.signOut().catch((e) => setError(syncFailure(e).text)).finally(() => setBusy(false));
  };
  let line: HTMLButtonElement | undefined;
  let panel: HTMLElement | undefined;
  const close = () => {
    setOpen(false);
    line?.focus();
  };
  // Picking a policy is the panel's last step; a failure keeps it open to say why.
  const choose = (strategy: string) => {
    setError("");
    const picked = source?.selectDeviceStrategy?.(strategy);
    if (!picked) return close();
    picked.then(close, (e) => setError(syncFailure(e).text));
  };
  // While open, Escape closes it wherever the focus is, and so does a press
  // outside it (the line's own press toggles it).
  createEffect(() => {
    if (!open()) return;
    const key = (e: KeyboardEvent) => { if (e.key === "Escape" && !e.defaultPrevented) { e.preventDefault(); close(); } };
    const press = (e: PointerEvent) => {
      const at = e.target as Node | null;
      if (at && (panel?.contains(at) || line?.contains(at))) return;
      setOpen(false);
    };
    document.addEventListener("keydown", key);
    document.addEventListener("pointerdown", press);
    onCleanup(() => { document.removeEventListener("keydown", key); document.removeEventListener("pointerdown", press); });
  });
  return (
    <Show when={status()}>
      {(s) => (
        <span class="sync-status" data-sync={s().halted ?? (s().initial.state === "ready" && troubles().length ? "waiting" : s().initial.state)}>
          <button type="button" ref={line} class="sync-status-line" aria-expanded={open()} aria-controls="sync-status-panel" onClick={() => setOpen(!open())}
            title={troubles()[0]?.failure.text}>
            {summaryOf(s())}
          </button>
          <Show when={open()}>
            <section id="sync-status-panel" ref={panel} class="sync-status-panel" role="dialog" aria-label="Sync status">
              <h2>Sync</h2>
              <Show when={blockedCode(s())}>
                {(code) => <p class="sync-status-blocked" role="status">{syncFailureOf(code()).text}</p>}
              </Show>
              <p class="sync-status-counts">
                {s().models.length - waiting()} of {s().models.length} collections up to date
              </p>
              <For each={troubles()}>{(t) => (
                <div class="sync-trouble" role="status" data-trouble={t.failure.code}>
                  <p>{t.failure.text}</p>
                  <p class="sync-trouble-where">Waiting: {t.collections.join(", ")}</p>
                  <button type="button" data-action={t.failure.action} disabled={busy()} onClick={() => act(t)}>{SYNC_ACTION_LABELS[t.failure.action]}</button>
                </div>
              )}</For>
              <label class="sync-policy">
                <span>Download files</span>
                <select value={s().policy.strategy} onChange={(e) => choose(e.currentTarget.value)}>
                  <For each={Object.entries(DOWNLOAD_POLICY_LABELS) as [Strategy, string][]}>
                    {([value, label]) => <option value={value}>{label}</option>}
                  </For>
                </select>
              </label>
              <label class="sync-automatic">
                <input type="checkbox" checked={s().automaticDelivery} onChange={(e) => source?.setAutomaticDelivery?.(e.currentTarget.checked)} />
                <span>Sync automatically on this device</span>
              </label>
              <Show when={s().hydration.totalBytes > 0}>
                <progress max={s().hydration.totalBytes} value={s().hydration.completedBytes} aria-label="Downloads" />
              </Show>
              <div class="sync-actions">
                <button type="button" disabled={busy() || !!s().halted} onClick={syncNow}>{busy() ? "Syncing…" : "Sync now"}</button>
                <button type="button" onClick={close}>Close</button>
              </div>
              <Show when={error()}><p role="alert">{error()}</p></Show>
            </section>
          </Show>
        </span>
      )}
    </Show>
  );
}
