// Routines on Today: a check for custom ones, a panel per kind, the
// figures (streak, 30-day rate, averages, grade, trend), the automation
// status, and adding a routine from a preset.
import { For, Match, Show, Switch, createEffect, createMemo, createSignal, on, onCleanup, onMount } from "solid-js";
import { createStore, reconcile } from "solid-js/store";
import type { StoreChanges } from "../../core/workspace/changes";
import { todayIso } from "../../core/planning/today";
import {
  ALARM_SOUNDS, GRADUAL_WAKE, NAME_A_MEDICATION, PRESETS, SLEEP_QUALITIES, alarmDay, average, backfillPeriod, chooseQuality,
  completionRate, cyclePhase, entryFor, formatHours, learnedCycleLength, newRoutine, periodStarts, phaseText, sleepColor,
  sleepGrade, streak, toggled, trend, withSleepDuration, type Config, type Entry, type Preset,
} from "./routines";
import type { AutomationTick } from "../../core/store/workflows";
import type { WorkflowsService } from "../../core/data/workflows";
import { AutomationPanel } from "./AutomationPanel";
import { withPaused } from "./automation";
import { recheckAutomations } from "./runner";
import { failureShown, newestRead } from "./pending";
import type { TodayPlanning } from "./ports";

export interface RoutinesProps {
  planning: TodayPlanning | null;
  // Absent where this device cannot run workflows.
  workflows: WorkflowsService | null;
  changes: StoreChanges;
  day: string;
  timeFormat: "12h" | "24h";
  check(): void;
  report(error: unknown): void;
}

export const ROUTINES_UNAVAILABLE = "Routines unavailable.";

