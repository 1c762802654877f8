// The floating Oru button of the frame: opens the conversations, and from
// there goes back to where the user was. Hidden on the Oru screen itself,
// while "Show Oru" is off, and while a file is in focus mode (unless the
// user keeps Oru there).
import { Show, createSignal, onCleanup, useContext } from "solid-js";
import { WorkspaceContext } from "../../core/workspace/context";
import { FOCUS_MODE_EVENT, ORU_ASK_EVENT, TOGGLE_ORU_EVENT } from "../../core/events";
import { currentLocation, navigate } from "../../core/router/location";
import { SHOW_ORU_CHANGED, isHiddenInFocus, isOruShown } from "./bubble";
import { openOru } from "./runtime";
import { startFernWaker } from "./waker";
import "./oru.css";

let returnTo = "/";
const SERVE_AFTER_MS = 2_000;
const onOru = () => currentLocation().path === "/oru" || currentLocation().path.startsWith("/oru/");

export function toggleOru() {
  if (onOru()) navigate(returnTo);
  else {
    returnTo = currentLocation().path + currentLocation().search;
    navigate("/oru");
  }
}

// While the button shows, the room it takes from the window's right edge
// (its width, its distance from the edge and a gap) is the root's
// "--fg-floating-room", so a screen's bottom bar can keep its right end
// clear of it without knowing of Oru.
function keepRoom(el: HTMLElement) {
  const root = document.documentElement;
  const place = () => {
    const r = el.getBoundingClientRect();
    if (r.width) root.style.setProperty("--fg-floating-room", `${Math.ceil(window.innerWidth - r.left) + 8}px`);
  };
  const seen = new ResizeObserver(place);
  seen.observe(el);
  queueMicrotask(place);
  onCleanup(() => { seen.disconnect(); root.style.removeProperty("--fg-floating-room"); });
}

export default function OruBubble() {
  const [shown, setShown] = createSignal(isOruShown());
  const [focused, setFocused] = createSignal(false);
  const [hideInFocus, setHideInFocus] = createSignal(isHiddenInFocus());
  // Ferns wake only while the app runs, so the frame keeps their clock.
  const runtime = useContext(WorkspaceContext);
  if (runtime?.services.oru) {
    const waker = startFernWaker(() => runtime.services.oru.ferns(), async () => (await openOru(runtime)).service);
    onCleanup(waker.stop);
    // A signed-in device answers the account's other devices while the app
    // runs, not only once its Oru screen was opened; after start-up, so the
    // first screen does not wait for the assistant's engine.
    if (runtime.messaging) {
      const t = setTimeout(() => void openOru(runtime).catch(() => undefined), SERVE_AFTER_MS);
      onCleanup(() => clearTimeout(t));
    }
  }
  // A screen's question: the text waits in a new conversation's composer
  // (kept there even while another answer runs, whose notice then shows).
  const ask = (e: Event) => {
    const text = (e as CustomEvent<{ text?: unknown }>).detail?.text;
    if (!runtime?.services.oru || typeof text !== "string" || !text.trim()) return;
    void openOru(runtime).then(({ service }) => {
      service.setDraft(null, text);
      service.startDraft();
      if (!onOru()) returnTo = currentLocation().path + currentLocation().search;
      navigate("/oru");
    }).catch(() => undefined);
  };
  const changed = () => { setShown(isOruShown()); setHideInFocus(isHiddenInFocus()); };
  const focus = (e: Event) => setFocused((e as CustomEvent<{ active?: boolean }>).detail?.active === true);
  window.addEventListener(SHOW_ORU_CHANGED, changed);
  window.addEventListener(TOGGLE_ORU_EVENT, toggleOru);
  window.addEventListener(FOCUS_MODE_EVENT, focus);
  window.addEventListener(ORU_ASK_EVENT, ask);
  onCleanup(() => {
    window.removeEventListener(ORU_ASK_EVENT, ask);
    window.removeEventListener(SHOW_ORU_CHANGED, changed);
    window.removeEventListener(TOGGLE_ORU_EVENT, toggleOru);
    window.removeEventListener(FOCUS_MODE_EVENT, focus);
  });
  return (
    <Show when={shown() && !onOru() && !(focused() && hideInFocus())}>
      <button type="button" class="oru-bubble" ref={keepRoom} onClick={toggleOru} aria-label="Open Oru" data-oru-bubble>Oru</button>
    </Show>
  );
}
