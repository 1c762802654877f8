// The player's controls: play or pause, seek, speed, download, and what
// went wrong when something did.
import { Show } from "solid-js";
import type { AudioFile, ListenService } from "../../core/data/listen";
import { KIND_LABELS } from "../../core/data/listen";
import { download, pause, play, playerState, resume, seek, setSpeed, SPEEDS, timeText } from "./player";

export function Waveform(props: { peaks: number[] | null; progress: number; onSeek?: (fraction: number) => void; label: string }) {
  const bars = () => {
    const p = props.peaks ?? [];
    if (p.length <= 128) return p;
    const step = p.length / 128;
    return Array.from({ length: 128 }, (_, i) => Math.max(...p.slice(Math.floor(i * step), Math.floor((i + 1) * step))));
  };
  return (
    <div class="listen-wave" role="img" aria-label={props.label} data-peaks={props.peaks?.length ?? 0}
      onClick={(e) => {
        if (!props.onSeek) return;
        const r = e.currentTarget.getBoundingClientRect();
        props.onSeek(Math.min(1, Math.max(0, (e.clientX - r.left) / r.width)));
      }}>
      {bars().map((v, i, all) => (
        <span class="listen-wave-bar" data-played={i / all.length < props.progress ? "true" : "false"} style={{ height: `${Math.max(4, v * 100)}%` }} />
      ))}
    </div>
  );
}

// The controls for one File: they drive the shared player when this File
// is the one playing, and start it otherwise.
export function FilePlayer(props: { listen: ListenService; file: AudioFile; queue?: AudioFile[] }) {
  const mine = () => playerState().file?.id === props.file.id;
  const duration = () => (mine() ? playerState().duration : props.file.audio.duration ?? 0);
  const position = () => (mine() ? playerState().position : 0);
  return (
    <div class="listen-player" data-player-for={props.file.id} data-playing={mine() && playerState().playing ? "true" : "false"}>
      <Waveform peaks={props.file.audio.waveformPeaks} progress={duration() ? position() / duration() : 0} label={`Waveform of ${props.file.title}`}
        onSeek={(f) => { if (mine()) seek(f * duration()); }} />
      <div class="listen-controls">
        <Show when={mine() && playerState().playing}
          fallback={<button type="button" class="listen-primary" aria-label={`Play ${props.file.title}`}
            onClick={() => void (mine() && playerState().position > 0 ? resume() : play(props.listen, props.file, props.queue ?? []))}>Play</button>}>
          <button type="button" class="listen-primary" aria-label={`Pause ${props.file.title}`} onClick={pause}>Pause</button>
        </Show>
        <input type="range" class="listen-seek" aria-label="Seek" min="0" max={Math.max(1, duration())} step="0.1" value={position()} disabled={!mine()}
          onInput={(e) => seek(Number(e.currentTarget.value))} />
        <span class="listen-time" data-time>{timeText(position())} / {timeText(duration())}</span>
        <label class="listen-select">Speed
          <select aria-label="Playback speed" value={String(playerState().speed)} onChange={(e) => setSpeed(Number(e.currentTarget.value))}>
            {SPEEDS.map((s) => <option value={String(s)}>{s}×</option>)}
          </select>
        </label>
        <button type="button" onClick={() => void download(props.listen, props.file).catch(() => undefined)}>Download audio</button>
      </div>
      <Show when={mine() && playerState().error}><p class="listen-error" role="alert">{playerState().error}</p></Show>
    </div>
  );
}

// What is playing, at the foot of Listen.
export function NowPlaying(props: { listen: ListenService }) {
  return (
    <Show when={playerState().file}>
      {(file) => (
        <footer class="listen-now" aria-label="Now playing" data-now-playing={file().id}>
          <div class="listen-now-title">
            <strong>{file().title}</strong>
            <span class="listen-muted">{[KIND_LABELS[file().audio.kind], file().audio.artist].filter(Boolean).join(" · ")}</span>
          </div>
          <Show when={playerState().playing} fallback={<button type="button" class="listen-primary" onClick={() => void resume()} disabled={playerState().loading}>Play</button>}>
            <button type="button" class="listen-primary" onClick={pause}>Pause</button>
          </Show>
          <input type="range" class="listen-seek" aria-label="Seek" min="0" max={Math.max(1, playerState().duration)} step="0.1" value={playerState().position}
            onInput={(e) => seek(Number(e.currentTarget.value))} />
          <span class="listen-time">{timeText(playerState().position)} / {timeText(playerState().duration)}</span>
          <Show when={playerState().queue.length}><span class="listen-muted">{playerState().queue.length} up next</span></Show>
          <Show when={playerState().error}><span class="listen-error" role="alert">{playerState().error}</span></Show>
        </footer>
      )}
    </Show>
  );
}

export { play };
