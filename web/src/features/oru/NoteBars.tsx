// The note editor's assistant bars: on Oru's system prompt, what it is and
// "Reset to default"; on the wake guidance, that it is read-only; on a skill
// note of Oru's, its lifecycle and kind; on a note of the user's, "Give to
// Oru at wake" (or why it cannot be given).
import { For, Match, Show, Switch, createResource, createSignal, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { SYSTEM_PROMPT_ID, WAKE_GUIDANCE_ID } from "../../core/data/oru/runtimeFiles";
import { initOruWasm } from "../../core/engines/oru";
import { confirmInApp } from "../../ui/ConfirmDialog";
import { givable, hiddenFromOru } from "./notesAtWake";
import "./oru.css";
import type { Rec } from "../../core/model/records";

export const NOTE_BAR_TEXTS = {
  systemPrompt: "Oru's system prompt · read at the start of every conversation",
  reset: "Reset to default",
  resetAsk: "Replace Oru's system prompt with the default?",
  resetDetail: "Your changes stay in this note's version history.",
  resetFailed: "Oru's system prompt could not be reset.",
  wakeGuidance: "Ferngrove's wake guidance · read-only",
  give: "Give to Oru at wake",
  stopGiving: "Stop giving to Oru at wake",
  given: "Oru reads it from the next conversation.",
  hidden: "Hidden from Oru",
  needsReview: "Needs review",
} as const;

const SKILL = "tag-system-oru-skill";
export const LIFECYCLE = [
  { tag: `${SKILL}-proposed`, state: "proposed", label: "Proposed" },
  { tag: `${SKILL}-accepted`, state: "accepted", label: "Accepted" },
  { tag: `${SKILL}-stale`, state: "stale", label: "Stale" },
] as const;
const KINDS = [
  { tag: `${SKILL}-tools`, label: "Tools" },
  { tag: `${SKILL}-cognitive-substrate`, label: "Cognitive substrate" },
  { tag: `${SKILL}-inheritance`, label: "Inheritance" },
] as const;

// A skill note's state: the first lifecycle tag it carries, else unclassified.
export function skillState(tagIds: readonly string[]): string {
  return LIFECYCLE.find((l) => tagIds.includes(l.tag))?.state ?? "unclassified";
}
// Changing the state replaces every lifecycle tag by the one chosen.
export function withSkillState(tagIds: readonly string[], state: string): string[] {
  const chosen = LIFECYCLE.find((l) => l.state === state);
  const rest = tagIds.filter((t) => !LIFECYCLE.some((l) => l.tag === t));
  return chosen ? [...rest, chosen.tag] : rest;
}

export interface NoteBarsProps {
  fileId: string;
  // The opened File's record, or null while it opens.
  file: () => Rec | null;
  // Writes what is pending in the editor.
  flush: () => Promise<void>;
  // Opens the note again from the store.
  reopen: () => Promise<void>;
}

export default function NoteBars(props: NoteBarsProps) {
  const runtime = useContext(WorkspaceContext);
  const oru = runtime?.services.oru;
  const s = runtime?.services;
  const [error, setError] = createSignal<string | null>(null);
  const [busy, setBusy] = createSignal(false);
  const [note, setNote] = createSignal<string | null>(null);
  const [given, { mutate }] = createResource(() => (oru ? props.fileId : false), async (id) =>
    (await oru!.runtimeFiles.given().catch(() => [] as string[])).includes(id as string));
  const tags = () => (Array.isArray(props.file()?.tagIds) ? (props.file()!.tagIds as string[]) : []);
  const isSkill = () => props.file()?.profileId === "oru" && tags().includes(SKILL);

  const reset = async () => {
    if (!s || busy()) return;
    if (!(await confirmInApp(NOTE_BAR_TEXTS.resetAsk, "Reset", { detail: NOTE_BAR_TEXTS.resetDetail }))) return;
    setBusy(true);
    setError(null);
    try {
      await props.flush();
      const engine = await initOruWasm();
      const opened = await s.files.open(SYSTEM_PROMPT_ID);
      if (!opened) throw new Error("missing");
      if (opened.file.trashedAt) await s.files.restore(SYSTEM_PROMPT_ID);
      await s.files.save((await s.files.open(SYSTEM_PROMPT_ID))!, { content: engine.oruPersonaDefault() });
      await props.reopen();
    } catch {
      setError(NOTE_BAR_TEXTS.resetFailed);
    } finally {
      setBusy(false);
    }
  };

  const setState = async (state: string) => {
    const opened = s ? await s.files.open(props.fileId).catch(() => null) : null;
    if (!opened) return;
    setError(null);
    try {
      await props.flush();
      await s!.files.save((await s!.files.open(props.fileId))!, { tagIds: withSkillState(tags(), state) });
      await props.reopen();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    }
  };

  const toggleGiven = async () => {
    if (!oru || busy()) return;
    setBusy(true);
    setError(null);
    try {
      const on = !given();
      mutate((await oru.runtimeFiles.setGiven(props.fileId, on)).includes(props.fileId));
      setNote(on ? NOTE_BAR_TEXTS.given : null);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Show when={oru && props.file()}>
      <Switch>
        <Match when={props.fileId === SYSTEM_PROMPT_ID}>
          <div class="oru-note-bar" role="group" aria-label="Oru's system prompt" data-oru-bar="system-prompt">
            <span>{NOTE_BAR_TEXTS.systemPrompt}</span>
            <button type="button" onClick={() => void reset()} disabled={busy()} data-reset-prompt>{NOTE_BAR_TEXTS.reset}</button>
            <Show when={error()}><span role="alert" class="oru-note-bar-error">{error()}</span></Show>
          </div>
        </Match>
        <Match when={props.fileId === WAKE_GUIDANCE_ID}>
          <div class="oru-note-bar" role="note" data-oru-bar="wake-guidance">{NOTE_BAR_TEXTS.wakeGuidance}</div>
        </Match>
        <Match when={isSkill()}>
          <div class="oru-note-bar" role="group" aria-label="Skill" data-oru-bar="skill" data-skill-state={skillState(tags())}>
            <span>Skill{KINDS.filter((k) => tags().includes(k.tag)).map((k) => ` · ${k.label}`).join("")}</span>
            <Show when={skillState(tags()) === "unclassified"}><span class="oru-note-bar-flag">{NOTE_BAR_TEXTS.needsReview}</span></Show>
            <span role="radiogroup" aria-label="Skill state" class="oru-note-bar-states">
              <For each={LIFECYCLE}>
                {(l) => (
                  <button type="button" role="radio" aria-checked={skillState(tags()) === l.state} data-skill={l.state}
                    onClick={() => void setState(l.state)}>{l.label}</button>
                )}
              </For>
            </span>
            <Show when={error()}><span role="alert" class="oru-note-bar-error">{error()}</span></Show>
          </div>
        </Match>
        <Match when={hiddenFromOru(props.file()!) && givable(props.file()!) && !given()}>
          <div class="oru-note-bar" role="note" data-oru-bar="hidden">{NOTE_BAR_TEXTS.hidden}</div>
        </Match>
        <Match when={given() !== undefined && ((givable(props.file()!) && !hiddenFromOru(props.file()!)) || given())}>
          <div class="oru-note-bar" role="group" aria-label="Oru" data-oru-bar="wake">
            <button type="button" aria-pressed={!!given()} onClick={() => void toggleGiven()} disabled={busy()} data-give-at-wake>
              {given() ? NOTE_BAR_TEXTS.stopGiving : NOTE_BAR_TEXTS.give}
            </button>
            <Show when={note()}><span role="status">{note()}</span></Show>
            <Show when={error()}><span role="alert" class="oru-note-bar-error">{error()}</span></Show>
          </div>
        </Match>
      </Switch>
    </Show>
  );
}
