// The digest: today's three slots with their labels, the chosen slot's
// stories (kept in the workspace once fetched, refreshed on demand) and
// what each story became once saved.
import { For, Show, createResource, createSignal } from "solid-js";
import type { DigestRecord, DigestSlot, DiscoveryService, Story } from "../../core/workspace/discovery";
import type { FilesService } from "../../core/workspace/files";
import { catalog } from "./catalog";
import { DEFAULT_SCHEDULE, SLOTS, currentSlot, digestDay, digestTitle, slotLabel, slotNote, type Schedule } from "./digest";
import { PROFILE } from "./keys";
import { SAVE_FAILED, bookmarkToToday, saveAsNote, type Saved } from "./save";
import { StoryActions } from "./StoryActions";

export const REFRESH_FAILED = "Could not refresh this digest";
const cap = (s: string) => s[0].toUpperCase() + s.slice(1);

export function DigestTab(props: { discovery: DiscoveryService; files: FilesService }) {
  const now = new Date();
  const [schedule] = createResource<Schedule>(async () => {
    try { return (await props.discovery.preferences.get()).schedule; } catch { return DEFAULT_SCHEDULE; }
  });
  const sched = () => schedule() ?? DEFAULT_SCHEDULE;
  const day = () => digestDay(now, sched());
  const current = () => currentSlot(now.getHours(), sched());
  const [picked, setPicked] = createSignal<DigestSlot | null>(null);
  const slot = () => picked() ?? current();
  const [status, setStatus] = createSignal<string | null>(null);
  const [error, setError] = createSignal<string | null>(null);
  const [refreshing, setRefreshing] = createSignal(false);
  const future = () => SLOTS.indexOf(slot()) > SLOTS.indexOf(current()) && day().label === "Today";

  async function refresh(date: string, s: DigestSlot): Promise<DigestRecord | null> {
    setRefreshing(true);
    try {
      const got = await catalog.digest(date, s);
      setError(null);
      return await props.discovery.digests.put({ date, slot: s, stories: got.stories });
    } catch {
      setError(REFRESH_FAILED);
      return null;
    } finally {
      setRefreshing(false);
    }
  }
  const [digest, { mutate }] = createResource(
    () => (schedule.loading || future() ? null : { date: day().date, slot: slot() }),
    async ({ date, slot: s }) => (await props.discovery.digests.get(date, s)) ?? (await refresh(date, s)),
  );

  async function save(story: Story, how: "note" | "bookmark") {
    const d = digest();
    if (!d) return;
    try {
      const f = how === "note" ? saveAsNote : bookmarkToToday;
      const saved: Saved = await f(props.files, story, PROFILE, new Date());
      mutate(await props.discovery.digests.markSaved(d.date, d.slot, story.url, { kind: saved.kind, fileId: saved.fileId }));
      setStatus(saved.message);
    } catch (e) {
      setStatus(e instanceof Error && e.message === "Today’s journal could not be opened on this device." ? e.message : SAVE_FAILED);
    }
  }

  return (
    <div class="discover-digest" data-date={day().date} data-slot={slot()} data-state={digest.loading || refreshing() ? "loading" : digest() ? "ready" : "empty"}>
      <div class="discover-slots" role="group" aria-label={`Digest day: ${day().label}`}>
        <span class="discover-muted">{day().label}</span>
        <For each={SLOTS}>
          {(s) => (
            <button type="button" class="discover-slot" aria-pressed={slot() === s} data-slot={s} onClick={() => setPicked(s)}>
              <strong>{cap(s)}</strong> <span>{slotLabel(s, current(), sched())}</span>
            </button>
          )}
        </For>
      </div>
      <div class="discover-digest-head">
        <h3 class="discover-digest-title">{digestTitle(day().date, slot())}</h3>
        <Show when={!future()}>
          <button type="button" class="discover-button" disabled={refreshing()}
            onClick={async () => { const d = await refresh(day().date, slot()); if (d) mutate(d); }}>
            {refreshing() ? "Refreshing…" : "Refresh"}
          </button>
        </Show>
      </div>
      <Show when={slotNote(slot(), current(), sched())}>{(n) => <p class="discover-muted">{n()}</p>}</Show>
      <Show when={status()}>{(m) => <p class="discover-status" role="status">{m()}</p>}</Show>
      <Show when={error()}>{(m) => <p class="discover-error" role="alert">{m()}</p>}</Show>
      <Show when={!future()}>
        <Show when={digest()} fallback={<Show when={digest.loading || refreshing()}><p class="discover-muted">Loading the digest…</p></Show>}>
          {(d) => (
            <Show when={d().stories.length} fallback={<p class="discover-muted">No stories in this digest.</p>}>
              <ol class="discover-stories">
                <For each={d().stories}>
                  {(story) => (
                    <li class="discover-story" data-story-url={story.url}>
                      <h4>{story.title}</h4>
                      <Show when={story.summary}><p>{story.summary}</p></Show>
                      <p class="discover-muted">{story.sources.map((s) => s.name).join(" · ")}</p>
                      <StoryActions url={story.url} saved={d().saved?.[story.url] ?? null}
                        bookmark={() => save(story, "bookmark")} saveAsNote={() => save(story, "note")} />
                    </li>
                  )}
                </For>
              </ol>
            </Show>
          )}
        </Show>
      </Show>
    </div>
  );
}