export function RoutinesSection(props: RoutinesProps) {
  // Reloads reconcile by id, so a card (and a field being typed in) stays
  // while its records come back from the store.
  // Entries stay a plain list: the figures read a year of them, which
  // through a store's proxies costs many times more.
  const [state, setState] = createStore({ configs: null as Config[] | null });
  const configs = () => state.configs;
  const [entries, setEntries] = createSignal<Entry[]>([]);
  const [error, setError] = createSignal<string | null>(null);
  const [adding, setAdding] = createSignal<Preset | null | "choose">(null);
  // Per routine, kept across reloads of the records (each reload makes new
  // cards): which private ones are revealed and whose history is open.
  const [revealed, setRevealed] = createSignal<ReadonlySet<string>>(new Set());
  const [details, setDetails] = createSignal<ReadonlySet<string>>(new Set());
  const flip = (set: (f: (s: ReadonlySet<string>) => ReadonlySet<string>) => void, id: string) =>
    set((s) => { const n = new Set(s); if (n.has(id)) n.delete(id); else n.add(id); return n; });

  const read = newestRead();
  // Per routine with an automation: what the engine makes of it now, or
  // why it could not say.
  const [ticks, setTicks] = createSignal<ReadonlyMap<string, AutomationTick | { error: string }>>(new Map());
  async function load() {
    const current = read();
    if (!props.planning) { setError(ROUTINES_UNAVAILABLE); return; }
    try {
      const runs = props.planning.workflowRuns;
      const [c, e, last] = await Promise.all([props.planning.routines.listConfigs(), props.planning.routines.listEntries(),
        // A store without workflow runs leaves the automations without a last run.
        runs ? runs.latestByRoutine().catch(() => new Map()) : Promise.resolve(new Map())]);
      const shown = c.filter((x) => x.enabled && x.showOnToday).sort((a, b) => a.sortOrder - b.sortOrder);
      const t = new Map<string, AutomationTick | { error: string }>();
      if (props.workflows)
        await Promise.all(shown.filter((r) => r.automation).map(async (r) => {
          const run = last.get(r.id);
          try {
            t.set(r.id, await props.workflows!.tick(r, run ? { status: run.status, startedAt: run.startedAt, details: run.details } : null));
          } catch (err) {
            t.set(r.id, { error: err instanceof Error ? err.message : String(err) });
          }
        }));
      props.check();
      if (!current()) return;
      setState("configs", reconcile(shown, { key: "id" }));
      setEntries(e);
      setTicks(t);
      setError(null);
    } catch (e) {
      if (failureShown(e, current)) setError(ROUTINES_UNAVAILABLE);
    }
  }
  onMount(() => {
    void load();
    onCleanup(props.changes.subscribe((n) => {
      if (n.has("routineConfigs") || n.has("routineEntries") || n.has("workflowRuns") || n.has("workflowTemplates")) void load();
    }));
  });

  const byRoutine = createMemo(() => {
    const m = new Map<string, Entry[]>();
    for (const e of entries()) { let l = m.get(e.routineId); if (!l) m.set(e.routineId, (l = [])); l.push(e); }
    return m;
  });

  async function put(routine: Config, data: Record<string, unknown>, completed: boolean) {
    try {
      props.check();
      await props.planning!.routines.putEntry(entryFor(routine.id, routine.kind, props.day, data, completed, new Date().toISOString()));
    } catch (e) {
      props.report(e);
    }
  }

  // Pausing or resuming an automation keeps the rest of the routine as it is.
  async function setPaused(routine: Config, paused: boolean) {
    try {
      props.check();
      await props.planning!.routines.putConfig({ ...routine, automation: withPaused(routine.automation, paused) });
      recheckAutomations();
    } catch (e) {
      props.report(e);
    }
  }

  async function create(preset: Preset, config: Record<string, unknown>, name: string) {
    try {
      props.check();
      const all = await props.planning!.routines.listConfigs();
      const routine = await props.planning!.routines.putConfig(newRoutine(preset, all, config, new Date(), name));
      if (routine.kind === "period" && typeof config.lastPeriodStart === "string" && config.lastPeriodStart) {
        const duration = Number(routine.config.periodDuration) || 5;
        for (const e of backfillPeriod(routine.id, config.lastPeriodStart, duration, todayIso(), new Date().toISOString()))
          await props.planning!.routines.putEntry(e);
      }
      setAdding(null);
    } catch (e) {
      props.report(e);
    }
  }

  return (
    <section class="today-card today-routines" aria-labelledby="today-routines-heading">
      <header class="today-card-head">
        <h2 id="today-routines-heading">Routines</h2>
        <Show when={props.planning && !error()}>
          <button type="button" class="today-link-button" onClick={() => setAdding("choose")}>Add routine</button>
        </Show>
      </header>
      <Show when={!error()} fallback={<div class="today-error" role="alert"><p>{error()}</p><button type="button" onClick={() => void load()}>Retry</button></div>}>
        <Show when={adding()}>
          <AddRoutine choice={adding()!} choose={setAdding} create={create} />
        </Show>
        <Show when={configs()} fallback={<p class="today-muted">Loading routines…</p>}>
          <Show when={configs()!.length > 0} fallback={<p class="today-muted">No routines yet. Add one to track it here.</p>}>
            <ul class="today-routine-list">
              <For each={configs()}>
                {(r) => <RoutineCard routine={r} entries={byRoutine().get(r.id) ?? []} day={props.day} put={put}
                  planning={props.planning!} report={props.report} timeFormat={props.timeFormat}
                  tick={ticks().get(r.id) ?? null} workflows={props.workflows} check={props.check} setPaused={(p) => void setPaused(r, p)}
                  revealed={revealed().has(r.id)} toggleRevealed={() => flip(setRevealed, r.id)}
                  details={details().has(r.id)} toggleDetails={() => flip(setDetails, r.id)} />}
              </For>
            </ul>
          </Show>
        </Show>
      </Show>
    </section>
  );
}

