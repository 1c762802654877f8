// A player that stands still with the next second already in hand.
//
// WebKitGTK's GStreamer player buffers an http video to disk. When playback
// reaches a stretch it has not read yet, it pauses the pipeline for
// buffering; if that stretch and the rest of the file arrive while the pause
// is still being carried out, the "buffered" report comes too early to be
// acted on and, the file being complete, none comes after it. The element
// then stays "playing" at ready state 2 with the bytes in hand and its time
// never moves again (a seek, even one to another place, leaves it so). What
// we serve cannot avoid it: the stretch is one the player skipped itself (it
// reads the index at the end, then goes on further than it left), and the
// quicker the bytes come, the likelier they land inside the pause.
// So the page notices that state and sends the player on: a pause and play
// first, then, if it is still stuck, a fresh load where it stood.

const HAVE_CURRENT_DATA = 2;

// Enough data to play on: the buffered range holding `t` reaches a second
// past it, or the end.
function playableFrom(el: HTMLMediaElement, t: number): boolean {
  const until = Number.isFinite(el.duration) ? Math.min(el.duration, t + 1) : t + 1;
  for (let i = 0; i < el.buffered.length; i++)
    if (el.buffered.start(i) <= t + 0.05 && el.buffered.end(i) >= until - 0.05) return true;
  return false;
}

export interface StallWatch {
  // How many times it found the element stuck and sent it on.
  readonly resumed: number;
  stop(): void;
}

export const MAX_RESUMES = 5;

// Watches `el`: `after` ms playing but stuck with data ahead send it on; a
// player still stuck after that is loaded again and played on from the same
// time. One that keeps sticking is left alone after MAX_RESUMES, so a broken
// player is not reloaded forever.
export function resumeStalledPlayback(el: HTMLMediaElement, options: { after?: number; every?: number } = {}): StallWatch {
  const after = options.after ?? 2000, every = options.every ?? 250;
  let resumed = 0, last = NaN, stuckFor = 0, tries = 0;
  const timer = setInterval(() => {
    const t = el.currentTime;
    const stuck = !el.paused && !el.seeking && !el.ended && el.readyState <= HAVE_CURRENT_DATA && t === last && playableFrom(el, t);
    if (t !== last) tries = 0;
    last = t;
    stuckFor = stuck ? stuckFor + every : 0;
    if (stuckFor < after) return;
    stuckFor = 0;
    resumed++;
    if (resumed >= MAX_RESUMES) clearInterval(timer);
    if (tries++ === 0) {
      el.pause();
      void el.play().catch(() => undefined);
      return;
    }
    el.addEventListener("loadedmetadata", () => { el.currentTime = t; void el.play().catch(() => undefined); }, { once: true });
    el.load();
  }, every);
  return { get resumed() { return resumed; }, stop: () => clearInterval(timer) };
}
