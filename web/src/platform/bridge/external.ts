// Opening URLs outside the app.
import { platformInfo } from "../info";
import { log } from "../log";

// Only web and mail addresses leave the app: a link must not be able to make
// the desktop run a file or some other scheme's handler.
export function isExternalUrlAllowed(url: string): boolean {
  try {
    const p = new URL(url).protocol;
    return p === "http:" || p === "https:" || p === "mailto:";
  } catch {
    return false;
  }
}

let shellOpen: Promise<((url: string) => Promise<void>) | null> | undefined;

export async function openExternal(url: string): Promise<void> {
  if (!isExternalUrlAllowed(url)) {
    log.warn("[ferngrove] Refused to open an address outside http, https and mailto");
    return;
  }
  if (platformInfo.runtime === "desktop") {
    shellOpen ??= import("../shell/shell").then(
      (m) => m.open,
      (e) => { log.warn("[ferngrove] The shell plug-in failed to load; opening in the page instead", e); return null; },
    );
    const open = await shellOpen;
    if (open) { await open(url); return; }
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

export function handleExternalClick(event: MouseEvent): void {
  const target = event.target as Element | null;
  const link = target?.closest?.("a[href]") as HTMLAnchorElement | null;
  if (!link) return;
  let protocol: string;
  try { protocol = new URL(link.href, location.href).protocol; } catch { return; }
  if (protocol !== "http:" && protocol !== "https:") return;
  event.preventDefault();
  void openExternal(link.href);
}