function RoutineCard(props: {
  routine: Config; entries: Entry[]; day: string; planning: TodayPlanning; timeFormat: "12h" | "24h";
  revealed: boolean; toggleRevealed(): void; details: boolean; toggleDetails(): void;
  put(r: Config, data: Record<string, unknown>, completed: boolean): Promise<void>;
  report(e: unknown): void;
  tick?: AutomationTick | { error: string } | null; workflows?: WorkflowsService | null; check?(): void;
  setPaused?(paused: boolean): void;
}) {
  const r = () => props.routine;
  const today = () => props.entries.find((e) => e.date === props.day) ?? null;
  const data = () => today()?.data ?? {};
  const figures = createMemo(() => {
    const es = props.entries;
    const field = r().kind === "sleep" ? "duration" : r().kind === "hydration" ? "count" : r().kind === "calories" ? "calories" : null;
    return {
      streak: streak(es, todayIso()),
      rate: completionRate(es, todayIso()),
      avg: field ? average(es, field) : null,
      trend: field ? trend(es, field) : null,
      grade: r().kind === "sleep" ? sleepGrade(es) : null,
    };
  });
  const hidden = () => r().private && !props.revealed;

  return (
    <li class="today-routine" data-routine-id={r().id} data-kind={r().kind}>
      <div class="today-routine-head">
        <span class="today-dot" style={{ background: r().color }} />
        <strong>{r().name}</strong>
        <span class="today-muted" data-figure="streak">{figures().streak}-day streak · {figures().rate}% of 30 days</span>
        <Show when={r().private}>
          <button type="button" class="today-link-button" onClick={() => props.toggleRevealed()} aria-pressed={props.revealed}>
            {props.revealed ? "Hide" : "Reveal"}
          </button>
        </Show>
        <button type="button" class="today-link-button" aria-expanded={props.details} onClick={() => props.toggleDetails()}>Details</button>
      </div>
      <div class="today-routine-body" classList={{ "today-private": hidden() }} aria-hidden={hidden()} inert={hidden() || undefined}>
        <Switch fallback={
          <button type="button" class="today-check" aria-pressed={!!today()?.completed}
            onClick={() => void props.put(r(), data(), !today()?.completed)}>
            {today()?.completed ? "Done today" : "Mark done"}
          </button>}>
          <Match when={r().kind === "sleep"}><SleepPanel {...props} data={data()} /></Match>
          <Match when={r().kind === "hydration"}><HydrationPanel {...props} data={data()} /></Match>
          <Match when={r().kind === "period"}><CyclePanel {...props} data={data()} /></Match>
          <Match when={r().kind === "medication"}><MedicationPanel {...props} data={data()} /></Match>
        </Switch>
        <p class="today-muted today-figures">
          <Show when={figures().avg !== null}><span data-figure="average">7-day average {figures().avg}</span></Show>
          <Show when={figures().grade}><span data-figure="grade"> · Quality {figures().grade}</span></Show>
          <Show when={figures().trend}><span data-figure="trend"> · {figures().trend}</span></Show>
        </p>
        <Show when={r().automation}>
          <AutomationPanel routine={r()} tick={props.tick ?? null} workflows={props.workflows ?? null} timeFormat={props.timeFormat}
            check={() => props.check?.()} setPaused={(p) => props.setPaused?.(p)} />
        </Show>
        <Show when={props.details}>
          <ol class="today-history" aria-label={`${r().name} history`}>
            <For each={[...props.entries].sort((a, b) => (a.date < b.date ? 1 : -1)).slice(0, 14)} fallback={<li class="today-muted">Nothing logged yet.</li>}>
              {(e) => <li>{e.date}: {e.completed ? "done" : "not done"}{typeof e.data.durationMins === "number" ? ` · ${formatHours(e.data.durationMins)}` : ""}</li>}
            </For>
          </ol>
        </Show>
      </div>
    </li>
  );
}

type PanelProps = Parameters<typeof RoutineCard>[0] & { data: Record<string, unknown> };

function SleepPanel(props: PanelProps) {
  const cfg = () => props.routine.config;
  const mins = () => (typeof props.data.durationMins === "number" ? props.data.durationMins : null);
  // The two times as typed: a second change must not wait for the first
  // to come back from the store, or it would write over it. The fields show
  // what was typed; what the store holds is taken in only while none of
  // this panel's writes is under way, so a read of the first write cannot
  // empty the second field just typed.
  const [times, setTimes] = createSignal({ bedtime: props.data.bedtime, wakeTime: props.data.wakeTime });
  let writing = 0;
  createEffect(on(() => [props.data.bedtime, props.data.wakeTime] as const, ([bedtime, wakeTime]) => {
    if (writing === 0) setTimes({ bedtime, wakeTime });
  }, { defer: true }));
  const setTime = (field: "bedtime" | "wakeTime", value: string) => {
    setTimes((t) => ({ ...t, [field]: value || undefined }));
    const next = withSleepDuration({ ...props.data, ...times() });
    writing++;
    void props.put(props.routine, next, typeof next.durationMins === "number").finally(() => { writing--; });
  };
  const alarm = () => String(cfg().alarmTime ?? cfg().targetWakeTime ?? "06:30");
  return (
    <div class="today-sleep">
      <label>Bed time <input type="time" value={String(times().bedtime ?? "")} onChange={(e) => setTime("bedtime", e.currentTarget.value)} /></label>
      <label>Wake time <input type="time" value={String(times().wakeTime ?? "")} onChange={(e) => setTime("wakeTime", e.currentTarget.value)} /></label>
      <Show when={mins() !== null}>
        <span class="today-sleep-hours" data-sleep-minutes={mins()} style={{ color: sleepColor(mins()! / 60) }}>{formatHours(mins()!)}</span>
      </Show>
      <div class="today-chips" role="group" aria-label="Sleep quality">
        <For each={SLEEP_QUALITIES}>
          {(q) => (
            <button type="button" aria-pressed={props.data.quality === q}
              onClick={() => { const next = chooseQuality(props.data, q, cfg()); void props.put(props.routine, next, typeof next.durationMins === "number"); }}>
              {q[0].toUpperCase() + q.slice(1)}
            </button>
          )}
        </For>
      </div>
      <Show when={cfg().alarmEnabled}>
        <p class="today-muted">Alarm {alarm()} {alarmDay(alarm(), new Date())} · {ALARM_SOUNDS.includes(cfg().alarmSound as never) ? String(cfg().alarmSound) : "shimmer"}
          {Number(cfg().alarmGradualWake) === 0 ? " · Instant" : GRADUAL_WAKE.includes(Number(cfg().alarmGradualWake) as never) ? ` · ${cfg().alarmGradualWake} min gradual wake` : ""}</p>
      </Show>
    </div>
  );
}

