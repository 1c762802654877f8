// Slide transitions and element animations: their names, speeds and
// directions, what actually plays (reduced motion turns movement into a
// fade of the same length), and the keyframes that play it.
export type TransitionEffect = "none" | "fade" | "slide" | "push" | "zoom";
export type Direction = "right" | "left" | "bottom" | "top";
export type Speed = "fast" | "normal" | "slow";

export interface Transition {
  effect: TransitionEffect;
  duration: number;
  direction?: Direction;
}

export const TRANSITION_EFFECTS: readonly { value: TransitionEffect; label: string }[] = [
  { value: "none", label: "None" },
  { value: "fade", label: "Fade" },
  { value: "slide", label: "Slide in" },
  { value: "push", label: "Push" },
  { value: "zoom", label: "Zoom" },
];

export const SPEEDS: readonly { value: Speed; label: string; ms: number }[] = [
  { value: "fast", label: "Fast", ms: 200 },
  { value: "normal", label: "Normal", ms: 300 },
  { value: "slow", label: "Slow", ms: 600 },
];

export const DIRECTIONS: readonly { value: Direction; label: string }[] = [
  { value: "right", label: "Right to left" },
  { value: "left", label: "Left to right" },
  { value: "bottom", label: "Bottom to top" },
  { value: "top", label: "Top to bottom" },
];

export const DECK_DEFAULT_TRANSITION: Transition = { effect: "fade", duration: 300 };

export const FIRST_SLIDE_NOTE = "The presentation starts on this slide, so no transition plays into it.";

const NORMAL = SPEEDS[1];

// The speed a stored duration shows as: the nearest of the three, a tie
// keeping Normal.
export function speedOf(ms: number): (typeof SPEEDS)[number] {
  if (!Number.isFinite(ms)) return NORMAL;
  let best: (typeof SPEEDS)[number] = NORMAL;
  for (const s of SPEEDS) if (Math.abs(s.ms - ms) < Math.abs(best.ms - ms)) best = s;
  return best;
}

export const effectLabel = (e: TransitionEffect) => TRANSITION_EFFECTS.find((t) => t.value === e)?.label ?? e;
export const hasDirection = (e: string) => e === "slide" || e === "push" || e === "fly-in" || e === "wipe";

// "Deck default (Fade)".
export const deckDefaultLabel = (t: Transition) => `Deck default (${effectLabel(t.effect)})`;

export type AnimationEffect = "none" | "fade" | "fly-in" | "zoom" | "wipe";
export type AnimationStart = "on-click" | "on-enter" | "after-previous";

export interface Animation {
  effect: AnimationEffect;
  direction?: Direction;
  start: AnimationStart;
  delay: number;
  duration: number;
}

export const ANIMATION_EFFECTS: readonly { value: AnimationEffect; label: string }[] = [
  { value: "none", label: "None" },
  { value: "fade", label: "Fade" },
  { value: "fly-in", label: "Fly in" },
  { value: "zoom", label: "Zoom" },
  { value: "wipe", label: "Wipe" },
];
export const ANIMATION_STARTS: readonly { value: AnimationStart; label: string }[] = [
  { value: "on-click", label: "On click" },
  { value: "on-enter", label: "With previous" },
  { value: "after-previous", label: "After previous" },
];
export const DELAYS: readonly { value: number; label: string }[] = [
  { value: 0, label: "No delay" },
  { value: 250, label: "250 ms" },
  { value: 500, label: "500 ms" },
  { value: 1000, label: "1 s" },
  { value: 2000, label: "2 s" },
];
export const DEFAULT_ANIMATION: Animation = { effect: "fade", direction: "left", start: "on-click", delay: 0, duration: 300 };

// What plays: with reduced motion every movement becomes a fade of the
// same duration.
export function played<E extends string>(effect: E, reducedMotion: boolean): E | "fade" {
  return reducedMotion && effect !== "none" && effect !== "fade" ? "fade" : effect;
}

// Where a moving thing comes from: "right" means it travels right to left.
const offset = (d: Direction | undefined): [string, string] =>
  d === "left" ? ["-100%", "0"] : d === "bottom" ? ["0", "100%"] : d === "top" ? ["0", "-100%"] : ["100%", "0"];

export interface Keyframes {
  incoming: Keyframe[];
  outgoing: Keyframe[] | null;
}

// The incoming slide's frames and, for a push, the outgoing one's.
export function transitionFrames(effect: TransitionEffect | "fade", direction?: Direction): Keyframes | null {
  const [x, y] = offset(direction);
  switch (effect) {
    case "none": return null;
    case "fade": return { incoming: [{ opacity: 0 }, { opacity: 1 }], outgoing: null };
    case "zoom": return { incoming: [{ opacity: 0, transform: "scale(0.8)" }, { opacity: 1, transform: "scale(1)" }], outgoing: null };
    case "slide": return { incoming: [{ transform: `translate(${x}, ${y})` }, { transform: "translate(0, 0)" }], outgoing: null };
    case "push": {
      const back = (v: string) => (v === "0" ? "0" : v.startsWith("-") ? v.slice(1) : `-${v}`);
      return {
        incoming: [{ transform: `translate(${x}, ${y})` }, { transform: "translate(0, 0)" }],
        outgoing: [{ transform: "translate(0, 0)" }, { transform: `translate(${back(x)}, ${back(y)})` }],
      };
    }
  }
}

export function animationFrames(effect: AnimationEffect | "fade", direction?: Direction): Keyframe[] | null {
  const [x, y] = offset(direction ?? "left");
  switch (effect) {
    case "none": return null;
    case "fade": return [{ opacity: 0 }, { opacity: 1 }];
    case "zoom": return [{ opacity: 0, transform: "scale(0.5)" }, { opacity: 1, transform: "scale(1)" }];
    case "fly-in": return [{ opacity: 0, translate: `${x === "0" ? "0" : x.replace("100%", "60vw")} ${y === "0" ? "0" : y.replace("100%", "60vh")}` }, { opacity: 1, translate: "0 0" }];
    case "wipe": {
      const from = direction === "right" ? "inset(0 0 0 100%)" : direction === "top" ? "inset(0 0 100% 0)" : direction === "bottom" ? "inset(100% 0 0 0)" : "inset(0 100% 0 0)";
      return [{ clipPath: from }, { clipPath: "inset(0 0 0 0)" }];
    }
  }
}

// The presenter's clock: "0:59", "12:05", "1:02:03".
export function formatTimer(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  const two = (n: number) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}
