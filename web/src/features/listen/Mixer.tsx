// A mix: two decks of tracks with their volume, pitch and EQ, the
// crossfader and the master volume, kept as the File's JSON text.
import { For, Show, createSignal, onCleanup, onMount } from "solid-js";
import type { WorkspaceRuntime } from "../../core/workspace/context";
import type { OpenedFile } from "../../core/model/records";
import type { AudioFile } from "../../core/data/listen";
import { applyDeck, checkPeaks, crossfaderGains, crossfaderText, deckChain, LIMITS, matchLabel, matchPitch, MIX_TEXT, mixText, parseMix, percentText,
  type DeckId, type DeckNodes, type Mix, type MixDeck } from "../../core/data/listen/mix";
import { decodeSound } from "../../core/data/listen/decode";
import { Waveform } from "./PlayerBar";
import { timeText } from "./player";

interface Loaded { file: AudioFile; buffer: AudioBuffer; peaks: number[] | null }
interface Live { nodes: DeckNodes; source: AudioBufferSourceNode | null; startedAt: number; offset: number }

export default function Mixer(props: { runtime: WorkspaceRuntime; fileId: string }) {
  const s = props.runtime.services;
  const [mix, setMix] = createSignal<Mix | null>(null);
  const [refusal, setRefusal] = createSignal<string | null>(null);
  const [tracks, setTracks] = createSignal<AudioFile[]>([]);
  const [loaded, setLoaded] = createSignal<Partial<Record<DeckId, Loaded>>>({});
  const [deckError, setDeckError] = createSignal<Partial<Record<DeckId, string>>>({});
  const [playing, setPlaying] = createSignal<Record<DeckId, boolean>>({ A: false, B: false });
  const [save, setSave] = createSignal<"saved" | "saving" | "failed">("saved");
  let opened: OpenedFile | null = null;
  let ctx: AudioContext | null = null;
  let master: GainNode | null = null;
  const live: Partial<Record<DeckId, Live>> = {};
  let timer: ReturnType<typeof setTimeout> | undefined;
  let gone = false;

  onMount(async () => {
    opened = await s.files.open(props.fileId).catch(() => null);
    const parsed = parseMix(typeof opened?.file.content === "string" ? opened.file.content : "");
    if (!parsed.ok) { setRefusal(parsed.error); return; }
    setMix(parsed.mix);
    setTracks((await s.listen.audioFiles()).filter((f) => f.audio.kind === "track" && f.audio.mediaId));
    for (const id of ["A", "B"] as const) if (parsed.mix.decks[id].trackNoteId) void load(id, parsed.mix.decks[id].trackNoteId!);
  });
  onCleanup(() => { gone = true; clearTimeout(timer); void flush(); for (const id of ["A", "B"] as const) stopDeck(id); void ctx?.close(); });

  async function flush() {
    const m = mix();
    if (!opened || !m || save() !== "saving") return;
    try {
      opened = await s.files.save(opened, { content: mixText(m) });
      setSave("saved");
    } catch {
      setSave("failed");
    }
  }
  function change(update: (m: Mix) => Mix) {
    const m = mix();
    if (!m) return;
    const next = update(structuredClone(m));
    setMix(next);
    apply(next);
    setSave("saving");
    clearTimeout(timer);
    timer = setTimeout(() => void flush(), 400);
  }
  const setDeck = (id: DeckId, patch: (d: MixDeck) => void) => change((m) => { patch(m.decks[id]); return m; });

  async function load(id: DeckId, fileId: string | null) {
    stopDeck(id);
    setLoaded((l) => ({ ...l, [id]: undefined }));
    setDeckError((e) => ({ ...e, [id]: undefined }));
    if (!fileId) return;
    const fail = (text: string) => { if (!gone) setDeckError((e) => ({ ...e, [id]: text })); };
    const file = await s.listen.audioFile(fileId).catch(() => null);
    if (!file || file.audio.kind !== "track") return fail(MIX_TEXT.fileUnavailable);
    let peaks: number[] | null;
    try { peaks = checkPeaks(file.audio.waveformPeaks); } catch { return fail(MIX_TEXT.waveform); }
    const blob = await s.listen.sound(file).catch(() => null);
    if (!blob) return fail(MIX_TEXT.sourceUnavailable);
    try {
      const buffer = await decodeSound(new Uint8Array(await blob.arrayBuffer()));
      if (!gone) setLoaded((l) => ({ ...l, [id]: { file, buffer, peaks } }));
    } catch {
      fail(MIX_TEXT.sourceUnavailable);
    }
  }

  function engine(): AudioContext {
    if (ctx) return ctx;
    ctx = new AudioContext();
    master = ctx.createGain();
    master.connect(ctx.destination);
    for (const id of ["A", "B"] as const) live[id] = { nodes: deckChain(ctx, master), source: null, startedAt: 0, offset: 0 };
    apply(mix()!);
    return ctx;
  }
  function apply(m: Mix) {
    if (!ctx || !master) return;
    master.gain.value = m.masterVolume;
    const gains = crossfaderGains(m.crossfader);
    for (const id of ["A", "B"] as const) {
      const l = live[id];
      if (!l) continue;
      applyDeck(l.nodes, m.decks[id], gains[id]);
      if (l.source) l.source.playbackRate.value = m.decks[id].pitch;
    }
  }
  function playDeck(id: DeckId) {
    const track = loaded()[id];
    const m = mix();
    if (!track || !m) return;
    const c = engine();
    void c.resume();
    const l = live[id]!;
    if (l.source) return;
    const src = c.createBufferSource();
    src.buffer = track.buffer;
    src.playbackRate.value = m.decks[id].pitch;
    src.connect(l.nodes.input);
    src.onended = () => { if (l.source === src) { l.source = null; l.offset = 0; setPlaying((p) => ({ ...p, [id]: false })); } };
    src.start(0, l.offset % track.buffer.duration);
    l.source = src;
    l.startedAt = c.currentTime;
    setPlaying((p) => ({ ...p, [id]: true }));
  }
  function stopDeck(id: DeckId, keepPlace = false) {
    const l = live[id];
    if (!l?.source || !ctx) return;
    const src = l.source;
    l.source = null;
    l.offset = keepPlace ? l.offset + (ctx.currentTime - l.startedAt) * src.playbackRate.value : 0;
    src.stop();
    setPlaying((p) => ({ ...p, [id]: false }));
  }

  const match = () => {
    const m = mix(), a = loaded().A, b = loaded().B;
    if (!m || !a || !b) return null;
    const pitch = matchPitch(a.file.audio.bpm, m.decks.A.pitch, b.file.audio.bpm);
    return pitch === null ? null : { pitch, label: matchLabel(a.file.audio.bpm!, b.file.audio.bpm!) };
  };
  const anyPlaying = () => playing().A || playing().B;

  const slider = (label: string, value: number, [lo, hi]: readonly [number, number], step: number, set: (v: number) => void, shown: string) => (
    <label class="listen-slider">
      <span>{label}</span>
      <input type="range" aria-label={label} min={lo} max={hi} step={step} value={value} onInput={(e) => set(Number(e.currentTarget.value))} />
      <output>{shown}</output>
    </label>
  );

  const Deck = (p: { id: DeckId }) => {
    const d = () => mix()!.decks[p.id];
    return (
      <section class="listen-deck" aria-label={`Deck ${p.id}`} data-deck={p.id} data-loaded={loaded()[p.id] ? "true" : "false"}>
        <h2>Deck {p.id}</h2>
        <label class="listen-select">Track
          <select aria-label={`Deck ${p.id} track`} value={d().trackNoteId ?? ""}
            onChange={(e) => { const v = e.currentTarget.value || null; setDeck(p.id, (x) => { x.trackNoteId = v; }); void load(p.id, v); }}>
            <option value="">No track</option>
            <For each={tracks()}>{(t) => <option value={t.id}>{t.title}{t.audio.bpm ? ` · ${Math.round(t.audio.bpm * 10) / 10} BPM` : ""}</option>}</For>
          </select>
        </label>
        <Show when={deckError()[p.id]}><p class="listen-error" role="alert">{deckError()[p.id]}</p></Show>
        <Show when={loaded()[p.id]}>
          {(t) => (
            <>
              <Waveform peaks={t().peaks} progress={0} label={`Waveform of ${t().file.title}`} />
              <span class="listen-muted">{timeText(t().buffer.duration)}</span>
            </>
          )}
        </Show>
        <button type="button" disabled={!loaded()[p.id]} onClick={() => (playing()[p.id] ? stopDeck(p.id, true) : playDeck(p.id))}>
          {playing()[p.id] ? `Pause Deck ${p.id}` : `Play Deck ${p.id}`}
        </button>
        {slider("Volume", d().volume, LIMITS.volume, 0.01, (v) => setDeck(p.id, (x) => { x.volume = v; }), percentText(d().volume))}
        {slider("Pitch", d().pitch, LIMITS.pitch, 0.01, (v) => setDeck(p.id, (x) => { x.pitch = v; }), `${d().pitch.toFixed(2)}×`)}
        {(["low", "mid", "high"] as const).map((band) =>
          slider(`${band === "low" ? "Low" : band === "mid" ? "Mid" : "High"} EQ`, d().eq[band], LIMITS.eq, 0.5,
            (v) => setDeck(p.id, (x) => { x.eq[band] = v; }), `${d().eq[band] > 0 ? "+" : ""}${d().eq[band]} dB`))}
      </section>
    );
  };

  return (
    <div class="listen-mixer" data-mixer={refusal() ? "refused" : mix() ? "open" : "loading"}>
      <Show when={refusal()}><p class="listen-error" role="alert">{refusal()}</p></Show>
      <Show when={mix()}>
        <div class="listen-decks">
          <Deck id="A" />
          <Deck id="B" />
        </div>
        <div class="listen-mixer-controls">
          <button type="button" class="listen-primary" disabled={!loaded().A && !loaded().B}
            onClick={() => { if (anyPlaying()) { stopDeck("A", true); stopDeck("B", true); } else { playDeck("A"); playDeck("B"); } }}>
            {anyPlaying() ? "Pause both" : "Play both"}
          </button>
          {slider("Crossfader", mix()!.crossfader, LIMITS.crossfader, 0.01, (v) => change((m) => ({ ...m, crossfader: v })), crossfaderText(mix()!.crossfader))}
          {slider("Master volume", mix()!.masterVolume, LIMITS.masterVolume, 0.01, (v) => change((m) => ({ ...m, masterVolume: v })), percentText(mix()!.masterVolume))}
          <Show when={match()}>
            {(mt) => <button type="button" onClick={() => setDeck("B", (x) => { x.pitch = mt().pitch; })}>{mt().label}</button>}
          </Show>
          <span class="listen-save" data-save={save()}>{save() === "saved" ? "Saved" : save() === "saving" ? "Saving…" : "Could not save"}</span>
        </div>
      </Show>
    </div>
  );
}