function HydrationPanel(props: PanelProps) {
  const goal = () => Number(props.routine.config.dailyGoal) || 8;
  const unit = () => String(props.routine.config.unit ?? "glasses");
  const count = () => (typeof props.data.count === "number" ? props.data.count : 0);
  const set = (n: number) => void props.put(props.routine, { ...props.data, count: Math.max(0, n) }, Math.max(0, n) >= goal());
  return (
    <div class="today-hydration">
      <button type="button" aria-label="One less" onClick={() => set(count() - 1)} disabled={count() === 0}>−</button>
      <span data-hydration-count={count()}>{count()} of {goal()} {unit()}</span>
      <button type="button" aria-label="One more" onClick={() => set(count() + 1)}>+</button>
    </div>
  );
}

function CyclePanel(props: PanelProps) {
  const phase = () => cyclePhase(props.entries, props.routine, todayIso());
  const cycleLength = () => learnedCycleLength(periodStarts(props.routine, props.entries), Number(props.routine.config.cycleLength) || 28);
  async function logStart() {
    try {
      const planning = props.planning;
      await planning.routines.putEntry(entryFor(props.routine.id, "period", props.day, { day: 1, flow: "medium" }, true, new Date().toISOString()));
      const starts = [...new Set([...periodStarts(props.routine, props.entries), props.day])].sort();
      const cycleLength = learnedCycleLength(starts, Number(props.routine.config.cycleLength) || 28);
      await planning.routines.putConfig({ ...props.routine, config: { ...props.routine.config, lastPeriodStart: props.day, cycleLength } });
    } catch (e) {
      props.report(e);
    }
  }
  const chip = (field: "flow" | "mood", value: string) => void props.put(props.routine, toggled(props.data, field, value), true);
  return (
    <div class="today-cycle">
      <span data-cycle-phase={phase().kind}>{phaseText(phase())}</span>
      <span class="today-muted" data-cycle-length={cycleLength()}>{cycleLength()}-day cycle</span>
      <Show when={props.data.day !== 1}>
        <button type="button" onClick={() => void logStart()}>Log period start</button>
      </Show>
      <Show when={phase().kind === "active"}>
        <div class="today-chips" role="group" aria-label="Flow">
          <For each={["light", "medium", "heavy"]}>{(f) => <button type="button" aria-pressed={props.data.flow === f} onClick={() => chip("flow", f)}>{f}</button>}</For>
        </div>
        <div class="today-chips" role="group" aria-label="Mood">
          <For each={["good", "okay", "bad"]}>{(m) => <button type="button" aria-pressed={props.data.mood === m} onClick={() => chip("mood", m)}>{m}</button>}</For>
        </div>
      </Show>
    </div>
  );
}

