// While an import writes, leaving the screen or the page is held back: the
// page asks before it unloads, and links inside the application do not
// move away from the screen.
let held: string | null = null;
let tell: ((message: string) => void) | null = null;

const onBeforeUnload = (e: BeforeUnloadEvent) => {
  if (!held) return;
  e.preventDefault();
  e.returnValue = held;
};

const onClick = (e: MouseEvent) => {
  if (!held) return;
  const a = (e.target as Element | null)?.closest?.("a[href]");
  if (!a || !(a.getAttribute("href") ?? "").startsWith("/")) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  tell?.(held);
};

export function setImportBusy(message: string | null, onHeld?: (message: string) => void): void {
  if (typeof window === "undefined") return;
  if (message && !held) {
    window.addEventListener("beforeunload", onBeforeUnload);
    document.addEventListener("click", onClick, true);
  }
  if (!message && held) {
    window.removeEventListener("beforeunload", onBeforeUnload);
    document.removeEventListener("click", onClick, true);
  }
  held = message;
  tell = message ? onHeld ?? tell : null;
}
