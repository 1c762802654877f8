// A routine's automation on its card: the status line, pause and resume,
// and Review, which runs a preview of the workflow's script ("Running a
// preview…"), lists what it would change (nothing is applied) and offers
// Approve, which stores that plan as the automation's approval.
import { For, Show, createSignal } from "solid-js";
import type { AutomationPreview, WorkflowsService } from "../../core/data/workflows";
import type { RoutineConfig } from "../../core/model/planning";
import type { AutomationTick } from "../../core/store/workflows";
import { changeLabel, type ScriptChange } from "../../core/scripts/review";
import { RUNNING_PREVIEW, WORKFLOWS_UNAVAILABLE, automationStatus, isPaused, previewSummary } from "./automation";
import { recheckAutomations } from "./runner";

const message = (e: unknown) => (e instanceof Error && e.message ? e.message : String(e));

export function AutomationPanel(props: {
  routine: RoutineConfig;
  tick: AutomationTick | { error: string } | null;
  workflows: WorkflowsService | null;
  timeFormat: "12h" | "24h";
  check(): void;
  setPaused(paused: boolean): void;
}) {
  const [preview, setPreview] = createSignal<AutomationPreview | null>(null);
  const [running, setRunning] = createSignal(false);
  const [failure, setFailure] = createSignal<string | null>(null);
  const [approving, setApproving] = createSignal(false);
  const tick = () => (props.tick && "status" in props.tick ? props.tick : null);
  // Without the workflow engines this device can show and pause the
  // automation but not run its workflow.
  const unavailable = () => !props.workflows || (props.tick !== null && "error" in props.tick);
  const time = (iso: string) =>
    new Date(iso).toLocaleString("en-US", { weekday: "short", hour: "numeric", minute: "2-digit", hour12: props.timeFormat !== "24h" });

  async function review() {
    setRunning(true);
    setPreview(null);
    setFailure(null);
    try {
      props.check();
      const p = await props.workflows!.preview(props.routine);
      props.check();
      setPreview(p);
    } catch (e) {
      setFailure(message(e));
    } finally {
      setRunning(false);
    }
  }

  async function approve() {
    const p = preview();
    if (!p || approving()) return;
    setApproving(true);
    setFailure(null);
    try {
      props.check();
      await props.workflows!.approve(props.routine, p);
      setPreview(null);
      recheckAutomations();
    } catch (e) {
      setFailure(message(e));
    } finally {
      setApproving(false);
    }
  }

  return (
    <div class="today-automation" aria-label={`${props.routine.name} automation`} role="group">
      <p data-automation-status>
        {tick() ? automationStatus(tick()!, time) : unavailable() ? "" : "…"}
      </p>
      <div class="today-automation-actions">
        <button type="button" class="today-link-button" onClick={() => props.setPaused(!isPaused(props.routine.automation))}>
          {isPaused(props.routine.automation) ? "Resume" : "Pause"}
        </button>
        <Show when={!unavailable() && tick()?.status !== "invalid"}>
          <button type="button" class="today-link-button" data-automation-review disabled={running()} onClick={() => void review()}>Review</button>
        </Show>
      </div>
      <Show when={unavailable()}>
        <p class="today-muted" data-workflows-unavailable>{WORKFLOWS_UNAVAILABLE}</p>
      </Show>
      <Show when={tick()?.status === "invalid" && tick()?.detail}>
        <p class="today-muted" data-automation-detail>{tick()!.detail}</p>
      </Show>
      <Show when={running()}>
        <p class="today-muted" role="status" data-automation-running>{RUNNING_PREVIEW}</p>
      </Show>
      <Show when={failure()}>
        <p class="today-error-text" role="alert" data-automation-failure>{failure()}</p>
      </Show>
      <Show when={preview()}>
        {(p) => (
          <div class="today-automation-preview" data-automation-preview>
            <Show when={!p().error} fallback={<p class="today-error-text" role="alert" data-automation-preview-error>{p().error}</p>}>
              <p data-automation-preview-summary>{previewSummary(p().mutations.length)}</p>
              <Show when={p().mutations.length > 0}>
                <ul class="today-automation-changes">
                  <For each={p().mutations}>{(m) => <li>{changeLabel(m as ScriptChange)}</li>}</For>
                </ul>
              </Show>
              <Show when={p().logs.length > 0}>
                <details class="today-automation-logs">
                  <summary>Log ({p().logs.length})</summary>
                  <For each={p().logs}>{(l) => <div class="today-muted" data-level={l.level}>{l.message}</div>}</For>
                </details>
              </Show>
              <div class="today-automation-actions">
                <button type="button" class="today-primary" data-automation-approve disabled={approving()} onClick={() => void approve()}>Approve</button>
                <button type="button" class="today-link-button" onClick={() => setPreview(null)}>Cancel</button>
              </div>
            </Show>
          </div>
        )}
      </Show>
    </div>
  );
}