function MedicationPanel(props: PanelProps) {
  const meds = () => (Array.isArray(props.routine.config.medications) ? props.routine.config.medications as { name: string; dosage?: string; times?: string[] }[] : []);
  const taken = () => (Array.isArray(props.data.taken) ? props.data.taken as string[] : []);
  const toggle = (name: string) => {
    const next = taken().includes(name) ? taken().filter((n) => n !== name) : [...taken(), name];
    void props.put(props.routine, { ...props.data, taken: next }, meds().length > 0 && meds().every((m) => next.includes(m.name)));
  };
  return (
    <Show when={meds().length > 0} fallback={<p class="today-muted">{NAME_A_MEDICATION}</p>}>
      <ul class="today-meds">
        <For each={meds()}>
          {(m) => (
            <li><label><input type="checkbox" checked={taken().includes(m.name)} onChange={() => toggle(m.name)} /> {m.name}{m.dosage ? ` · ${m.dosage}` : ""}{m.times?.length ? ` · ${m.times.join(", ")}` : ""}</label></li>
          )}
        </For>
      </ul>
    </Show>
  );
}

// Choosing a preset; all but Custom ask for their settings first.
function AddRoutine(props: { choice: Preset | "choose"; choose(c: Preset | null | "choose"): void; create(p: Preset, config: Record<string, unknown>, name: string): Promise<void> }) {
  const [config, setConfig] = createSignal<Record<string, unknown>>({});
  const [name, setName] = createSignal("");
  const [medName, setMedName] = createSignal("");
  const [problem, setProblem] = createSignal<string | null>(null);
  const set = (k: string, v: unknown) => setConfig((c) => ({ ...c, [k]: v }));
  const submit = (p: Preset) => {
    if (p.id === "medication") {
      if (!medName().trim()) { setProblem(NAME_A_MEDICATION); return; }
      void props.create(p, { medications: [{ name: medName().trim(), dosage: "", times: ["morning"] }] }, name());
      return;
    }
    void props.create(p, config(), name());
  };
  return (
    <div class="today-add-routine" role="group" aria-label="Add a routine">
      <Show when={props.choice !== "choose" ? (props.choice as Preset) : null} fallback={
        <ul class="today-presets">
          <For each={PRESETS}>
            {(p) => (
              <li><button type="button" data-preset={p.id} onClick={() => (p.id === "custom" ? void props.create(p, {}, "") : props.choose(p))}>
                <span class="today-dot" style={{ background: p.color }} /><strong>{p.name}</strong><span>{p.description}</span>
              </button></li>
            )}
          </For>
          <li><button type="button" onClick={() => props.choose(null)}>Cancel</button></li>
        </ul>}>
        {(p) => (
          <form class="today-routine-form" onSubmit={(e) => { e.preventDefault(); submit(p()); }}>
            <h3>{p().name}</h3>
            <label>Name <input value={name()} placeholder={p().name} onInput={(e) => setName(e.currentTarget.value)} /></label>
            <Switch>
              <Match when={p().id === "sleep"}>
                <label>Bed time <input type="time" value="22:30" onInput={(e) => set("targetBedtime", e.currentTarget.value)} /></label>
                <label>Wake time <input type="time" value="06:30" onInput={(e) => set("targetWakeTime", e.currentTarget.value)} /></label>
              </Match>
              <Match when={p().id === "hydration"}>
                <label>Daily goal <input type="number" min="1" value="8" onInput={(e) => set("dailyGoal", Number(e.currentTarget.value) || 8)} /></label>
                <label>Unit <select onChange={(e) => set("unit", e.currentTarget.value)}><option>glasses</option><option>oz</option><option>mL</option></select></label>
              </Match>
              <Match when={p().id === "period"}>
                <label>Cycle length <input type="number" min="15" max="60" value="28" onInput={(e) => set("cycleLength", Number(e.currentTarget.value) || 28)} /></label>
                <label>Period length <input type="number" min="1" max="14" value="5" onInput={(e) => set("periodDuration", Number(e.currentTarget.value) || 5)} /></label>
                <label>Last period started <input type="date" max={todayIso()} onInput={(e) => set("lastPeriodStart", e.currentTarget.value)} /></label>
              </Match>
              <Match when={p().id === "medication"}>
                <label>Medication <input value={medName()} onInput={(e) => { setMedName(e.currentTarget.value); setProblem(null); }} /></label>
              </Match>
            </Switch>
            <Show when={problem()}><p class="today-notice" role="alert">{problem()}</p></Show>
            <button type="submit" class="primary">Create</button>
            <button type="button" onClick={() => props.choose(null)}>Cancel</button>
          </form>
        )}
      </Show>
    </div>
  );
}
