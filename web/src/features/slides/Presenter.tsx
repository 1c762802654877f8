// Presenting a deck: the slides at the largest size of the deck's shape
// that fits the screen, transitions and animations as they were set (as
// fades when the system asks for less motion), and the presenter's view
// with the next slide, the notes and a clock.
import { Show, createMemo, createSignal, onCleanup, onMount } from "solid-js";
import { SlideContent, type SlideMedia } from "./SlideContent";
import { steps, transitionInto, type Deck } from "./deck";
import { animationFrames, formatTimer, played, transitionFrames, type TransitionEffect } from "./motion";

export const NOTES_PLACEHOLDER = "Add notes for this slide. The audience doesn’t see them.";
const REDUCED = "(prefers-reduced-motion: reduce)";

export function Presenter(props: { deck: Deck; start: number; presenterView: boolean; media: SlideMedia; onExit: () => void }) {
  const [index, setIndex] = createSignal(Math.min(props.start, props.deck.slides.length - 1));
  const [step, setStep] = createSignal(0);
  const [leaving, setLeaving] = createSignal<number | null>(null);
  const [presenter, setPresenter] = createSignal(props.presenterView);
  const [size, setSize] = createSignal({ w: window.innerWidth, h: window.innerHeight });
  const [last, setLast] = createSignal<{ effect: string; duration: number; reduced: boolean; reverse: boolean } | null>(null);
  const [started, setStarted] = createSignal(Date.now());
  const [now, setNow] = createSignal(Date.now());
  let root!: HTMLDivElement;
  let current: HTMLDivElement | undefined;
  let outgoing: HTMLDivElement | undefined;
  let running: Animation[] = [];

  const slide = () => props.deck.slides[index()];
  const stepsOf = createMemo(() => steps(slide()));
  // Elements whose animation has not played yet stay hidden.
  const hidden = createMemo(() => {
    const h = new Set<string>();
    stepsOf().forEach((s, i) => { if (i > step()) s.items.forEach((it) => h.add(it.element.id)); });
    return h;
  });
  const reduced = () => window.matchMedia(REDUCED).matches;

  const scaleFor = (w: number, h: number) => Math.min(w / props.deck.width, h / props.deck.height);
  const stageScale = () => (presenter() ? scaleFor(size().w * 0.62, size().h * 0.7) : scaleFor(size().w, size().h));

  function finish() {
    running.forEach((a) => a.finish());
    running = [];
  }

  function playStep(i: number) {
    const s = stepsOf()[i];
    if (!s || !current) return;
    for (const item of s.items) {
      const a = item.element.animation!;
      const frames = animationFrames(played(a.effect, reduced()), a.direction);
      const node = current.querySelector<HTMLElement>(`[data-el="${CSS.escape(item.element.id)}"]`);
      if (frames && node) running.push(node.animate(frames, { duration: a.duration, delay: item.at, fill: "backwards", easing: "ease-out" }));
    }
  }

  function go(to: number) {
    const from = index();
    if (to < 0 || to >= props.deck.slides.length || to === from) return;
    finish();
    const back = to < from;
    // Going back plays the transition into the slide being left, reversed.
    const t = transitionInto(props.deck, back ? from : to);
    const effect = played(t.effect, reduced()) as TransitionEffect;
    setLast({ effect, duration: t.duration, reduced: reduced(), reverse: back });
    setLeaving(from);
    setIndex(to);
    setStep(back ? steps(props.deck.slides[to]).length - 1 : 0);
    const frames = transitionFrames(effect, t.direction);
    queueMicrotask(() => {
      if (!frames || !current || !outgoing) return setLeaving(null);
      const timing = { duration: t.duration, easing: "ease-in-out", fill: "both" as const };
      const anims = back
        ? [outgoing.animate(frames.incoming, { ...timing, direction: "reverse" }), ...(frames.outgoing ? [current.animate(frames.outgoing, { ...timing, direction: "reverse" })] : [])]
        : [current.animate(frames.incoming, timing), ...(frames.outgoing ? [outgoing.animate(frames.outgoing, timing)] : [])];
      running = anims;
      void Promise.all(anims.map((a) => a.finished)).catch(() => undefined).then(() => {
        anims.forEach((a) => a.cancel());
        setLeaving(null);
      });
      if (!back) playStep(0);
    });
    if (!frames) queueMicrotask(() => { if (!back) playStep(0); });
  }

  function next() {
    if (step() < stepsOf().length - 1) {
      finish();
      setStep(step() + 1);
      return playStep(step());
    }
    go(index() + 1);
  }
  function prev() {
    if (step() > 0) {
      finish();
      return setStep(step() - 1);
    }
    go(index() - 1);
  }

  function onKey(e: KeyboardEvent) {
    const keys: Record<string, () => void> = {
      ArrowRight: next, PageDown: next, " ": next,
      ArrowLeft: prev, PageUp: prev, Backspace: prev,
      Home: () => go(0), End: () => go(props.deck.slides.length - 1),
      Escape: () => props.onExit(),
    };
    const f = keys[e.key];
    if (!f || e.ctrlKey || e.metaKey || e.altKey) return;
    e.preventDefault();
    e.stopPropagation();
    f();
  }

  onMount(() => {
    root.focus();
    const resize = () => setSize({ w: root.clientWidth || window.innerWidth, h: root.clientHeight || window.innerHeight });
    resize();
    window.addEventListener("resize", resize);
    window.addEventListener("keydown", onKey, true);
    const clock = setInterval(() => setNow(Date.now()), 250);
    queueMicrotask(() => playStep(0));
    onCleanup(() => {
      window.removeEventListener("resize", resize);
      window.removeEventListener("keydown", onKey, true);
      clearInterval(clock);
      finish();
    });
  });

  const nextSlide = () => props.deck.slides[index() + 1];

  return (
    <div class="slides-present" ref={root} tabIndex={-1} role="dialog" aria-modal="true" aria-label="Presentation"
      data-index={index()} data-step={step()} data-presenter={presenter() ? "on" : "off"}
      data-transition={last()?.effect ?? ""} data-transition-duration={last()?.duration ?? ""} data-reduced-motion={last() ? String(last()!.reduced) : ""}
      data-reverse={last() ? String(last()!.reverse) : ""}>
      <div class="slides-present-main" onClick={(e) => { if (!presenter() && !(e.target as HTMLElement).closest("button")) next(); }}>
        <div class="slides-present-stage" style={{ width: `${props.deck.width * stageScale()}px`, height: `${props.deck.height * stageScale()}px` }}>
          <Show when={leaving() !== null ? props.deck.slides[leaving()!] : null}>
            {(s) => <div class="slides-layer" ref={outgoing} data-layer="leaving"><SlideContent deck={props.deck} slide={s()} scale={stageScale()} media={props.media} /></div>}
          </Show>
          <div class="slides-layer" ref={current} data-layer="current">
            <SlideContent deck={props.deck} slide={slide()} scale={stageScale()} media={props.media} hidden={hidden()} />
          </div>
        </div>
        <Show when={presenter()}>
          <aside class="slides-presenter-side">
            <div class="slides-timer">
              <span class="slides-timer-value" aria-live="off" data-timer>{formatTimer(now() - started())}</span>
              <button type="button" onClick={() => { setStarted(Date.now()); setNow(Date.now()); }}>Restart timer</button>
            </div>
            <h3>Next</h3>
            <Show when={nextSlide()} fallback={<p class="slides-hint">End of presentation</p>}>
              {(n) => <SlideContent deck={props.deck} slide={n()} scale={scaleFor(size().w * 0.3, size().h * 0.3)} media={props.media} class="slides-next" />}
            </Show>
            <h3>Notes</h3>
            <div class="slides-presenter-notes" data-notes>{slide().notes || <span class="slides-hint">{NOTES_PLACEHOLDER}</span>}</div>
          </aside>
        </Show>
      </div>
      <div class="slides-present-bar">
        <span>{index() + 1} / {props.deck.slides.length}</span>
        <button type="button" onClick={prev} aria-label="Previous">‹</button>
        <button type="button" onClick={next} aria-label="Next">›</button>
        <button type="button" aria-pressed={presenter()} onClick={() => setPresenter(!presenter())}>Presenter view</button>
        <button type="button" onClick={props.onExit}>Exit</button>
      </div>
    </div>
  );
}
