// Discover's preferences in Settings: the location the digest is for and
// the hour each digest slot starts.
import { For, Show, createResource, createSignal } from "solid-js";
import { useOptionalWorkspace } from "../../core/workspace/context";
import type { DigestSlot } from "../../core/workspace/discovery";
import { SLOTS, hourLabel } from "./digest";

export const NO_LOCATION = "No location set";
const ORDER = "The morning starts before the afternoon, and the afternoon before the evening.";
const cap = (s: string) => s[0].toUpperCase() + s.slice(1);

export default function DiscoverSettings() {
  const runtime = useOptionalWorkspace();
  const discovery = runtime?.services.discovery;
  const [prefs, { mutate }] = createResource(async () => (discovery ? discovery.preferences.get() : null));
  const [hours, setHours] = createSignal<Partial<Record<DigestSlot, number>>>({});
  const [location, setLocation] = createSignal<string | null>(null);
  const [status, setStatus] = createSignal<string | null>(null);
  const hourOf = (s: DigestSlot) => hours()[s] ?? prefs()?.schedule[s].startHour ?? 0;
  const storedLocation = () => (typeof prefs()?.location === "string" ? (prefs()!.location as string) : "");
  async function save(e: Event) {
    e.preventDefault();
    if (!discovery) return;
    try {
      const schedule = Object.fromEntries(SLOTS.map((s) => [s, { startHour: hourOf(s) }])) as Record<DigestSlot, { startHour: number }>;
      const loc = (location() ?? storedLocation()).trim();
      mutate(await discovery.preferences.put({ schedule, location: loc || null }));
      setHours({});
      setLocation(null);
      setStatus("Discover preferences saved");
    } catch (err) {
      setStatus(err instanceof Error && err.message.startsWith("v2_discovery_schedule_order") ? ORDER : "Could not save the Discover preferences.");
    }
  }
  return (
    <section id="discover" class="settings-section discover-settings" aria-labelledby="discover-settings-heading">
      <h2 id="discover-settings-heading">Discover</h2>
      <Show when={discovery} fallback={<p role="alert">v2_discovery_runtime_unavailable</p>}>
        <Show when={prefs()}>
          <form onSubmit={(e) => void save(e)}>
            <label>Location{" "}
              <input name="discover-location" placeholder={NO_LOCATION} value={location() ?? storedLocation()} onInput={(e) => setLocation(e.currentTarget.value)} />
            </label>
            <Show when={!storedLocation()}><p class="discover-muted">{NO_LOCATION}</p></Show>
            <fieldset class="settings-fieldset">
              <legend>Digest schedule</legend>
              <For each={SLOTS}>
                {(s) => (
                  <label>{cap(s)} from{" "}
                    <select name={`discover-${s}`} value={String(hourOf(s))} onChange={(e) => setHours({ ...hours(), [s]: Number(e.currentTarget.value) })}>
                      <For each={Array.from({ length: 24 }, (_, h) => h)}>{(h) => <option value={String(h)}>{hourLabel(h)}</option>}</For>
                    </select>
                  </label>
                )}
              </For>
            </fieldset>
            <button type="submit">Save</button>
            <Show when={status()}>{(m) => <p role="status">{m()}</p>}</Show>
          </form>
        </Show>
      </Show>
    </section>
  );
}
