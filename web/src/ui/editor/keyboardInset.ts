// The on-screen keyboard of a touch device, read from the visual viewport:
// it counts as open when the visual viewport is more than 100 pixels
// shorter than the tallest it has been at this width. Published on the root
// element as "--fg-kb" (how much shorter, the keyboard's height) and
// "--fg-kb-bottom" (how much of the page's layout viewport the keyboard
// covers at the bottom: zero where the browser shrinks the page instead),
// both 0px while it is closed. An editor given `keyboardAware` keeps its
// caret above the keyboard.
import { EditorView, ViewPlugin } from "@codemirror/view";

export const KEYBOARD_OPEN_PX = 100;

export interface ViewportSample {
  // The visual viewport, in CSS pixels, and its pinch-zoom scale.
  width: number;
  height: number;
  offsetTop: number;
  scale: number;
  // The layout viewport's height (innerHeight).
  layoutHeight: number;
}

export interface KeyboardInset {
  open: boolean;
  height: number;
  bottom: number;
}

export const CLOSED: KeyboardInset = { open: false, height: 0, bottom: 0 };

// Heights are compared on screen (CSS pixels times the scale): zooming in
// shortens the visual viewport in CSS pixels without any keyboard. Turning
// the device (another width) starts the tallest height again.
export function keyboardTracker(): (sample: ViewportSample) => KeyboardInset {
  let tallest = 0;
  let width = -1;
  return (s) => {
    const shown = s.height * s.scale;
    const across = Math.round(s.width * s.scale);
    if (across !== width) {
      width = across;
      tallest = 0;
    }
    tallest = Math.max(tallest, shown);
    if (tallest - shown <= KEYBOARD_OPEN_PX) return CLOSED;
    return { open: true, height: Math.round(tallest - shown), bottom: Math.max(0, Math.round(s.layoutHeight - (s.offsetTop + s.height))) };
  };
}

const isTouch = (win: Window) => (win.navigator.maxTouchPoints ?? 0) > 0 || win.matchMedia?.("(pointer: coarse)").matches === true;

type Listener = (inset: KeyboardInset) => void;
let current: KeyboardInset = CLOSED;
const listeners = new Set<Listener>();
let stopWatching: (() => void) | null = null;
let watchers = 0;

export const keyboardInset = () => current;

// Starts watching (counted: the last stop ends it and clears the
// variables). On a device without touch, or without a visual viewport,
// the keyboard stays closed.
export function watchKeyboardInset(win: Window = window): () => void {
  watchers++;
  if (watchers === 1) {
    const viewport = win.visualViewport;
    const root = win.document.documentElement;
    const publish = (inset: KeyboardInset) => {
      root.style.setProperty("--fg-kb", `${inset.height}px`);
      root.style.setProperty("--fg-kb-bottom", `${inset.bottom}px`);
      root.toggleAttribute("data-keyboard-open", inset.open);
    };
    publish(CLOSED);
    if (viewport && isTouch(win)) {
      const track = keyboardTracker();
      const read = () => {
        const next = track({ width: viewport.width, height: viewport.height, offsetTop: viewport.offsetTop, scale: viewport.scale, layoutHeight: win.innerHeight });
        if (next.open === current.open && next.height === current.height && next.bottom === current.bottom) return;
        current = next;
        publish(next);
        for (const l of listeners) l(next);
      };
      read();
      // The layout viewport may take its new height after the visual one.
      viewport.addEventListener("resize", read);
      viewport.addEventListener("scroll", read);
      win.addEventListener("resize", read);
      stopWatching = () => {
        viewport.removeEventListener("resize", read);
        viewport.removeEventListener("scroll", read);
        win.removeEventListener("resize", read);
      };
    }
    const stopAll = stopWatching;
    stopWatching = () => {
      stopAll?.();
      current = CLOSED;
      root.style.removeProperty("--fg-kb");
      root.style.removeProperty("--fg-kb-bottom");
      root.removeAttribute("data-keyboard-open");
    };
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    watchers--;
    if (watchers === 0) {
      stopWatching?.();
      stopWatching = null;
    }
  };
}

// Room kept between the caret and the keyboard's top edge.
const CARET_ROOM = 24;

// The editor's scrolling leaves the keyboard's part of the page out, and
// when the keyboard opens or grows the caret is brought back above it.
export const keyboardAware = [
  EditorView.scrollMargins.of(() => (current.open ? { bottom: current.bottom + CARET_ROOM } : null)),
  ViewPlugin.fromClass(
    class {
      private readonly listener: Listener;
      constructor(readonly view: EditorView) {
        this.listener = (inset) => {
          if (!inset.open || !view.hasFocus) return;
          // After the page has taken its new size.
          requestAnimationFrame(() => {
            if (view.dom.isConnected) view.dispatch({ effects: EditorView.scrollIntoView(view.state.selection.main.head, { y: "nearest", yMargin: CARET_ROOM }) });
          });
        };
        listeners.add(this.listener);
      }
      destroy() {
        listeners.delete(this.listener);
      }
    },
  ),
];
